// Time per frame through the frame receiver, on the default calibration of
// the simulated reader (300 x 400 window, corrected to 300 x 360).
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

#include "ftreader.h"
#include "imaging/framepath/GrabberCallback.h"
#include "platform/Backend.h"
#include "platform/sim/Simulator.h"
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
        context = reinterpret_cast<ReaderContext*>(handle);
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

// Detection, correction, framing and whitening on a frame that is delivered:
// the detector is armed on an empty sensor before every frame.
void BM_FinishedPathWithFinger(benchmark::State& state) {
    Reader reader(FT_MODE_FINISHED);
    if (!opened(state, reader)) return;
    auto frame = stripedFrame();
    GrabberCallback& receiver = reader.receiver();
    FrameState& fs = reader.context->frameState;
    const SensorWindow window = fs.window.load();
    const std::size_t n = static_cast<std::size_t>(window.windowWidth) * window.windowHeight;
    std::uint8_t* referencePatch = fs.rawFrame.get() + 3 * n;
    for (auto _ : state) {
        fs.detector = {imaging::DetectorPhase::armed, 0};
        std::memset(referencePatch, 255, 8192);  // the patch of an empty sensor
        receiver.frameCounter = 1;
        receiver.bufferCB(frame.data(), static_cast<std::int32_t>(frame.size()));
        benchmark::ClobberMemory();
    }
    if (fs.detector.phase != imaging::DetectorPhase::idle) state.SkipWithError("the frame was not delivered");
    state.SetItemsProcessed(state.iterations());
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

BENCHMARK(BM_RawPath)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CorrectedPath)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FinishedPathWithFinger)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DroppedFrame)->Unit(benchmark::kNanosecond);

}  // namespace

BENCHMARK_MAIN();
