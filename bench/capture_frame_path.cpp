// Time per frame through the frame receiver, on the default calibration of
// the simulated reader (300 x 400 window, corrected to 300 x 360), against a
// copy of one camera frame; and how soon a capture of the default simulated
// reader delivers. FTREADER_VECTORS=baseline in the environment runs the
// portable forms.
#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "ImagingBenchSupport.h"
#include "ftreader.h"
#include "imaging/framepath/GrabberCallback.h"
#include "platform/Backend.h"
#include "platform/sim/Simulator.h"
#include "reader/HandleRegistry.h"
#include "reader/ReaderContext.h"

namespace {

using namespace ftreader;

constexpr std::size_t kFrameBytes = 640 * 480 * 3;

std::vector<std::uint8_t> stripedFrame() {
    std::vector<std::uint8_t> frame(kFrameBytes);
    for (int row = 0; row < 480; ++row) {
        for (int col = 0; col < 640; ++col) {
            std::memset(&frame[(static_cast<std::size_t>(row) * 640 + col) * 3], (col % 8) < 4 ? 0 : 200, 3);
        }
    }
    return frame;
}

std::int32_t FT_CALL ignore(FT_USER_CONTEXT, std::int32_t, std::int32_t, std::int32_t, const std::uint8_t*) { return 0; }

// One open reader of the built-in profile whose source delivers nothing:
// the benchmark is the only one feeding frames.
struct Reader {
    explicit Reader(std::intptr_t mode) {
        auto memory = sim::Simulator::defaultMemory();
        sim::DeviceConfig config;
        config.memory = memory;
        config.frames.kind = sim::FrameConfig::Kind::none;
        simulator = std::make_shared<sim::Simulator>(std::vector<sim::DeviceConfig>{config}, sim::SimulatorSettings{});
        platform::setBackendOverride(simulator);
        handle = FT_OpenReader(0);
        if (handle == nullptr) return;
        FT_CtrlReader(handle, FT_CTRL_SET_MODE, reinterpret_cast<void*>(mode));
        FT_BeginCapture(handle, nullptr, &ignore);
        context = ftreader::testing::peekHandle(handle);
    }
    ~Reader() {
        if (handle) FT_CloseReader(handle);
        platform::setBackendOverride(nullptr);
    }
    GrabberCallback& receiver() { return *context->grabberCallback; }

