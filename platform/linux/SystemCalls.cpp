/*
 * Forwards the SystemCalls operations to the Linux calls of the same names, leaving results and
 * errno as the system gives them. Directory listing, the retry of interrupted ioctls and the
 * closing of a FileHandle add logic of their own. The last two work through a SystemCalls object,
 * so another implementation can take the place of the real one.
 */
#include "platform/linux/SystemCalls.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace ftreader::linux_backend {

// On failure after opening, `names` keeps the entries read so far, so check the result before
// using them.
bool SystemCalls::listDirectory(const std::string& path, std::vector<std::string>& names) {
    names.clear();
    DIR* directory = ::opendir(path.c_str());
    if (directory == nullptr) return false;
    // A sysfs directory holds a few hundred entries at most; the cap keeps a
    // runaway listing from growing without end.
    constexpr std::size_t kMaxEntries = 100000;
    // readdir returns null both at the end and on an error; only errno tells them apart, so it
    // must be zero beforehand.
    errno = 0;
    while (dirent* entry = ::readdir(directory)) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
        if (names.size() >= kMaxEntries) break;
        names.emplace_back(entry->d_name);
    }
    // Saved first because closedir may change errno, which decides the result and is handed on to
    // the caller.
    const int error = errno;
    ::closedir(directory);
    errno = error;
    return error == 0;
}

int RealSystemCalls::open(const char* path, int flags) { return ::open(path, flags); }
int RealSystemCalls::close(int fd) { return ::close(fd); }
int RealSystemCalls::ioctl(int fd, unsigned long request, void* argument) { return ::ioctl(fd, request, argument); }
// The kernel picks the address. Failure is MAP_FAILED, not a null pointer.
void* RealSystemCalls::mmap(std::size_t length, int protection, int flags, int fd, off_t offset) {
    return ::mmap(nullptr, length, protection, flags, fd, offset);
}
int RealSystemCalls::munmap(void* address, std::size_t length) { return ::munmap(address, length); }
int RealSystemCalls::poll(pollfd* fds, nfds_t count, int timeoutMs) { return ::poll(fds, count, timeoutMs); }
int RealSystemCalls::eventfd(unsigned int initial, int flags) { return ::eventfd(initial, flags); }
ssize_t RealSystemCalls::read(int fd, void* buffer, std::size_t size) { return ::read(fd, buffer, size); }
ssize_t RealSystemCalls::write(int fd, const void* buffer, std::size_t size) { return ::write(fd, buffer, size); }
int RealSystemCalls::flock(int fd, int operation) { return ::flock(fd, operation); }

// Repeats only after a signal; any other failure returns -1 with errno intact for the caller.
int retryIoctl(SystemCalls& calls, int fd, unsigned long request, void* argument) {
    int result;
    do {
        result = calls.ioctl(fd, request, argument);
    } while (result == -1 && errno == EINTR);
    return result;
}

// Setting fd_ to -1 makes a second call harmless; otherwise it could close a descriptor the system
// has since reused. Descriptor 0 is valid and is closed too.
void FileHandle::reset() {
    if (fd_ >= 0 && calls_ != nullptr) calls_->close(fd_);
    fd_ = -1;
}

}  // namespace ftreader::linux_backend
