// The system calls the Linux backend makes, behind one small interface, so
// that tests can put a fake device (and a sysfs of their own) in its place
// within the process. Every call keeps the C library's contract: -1 (or
// MAP_FAILED) with errno set on failure.
#pragma once

#include <poll.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace ftreader::linux_backend {

class SystemCalls {
public:
    virtual ~SystemCalls() = default;

    virtual int open(const char* path, int flags) = 0;
    virtual int close(int fd) = 0;
    virtual int ioctl(int fd, unsigned long request, void* argument) = 0;
    virtual void* mmap(std::size_t length, int protection, int flags, int fd, off_t offset) = 0;
    virtual int munmap(void* address, std::size_t length) = 0;
    virtual int poll(pollfd* fds, nfds_t count, int timeoutMs) = 0;
    virtual int eventfd(unsigned int initial, int flags) = 0;
    virtual ssize_t read(int fd, void* buffer, std::size_t size) = 0;
    virtual ssize_t write(int fd, const void* buffer, std::size_t size) = 0;
    // flock(2): an advisory lock on the file behind `fd`, shared by every
    // process that opens the same node.
    virtual int flock(int fd, int operation) = 0;
    // The names in a directory, without "." and "..", in no particular order
    // (opendir/readdir: scandir and glob miss a faked sysfs). False with errno
    // set when the directory cannot be read.
    virtual bool listDirectory(const std::string& path, std::vector<std::string>& names);

    // Where sysfs and the device nodes are: "/sys" and "/dev" on a real system.
    std::string sysfsRoot = "/sys";
    std::string deviceRoot = "/dev";
};

// The C library's calls.
class RealSystemCalls : public SystemCalls {
public:
    int open(const char* path, int flags) override;
    int close(int fd) override;
    int ioctl(int fd, unsigned long request, void* argument) override;
    void* mmap(std::size_t length, int protection, int flags, int fd, off_t offset) override;
    int munmap(void* address, std::size_t length) override;
    int poll(pollfd* fds, nfds_t count, int timeoutMs) override;
    int eventfd(unsigned int initial, int flags) override;
    ssize_t read(int fd, void* buffer, std::size_t size) override;
    ssize_t write(int fd, const void* buffer, std::size_t size) override;
    int flock(int fd, int operation) override;
};

// ioctl retried while a signal interrupts it.
int retryIoctl(SystemCalls& calls, int fd, unsigned long request, void* argument);

// A file descriptor closed through the system-call layer when it goes.
class FileHandle {
public:
    FileHandle() = default;
    FileHandle(SystemCalls& calls, int fd) : calls_(&calls), fd_(fd) {}
    ~FileHandle() { reset(); }
    FileHandle(FileHandle&& other) noexcept : calls_(other.calls_), fd_(other.fd_) { other.fd_ = -1; }
    FileHandle& operator=(FileHandle&& other) noexcept {
        if (this != &other) {
            reset();
            calls_ = other.calls_;
            fd_ = other.fd_;
            other.fd_ = -1;
        }
        return *this;
    }
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    void reset();

private:
    SystemCalls* calls_ = nullptr;
    int fd_ = -1;
};

}  // namespace ftreader::linux_backend
