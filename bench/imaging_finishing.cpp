// Framing of the corrected image onto 300 x 360 and whitening of the
// finished image. Bytes per second count the 108,000 finished bytes.
#include "ImagingBenchSupport.h"
#include "imaging/BackgroundWhitening.h"
#include "imaging/OutputFraming.h"

namespace ftreader::imaging::bench {
namespace {

constexpr std::int32_t kFinalWidth = 300;
constexpr std::int32_t kFinalHeight = 360;
constexpr std::size_t kFinalBytes = static_cast<std::size_t>(kFinalWidth) * kFinalHeight;

void BM_MemcpyFinishedBytes(benchmark::State& state) { copyBaseline(state, kFinalBytes); }

void BM_FitToOutput(benchmark::State& state) {
    const std::int32_t srcWidth = static_cast<std::int32_t>(state.range(0));
    const std::int32_t srcHeight = static_cast<std::int32_t>(state.range(1));
    const Bytes corrected = ridges(srcWidth, srcHeight);
    Bytes finalImage(kFinalBytes, 255);
    for (auto _ : state) {
        fitToOutput(corrected.data(), finalImage.data(), srcWidth, srcHeight, kFinalWidth, kFinalHeight, 1);
        benchmark::DoNotOptimize(finalImage.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(kFinalBytes));
}

void BM_WhitenBackground(benchmark::State& state) {
    const Bytes picture = ridges(kFinalWidth, kFinalHeight);
    Bytes image = picture;
    Bytes work(432000);
    for (auto _ : state) {
        // Whitening is not idempotent on the picture's levels, so each call
        // starts from the same finished image; the copy is part of the figure.
        std::memcpy(image.data(), picture.data(), kFinalBytes);
        benchmark::DoNotOptimize(whitenBackground(image.data(), work.data(), kFinalWidth, kFinalHeight,
                                                  static_cast<std::int32_t>(state.range(0))));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(kFinalBytes));
}

BENCHMARK(BM_MemcpyFinishedBytes);
BENCHMARK(BM_FitToOutput)->ArgNames({"w", "h"})->Args({300, 360})->Args({300, 400})->Args({290, 350});
BENCHMARK(BM_WhitenBackground)->ArgName("modelFlag")->Arg(0)->Arg(1);

}  // namespace
}  // namespace ftreader::imaging::bench

BENCHMARK_MAIN();
