// Window extraction, half turn and inversion on a 300 x 400 window of a
// 640 x 480 frame. Bytes per second count the 360,000 frame bytes read.
#include "ImagingBenchSupport.h"
#include "imaging/ExtractWindow.h"
#include "imaging/InvertPixels.h"
#include "imaging/QuarterTurn.h"

namespace ftreader::imaging::bench {
namespace {

// The cast comes first, so the whole product is computed in std::size_t: 300 x 400 pixels at three
// bytes each give 360,000.
constexpr std::size_t kSourceBytes = static_cast<std::size_t>(kWindowWidth) * kWindowHeight * 3;
constexpr std::size_t kWindowBytes = static_cast<std::size_t>(kWindowWidth) * kWindowHeight;

// A plain copy of as many bytes as the extraction is credited with, so the two throughput figures
// can be set side by side.
void BM_MemcpySourceBytes(benchmark::State& state) { copyBaseline(state, kSourceBytes); }

// Arg "path": 0 the fastest form, 1 the portable one.
void BM_ExtractWindow(benchmark::State& state) {
    const Bytes frame = cameraFrame();
    // Allocated once before the loop, so the allocation stays out of the timing. At 1,228,800
    // bytes it is the same size as the whole-frame benchmark's buffer, although the window has
    // only 120,000 pixels.
    Bytes window(640 * 480 * 4);
    const VectorPath path = state.range(0) == 0 ? VectorPath::fastest : VectorPath::baseline;
    for (auto _ : state) {
        extractWindow(frame.data(), window.data(), kWindowX, kWindowY, kWindowWidth, kWindowHeight, path);
        // Letting the pointer escape and then clobbering memory makes the compiler treat the
        // output as read; without the pair it could drop stores that nothing else uses.
        benchmark::DoNotOptimize(window.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(kSourceBytes));
}

void BM_ExtractWholeFrame(benchmark::State& state) {
    const Bytes frame = cameraFrame();
    Bytes window(640 * 480 * 4);
    const VectorPath path = state.range(0) == 0 ? VectorPath::fastest : VectorPath::baseline;
    for (auto _ : state) {
        extractWindow(frame.data(), window.data(), 0, 0, 640, 480, path);
        benchmark::DoNotOptimize(window.data());
        benchmark::ClobberMemory();
    }
    // The 64-bit cast on the leftmost factor carries through the product, 921,600 bytes per
    // iteration, so long runs do not overflow int.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 640 * 480 * 3);
}

void BM_MemcpyWindowBytes(benchmark::State& state) { copyBaseline(state, kWindowBytes); }

void BM_HalfTurn(benchmark::State& state) {
    Bytes window = ridges(kWindowWidth, kWindowHeight);
    for (auto _ : state) {
        // Works in place on the previous iteration's result, so the picture alternates between two
        // orientations and no restoring copy enters the figure.
        halfTurn(window.data(), kWindowWidth, kWindowHeight);
        benchmark::DoNotOptimize(window.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(kWindowBytes));
}

void BM_QuarterTurn(benchmark::State& state) {
    Bytes window = ridges(kWindowWidth, kWindowHeight);
    bool wide = true;
    for (auto _ : state) {
        // A quarter turn swaps the sides, so each call must describe the picture the last one
        // left: 300 x 400 first, then 400 x 300, then 300 x 400 again. The byte count stays
        // 120,000 throughout.
        quarterTurn(window.data(), wide ? kWindowWidth : kWindowHeight, wide ? kWindowHeight : kWindowWidth);
        wide = !wide;
        benchmark::DoNotOptimize(window.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(kWindowBytes));
}

void BM_MemcpyCorrectedBytes(benchmark::State& state) { copyBaseline(state, static_cast<std::size_t>(kOutWidth) * kOutHeight); }

// Arg: 0 the fastest form, 1 the portable one.
void BM_InvertCorrectedImage(benchmark::State& state) {
    Bytes image = ridges(kOutWidth, kOutHeight);
    const VectorPath path = state.range(0) == 0 ? VectorPath::fastest : VectorPath::baseline;
    for (auto _ : state) {
        // Inverts in place, so successive iterations see the picture and its negative by turns.
        invertPixels(image.data(), kOutWidth, kOutHeight, path);
        benchmark::DoNotOptimize(image.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kOutWidth * kOutHeight);
}

// The portable extraction taken in turn with the fastest, so that
// fastestRatio compares the two under the same load. Arg: 0 the window, 1
// the whole frame.
void BM_ExtractPortableAgainstFastest(benchmark::State& state) {
    const Bytes frame = cameraFrame();
    Bytes window(640 * 480 * 4);
    const bool whole = state.range(0) == 1;
    // Both forms read the same frame and write the same buffer, so differences in memory placement
    // cannot favour one of them.
    auto extract = [&](VectorPath path) {
        if (whole) {
            extractWindow(frame.data(), window.data(), 0, 0, 640, 480, path);
        } else {
            extractWindow(frame.data(), window.data(), kWindowX, kWindowY, kWindowWidth, kWindowHeight, path);
        }
        benchmark::DoNotOptimize(window.data());
    };
    // The form the counter is named after goes first and the portable one second, the same order
    // as for avx2Ratio.
    inTurn(
        state, "fastestRatio", [&] { extract(VectorPath::fastest); }, [&] { extract(VectorPath::baseline); });
}

// The fastest inversion taken in turn with a copy of the same bytes, so
// that memcpyRatio compares the two under the same load.
void BM_InvertAgainstCopy(benchmark::State& state) {
    Bytes image = ridges(kOutWidth, kOutHeight);
    // The copy's length is taken from the image itself, so it follows any change to the output
    // dimensions.
    againstCopy(state, image.size(), [&] {
        invertPixels(image.data(), kOutWidth, kOutHeight, VectorPath::fastest);
        benchmark::DoNotOptimize(image.data());
    });
}

BENCHMARK(BM_MemcpySourceBytes);
// Each Arg registers a separate run and is what state.range(0) returns in the body; a benchmark
// that reads it needs at least one.
BENCHMARK(BM_ExtractWindow)->ArgName("path")->Arg(0)->Arg(1);
BENCHMARK(BM_ExtractWholeFrame)->ArgName("path")->Arg(0)->Arg(1);
BENCHMARK(BM_MemcpyWindowBytes);
BENCHMARK(BM_HalfTurn);
BENCHMARK(BM_QuarterTurn);
BENCHMARK(BM_MemcpyCorrectedBytes);
BENCHMARK(BM_InvertCorrectedImage)->ArgName("path")->Arg(0)->Arg(1);
// With manual time the library uses the duration reported for each iteration instead of its own
// clock, which suits iterations that hold two operations to be told apart.
BENCHMARK(BM_InvertAgainstCopy)->UseManualTime();
BENCHMARK(BM_ExtractPortableAgainstFastest)->ArgName("whole")->Arg(0)->Arg(1)->UseManualTime();

}  // namespace
}  // namespace ftreader::imaging::bench

BENCHMARK_MAIN();
