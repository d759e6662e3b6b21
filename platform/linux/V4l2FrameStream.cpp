/*
 * Streams one V4L2 capture node on its own thread and hands converted frames to a sink. open
 * settles format and sizes before a stream object exists; start maps and queues the buffers, turns
 * streaming on and launches run, which polls, dequeues, converts, delivers and requeues. stop
 * signals the eventfd, then finish joins the thread and frees the buffers. The stream object and
 * the thread share ownership of the Engine, so it survives a stream destroyed inside the sink's
 * call.
 */
#include "platform/linux/V4l2FrameStream.h"

#include "platform/linux/MjpegDecoder.h"

#include <fcntl.h>
#include <linux/videodev2.h>
#include <sys/eventfd.h>
#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

namespace ftreader::linux_backend {

namespace {

// This is a request, not a promise: the driver may grant another number, and mapBuffers works with
// the count it gets back.
constexpr std::uint32_t kBufferCount = 4;
// Under an LD_PRELOAD fake (umockdev) poll says "ready" at once whether a
// frame is there or not; after such an empty wake-up the thread waits this
// long on the eventfd alone before it asks the device again.
constexpr int kEmptyWakeBackoffMs = 2;

struct FormatChoice {
    std::uint32_t fourcc;
    PixelFormat format;
};
// open tries these from top to bottom and moves on when the driver refuses one or sets something
// else, so the order is the preference.
constexpr FormatChoice kPreferred[] = {
    {V4L2_PIX_FMT_BGR24, PixelFormat::bgr24},
    {V4L2_PIX_FMT_RGB24, PixelFormat::rgb24},
    {V4L2_PIX_FMT_YUYV, PixelFormat::yuyv},
    {V4L2_PIX_FMT_MJPEG, PixelFormat::mjpeg},  // only when the build decodes it
};

struct MappedBuffer {
    // MAP_FAILED marks a slot not mapped yet, which lets releaseBuffers clean up a half-filled
    // list.
    void* address = MAP_FAILED;
    std::size_t length = 0;
};

}  // namespace

struct V4l2FrameStream::Engine {
    std::shared_ptr<SystemCalls> calls;
    FileHandle device;
    FileHandle wake;  // eventfd
    FrameGeometry geometry;
    // The fewest bytes a dequeued buffer must hold to count as a frame. It is 1 for MJPEG, whose
    // compressed size varies.
    std::size_t needed = 0;
    std::vector<std::uint8_t> frame;  // the bottom-up BGR frame handed to the sink
    std::unique_ptr<MjpegDecoder> jpeg;  // MJPEG only

    std::mutex control;  // start, stop, setSink from the host's threads
    std::mutex delivery;  // held while the sink runs
    std::mutex assigning;  // held by start() while it creates the thread
    platform::FrameSink* sink = nullptr;  // guarded by delivery
    std::vector<MappedBuffer> buffers;
    std::thread thread;
    // The default id equals no running thread's id, so onStreamingThread is false everywhere while
    // nothing streams.
    std::atomic<std::thread::id> streamingThread{};
    // Stays true when the thread ends by itself, because the thread still has to be joined and the
    // buffers released; finish clears it.
    std::atomic<bool> running{false};
    std::atomic<bool> ended{false};
    std::atomic<bool> stopFromInside{false};

    // Runs before the members are destroyed, so the device is still open for the ioctls. After a
    // destruction inside the sink this happens on the streaming thread, as it drops the last
    // reference.
    ~Engine() { releaseBuffers(); }

    bool onStreamingThread() const { return streamingThread.load() == std::this_thread::get_id(); }

    // The order matters: streaming stops before the memory is unmapped, and the mappings go before
    // a request for zero buffers frees them, which a driver may refuse while they are mapped. A
    // second call finds the list empty and does nothing.
    void releaseBuffers() {
        if (buffers.empty()) return;
        v4l2_buf_type type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        retryIoctl(*calls, device.get(), VIDIOC_STREAMOFF, &type);
        for (MappedBuffer& b : buffers) {
            if (b.address != MAP_FAILED) calls->munmap(b.address, b.length);
        }
        buffers.clear();
        v4l2_requestbuffers request{};
        request.count = 0;
        request.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        request.memory = V4L2_MEMORY_MMAP;
        retryIoctl(*calls, device.get(), VIDIOC_REQBUFS, &request);
    }