    std::shared_ptr<sim::Simulator> simulator;
    FT_HANDLE handle = nullptr;
    ReaderContext* context = nullptr;
};

bool opened(benchmark::State& state, const Reader& reader) {
    if (reader.context == nullptr) state.SkipWithError("the simulated reader did not open");
    return reader.context != nullptr;
}

void processedFrames(benchmark::State& state, std::intptr_t mode) {
    Reader reader(mode);
    if (!opened(state, reader)) return;
    auto frame = stripedFrame();
    GrabberCallback& receiver = reader.receiver();
    for (auto _ : state) {
        receiver.frameCounter = 1;  // the next frame is a processed one
        receiver.bufferCB(frame.data(), static_cast<std::int32_t>(frame.size()));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_RawPath(benchmark::State& state) { processedFrames(state, FT_MODE_RAW); }
void BM_CorrectedPath(benchmark::State& state) { processedFrames(state, FT_MODE_CORRECTED); }

// Where the detector keeps the patch it compares with, after the window's
// three planes.
std::uint8_t* referencePatchOf(FrameState& fs) {
    const SensorWindow window = fs.window.load();
    return fs.rawFrame.get() + 3 * static_cast<std::size_t>(window.windowWidth) * window.windowHeight;
}

// The detector armed with the patch of an empty sensor: the next frame with
// a finger is delivered.
void armOnEmptySensor(FrameState& fs, std::uint8_t* referencePatch) {
    fs.detector = {imaging::DetectorPhase::armed, 0};
    std::memset(referencePatch, 255, 8192);
}

// Detection, correction, framing and whitening on a frame that is delivered:
// the detector is armed on an empty sensor before every frame.
void BM_FinishedPathWithFinger(benchmark::State& state) {
    Reader reader(FT_MODE_FINISHED);
    if (!opened(state, reader)) return;
    auto frame = stripedFrame();
    GrabberCallback& receiver = reader.receiver();
    FrameState& fs = reader.context->frameState;
    std::uint8_t* referencePatch = referencePatchOf(fs);
    for (auto _ : state) {
        armOnEmptySensor(fs, referencePatch);
        receiver.frameCounter = 1;
        receiver.bufferCB(frame.data(), static_cast<std::int32_t>(frame.size()));
        benchmark::ClobberMemory();
    }
    if (fs.detector.phase != imaging::DetectorPhase::idle) state.SkipWithError("the frame was not delivered");
    state.SetItemsProcessed(state.iterations());
}

// The three paths once more, each frame taken in turn with a copy of the
// frame, so that memcpyRatio compares the two under the same load. Arg: 0
// raw, 1 corrected, 2 finished with a finger.
void BM_FramePathAgainstCopy(benchmark::State& state) {
    const std::intptr_t modes[] = {FT_MODE_RAW, FT_MODE_CORRECTED, FT_MODE_FINISHED};
    Reader reader(modes[state.range(0)]);
    if (!opened(state, reader)) return;
    auto frame = stripedFrame();
    GrabberCallback& receiver = reader.receiver();
    FrameState& fs = reader.context->frameState;
    std::uint8_t* referencePatch = referencePatchOf(fs);
    const bool finished = state.range(0) == 2;
    imaging::bench::againstCopy(state, kFrameBytes, [&] {
        if (finished) armOnEmptySensor(fs, referencePatch);
        receiver.frameCounter = 1;
        receiver.bufferCB(frame.data(), static_cast<std::int32_t>(frame.size()));
    });
    if (finished && fs.detector.phase != imaging::DetectorPhase::idle) state.SkipWithError("the frame was not delivered");
}

void BM_DroppedFrame(benchmark::State& state) {
    Reader reader(FT_MODE_FINISHED);
    if (!opened(state, reader)) return;
    auto frame = stripedFrame();
    GrabberCallback& receiver = reader.receiver();
    for (auto _ : state) {
        receiver.frameCounter = 0;  // the next frame is dropped
        receiver.bufferCB(frame.data(), static_cast<std::int32_t>(frame.size()));
        benchmark::ClobberMemory();
    }
}

void BM_MemcpyFrameBytes(benchmark::State& state) {
    std::vector<std::uint8_t> from(kFrameBytes, 1), to(kFrameBytes, 0);
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), kFrameBytes);
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(kFrameBytes));
}

// The default simulated reader (the synthetic finger) delivering as fast as
// the frame path takes its frames. A reader draws each of its pictures once,
// when a frame of it is first asked for; BM_DefaultSimulatorCapture does one
// capture before the figures, so that they show a reader that has drawn.
// The host waits for the image as a host does, on an event: a loop that
// yields the processor would share a single core with the streaming thread
// and see the image only when that thread's time slice ends. The time is
// taken where the image arrives.
struct Arrival {
    std::mutex mutex;
    std::condition_variable arrived;
    bool finished = false;
    std::chrono::steady_clock::time_point at;
    static std::int32_t FT_CALL callback(FT_USER_CONTEXT context, std::int32_t, std::int32_t, std::int32_t,
                                         const std::uint8_t*) {
        auto* self = static_cast<Arrival*>(context);
        const auto now = std::chrono::steady_clock::now();
        {
            std::lock_guard lock(self->mutex);
            if (self->finished) return 0;
            self->finished = true;
            self->at = now;
        }
        self->arrived.notify_all();
        return 0;
    }
};

// The built-in profile's reader, at fps 0.
// seed: the finger's; a seed not seen before in the process makes the
// capture draw its ridge pattern too, as the first capture of a process does.
std::shared_ptr<sim::Simulator> defaultSimulatorAtFullSpeed(std::uint32_t seed = sim::SyntheticSchedule{}.seed) {
    sim::DeviceConfig reader;
    reader.kind = sim::DeviceConfig::Kind::reader;
    reader.vid = 0x0ac8;
    reader.pid = 0x301b;
    reader.instance = "5&1a2b3c4d&0&1";
    reader.friendlyName = "Fingerprint Reader (simulated)";
    reader.memory = sim::Simulator::defaultMemory();
    reader.frames.kind = sim::FrameConfig::Kind::synthetic;
    reader.frames.fps = 0;
    reader.frames.schedule.seed = seed;
    return std::make_shared<sim::Simulator>(std::vector<sim::DeviceConfig>{reader}, sim::SimulatorSettings{});
}

