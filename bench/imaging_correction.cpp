// Geometric and keystone correction of a 300 x 400 window onto 300 x 360.
// Bytes per second count the 108,000 output bytes.
#include "ImagingBenchSupport.h"
#include "imaging/GeometricCorrection.h"
#include "imaging/KeystoneCorrection.h"

namespace ftreader::imaging::bench {
namespace {

constexpr std::size_t kOutBytes = static_cast<std::size_t>(kOutWidth) * kOutHeight;

void BM_MemcpyOutputBytes(benchmark::State& state) { copyBaseline(state, kOutBytes); }

void runGeometry(benchmark::State& state, const std::int32_t (&corners)[8]) {
    const Bytes window = ridges(kWindowWidth, kWindowHeight);
    Bytes out(kOutBytes);
    for (auto _ : state) {
        correctGeometry(window.data(), out.data(), kOutWidth, kOutHeight, kWindowWidth, kWindowHeight, corners);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(kOutBytes));
}

// P0-P1 and P2-P3 horizontal: the perspective (trapezoid) mapping. The wide
// edge at the bottom of the window, the narrow one 20 rows from the top.
void BM_CorrectTrapezoid(benchmark::State& state) {
    const std::int32_t corners[8] = {2, 398, 297, 398, 14, 22, 286, 22};
    runGeometry(state, corners);
}

// A slightly rotated quadrilateral: the bilinear (general) mapping.
void BM_CorrectGeneral(benchmark::State& state) {
    const std::int32_t corners[8] = {6, 12, 293, 17, 3, 391, 296, 385};
    runGeometry(state, corners);
}

// Keystone with a 300-wide band: narrow edge from column 40 to 260.
void BM_CorrectKeystone(benchmark::State& state) {
    const Bytes window = ridges(kWindowWidth, kWindowHeight);
    Bytes out(kOutBytes);
    for (auto _ : state) {
        correctKeystone(kWindowWidth, kWindowHeight, window.data(), 300, kOutWidth, kOutHeight, out.data(), 40, 260,
                        static_cast<std::int32_t>(state.range(0)));
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(kOutBytes));
}

BENCHMARK(BM_MemcpyOutputBytes);
BENCHMARK(BM_CorrectTrapezoid);
BENCHMARK(BM_CorrectGeneral);
BENCHMARK(BM_CorrectKeystone)->ArgName("modelFlag")->Arg(0)->Arg(1);

}  // namespace
}  // namespace ftreader::imaging::bench

BENCHMARK_MAIN();
