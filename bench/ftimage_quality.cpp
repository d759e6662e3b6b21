// The quality figure of one finished 300 x 360 image, on one core (goal: at
// most 2 ms).
#include <benchmark/benchmark.h>

#include "ImagingBenchSupport.h"
#include "ftimage.h"

namespace {

void BM_QualityFigure(benchmark::State& state) {
    const auto image = ftreader::imaging::bench::ridges(300, 360);
    FtImageQuality quality{};
    for (auto _ : state) {
        ftimage_quality(image.data(), 300, 360, 500, &quality);
        benchmark::DoNotOptimize(quality);
    }
    state.counters["figure"] = quality.figure;
}
BENCHMARK(BM_QualityFigure)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
