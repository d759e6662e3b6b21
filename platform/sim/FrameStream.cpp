// The simulated camera's frame stream: frames of the device's sequence
// (synthetic finger, BMP files or a blank sensor) delivered on a streaming
// thread of the stream's own.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <thread>

#include "platform/sim/BmpFrames.h"
#include "platform/sim/Core.h"
#include "platform/sim/FrameSequence.h"
#include "platform/sim/SyntheticFinger.h"

namespace ftreader::sim {
namespace {

class BlankFrames final : public FrameSequence {
public:
    BlankFrames() : pixels_(kFrameBytes, 0xE0) {}
    std::size_t size() const override { return 1; }
    const std::uint8_t* frame(std::size_t) const override { return pixels_.data(); }

private:
    std::vector<std::uint8_t> pixels_;
};

std::shared_ptr<const FrameSequence> buildFrames(Core& core, SimulatedDevice& device) {
    const FrameConfig& frames = device.config.frames;
    std::string error;
    std::shared_ptr<const FrameSequence> built;
    try {
        if (frames.kind == FrameConfig::Kind::directory) {
            built = loadBmpDirectory(frames.directory, error);
        } else if (frames.kind == FrameConfig::Kind::synthetic) {
            std::vector<std::uint8_t> block(30, 0xFF);
            std::int32_t sensorMode = 1;
            std::vector<std::uint8_t> drawnFor;
            {
                std::lock_guard lock(core.mutex);
                if (device.firmware) {
                    const auto& memory = device.firmware->memory();
                    std::copy(memory.begin() + 59, memory.begin() + 89, block.begin());
                    const unsigned version = memory[152] | (memory[153] << 8);
                    sensorMode = version > 3 ? memory[140] : 1;
                }
                drawnFor = block;
                drawnFor.push_back(static_cast<std::uint8_t>(sensorMode));
                if (device.drawnFrames && device.drawnFor == drawnFor) return device.drawnFrames;
            }
            built = makeSyntheticFinger(block.data(), sensorMode, frames.schedule);
            if (!built || built->size() == 0) {
                error = "the synthetic finger gave no frames";
                built.reset();
            } else {
                std::lock_guard lock(core.mutex);
                device.drawnFrames = built;
                device.drawnFor = std::move(drawnFor);
            }
        }
        if (!built || built->size() == 0) {
            if (!error.empty()) {
                std::fprintf(stderr, "ftreader simulator: device %zu: %s; delivering blank frames\n", device.index,
                             error.c_str());
            }
            built = std::make_shared<BlankFrames>();
        }
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "ftreader simulator: device %zu: not enough memory for its frames\n", device.index);
        built.reset();
    }
    return built;
}

// Delivery of one stream. The streaming thread holds a reference of its own,
// so that a stream released from inside its sink's call can let its thread
// end by itself.
class Delivery : public std::enable_shared_from_this<Delivery> {
public:
    Delivery(std::shared_ptr<Core> core, SimulatedDevice& device) : core_(std::move(core)), device_(device) {}
    ~Delivery() {
        if (thread_.joinable()) thread_.detach();  // only when the thread itself dropped the last reference
    }

    void setSink(platform::FrameSink* sink) {
        std::lock_guard lock(sinkMutex_);
        sink_ = sink;
    }

    bool start() {
        // The stream may be released from the sink of the thread started
        // here before this call has let go of its locks.
        const auto keep = shared_from_this();
        if (onStreamingThread()) {
            std::lock_guard lock(mutex_);
            return running_;
        }
        std::lock_guard control(controlMutex_);
        std::unique_lock lock(mutex_);
        if (running_) return true;
        if (frames_) next_ = frames_->restartAt(next_);
        stopWanted_.store(false);
        // The first start's frames are drawn (or loaded) by the streaming
        // thread before its first delivery, so that starting the stream takes
        // no time.
        running_ = true;
        thread_ = std::thread([self = shared_from_this()] { self->loop(); });
        return true;
    }

    // Returns once the last call of the sink has returned. From the
    // streaming thread itself it cannot wait for that: it refuses and
    // nothing changes.
    bool stop() {
        if (onStreamingThread()) return false;
        std::lock_guard control(controlMutex_);
        // Seen by the loop without mutex_: it takes mutex_ back as soon as a
        // quick sink returns, and a stop waiting for it could wait long.
        stopWanted_.store(true);
        std::thread finished;
        {
            std::lock_guard lock(mutex_);
            running_ = false;
            finished = std::move(thread_);
        }
        wake_.notify_all();
        if (finished.joinable()) finished.join();
        return true;
    }