// One capture: open, start, wait for the first finished image (at most 5 s),
// stop, close. Returns the seconds of the start call and up to the image.
bool captureOnce(double& startSeconds, double& imageSeconds) {
    Arrival arrival;
    FT_HANDLE handle = FT_OpenReader(0);
    if (handle == nullptr) return false;
    const auto t0 = std::chrono::steady_clock::now();
    const std::int32_t started = FT_BeginCapture(handle, &arrival, &Arrival::callback);
    const auto t1 = std::chrono::steady_clock::now();
    bool finished = false;
    std::chrono::steady_clock::time_point t2;
    {
        std::unique_lock lock(arrival.mutex);
        finished = arrival.arrived.wait_until(lock, t0 + std::chrono::seconds(5), [&] { return arrival.finished; });
        t2 = arrival.at;
    }
    FT_StopCapture(handle);
    FT_CloseReader(handle);
    startSeconds = std::chrono::duration<double>(t1 - t0).count();
    imageSeconds = std::chrono::duration<double>(t2 - t0).count();
    return started == 1 && finished;
}

// Arg 0: the time FT_BeginCapture takes; arg 1: the time from its call to
// the first finished image.
void BM_DefaultSimulatorCapture(benchmark::State& state) {
    platform::setBackendOverride(defaultSimulatorAtFullSpeed());
    double start = 0, image = 0;
    if (!captureOnce(start, image)) state.SkipWithError("no finished image");
    for (auto _ : state) {
        if (!captureOnce(start, image)) {
            state.SkipWithError("no finished image");
            break;
        }
        state.SetIterationTime(state.range(0) == 0 ? start : image);
    }
    platform::setBackendOverride(nullptr);
}

// Times each iteration's capture on a fresh default simulated reader of
// the seed `seedOf()` gives: up to FT_BeginCapture's return or up to the
// finished image. Returns the last capture's FT_BeginCapture time.
template <typename SeedOf>
double timeFreshCaptures(benchmark::State& state, bool untilImage, SeedOf seedOf) {
    double start = 0, image = 0;
    for (auto _ : state) {
        platform::setBackendOverride(defaultSimulatorAtFullSpeed(seedOf()));
        const bool ok = captureOnce(start, image);
        platform::setBackendOverride(nullptr);
        if (!ok) {
            state.SkipWithError("no finished image");
            break;
        }
        state.SetIterationTime(untilImage ? image : start);
    }
    return start;
}

std::uint32_t defaultSeed() { return sim::SyntheticSchedule{}.seed; }

// The first capture of this process, on the default simulated reader: the
// one iteration is the process's first capture only when this case runs
// first (it is registered first), so each run of the program gives one
// figure. Time up to the finished image; begin_ms: FT_BeginCapture's call.
void BM_FirstCaptureOfProcess(benchmark::State& state) {
    state.counters["begin_ms"] = timeFreshCaptures(state, true, defaultSeed) * 1e3;
}

// Each capture on a default simulated reader that has drawn none of its
// pictures yet, as the first capture of a process draws them.
void BM_UndrawnSimulatorCapture(benchmark::State& state) {
    timeFreshCaptures(state, state.range(0) != 0, defaultSeed);
}

// The same with a finger of a seed not drawn before: its ridge pattern is
// grown too (only the default finger's comes with a native build).
void BM_NewFingerCapture(benchmark::State& state) {
    static std::uint32_t seed = 0x51ED0000u;
    timeFreshCaptures(state, state.range(0) != 0, [] { return ++seed; });
}

BENCHMARK(BM_FirstCaptureOfProcess)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MemcpyFrameBytes)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RawPath)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CorrectedPath)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FinishedPathWithFinger)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FramePathAgainstCopy)->ArgName("mode")->DenseRange(0, 2)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DroppedFrame)->Unit(benchmark::kNanosecond);
BENCHMARK(BM_DefaultSimulatorCapture)->ArgName("untilImage")->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UndrawnSimulatorCapture)->ArgName("untilImage")->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NewFingerCapture)->ArgName("untilImage")->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
