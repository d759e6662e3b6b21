/*
 * Keeps a reader's memory file open from open() until the object is destroyed, with one
 * implementation for Windows and one for POSIX systems. open() claims the file, checks its size,
 * reads it whole and hands the bytes over only when every step has succeeded. write() then puts
 * single bytes at their address straight into the file and does not touch the caller's copy in
 * memory. The handle lives in Native, whose destructor closes it, so each early return in open()
 * also gives the file up.
 */
#include "platform/sim/MemoryFile.h"

#include <cerrno>
#include <cstring>

#include "platform/sim/Simulator.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace ftreader::sim {

#ifdef _WIN32

// Owns the handle; writable is false when only the read-only open succeeded, and write() then
// refuses.
struct MemoryFile::Native {
    HANDLE file = INVALID_HANDLE_VALUE;
    bool writable = false;
    ~Native() {
        if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
    }
};

namespace {
// Must run before another system call replaces the thread's last error code.
std::string lastErrorText() { return "system error " + std::to_string(GetLastError()); }
}  // namespace

std::unique_ptr<MemoryFile> MemoryFile::open(const std::string& path, std::vector<std::uint8_t>& memory,
                                             std::string& error) {
    auto native = std::make_unique<Native>();
    // Shared for reading only: another process can look at it but not open
    // it for writing, and while it is open it can be neither removed nor
    // renamed.
    native->file = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    // Settled before the read-only attempt below, so a handle from that attempt leaves it false.
    native->writable = native->file != INVALID_HANDLE_VALUE;
    // Only a denied access is tried again for reading; a sharing violation goes straight to the
    // error below.
    if (native->file == INVALID_HANDLE_VALUE && GetLastError() == ERROR_ACCESS_DENIED) {
        native->file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                   FILE_ATTRIBUTE_NORMAL, nullptr);
    }
    if (native->file == INVALID_HANDLE_VALUE) {
        error = GetLastError() == ERROR_SHARING_VIOLATION
                    ? "memory file '" + path + "' is in use by another process"
                    : "cannot open memory file '" + path + "': " + lastErrorText();
        return nullptr;
    }
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(native->file, &size) || size.QuadPart != static_cast<LONGLONG>(kMemorySize)) {
        error = "memory file '" + path + "' no longer holds 65536 bytes";
        return nullptr;
    }
    std::vector<std::uint8_t> bytes(kMemorySize);
    DWORD read = 0;
    if (!ReadFile(native->file, bytes.data(), static_cast<DWORD>(bytes.size()), &read, nullptr) ||
        read != bytes.size()) {
        error = "cannot read memory file '" + path + "': " + lastErrorText();
        return nullptr;
    }
    // Reached only after a complete read, so a failed open leaves the caller's memory as it was.
    memory = std::move(bytes);
    return std::unique_ptr<MemoryFile>(new MemoryFile(path, std::move(native)));
}

bool MemoryFile::write(std::uint16_t address, std::uint8_t value, std::string& error) {
    if (!native_->writable) {
        error = "memory file '" + path_ + "' is read-only";
        return false;
    }
    // On a handle opened without overlapped mode, this gives the position of a write that still
    // completes before returning. A 16-bit address fits in Offset and stays within the 65,536
    // bytes, so the file does not grow.
    OVERLAPPED at{};
    at.Offset = address;
    DWORD written = 0;
    if (!WriteFile(native_->file, &value, 1, &written, &at) || written != 1) {
        error = "cannot write memory file '" + path_ + "': " + lastErrorText();
        return false;
    }
    return true;
}

#else

// Owns the descriptor, and keeps the device and inode numbers by which write() recognises the
// file.
struct MemoryFile::Native {
    int fd = -1;
    bool writable = false;
    dev_t device = 0;
    ino_t inode = 0;
    ~Native() {
        if (fd >= 0) ::close(fd);  // also releases the lock
    }
};

std::unique_ptr<MemoryFile> MemoryFile::open(const std::string& path, std::vector<std::uint8_t>& memory,
                                             std::string& error) {
    auto native = std::make_unique<Native>();
    native->fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    native->writable = native->fd >= 0;
    // Falls back to reading only when writing is what was refused; other errors, such as a missing
    // file, are reported at once.
    if (native->fd < 0 && (errno == EACCES || errno == EROFS || errno == EPERM)) {
        native->fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    }
    if (native->fd < 0) {
        error = "cannot open memory file '" + path + "': " + std::strerror(errno);
        return nullptr;
    }
    // LOCK_NB makes a held lock fail immediately instead of waiting. The lock is advisory: it
    // keeps out only those who also call flock, and it works on a read-only descriptor too.
    if (::flock(native->fd, LOCK_EX | LOCK_NB) != 0) {
        error = errno == EWOULDBLOCK ? "memory file '" + path + "' is in use by another process"
                                     : "cannot lock memory file '" + path + "': " + std::strerror(errno);
        return nullptr;
    }
    struct stat st {};
    // Checked on the open descriptor and under the lock, so the answer concerns the very file that
    // is read below, whatever its path leads to by then.
    if (::fstat(native->fd, &st) != 0 || !S_ISREG(st.st_mode) ||
        st.st_size != static_cast<off_t>(kMemorySize)) {
        error = "memory file '" + path + "' no longer holds 65536 bytes";
        return nullptr;
    }
    native->device = st.st_dev;
    native->inode = st.st_ino;
    std::vector<std::uint8_t> bytes(kMemorySize);
    std::size_t done = 0;
    // pread may return fewer bytes than asked: after a first 4,096, the next call asks for 61,440
    // at offset 4,096. A signal only repeats the call, while 0 means that the file ended early.
    while (done < bytes.size()) {
        const ssize_t n = ::pread(native->fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            error = "cannot read memory file '" + path + "': " + (n < 0 ? std::strerror(errno) : "too short");
            return nullptr;
        }
        done += static_cast<std::size_t>(n);
    }
    memory = std::move(bytes);
    return std::unique_ptr<MemoryFile>(new MemoryFile(path, std::move(native)));
}

bool MemoryFile::write(std::uint16_t address, std::uint8_t value, std::string& error) {
    if (!native_->writable) {
        error = "memory file '" + path_ + "' is read-only";
        return false;
    }
    // A byte written into a file that its path no longer leads to would be
    // lost when the reader closes.
    struct stat st {};
    // stat follows symbolic links as open did, so a link is judged by its target. A path that
    // cannot be examined counts as removed.
    if (::stat(path_.c_str(), &st) != 0 || st.st_dev != native_->device || st.st_ino != native_->inode) {
        error = "memory file '" + path_ + "' was removed or replaced";
        return false;
    }
    for (;;) {
        const ssize_t n = ::pwrite(native_->fd, &value, 1, static_cast<off_t>(address));
        if (n == 1) return true;
        // Interrupted before anything was written, so the same byte is tried again; any other
        // result ends the attempt.
        if (n < 0 && errno == EINTR) continue;
        error = "cannot write memory file '" + path_ + "': " + (n < 0 ? std::strerror(errno) : "nothing written");
        return false;
    }
}

#endif

MemoryFile::MemoryFile(std::string path, std::unique_ptr<Native> native)
    : path_(std::move(path)), native_(std::move(native)) {}

// Defined here because destroying the unique_ptr needs the complete Native, which the header only
// declares.
MemoryFile::~MemoryFile() = default;

}  // namespace ftreader::sim