    // The stream goes away: stop, or from the streaming thread let the
    // thread end after the sink's call.
    void shutdown() {
        if (!onStreamingThread()) {
            stop();
            return;
        }
        std::lock_guard lock(mutex_);
        running_ = false;
        if (thread_.joinable()) thread_.detach();
    }

private:
    bool onStreamingThread() const { return streamingThread_.load() == std::this_thread::get_id(); }

    // The first start's frames and the buffer they are delivered in; false
    // when there is no memory for them (the stream then delivers nothing).
    bool prepare() {
        if (frames_) return true;
        frames_ = buildFrames(*core_, device_);
        // Not cleared: every delivery writes all of its bytes first, and a
        // cleared megabyte would be written twice on the first frame.
        try {
            buffer_ = std::make_unique_for_overwrite<std::uint8_t[]>(kFrameBytes);
        } catch (const std::bad_alloc&) {
            frames_.reset();
        }
        return frames_ != nullptr;
    }

    void loop() {
        streamingThread_.store(std::this_thread::get_id());
        if (!prepare()) {
            std::lock_guard lock(mutex_);
            running_ = false;
            streamingThread_.store(std::thread::id{});
            return;
        }
        const std::int32_t fps = device_.config.frames.fps;
        const auto period = std::chrono::nanoseconds(fps > 0 ? 1'000'000'000 / fps : 0);
        auto due = std::chrono::steady_clock::now();
        std::unique_lock lock(mutex_);
        while (running_ && !stopWanted_.load()) {
            if (fps > 0) {
                if (wake_.wait_until(lock, due, [this] { return !running_; })) break;
                due += period;
                const auto now = std::chrono::steady_clock::now();
                if (now > due + period) due = now;  // a slow sink: no burst to catch up
            }
            platform::FrameSink* sink = nullptr;
            {
                std::lock_guard sinkLock(sinkMutex_);
                sink = sink_;
            }
            if (sink == nullptr || device_.unplugged.load()) {
                // Nothing to deliver to, or the reader is gone: idle until stopped.
                if (fps == 0 && wake_.wait_for(lock, std::chrono::milliseconds(2), [this] { return !running_; })) break;
                continue;
            }
            frames_->copyFrame(next_, buffer_.get());
            next_ = (next_ + 1) % frames_->size();
            lock.unlock();
            sink->onFrame(buffer_.get(), static_cast<std::int32_t>(kFrameBytes));
            device_.framesDelivered.fetch_add(1);
            lock.lock();
        }
        lock.unlock();
        streamingThread_.store(std::thread::id{});
    }

    std::shared_ptr<Core> core_;
    SimulatedDevice& device_;
    std::mutex controlMutex_;  // one start or stop at a time
    std::mutex mutex_;
    std::condition_variable wake_;
    bool running_ = false;
    std::atomic<bool> stopWanted_{false};
    std::thread thread_;
    std::atomic<std::thread::id> streamingThread_{};
    std::mutex sinkMutex_;
    platform::FrameSink* sink_ = nullptr;
    // Set by the first streaming thread; read by a later start() once that
    // thread has ended.
    std::shared_ptr<const FrameSequence> frames_;
    std::unique_ptr<std::uint8_t[]> buffer_;  // kFrameBytes; the sink may write into what it gets
    std::size_t next_ = 0;
};

class Stream final : public platform::FrameStream {
public:
    Stream(std::shared_ptr<Core> core, SimulatedDevice& device)
        : core_(std::move(core)), device_(device), delivery_(std::make_shared<Delivery>(core_, device)) {}
    ~Stream() override { delivery_->shutdown(); }

    bool setManualGamma(std::int32_t value) override {
        if (core_->faults.failGamma || value < 1 || value > 500) return false;
        std::lock_guard lock(core_->mutex);
        device_.gamma = value;
        return true;
    }
    bool frameBytes(std::uint32_t& bytes) override {
        if (core_->faults.failFrameBytes) return false;
        bytes = static_cast<std::uint32_t>(kFrameBytes);
        return true;
    }
    bool setSink(platform::FrameSink* sink) override {
        if (core_->faults.failSetSink) return false;
        delivery_->setSink(sink);
        return true;
    }
    bool start() override {
        if (core_->faults.failStart) return false;
        if (device_.config.frames.kind == FrameConfig::Kind::none) return true;  // runs without frames
        return delivery_->start();
    }
    bool stop() override {
        if (core_->faults.failStop) return false;
        return delivery_->stop();
    }

private:
    std::shared_ptr<Core> core_;
    SimulatedDevice& device_;
    std::shared_ptr<Delivery> delivery_;
};

}  // namespace

std::unique_ptr<platform::FrameStream> openSimulatedStream(std::shared_ptr<Core> core, SimulatedDevice& device) {
    return std::make_unique<Stream>(std::move(core), device);
}

}  // namespace ftreader::sim
