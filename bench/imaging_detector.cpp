// Finger detection on a 300 x 400 window, in the situations of a capture:
// idle with a finger lying still, armed on a blank sensor, arming, armed
// with a textured frame that covers too little (the coverage count runs),
// and a delivery. Bytes per second count the 120,000 window bytes; "path"
// 0 is the fastest form, 1 the portable one.
#include "ImagingBenchSupport.h"
#include "imaging/FingerDetection.h"

namespace ftreader::imaging::bench {
namespace {

constexpr std::int32_t kTexture = 11520;
constexpr std::int32_t kChange = 10080;
constexpr std::size_t kWindowBytes = static_cast<std::size_t>(kWindowWidth) * kWindowHeight;

// Vertical stripes 4 pixels wide (every 16 x 16 block half dark: the
// strongest texture) over the patch, and over `darkRows` rows of the
// coverage square; everything else white.
Bytes stripes(std::int32_t darkRows) {
    Bytes image(kWindowBytes, 255);
    const std::int32_t patchX = kWindowWidth / 2 - 64, patchY = kWindowHeight / 2 - 64;
    const std::int32_t squareX = kWindowWidth / 2 - 120, squareY = kWindowHeight / 2 - 120;
    auto paint = [&](std::int32_t x, std::int32_t y) {
        image[static_cast<std::size_t>(y) * kWindowWidth + x] = ((x - patchX) / 4) % 2 == 0 ? 30 : 220;
    };
    for (std::int32_t y = squareY; y < squareY + darkRows; ++y)
        for (std::int32_t x = squareX; x < squareX + 240; ++x) image[static_cast<std::size_t>(y) * kWindowWidth + x] = 30;
    for (std::int32_t y = patchY; y < patchY + 64; ++y)
        for (std::int32_t x = patchX; x < patchX + 128; ++x) paint(x, y);
    return image;
}

struct Reader {
    explicit Reader(const benchmark::State& bench)
        : path(bench.range(0) == 0 ? VectorPath::fastest : VectorPath::baseline) {}
    explicit Reader(VectorPath form) : path(form) {}
    Bytes rawFrame = Bytes(kDetectorFrameBytes, 0);
    DetectorState state;
    VectorPath path;
    std::int32_t feed(const Bytes& window) {
        std::memcpy(rawFrame.data(), window.data(), window.size());
        return detectFinger(state, rawFrame.data(), kWindowWidth, kWindowHeight, kTexture, kChange, 0, path);
    }
    std::int32_t again() {
        return detectFinger(state, rawFrame.data(), kWindowWidth, kWindowHeight, kTexture, kChange, 0, path);
    }
};

void finish(benchmark::State& state) {
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(kWindowBytes));
}

void BM_MemcpyWindowBytes(benchmark::State& state) { copyBaseline(state, kWindowBytes); }

void BM_DetectIdleFingerLyingStill(benchmark::State& state) {
    Reader reader(state);
    reader.feed(Bytes(kWindowBytes, 200));
    if (reader.feed(stripes(200)) != 1) state.SkipWithError("finger not delivered");
    for (auto _ : state) benchmark::DoNotOptimize(reader.again());
    if (reader.state.phase != DetectorPhase::idle) state.SkipWithError("left the idle state");
    finish(state);
}

void BM_DetectArmedBlankSensor(benchmark::State& state) {
    Reader reader(state);
    reader.feed(Bytes(kWindowBytes, 200));
    for (auto _ : state) benchmark::DoNotOptimize(reader.again());
    if (reader.state.phase != DetectorPhase::armed) state.SkipWithError("left the armed state");
    finish(state);
}

void BM_DetectArming(benchmark::State& state) {
    Reader reader(state);
    reader.feed(Bytes(kWindowBytes, 200));
    for (auto _ : state) {
        reader.state.phase = DetectorPhase::idle;  // idle again: the blank sensor arms it, copying its patch
        benchmark::DoNotOptimize(reader.again());
    }
    if (reader.state.phase != DetectorPhase::armed) state.SkipWithError("did not arm");
    finish(state);
}

void BM_DetectArmedWithCoverageCount(benchmark::State& state) {
    Reader reader(state);
    reader.feed(Bytes(kWindowBytes, 200));
    reader.feed(stripes(0));  // textured and changed, about 7 % covered
    for (auto _ : state) benchmark::DoNotOptimize(reader.again());
    if (reader.state.phase != DetectorPhase::armed) state.SkipWithError("left the armed state");
    finish(state);
}

void BM_DetectDelivery(benchmark::State& state) {
    Reader reader(state);
    reader.feed(Bytes(kWindowBytes, 200));
    const Bytes blankReference(kPatchBytes, 255);
    reader.feed(stripes(200));
    std::int32_t delivered = 0;
    for (auto _ : state) {
        // Re-arm with the blank sensor's reference: an 8 KB copy, part of the figure.
        reader.state.phase = DetectorPhase::armed;
        std::memcpy(reader.rawFrame.data() + 3 * kWindowBytes, blankReference.data(), blankReference.size());
        delivered += reader.again();
    }
    if (delivered != static_cast<std::int32_t>(state.iterations())) state.SkipWithError("not delivered");
    finish(state);
}

// The five situations once more, the portable form taken in turn with the
// fastest so that fastestRatio compares the two under the same load. Arg:
// 0 idle with a finger lying still, 1 armed on a blank sensor, 2 arming, 3
// armed with the coverage count, 4 delivery.
void BM_DetectPortableAgainstFastest(benchmark::State& state) {
    const std::int64_t situation = state.range(0);
    const Bytes blank(kWindowBytes, 200);
    const Bytes blankReference(kPatchBytes, 255);
    const Bytes finger = stripes(200);
    const Bytes sparse = stripes(0);
    Reader fastest(VectorPath::fastest), portable(VectorPath::baseline);
    for (Reader* reader : {&fastest, &portable}) {
        reader->feed(blank);
        if (situation == 0 || situation == 4) reader->feed(finger);
        if (situation == 3) reader->feed(sparse);
    }
    auto step = [&](Reader& reader) {
        if (situation == 2) reader.state.phase = DetectorPhase::idle;
        if (situation == 4) {
            reader.state.phase = DetectorPhase::armed;
            std::memcpy(reader.rawFrame.data() + 3 * kWindowBytes, blankReference.data(), blankReference.size());
        }
        benchmark::DoNotOptimize(reader.again());
    };
    inTurn(
        state, "fastestRatio", [&] { step(fastest); }, [&] { step(portable); });
}

BENCHMARK(BM_MemcpyWindowBytes);
BENCHMARK(BM_DetectIdleFingerLyingStill)->ArgName("path")->Arg(0)->Arg(1);
BENCHMARK(BM_DetectArmedBlankSensor)->ArgName("path")->Arg(0)->Arg(1);
BENCHMARK(BM_DetectArming)->ArgName("path")->Arg(0)->Arg(1);
BENCHMARK(BM_DetectArmedWithCoverageCount)->ArgName("path")->Arg(0)->Arg(1);
BENCHMARK(BM_DetectDelivery)->ArgName("path")->Arg(0)->Arg(1);
BENCHMARK(BM_DetectPortableAgainstFastest)->ArgName("situation")->DenseRange(0, 4)->UseManualTime();

}  // namespace
}  // namespace ftreader::imaging::bench

BENCHMARK_MAIN();
