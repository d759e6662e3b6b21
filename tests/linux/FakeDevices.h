// An in-process fake of the system calls behind the Linux backend: a sysfs
// of real files in a scratch folder, and capture nodes that answer V4L2 and
// UVC extension-unit ioctls, with mmap buffers, poll and an eventfd of their
// own. The reader's extension unit answers from the simulator's firmware.
#pragma once

#include <linux/videodev2.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/linux/SystemCalls.h"
#include "platform/sim/Firmware.h"

namespace ftreader::linux_test {

// One frame as the device sends it: bytes in the node's pixel format, top
// row first, rows of the negotiated bytes per line.
struct DeviceFrame {
    std::vector<std::uint8_t> bytes;
    bool errorFlag = false;
    std::optional<std::uint32_t> bytesUsed;  // default: the whole image
};

struct FakeControl {
    std::int32_t minimum = 0, maximum = 255, step = 1, defaultValue = 0;
    std::uint32_t flags = 0;
    std::int32_t value = 0;
};

struct FakeNodeConfig {
    std::string card = "Fake Camera";
    std::uint32_t deviceCaps = V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING;
    std::vector<std::uint32_t> formats = {V4L2_PIX_FMT_BGR24};
    std::uint32_t extraBytesPerLine = 0;  // row padding the driver adds
    // The driver answers S_FMT with this size instead of the one asked for.
    std::optional<std::pair<std::uint32_t, std::uint32_t>> answeredSize;
    std::uint32_t buffersGranted = 4;
    // Extension unit: id and the simulator firmware behind it (none: no unit answers).
    std::uint8_t unitId = 4;
    std::shared_ptr<sim::Firmware> firmware;
    std::uint16_t controlLength = 48;
    std::uint8_t controlInfo = 0x03;
    std::map<std::uint32_t, FakeControl> controls;
    // Faults.
    int openError = 0;       // errno of open()
    int setFormatError = 0;  // errno of S_FMT (EBUSY: another program streams)
    int streamOnError = 0;
    int interruptEvery = 0;  // every n-th ioctl and poll fails with EINTR first (0: never)
    int lockError = 0;       // errno of flock(LOCK_EX) (0: the lock is given)
};

class FakeSystem;

// The frames a streaming node delivers: called for each dequeue; false when
// no frame is ready now.
using FrameSource = std::function<bool(DeviceFrame& frame)>;

struct QueryRecord {
    std::uint8_t unit, selector, query;
    std::uint16_t size;
    bool underLock = false;  // made through the descriptor holding the node's flock
};

class FakeNode {
public:
    FakeNode(FakeSystem& system, FakeNodeConfig config) : system_(system), config_(std::move(config)) {}

    FakeNodeConfig& config() { return config_; }
    void setFrameSource(FrameSource source);
    // One frame delivered again and again, copied without allocating.
    void setFixedFrame(std::vector<std::uint8_t> bytes);
    // From now on the node is gone: ioctls fail with ENODEV, poll says POLLERR | POLLHUP.
    void unplug();
    // Unplug once this many frames were dequeued.
    void unplugAfterFrames(std::uint64_t frames);

    std::uint64_t framesDequeued() const;
    std::vector<QueryRecord> queries() const;
    std::vector<std::pair<std::uint32_t, std::int32_t>> controlWrites() const;
    bool streaming() const;
    std::size_t mappedBuffers() const;
    std::uint32_t allocatedBuffers() const;
    v4l2_pix_format format() const;
    // Calls that change something: S_FMT, S_CTRL, S_PARM, REQBUFS, STREAMON, SET_CUR.
    std::uint32_t changingCalls() const;
    // The node's flock: how often it was taken, and whether a descriptor holds it now.
    std::uint32_t locksTaken() const;
    bool locked() const;

private:
    friend class FakeSystem;
    int ioctl(unsigned long request, void* argument);
    bool readable() const;  // with the system's lock held
    int handleQuery(void* argument);