    bool mapBuffers() {
        v4l2_requestbuffers request{};
        request.count = kBufferCount;
        request.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        request.memory = V4L2_MEMORY_MMAP;
        if (retryIoctl(*calls, device.get(), VIDIOC_REQBUFS, &request) != 0) return false;
        // One buffer would leave the driver none to fill while the thread reads it. A count
        // outside 2 to 32 is handed back by requesting zero; buffers is still empty here, so
        // releaseBuffers would do nothing.
        if (request.count < 2 || request.count > 32) {
            request.count = 0;
            retryIoctl(*calls, device.get(), VIDIOC_REQBUFS, &request);
            return false;
        }
        buffers.assign(request.count, MappedBuffer{});
        for (std::uint32_t i = 0; i < request.count; ++i) {
            v4l2_buffer buffer{};
            buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            buffer.memory = V4L2_MEMORY_MMAP;
            buffer.index = i;
            // Refusing a buffer shorter than needed here means a frame that passes the size check
            // in take always lies inside its mapping.
            if (retryIoctl(*calls, device.get(), VIDIOC_QUERYBUF, &buffer) != 0 || buffer.length < needed) {
                releaseBuffers();
                return false;
            }
            void* address = calls->mmap(buffer.length, PROT_READ | PROT_WRITE, MAP_SHARED, device.get(),
                                        static_cast<off_t>(buffer.m.offset));
            if (address == MAP_FAILED) {
                releaseBuffers();
                return false;
            }
            // Recorded at once, so that a failure at a later index unmaps this one too.
            buffers[i] = {address, buffer.length};
        }
        // All buffers are queued before start turns streaming on, so the driver has somewhere to
        // put the first frames.
        for (std::uint32_t i = 0; i < request.count; ++i) {
            if (!queue(i)) {
                releaseBuffers();
                return false;
            }
        }
        return true;
    }

    bool queue(std::uint32_t index) {
        v4l2_buffer buffer{};
        buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        buffer.memory = V4L2_MEMORY_MMAP;
        buffer.index = index;
        return retryIoctl(*calls, device.get(), VIDIOC_QBUF, &buffer) == 0;
    }

    // One dequeued buffer: false when the stream has to end.
    bool take(const v4l2_buffer& buffer) {
        if (buffer.index >= buffers.size()) return false;
        // A damaged, short or oversized frame is skipped, not fatal: its buffer is still queued
        // again below and the stream goes on.
        const bool whole = (buffer.flags & V4L2_BUF_FLAG_ERROR) == 0 && buffer.bytesused >= needed &&
                           buffer.bytesused <= buffers[buffer.index].length;
        const auto* bytes = static_cast<const std::uint8_t*>(buffers[buffer.index].address);
        bool decoded = whole;
        if (whole && geometry.format == PixelFormat::mjpeg) {
            decoded = jpeg->decode(bytes, buffer.bytesused, geometry.width, geometry.height, frame.data());
        } else if (whole) {
            toBottomUpBgr(geometry, bytes, frame.data());
        }
        if (decoded) {
            // Holding the lock through the call means that once setSink returns on another thread,
            // the old sink is not running and will not be called again.
            std::lock_guard lock(delivery);
            if (sink != nullptr) sink->onFrame(frame.data(), static_cast<std::int32_t>(frame.size()));
        }
        // The sink may have destroyed the stream during the call. The buffer is then not queued
        // again, and run ends.
        if (stopFromInside.load()) return false;
        return queue(buffer.index);
    }

