// The simulated capture source, the Sample Grabber, the filter graph and the
// capture graph builder, and frame delivery on a streaming thread of the
// source.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <new>
#include <thread>

#include "platform/sim/BmpFrames.h"
#include "platform/sim/Core.h"
#include "platform/sim/FrameSequence.h"

namespace ftreader::sim {
namespace {

using platform::Guid;
using platform::kOk;
using platform::MediaType;
using platform::Ref;

constexpr Guid kMediaSubtypeYuy2{0x32595559, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
constexpr std::uint32_t kFourccYuy2 = 0x32595559;
constexpr std::uint32_t kVideoInfoBytes = 88;

// What the backend keeps of a media type beyond the seam's fields: the
// device that reported it and the size of the format block it reported.
struct NativeFormat {
    std::size_t device = 0;
    std::uint32_t reportedFormatBytes = kVideoInfoBytes;
};

// In units of 100 ns: 30 fps gives 333,333. A rate of 0, which means unpaced delivery, is reported
// as 30 fps too.
std::int64_t frameInterval(std::int32_t fps) { return fps > 0 ? 10'000'000 / fps : 333'333; }

// The format a freshly bound source reports: 320 x 240 YUY2, as many webcams
// start.
MediaType initialFormat(const SimulatedDevice& device) {
    // This type does not pass isFrameFormat, so a source left at it starts without error but
    // delivers nothing until StreamConfigImpl::setFormat has stored a 640 x 480 RGB24 type.
    MediaType type;
    type.majortype = platform::ids::kMediaTypeVideo;
    type.subtype = kMediaSubtypeYuy2;
    type.bFixedSizeSamples = true;
    type.lSampleSize = 320 * 240 * 2;
    type.formattype = platform::ids::kFormatVideoInfo;
    type.cbFormat = kVideoInfoBytes;
    type.hasVideoInfo = true;
    type.videoInfo.avgTimePerFrame = frameInterval(device.config.frames.fps);
    type.videoInfo.dwBitRate = 320 * 240 * 16 * 30;
    auto& bmi = type.videoInfo.bmiHeader;
    bmi.biSize = 40;
    bmi.biWidth = 320;
    bmi.biHeight = 240;
    bmi.biPlanes = 1;
    bmi.biBitCount = 16;
    bmi.biCompression = kFourccYuy2;
    bmi.biSizeImage = 320 * 240 * 2;
    type.native = std::make_shared<NativeFormat>(NativeFormat{device.index, kVideoInfoBytes});
    return type;
}

// The only format the source produces frames in.
bool isFrameFormat(const MediaType& type) {
    // The height must be +480, the bottom-first form, and biSizeImage must be filled in: a type
    // with -480 or with a size of 0 is refused.
    const auto& bmi = type.videoInfo.bmiHeader;
    return type.majortype == platform::ids::kMediaTypeVideo && type.subtype == platform::ids::kMediaSubtypeRgb24 &&
           type.hasVideoInfo && bmi.biWidth == 640 && bmi.biHeight == 480 && bmi.biBitCount == 24 &&
           bmi.biSizeImage == kFrameBytes;
}

// ---- Frames ----

class BlankFrames final : public FrameSequence {
public:
    // One even grey frame. With a size of 1 the stream's index stays at 0, so the same picture
    // repeats for as long as it runs.
    BlankFrames() : pixels_(kFrameBytes, 0xE0) {}
    std::size_t size() const override { return 1; }
    const std::uint8_t* frame(std::size_t) const override { return pixels_.data(); }

private:
    std::vector<std::uint8_t> pixels_;
};

// Gives null only when memory runs out. A folder that cannot be loaded, or a finger without
// frames, is reported on stderr and replaced by blank frames, so the stream still starts. Takes
// core.mutex itself, so the caller must not hold it.
std::unique_ptr<FrameSequence> buildFrames(Core& core, SimulatedDevice& device) {
    const FrameConfig& frames = device.config.frames;
    std::string error;
    std::unique_ptr<FrameSequence> built;
    try {
        if (frames.kind == FrameConfig::Kind::directory) {
            built = loadBmpDirectory(frames.directory, error);
        } else if (frames.kind == FrameConfig::Kind::synthetic) {
            // These values stand when the device has no firmware.
            std::vector<std::uint8_t> block(30, 0xFF);
            std::int32_t sensorMode = 1;
            {
                // The lock covers just the copying of the firmware bytes; the frames are made
                // after it is released.
                std::lock_guard lock(core.mutex);
                if (device.firmware) {
                    const auto& memory = device.firmware->memory();
                    std::copy(memory.begin() + 59, memory.begin() + 89, block.begin());
                    // Low byte first: bytes 4, 0 give 4, which takes the mode from byte 140, while
                    // 3, 0 give 3 and keep mode 1.
                    const unsigned version = memory[152] | (memory[153] << 8);
                    sensorMode = version > 3 ? memory[140] : 1;
                }
            }
            built = makeSyntheticFinger(block.data(), sensorMode, frames.schedule);
            if (!built || built->size() == 0) error = "the synthetic finger gave no frames";
        }
        if (!built || built->size() == 0) {
            if (!error.empty()) {
                std::fprintf(stderr, "ftreader simulator: device %zu: %s; delivering blank frames\n", device.index,
                             error.c_str());
            }
            built = std::make_unique<BlankFrames>();
        }
    } catch (const std::bad_alloc&) {
        // Reached also when the blank frame itself cannot be allocated. Stream::start turns the
        // null into kOutOfMemory.
        std::fprintf(stderr, "ftreader simulator: device %zu: not enough memory for its frames\n", device.index);
        built.reset();
    }
    return built;
}

// ---- Grabber ----

struct GrabberState {
    // The filter, its SampleGrabberImpl objects, the connected source and the stream share this
    // state, so the reference to the receiver is given back when the last of them lets go, unless
    // setCallback replaced it earlier.
    ~GrabberState() {
        if (receiver != nullptr) receiver->release();
    }
    std::mutex mutex;
    platform::FrameReceiver* receiver = nullptr;
    std::int32_t whichMethod = 0;
    bool bufferSamples = false;
    // Empty until SourceFilter::connect fills it; a value here also marks the grabber as taken.
    std::optional<MediaType> connectedType;
};

class SampleGrabberImpl final : public platform::SampleGrabber {
public:
    explicit SampleGrabberImpl(std::shared_ptr<GrabberState> state) : state_(std::move(state)) {}
    Result setCallback(platform::FrameReceiver* receiver, std::int32_t whichMethod) override {
        // Both values are accepted, but Stream::loop delivers only for 1.
        if (whichMethod != 0 && whichMethod != 1) return platform::kInvalidArgument;
        if (core && core->faults.setCallback != kOk) return core->faults.setCallback;
        // The new receiver is counted before the old one is released, so setting the same one
        // again cannot drop its count to zero in between.
        if (receiver != nullptr) receiver->addRef();
        platform::FrameReceiver* previous = nullptr;
        {
            std::lock_guard lock(state_->mutex);
            previous = state_->receiver;
            state_->receiver = receiver;
            state_->whichMethod = whichMethod;
        }
        // Released outside the lock, because the last release may run the receiver's own code, and
        // that could call back into this grabber.
        if (previous != nullptr) previous->release();
        return kOk;
    }
    Result getConnectedMediaType(MediaType& out) override;
    Result setBufferSamples(bool bufferThem) override {
        std::lock_guard lock(state_->mutex);
        state_->bufferSamples = bufferThem;
        return kOk;
    }
    std::shared_ptr<Core> core;

private:
    std::shared_ptr<GrabberState> state_;
};

class GrabberFilter final : public platform::Filter {
public:
    GrabberFilter() : state(std::make_shared<GrabberState>()) {}
    Result queryVideoProcAmp(Ref<platform::VideoProcAmp>&) override { return platform::kNoInterface; }
    Result querySampleGrabber(Ref<platform::SampleGrabber>& out) override;
    // Open to the builder, which hands it to the source in renderStream; frames then bypass the
    // filter object.
    const std::shared_ptr<GrabberState> state;
    std::shared_ptr<Core> core;  // set when created by a simulator, for its faults
};

// ---- Streaming ----

// Delivery of one source. The streaming thread holds a reference of its own,
// so that a source released from inside a callback can let its thread end by
// itself.
class Stream : public std::enable_shared_from_this<Stream> {
public:
    // The device is held by reference and must outlive the stream, including a streaming thread
    // that is still finishing.
    Stream(std::shared_ptr<Core> core, SimulatedDevice& device) : core_(std::move(core)), device_(device) {}
    ~Stream() {
        if (thread_.joinable()) thread_.detach();  // only when the thread itself dropped the last reference
    }

    Result start(std::shared_ptr<GrabberState> grabber) {
        // A callback must not wait for controlMutex_: a stop on another thread may hold it while
        // joining this very thread. So the call just reports whether delivery is running.
        if (onStreamingThread()) {
            std::lock_guard lock(mutex_);
            return running_ ? kOk : answers::kWrongState;
        }
        // Lock order is controlMutex_, then mutex_, then the grabber's mutex.
        std::lock_guard control(controlMutex_);
        std::unique_lock lock(mutex_);
        if (running_) return kOk;
        // Frames are built once and kept across stops. The sequence itself decides, from the
        // position reached, where a new start resumes.
        if (frames_) next_ = frames_->restartAt(next_);
        if (!frames_) {
            // Building may read a whole folder, so mutex_ is let go meanwhile. controlMutex_ stays
            // held, which keeps a second start or a stop from coming in between.
            lock.unlock();
            auto frames = buildFrames(*core_, device_);
            std::vector<std::uint8_t> buffer;
            try {
                // Allocated before anything is stored, so a failure leaves the stream stopped and
                // the next start tries again from the beginning.
                buffer.resize(kFrameBytes);
            } catch (const std::bad_alloc&) {
                return platform::kOutOfMemory;
            }
            if (!frames) return platform::kOutOfMemory;
            lock.lock();
            frames_ = std::move(frames);
            buffer_ = std::move(buffer);
        }
        grabber_ = std::move(grabber);
        running_ = true;
        // The thread's shared_ptr keeps the Stream alive while loop runs. thread_ must be empty
        // here, since assigning over a joinable thread ends the program; stop and shutdown both
        // leave it so.
        thread_ = std::thread([self = shared_from_this()] { self->loop(); });
        return kOk;
    }

    // Returns once the last callback has returned. From the streaming thread
    // itself it cannot wait for that: it refuses and nothing changes.
    Result stop() {
        if (onStreamingThread()) return answers::kWrongState;
        std::lock_guard control(controlMutex_);
        std::thread finished;
        {
            std::lock_guard lock(mutex_);
            running_ = false;
            // Taken out under the lock but joined without it, because loop needs mutex_ to see
            // that running_ is false and to finish.
            finished = std::move(thread_);
        }
        // Cuts short the wait for the next frame, which at 1 fps could last a second.
        wake_.notify_all();
        if (finished.joinable()) finished.join();
        return kOk;
    }

    // The source goes away: stop, or from the streaming thread let the
    // thread end after its callback.
    void shutdown() {
        // May be called twice, by GraphState and by the source's destructor: the second call finds
        // no thread and does nothing more.
        if (!onStreamingThread()) {
            stop();
            return;
        }
        std::lock_guard lock(mutex_);
        running_ = false;
        // The thread cannot join itself. It is let go and leaves loop once the callback returns
        // and running_ is read again.
        if (thread_.joinable()) thread_.detach();
    }

private:
    // Atomic, so that it can be asked before any lock is taken. The empty id it holds between runs
    // matches no running thread.
    bool onStreamingThread() const { return streamingThread_.load() == std::this_thread::get_id(); }

    // Holds mutex_ throughout except during the callback and while waiting, so running_, next_ and
    // the frames change only under the lock.
    void loop() {
        streamingThread_.store(std::this_thread::get_id());
        const std::int32_t fps = device_.config.frames.fps;
        // 30 fps gives 33,333,333 ns. At 0 there is no pacing: the next frame follows as soon as
        // the receiver returns, with time stamps still spaced as at 30 fps.
        const auto period = std::chrono::nanoseconds(fps > 0 ? 1'000'000'000 / fps : 0);
        const double secondsPerFrame = 1.0 / (fps > 0 ? fps : 30);
        auto due = std::chrono::steady_clock::now();
        std::unique_lock lock(mutex_);
        while (running_) {
            if (fps > 0) {
                // True means stopped, false means the frame is due. The first due time is the
                // start itself, so the first frame does not wait.
                if (wake_.wait_until(lock, due, [this] { return !running_; })) break;
                due += period;
                const auto now = std::chrono::steady_clock::now();
                // At 10 fps, with the last frame due at 0 ms: a callback of 150 ms keeps the
                // schedule and the frame after next still comes at 200 ms. After 350 ms, now lies
                // beyond 200 + 100, so the schedule restarts from 350.
                if (now > due + period) due = now;  // a slow receiver: no burst to catch up
            }
            platform::FrameReceiver* receiver = nullptr;
            {
                // Looked up again for each frame, so a receiver set or cleared while running
                // counts from the next frame on.
                std::lock_guard grabberLock(grabber_->mutex);
                if (grabber_->whichMethod == 1) receiver = grabber_->receiver;
            }
            if (receiver == nullptr || device_.unplugged.load()) {
                // Nothing to deliver to, or the reader is gone: idle until stopped.
                if (fps == 0 && wake_.wait_for(lock, std::chrono::milliseconds(2), [this] { return !running_; })) break;
                continue;
            }
            // The receiver gets a copy, so anything it writes is gone by the next frame and the
            // stored frames stay intact for the next pass.
            std::memcpy(buffer_.data(), frames_->frame(next_), kFrameBytes);
            next_ = (next_ + 1) % frames_->size();
            // Counts delivered frames, not elapsed time: at 30 fps number 90 is stamped 3.0 s,
            // however long the stream sat idle. The count goes on across a stop and a new start.
            const double sampleTime = static_cast<double>(sequence_++) * secondsPerFrame;
            // Unlocked for the callback, so that the receiver can call start or stop, and another
            // thread can clear running_, without a deadlock.
            lock.unlock();
            receiver->bufferCB(sampleTime, buffer_.data(), static_cast<std::int32_t>(kFrameBytes));
            device_.framesDelivered.fetch_add(1);
            lock.lock();
        }
        lock.unlock();
        // Thread ids can be reused. If the old one stayed here, a later thread with the same id
        // would be taken for the streaming thread and its stop refused.
        streamingThread_.store(std::thread::id{});
    }

    std::shared_ptr<Core> core_;
    SimulatedDevice& device_;
    std::mutex controlMutex_;  // one start or stop at a time
    std::mutex mutex_;
    std::condition_variable wake_;
    bool running_ = false;
    std::thread thread_;
    std::atomic<std::thread::id> streamingThread_{};
    std::shared_ptr<GrabberState> grabber_;
    std::unique_ptr<FrameSequence> frames_;
    std::vector<std::uint8_t> buffer_;  // the receiver may write into what it gets
    std::size_t next_ = 0;
    std::uint64_t sequence_ = 0;
};

// ---- Source ----

class SourceFilter final : public platform::Filter, public std::enable_shared_from_this<SourceFilter> {
public:
    // The stream is built from the member `core`, since the parameter has been moved from by then.
    // This relies on `core` being declared before stream_.
    SourceFilter(std::shared_ptr<Core> simulator, SimulatedDevice& source)
        : core(std::move(simulator)), device(source), format_(initialFormat(source)),
          stream_(std::make_shared<Stream>(core, source)) {}
    ~SourceFilter() override { stream_->shutdown(); }

    Result queryVideoProcAmp(Ref<platform::VideoProcAmp>& out) override;
    Result querySampleGrabber(Ref<platform::SampleGrabber>&) override { return platform::kNoInterface; }

    MediaType format() const {
        std::lock_guard lock(mutex_);
        return format_;
    }
    void setFormat(const MediaType& type) {
        std::lock_guard lock(mutex_);
        format_ = type;
    }
    // Ties one source to one grabber; there is no way to undo it. The grabber gets a copy of the
    // present format, so setFormat has to come first for getConnectedMediaType to report the new
    // one.
    Result connect(const std::shared_ptr<GrabberState>& grabber) {
        std::lock_guard lock(mutex_);
        if (grabber_) return answers::kAlreadyConnected;
        {
            std::lock_guard grabberLock(grabber->mutex);
            if (grabber->connectedType) return answers::kAlreadyConnected;
            grabber->connectedType = format_;
        }
        grabber_ = grabber;
        return kOk;
    }
    // With nothing to deliver this still answers kOk, so running a graph does not tell whether
    // frames will come.
    Result startStreaming() {
        std::shared_ptr<GrabberState> grabber;
        {
            std::lock_guard lock(mutex_);
            // Nothing connected that frames could reach, or a device without frames.
            if (!grabber_ || !isFrameFormat(format_) || device.config.frames.kind == FrameConfig::Kind::none) return kOk;
            grabber = grabber_;
        }
        // Called after mutex_ is released, because the first start may spend a long time loading
        // frames.
        return stream_->start(std::move(grabber));
    }
    Result stopStreaming() { return stream_->stop(); }
    void shutdownStreaming() { stream_->shutdown(); }

    const std::shared_ptr<Core> core;
    SimulatedDevice& device;

private:
    mutable std::mutex mutex_;
    MediaType format_;
    std::shared_ptr<GrabberState> grabber_;
    std::shared_ptr<Stream> stream_;
};

Result SampleGrabberImpl::getConnectedMediaType(MediaType& out) {
    if (core && core->faults.getConnectedMediaType != kOk) return core->faults.getConnectedMediaType;
    std::lock_guard lock(state_->mutex);
    if (!state_->connectedType) return answers::kNotConnected;
    out = *state_->connectedType;
    return kOk;
}

Result GrabberFilter::querySampleGrabber(Ref<platform::SampleGrabber>& out) {
    if (core && core->faults.querySampleGrabber != kOk) return core->faults.querySampleGrabber;
    // Each query makes a new object over the same state, so a callback set through one is seen
    // through the others.
    auto grabber = std::make_shared<SampleGrabberImpl>(state);
    grabber->core = core;
    out = std::move(grabber);
    return kOk;
}

class VideoProcAmpImpl final : public platform::VideoProcAmp {
public:
    VideoProcAmpImpl(std::shared_ptr<Core> core, SimulatedDevice& device) : core_(std::move(core)), device_(device) {}
    Result set(std::int32_t property, std::int32_t value, std::int32_t flags) override {
        if (core_->faults.gammaSet != kOk) return core_->faults.gammaSet;
        if (property != kGamma || value < 1 || value > 500 || (flags != 1 && flags != kFlagsManual)) {
            return platform::kInvalidArgument;
        }
        std::lock_guard lock(core_->mutex);
        // The pair is just recorded on the device; the frames built here do not depend on it.
        device_.gamma = std::make_pair(value, flags);
        return kOk;
    }

private:
    std::shared_ptr<Core> core_;
    SimulatedDevice& device_;
};

Result SourceFilter::queryVideoProcAmp(Ref<platform::VideoProcAmp>& out) {
    if (core->faults.noGammaControl) return platform::kNoInterface;
    out = std::make_shared<VideoProcAmpImpl>(core, device);
    return kOk;
}

class StreamConfigImpl final : public platform::StreamConfig {
public:
    explicit StreamConfigImpl(std::shared_ptr<SourceFilter> source) : source_(std::move(source)) {}
    Result getFormat(MediaType& out) override {
        if (source_->core->faults.getFormat != kOk) return source_->core->faults.getFormat;
        out = source_->format();
        return kOk;
    }
    Result setFormat(const MediaType& type) override {
        // The usual way is to take the type from getFormat, change it to 640 x 480 RGB24 and pass
        // it back, which keeps cbFormat at 88.
        if (source_->core->faults.refuseFormat || !isFrameFormat(type) ||
            type.formattype != platform::ids::kFormatVideoInfo || type.cbFormat < kVideoInfoBytes) {
            return answers::kInvalidMediaType;
        }
        MediaType stored = type;
        // A type the caller put together from nothing has no native part and gets one with this
        // device's index and the default size.
        if (!stored.native) stored.native = std::make_shared<NativeFormat>(NativeFormat{source_->device.index});
        source_->setFormat(stored);
        std::lock_guard lock(source_->core->mutex);
        source_->device.lastFormat = stored;
        return kOk;
    }

private:
    std::shared_ptr<SourceFilter> source_;
};

// ---- Graph ----

struct GraphState {
    ~GraphState() {
        // Releasing the graph ends delivery of its sources.
        for (const auto& filter : filters) {
            // Filters that a caller still holds live on after the graph, but their delivery has
            // ended.
            if (auto* source = dynamic_cast<SourceFilter*>(filter.get())) source->shutdownStreaming();
        }
    }
    // A copy, so that run and stop work on the sources without the graph's lock: stopping waits
    // for a callback, and that callback may itself call into the graph.
    std::vector<Ref<platform::Filter>> snapshot() {
        std::lock_guard lock(mutex);
        return filters;
    }
    bool holds(const platform::Filter& filter) {
        std::lock_guard lock(mutex);
        return std::any_of(filters.begin(), filters.end(), [&](const auto& f) { return f.get() == &filter; });
    }
    std::shared_ptr<Core> core;
    std::mutex mutex;
    std::vector<Ref<platform::Filter>> filters;
    std::vector<platform::WideString> names;
};

class MediaControlImpl final : public platform::MediaControl {
public:
    explicit MediaControlImpl(std::shared_ptr<GraphState> graph) : graph_(std::move(graph)) {}
    Result run() override {
        if (graph_->core->faults.run != kOk) return graph_->core->faults.run;
        Result result = kOk;
        for (const auto& filter : graph_->snapshot()) {
            if (auto* source = dynamic_cast<SourceFilter*>(filter.get())) {
                const Result r = source->startStreaming();
                // Negative results are failures. One does not keep the remaining sources from
                // being started, and the last one is what the caller gets.
                if (r < 0) result = r;
            }
        }
        return result;
    }
    Result stop() override {
        if (graph_->core->faults.stop != kOk) return graph_->core->faults.stop;
        Result result = kOk;
        for (const auto& filter : graph_->snapshot()) {
            if (auto* source = dynamic_cast<SourceFilter*>(filter.get())) {
                // Called from inside a frame callback, this gives kWrongState for the source that
                // is delivering, and it keeps running.
                const Result r = source->stopStreaming();
                if (r < 0) result = r;
            }
        }
        return result;
    }

private:
    std::shared_ptr<GraphState> graph_;
};

class FilterGraphImpl final : public platform::FilterGraph {
public:
    explicit FilterGraphImpl(std::shared_ptr<GraphState> state) : graph(std::move(state)) {}
    Result queryMediaControl(Ref<platform::MediaControl>& out) override {
        if (graph->core->faults.queryMediaControl != kOk) return graph->core->faults.queryMediaControl;
        // The control shares the graph's state, so releasing the FilterGraph alone does not end
        // delivery while a control is still held.
        out = std::make_shared<MediaControlImpl>(graph);
        return kOk;
    }
    Result addFilter(const Ref<platform::Filter>& filter, const platform::WideString& name) override {
        if (!filter) return platform::kPointer;
        std::lock_guard lock(graph->mutex);
        // Compared by pointer: the same filter object cannot be added twice, but two filters may
        // carry the same name.
        if (std::find(graph->filters.begin(), graph->filters.end(), filter) != graph->filters.end()) {
            return answers::kUnexpected;
        }
        graph->filters.push_back(filter);
        graph->names.push_back(name);
        return kOk;
    }
    const std::shared_ptr<GraphState> graph;
};

class CaptureGraphBuilderImpl final : public platform::CaptureGraphBuilder {
public:
    Result setFiltergraph(const Ref<platform::FilterGraph>& graph) override {
        // Accepts only graphs from makeFilterGraph. A null pointer fails the cast as well and gets
        // the same answer.
        auto* ours = dynamic_cast<FilterGraphImpl*>(graph.get());
        if (ours == nullptr) return platform::kNoInterface;
        graph_ = ours->graph;
        return kOk;
    }
    Result findStreamConfig(const Guid& pinCategory, const Guid& mediaType, platform::Filter& source,
                            Ref<platform::StreamConfig>& out) override {
        // The source need not be in a graph or connected yet, so its format can be set before
        // renderStream freezes it in the grabber.
        auto* ours = dynamic_cast<SourceFilter*>(&source);
        if (ours == nullptr) return platform::kNoInterface;
        const Faults& faults = ours->core->faults;
        const bool interleaved = mediaType == platform::ids::kMediaTypeInterleaved;
        if (pinCategory != platform::ids::kPinCategoryCapture && pinCategory != platform::ids::kPinCategoryPreview) {
            return platform::kNoInterface;
        }
        if (!interleaved && !(mediaType == platform::ids::kMediaTypeVideo)) return platform::kNoInterface;
        // With streamConfigOnlyForVideo the interleaved query fails while the video query
        // succeeds, which exercises a caller's fallback from one to the other.
        if (faults.noStreamConfig || (interleaved && faults.streamConfigOnlyForVideo)) return platform::kNoInterface;
        // The source comes in as a plain reference; shared_from_this gives the config object a
        // share of its own, so the source lives as long as the config does.
        out = std::make_shared<StreamConfigImpl>(ours->shared_from_this());
        return kOk;
    }
    Result renderStream(const Guid& pinCategory, const Guid& mediaType, platform::Filter& source,
                        platform::Filter* intermediate, platform::Filter* sink) override {
        auto* ourSource = dynamic_cast<SourceFilter*>(&source);
        auto* grabber = dynamic_cast<GrabberFilter*>(sink);
        // Order of calls: setFiltergraph, addFilter for both filters, then this.
        if (!graph_) return answers::kUnexpected;
        // A null sink fails the cast above and is refused here, so the sink can be dereferenced
        // further down.
        if (ourSource == nullptr || grabber == nullptr || intermediate != nullptr) return platform::kInvalidArgument;
        const bool preview = pinCategory == platform::ids::kPinCategoryPreview;
        if (!preview && !(pinCategory == platform::ids::kPinCategoryCapture)) return platform::kInvalidArgument;
        if (!(mediaType == platform::ids::kMediaTypeVideo)) return answers::kCannotConnect;
        if (preview && ourSource->core->faults.noPreviewStream) return answers::kCannotConnect;
        if (!graph_->holds(source) || !graph_->holds(*sink)) return answers::kNotConnected;
        return ourSource->connect(grabber->state);
    }

private:
    std::shared_ptr<GraphState> graph_;
};

}  // namespace

platform::Ref<platform::Filter> makeSourceFilter(std::shared_ptr<Core> core, SimulatedDevice& device) {
    return std::make_shared<SourceFilter>(std::move(core), device);
}

platform::Ref<platform::Filter> makeGrabberFilter(std::shared_ptr<Core> core) {
    auto grabber = std::make_shared<GrabberFilter>();
    grabber->core = std::move(core);
    return grabber;
}

platform::Ref<platform::FilterGraph> makeFilterGraph(std::shared_ptr<Core> core) {
    auto graph = std::make_shared<GraphState>();
    // Must be set before the graph is used: its methods read the faults through this pointer
    // without testing it.
    graph->core = std::move(core);
    return std::make_shared<FilterGraphImpl>(std::move(graph));
}

platform::Ref<platform::CaptureGraphBuilder> makeCaptureGraphBuilder() {
    // Needs no Core, because the builder reads the faults from the source it is given.
    return std::make_shared<CaptureGraphBuilderImpl>();
}

}  // namespace ftreader::sim