    FakeSystem& system_;
    FakeNodeConfig config_;
    FrameSource source_;
    v4l2_pix_format format_{};
    std::vector<std::vector<std::uint8_t>> buffers_;
    std::vector<bool> queued_;
    std::vector<std::uint32_t> queue_;  // capacity kept: queueing allocates nothing
    std::vector<std::uint8_t> fixedFrame_;
    std::size_t mapped_ = 0;
    bool streaming_ = false;
    bool unplugged_ = false;
    std::uint64_t unplugAfter_ = 0;
    std::uint64_t dequeued_ = 0;
    std::uint64_t sequence_ = 0;
    int ioctlCount_ = 0;
    std::uint32_t changingCalls_ = 0;
    int lockHolder_ = -1;  // the descriptor holding the flock
    std::uint32_t locksTaken_ = 0;
    std::vector<QueryRecord> queries_;
    std::vector<std::pair<std::uint32_t, std::int32_t>> controlWrites_;
};

class FakeSystem final : public linux_backend::RealSystemCalls {
public:
    FakeSystem();
    ~FakeSystem() override;

    std::filesystem::path sysfs() const { return root_ / "sys"; }

    // A USB device with a capture node (and the metadata node beside it).
    // Returns the capture node.
    struct UsbDevice {
        std::string busPort = "1-1";  // bus 1, port path "1"
        std::string vendorId = "0ac8", productId = "301b";
        std::optional<std::string> product = std::string("Fingerprint Reader");
        std::optional<std::string> serial;
        std::uint8_t interfaceNumber = 0;
        std::vector<std::uint8_t> descriptors;  // empty: a default one with the vendor unit
        bool withMetadataNode = true;
    };
    FakeNode& addUsbCamera(const std::string& nodeName, const UsbDevice& usb, FakeNodeConfig config);
    // A node without a USB parent.
    FakeNode& addPlainNode(const std::string& nodeName, FakeNodeConfig config);
    // Overwrites one attribute file of the USB device behind a node.
    void writeUsbAttribute(const std::string& nodeName, const std::string& attribute, const std::string& bytes);

    FakeNode& node(const std::string& name) { return *nodes_.at(name); }

    // Open fake descriptors and eventfds; mapped buffers of all nodes.
    std::size_t openDescriptors() const;

    int open(const char* path, int flags) override;
    int close(int fd) override;
    int ioctl(int fd, unsigned long request, void* argument) override;
    void* mmap(std::size_t length, int protection, int flags, int fd, off_t offset) override;
    int munmap(void* address, std::size_t length) override;
    int poll(pollfd* fds, nfds_t count, int timeoutMs) override;
    int eventfd(unsigned int initial, int flags) override;
    ssize_t read(int fd, void* buffer, std::size_t size) override;
    ssize_t write(int fd, const void* buffer, std::size_t size) override;
    // An exclusive flock on a node waits while another descriptor holds it,
    // as on a real node; a closed descriptor lets its lock go.
    int flock(int fd, int operation) override;

    // Wakes pollers: a frame source that has something new calls it.
    void notify();

private:
    friend class FakeNode;
    struct Descriptor {
        FakeNode* node = nullptr;  // null: an eventfd
        std::uint64_t counter = 0;
    };

    std::filesystem::path root_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::map<std::string, std::unique_ptr<FakeNode>> nodes_;
    std::map<int, Descriptor> descriptors_;
    int nextFd_ = 1000;
};

// The default descriptors file of a reader: a device descriptor, one
// configuration with a VideoControl interface holding a camera terminal, a
// processing unit and the vendor extension unit (id `unitId`), and a
// VideoStreaming interface.
std::vector<std::uint8_t> readerDescriptors(std::uint8_t unitId = 4, std::uint8_t interfaceNumber = 0);

// Frames in device form.
std::vector<std::uint8_t> topDownFromBottomUpBgr(const std::uint8_t* frame, std::uint32_t width, std::uint32_t height,
                                                 std::uint32_t fourcc, std::uint32_t bytesPerLine);

}  // namespace ftreader::linux_test