    void run() {
        // start() holds `assigning` until `thread` is set: a sink that
        // destroys the stream from this thread finds it set.
        { std::lock_guard lock(assigning); }
        streamingThread.store(std::this_thread::get_id());
        bool backoff = false;
        for (;;) {
            pollfd fds[2] = {{wake.get(), POLLIN, 0}, {device.get(), POLLIN, 0}};
            // While backing off, only the eventfd is polled, so a stop still wakes the thread at
            // once. The device's entry is left out and its revents stay 0.
            const int ready = backoff ? calls->poll(fds, 1, kEmptyWakeBackoffMs) : calls->poll(fds, 2, -1);
            if (ready < 0) {
                if (errno == EINTR) continue;
                break;
            }
            // A requested stop returns without setting ended; the breaks below, for failures, do
            // set it.
            if ((fds[0].revents & POLLIN) != 0 || stopFromInside.load()) return;  // asked to stop
            if (backoff) {
                backoff = false;
                continue;
            }
            if ((fds[1].revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) break;  // unplugged or failed
            if ((fds[1].revents & POLLIN) == 0) continue;
            v4l2_buffer buffer{};
            buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            buffer.memory = V4L2_MEMORY_MMAP;
            if (retryIoctl(*calls, device.get(), VIDIOC_DQBUF, &buffer) != 0) {
                // Nothing was ready after all. The device is open in non-blocking mode, so the
                // dequeue reports this instead of waiting.
                if (errno == EAGAIN) {
                    backoff = true;
                    continue;
                }
                break;  // ENODEV, EIO: the device is gone
            }
            if (!take(buffer)) break;
        }
        ended.store(true);
    }

    // The thread has ended (or never ran): release what it used.
    void finish() {
        if (thread.joinable()) thread.join();
        // The system may reuse a joined thread's id, so a stale one could make an unrelated thread
        // look like the streaming thread.
        streamingThread.store(std::thread::id{});
        releaseBuffers();
        std::uint64_t count = 0;
        // Empties the eventfd, which is non-blocking, until a read fails. A signal left over from
        // stop would end the next start's thread immediately.
        while (calls->read(wake.get(), &count, sizeof count) > 0) {
        }
        running.store(false);
    }
};

StreamOpenResult V4l2FrameStream::open(std::shared_ptr<SystemCalls> calls, const std::string& nodePath,
                                       const platform::FrameFormat& format, std::unique_ptr<V4l2FrameStream>& out) {
    // The caller's pointer is null after any failure, and an early return closes the device
    // through its FileHandle.
    out.reset();
    auto engine = std::make_shared<Engine>();
    engine->calls = calls;
    // Falls back to EIO when errno is 0, since an error of 0 would tell the caller that the stream
    // opened.
    auto failed = [](const char* step) { return StreamOpenResult{errno != 0 ? errno : EIO, step}; };
    // YUYV stores pixels in pairs that share their colour samples, so an odd width has no whole
    // layout.
    if (format.width <= 0 || format.height <= 0 || format.width % 2 != 0) return {EINVAL, "format"};

    errno = 0;
    engine->device = FileHandle(*calls, calls->open(nodePath.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC));
    if (!engine->device) return failed("open");
    const int fd = engine->device.get();

    v4l2_capability caps{};
    if (retryIoctl(*calls, fd, VIDIOC_QUERYCAP, &caps) != 0) return failed("VIDIOC_QUERYCAP");
    // capabilities covers the whole physical device; device_caps, when present, describes just
    // this node.
    const std::uint32_t deviceCaps = (caps.capabilities & V4L2_CAP_DEVICE_CAPS) != 0 ? caps.device_caps : caps.capabilities;
    if ((deviceCaps & (V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING)) != (V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING)) {
        return {ENOTTY, "capabilities"};
    }

    // The formats the device lists, at most a few dozen.
    std::vector<std::uint32_t> offered;
    for (std::uint32_t index = 0; index < 64; ++index) {
        v4l2_fmtdesc description{};
        description.index = index;
        description.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        if (retryIoctl(*calls, fd, VIDIOC_ENUM_FMT, &description) != 0) break;
        offered.push_back(description.pixelformat);
    }

    const auto width = static_cast<std::uint32_t>(format.width), height = static_cast<std::uint32_t>(format.height);
    StreamOpenResult result{EINVAL, "no format of 640 x 480 in BGR24, RGB24, YUYV (or MJPEG)"};
    bool chosen = false;
    for (const FormatChoice& choice : kPreferred) {
        if (std::find(offered.begin(), offered.end(), choice.fourcc) == offered.end()) continue;
        if (choice.format == PixelFormat::mjpeg && !mjpegSupported()) continue;
        v4l2_format f{};
        f.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        f.fmt.pix.width = width;
        f.fmt.pix.height = height;
        f.fmt.pix.pixelformat = choice.fourcc;
        f.fmt.pix.field = V4L2_FIELD_NONE;
        if (retryIoctl(*calls, fd, VIDIOC_S_FMT, &f) != 0) {
            result = failed("VIDIOC_S_FMT");
            // Another format would not help while the device is in use, so the search ends here
            // and the caller gets EBUSY.
            if (result.error == EBUSY) return result;  // another program streams
            continue;
        }
        // What the driver set, read back.
        v4l2_format set{};
        set.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        if (retryIoctl(*calls, fd, VIDIOC_G_FMT, &set) != 0) return failed("VIDIOC_G_FMT");
        const v4l2_pix_format& p = set.fmt.pix;
        const std::uint64_t rowBytes = static_cast<std::uint64_t>(width) * bytesPerPixel(choice.format);
        const bool packed = choice.format != PixelFormat::mjpeg;
        // A driver may adjust a request and still report success, so each field is compared. Rows
        // may be padded up to four times their size: 1920 bytes of pixels allow a stride from 1920
        // to 7680.
        if (p.width != width || p.height != height || p.pixelformat != choice.fourcc ||
            (p.field != V4L2_FIELD_NONE && p.field != V4L2_FIELD_ANY) ||
            (packed && (p.bytesperline < rowBytes || p.bytesperline > rowBytes * 4))) {
            result = {EINVAL, "the driver set another size or format"};
            continue;
        }
        engine->geometry = {width, height, p.bytesperline, choice.format};
        engine->needed = choice.format == PixelFormat::mjpeg ? 1 : bytesNeeded(engine->geometry);
        if (p.sizeimage != 0 && p.sizeimage < engine->needed) {
            result = {EINVAL, "the driver's image size is too small"};
            continue;
        }
        chosen = true;
        break;
    }
    if (!chosen) return result;

    errno = 0;
    engine->wake = FileHandle(*calls, calls->eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
    if (!engine->wake) return failed("eventfd");
    // Three bytes per pixel without row padding: 640 x 480 gives 921600 bytes. The size stays
    // fixed for the stream's life, so frameBytes can answer before start.
    engine->frame.assign(static_cast<std::size_t>(width) * height * 3, 0);
    if (engine->geometry.format == PixelFormat::mjpeg) {
        engine->jpeg = std::make_unique<MjpegDecoder>();
        if (!engine->jpeg->ready()) return {ENOMEM, "MJPEG decoder"};
    }
    out.reset(new V4l2FrameStream(std::move(engine)));
    return {};
}

V4l2FrameStream::V4l2FrameStream(std::shared_ptr<Engine> engine) : engine_(std::move(engine)) {}

V4l2FrameStream::~V4l2FrameStream() {
    Engine& e = *engine_;
    if (e.onStreamingThread()) {
        // Destroyed from inside the sink: the thread ends once the sink's call
        // has returned, and releases the buffers itself when it lets go of
        // the engine.
        e.stopFromInside.store(true);
        // Destroying a joinable std::thread would terminate the process. The detached thread keeps
        // the engine alive through its own shared_ptr.
        if (e.thread.joinable()) e.thread.detach();
        return;
    }
    stop();
}

bool V4l2FrameStream::setManualGamma(std::int32_t value) {
    Engine& e = *engine_;
    v4l2_queryctrl query{};
    query.id = V4L2_CID_GAMMA;
    if (retryIoctl(*e.calls, e.device.get(), VIDIOC_QUERYCTRL, &query) != 0) {
        return errno == EINVAL;  // the camera has no gamma control: nothing to set
    }
    if ((query.flags & (V4L2_CTRL_FLAG_DISABLED | V4L2_CTRL_FLAG_READ_ONLY)) != 0) return true;
    v4l2_control control{};
    control.id = V4L2_CID_GAMMA;
    // An out-of-range value is moved to the nearest limit instead of failing: with a range of 100
    // to 300, a request for 50 sets 100.
    control.value = std::clamp(value, query.minimum, query.maximum);
    return retryIoctl(*e.calls, e.device.get(), VIDIOC_S_CTRL, &control) == 0;
}

bool V4l2FrameStream::frameBytes(std::uint32_t& bytes) {
    bytes = static_cast<std::uint32_t>(engine_->frame.size());
    return true;
}

bool V4l2FrameStream::setSink(platform::FrameSink* sink) {
    Engine& e = *engine_;
    if (e.onStreamingThread()) {
        e.sink = sink;  // inside the sink's call: this thread holds the delivery lock
        return true;
    }
    std::lock_guard lock(e.delivery);
    e.sink = sink;
    return true;
}

bool V4l2FrameStream::start() {
    Engine& e = *engine_;
    // Restarting would make this thread join itself in finish.
    if (e.onStreamingThread()) return false;
    std::lock_guard lock(e.control);
    if (e.running.load()) {
        // Already streaming counts as success. Only a stream whose thread gave up is torn down and
        // started again.
        if (!e.ended.load()) return true;
        e.finish();  // the device went away: release, then try again
    }
    e.ended.store(false);
    if (!e.mapBuffers()) return false;
    v4l2_buf_type type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (retryIoctl(*e.calls, e.device.get(), VIDIOC_STREAMON, &type) != 0) {
        e.releaseBuffers();
        return false;
    }
    e.running.store(true);
    try {
        std::lock_guard assign(e.assigning);
        // The lambda copies the shared_ptr, not a reference to e, because the stream object may be
        // gone before run returns.
        e.thread = std::thread([engine = engine_] { engine->run(); });
    } catch (...) {
        e.releaseBuffers();
        e.running.store(false);
        return false;
    }
    return true;
}

bool V4l2FrameStream::stop() {
    Engine& e = *engine_;
    if (e.onStreamingThread()) return false;  // it cannot wait for itself
    std::lock_guard lock(e.control);
    // Stopping a stream that never started, or was already stopped, succeeds without touching the
    // device.
    if (!e.running.load()) return true;
    const std::uint64_t one = 1;
    while (e.calls->write(e.wake.get(), &one, sizeof one) < 0 && errno == EINTR) {
    }
    e.finish();
    return true;
}

PixelFormat V4l2FrameStream::pixelFormat() const { return engine_->geometry.format; }
bool V4l2FrameStream::ended() const { return engine_->ended.load(); }

}  // namespace ftreader::linux_backend
