// Framing of the corrected image onto 300 x 360 and whitening of the
// finished image. Bytes per second count the 108,000 finished bytes.
#include "ImagingBenchSupport.h"

#include <algorithm>
#include <initializer_list>
#include <utility>

#include "imaging/BackgroundWhitening.h"
#include "imaging/ClassMeanThreshold.h"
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

// Finished images by how many levels the threshold search tries: the ridge
// picture (4), and two whose histograms were searched for, made of a few
// grey levels in fixed proportions, shuffled. Pixels at the maximum belong to
// neither class, so padding with them leaves the search unchanged.
Bytes levelsPicture(std::initializer_list<std::pair<std::uint8_t, std::uint32_t>> histogram, std::uint32_t scale) {
    Bytes image;
    for (auto [level, count] : histogram) image.insert(image.end(), count * scale, level);
    image.resize(kFinalBytes, 255);
    std::shuffle(image.begin(), image.end(), std::mt19937(7));
    return image;
}

Bytes finishedPicture(std::int64_t kind) {
    switch (kind) {
        case 1:  // the search tries 8 levels
            return levelsPicture({{14, 36}, {48, 10}, {56, 17}, {65, 20}, {112, 34}, {113, 25}, {255, 3}}, 744);
        case 2:  // the search tries 30 levels
            return levelsPicture({{7, 23},   {8, 3},   {11, 1},  {12, 1},  {16, 1},  {19, 10}, {33, 2},  {36, 2},
                                  {39, 6},   {41, 1},  {42, 2},  {43, 68}, {44, 27}, {45, 3},  {47, 42}, {89, 4},
                                  {91, 4},   {92, 3},  {94, 3},  {95, 3},  {96, 2},  {98, 5},  {100, 2}, {101, 4},
                                  {102, 1},  {104, 3}, {105, 2}, {106, 1}, {107, 2}, {109, 2}, {110, 2}, {111, 1},
                                  {112, 2},  {119, 9}, {126, 1}, {133, 1}, {151, 1}, {156, 1}, {157, 1}, {166, 2},
                                  {168, 1},  {173, 5}, {174, 1}, {178, 1}, {181, 1}, {183, 1}, {190, 1}, {193, 2},
                                  {194, 6},  {198, 1}, {200, 3}, {201, 1}, {210, 2}, {217, 2}, {222, 3}, {229, 1},
                                  {236, 1},  {255, 407}},
                                 155);
        default:
            return ridges(kFinalWidth, kFinalHeight);
    }
}

VectorPath pathOf(std::int64_t arg) {
    return arg == 0 ? VectorPath::fastest : arg == 2 ? VectorPath::avx2 : VectorPath::baseline;
}

// Args: picture (0 ridges, 1 eight levels, 2 thirty levels), path (0
// fastest, 1 portable, 2 AVX2 on a processor with AVX-512).
void BM_WhitenBackground(benchmark::State& state) {
    const Bytes picture = finishedPicture(state.range(0));
    const VectorPath path = pathOf(state.range(1));
    Bytes image = picture;
    Bytes work(432000);
    for (auto _ : state) {
        // Whitening is not idempotent on the picture's levels, so each call
        // starts from the same finished image; the copy is part of the figure.
        std::memcpy(image.data(), picture.data(), kFinalBytes);
        benchmark::DoNotOptimize(whitenBackground(image.data(), work.data(), kFinalWidth, kFinalHeight, 0, path));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(kFinalBytes));
}

// The portable whitening taken in turn with its AVX2 form, so that
// avx2Ratio compares the two under the same load (arg: picture).
void BM_WhitenPortableAgainstAvx2(benchmark::State& state) {
    const Bytes picture = finishedPicture(state.range(0));
    Bytes image = picture;
    Bytes work(432000);
    auto whiten = [&](VectorPath path) {
        std::memcpy(image.data(), picture.data(), kFinalBytes);
        benchmark::DoNotOptimize(whitenBackground(image.data(), work.data(), kFinalWidth, kFinalHeight, 0, path));
    };
    inTurn(
        state, "avx2Ratio", [&] { whiten(VectorPath::avx2); }, [&] { whiten(VectorPath::baseline); });
}

// The threshold search alone, by the same arguments.
void BM_ClassMeanLevel(benchmark::State& state) {
    const Bytes picture = finishedPicture(state.range(0));
    const VectorPath path = pathOf(state.range(1));
    for (auto _ : state) {
        benchmark::DoNotOptimize(classMeanLevel(picture.data(), picture.size(), path));
    }
}

// The threshold search taken in turn with its histogram form, which every
// form falls back on once that is cheaper: histogramRatio above 1 is an
// image on which the passes cost more than the histogram alone (args:
// picture, path).
void BM_SearchAgainstHistogram(benchmark::State& state) {
    const Bytes picture = finishedPicture(state.range(0));
    const VectorPath path = pathOf(state.range(1));
    inTurn(
        state, "histogramRatio",
        [&] { benchmark::DoNotOptimize(histogramClassMeanLevel(picture.data(), picture.size())); },
        [&] { benchmark::DoNotOptimize(classMeanLevel(picture.data(), picture.size(), path)); });
}

// The threshold search on ridge pictures of other sizes (args: width,
// height, path), to see where passes and the histogram cross.
void BM_ClassMeanLevelBySize(benchmark::State& state) {
    const Bytes picture = ridges(static_cast<std::int32_t>(state.range(0)), static_cast<std::int32_t>(state.range(1)));
    const VectorPath path = pathOf(state.range(2));
    for (auto _ : state) {
        benchmark::DoNotOptimize(classMeanLevel(picture.data(), picture.size(), path));
    }
}

BENCHMARK(BM_MemcpyFinishedBytes);
BENCHMARK(BM_FitToOutput)->ArgNames({"w", "h"})->Args({300, 360})->Args({300, 400})->Args({290, 350});
BENCHMARK(BM_WhitenBackground)->ArgNames({"picture", "path"})->ArgsProduct({{0, 1, 2}, {0, 1, 2}});
BENCHMARK(BM_WhitenPortableAgainstAvx2)->ArgName("picture")->DenseRange(0, 2)->UseManualTime();
BENCHMARK(BM_ClassMeanLevel)->ArgNames({"picture", "path"})->ArgsProduct({{0, 1, 2}, {0, 1, 2}});
BENCHMARK(BM_SearchAgainstHistogram)
    ->ArgNames({"picture", "path"})
    ->ArgsProduct({{0, 1, 2}, {0, 1, 2}})
    ->UseManualTime();
BENCHMARK(BM_ClassMeanLevelBySize)
    ->ArgNames({"w", "h", "path"})
    ->ArgsProduct({{16}, {16}, {0, 1}})
    ->ArgsProduct({{64}, {64}, {0, 1}})
    ->ArgsProduct({{150}, {180}, {0, 1}})
    ->ArgsProduct({{640}, {480}, {0, 1}});

}  // namespace
}  // namespace ftreader::imaging::bench

BENCHMARK_MAIN();
