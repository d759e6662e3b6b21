// Geometric and keystone correction of a 300 x 400 window onto 300 x 360,
// computed per frame and worked out once per capture (the frame path's
// form). Bytes per second count the 108,000 output bytes; "path" 0 is the
// fastest form, 1 the portable one, 2 (keystone, which has an AVX-512 form)
// the AVX2 one.
#include "ImagingBenchSupport.h"
#include "imaging/CorrectionPlan.h"
#include "imaging/GeometricCorrection.h"
#include "imaging/KeystoneCorrection.h"

#include <algorithm>

namespace ftreader::imaging::bench {
namespace {

constexpr std::size_t kOutBytes = static_cast<std::size_t>(kOutWidth) * kOutHeight;

VectorPath pathOf(std::int64_t arg) {
    return arg == 0 ? VectorPath::fastest : arg == 2 ? VectorPath::avx2 : VectorPath::baseline;
}

void BM_MemcpyOutputBytes(benchmark::State& state) { copyBaseline(state, kOutBytes); }

void runGeometry(benchmark::State& state, const std::int32_t (&corners)[8]) {
    const Bytes window = ridges(kWindowWidth, kWindowHeight);
    Bytes out(kOutBytes);
    const VectorPath path = state.range(0) == 0 ? VectorPath::fastest : VectorPath::baseline;
    for (auto _ : state) {
        correctGeometry(window.data(), out.data(), kOutWidth, kOutHeight, kWindowWidth, kWindowHeight, corners, path);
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

CorrectionInputs quadrilateral(const std::int32_t (&corners)[8]) {
    CorrectionInputs in;
    in.srcWidth = kWindowWidth;
    in.srcHeight = kWindowHeight;
    in.outWidth = kOutWidth;
    in.outHeight = kOutHeight;
    std::copy(corners, corners + 8, in.cornerPoints);
    return in;
}

void runPlan(benchmark::State& state, const CorrectionInputs& inputs) {
    const Bytes window = ridges(kWindowWidth, kWindowHeight);
    Bytes out(kOutBytes);
    const VectorPath path = pathOf(state.range(0));
    const CorrectionPlan plan(inputs, path);
    for (auto _ : state) {
        plan.apply(window.data(), out.data(), path);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.counters["tableBytes"] = static_cast<double>(plan.tableBytes());
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(kOutBytes));
}

void BM_PlannedTrapezoid(benchmark::State& state) { runPlan(state, quadrilateral({2, 398, 297, 398, 14, 22, 286, 22})); }
void BM_PlannedGeneral(benchmark::State& state) { runPlan(state, quadrilateral({6, 12, 293, 17, 3, 391, 296, 385})); }

// The simulated reader's calibration: rows 20 to 379 of the window, in
// reverse order, whole rows: a crop done by row copies.
void BM_PlannedCrop(benchmark::State& state) { runPlan(state, quadrilateral({0, 20, 300, 20, 0, 380, 300, 380})); }
void BM_PlannedCropUpright(benchmark::State& state) { runPlan(state, quadrilateral({0, 380, 300, 380, 0, 20, 300, 20})); }

CorrectionInputs keystone() {
    CorrectionInputs in;
    in.sensorMode = 1;
    in.srcWidth = kWindowWidth;
    in.srcHeight = kWindowHeight;
    in.outWidth = kOutWidth;
    in.outHeight = kOutHeight;
    in.targetWidth = 300;
    in.keystoneLeft = 40;
    in.keystoneRight = 260;
    return in;
}

void BM_PlannedKeystone(benchmark::State& state) { runPlan(state, keystone()); }

// The planned corrections once more, each taken in turn with a reference
// so that the ratio compares the two under the same load: a copy of the
// output (memcpyRatio), and for the portable form its AVX2 form
// (avx2Ratio). Shape 0 trapezoid, 1 general, 2 keystone, 3 crop.
CorrectionInputs shape(std::int64_t index) {
    switch (index) {
    case 0: return quadrilateral({2, 398, 297, 398, 14, 22, 286, 22});
    case 1: return quadrilateral({6, 12, 293, 17, 3, 391, 296, 385});
    case 2: return keystone();
    default: return quadrilateral({0, 20, 300, 20, 0, 380, 300, 380});
    }
}

void BM_PlannedAgainstCopy(benchmark::State& state) {
    const Bytes window = ridges(kWindowWidth, kWindowHeight);
    Bytes out(kOutBytes);
    const VectorPath path = pathOf(state.range(1));
    const CorrectionPlan plan(shape(state.range(0)), path);
    againstCopy(state, kOutBytes, [&] {
        plan.apply(window.data(), out.data(), path);
        benchmark::DoNotOptimize(out.data());
    });
}

void BM_PortableAgainstAvx2(benchmark::State& state) {
    const Bytes window = ridges(kWindowWidth, kWindowHeight);
    Bytes out(kOutBytes);
    const CorrectionInputs inputs = shape(state.range(0));
    const CorrectionPlan portable(inputs, VectorPath::baseline);
    const CorrectionPlan avx2(inputs, VectorPath::avx2);
    inTurn(
        state, "avx2Ratio",
        [&] {
            avx2.apply(window.data(), out.data(), VectorPath::avx2);
            benchmark::DoNotOptimize(out.data());
        },
        [&] {
            portable.apply(window.data(), out.data(), VectorPath::baseline);
            benchmark::DoNotOptimize(out.data());
        });
}

BENCHMARK(BM_MemcpyOutputBytes);
BENCHMARK(BM_PlannedTrapezoid)->ArgName("path")->Arg(0)->Arg(1);
BENCHMARK(BM_PlannedGeneral)->ArgName("path")->Arg(0)->Arg(1);
BENCHMARK(BM_PlannedKeystone)->ArgName("path")->Arg(0)->Arg(1)->Arg(2);
BENCHMARK(BM_PlannedCrop)->ArgName("path")->Arg(0)->Arg(1);
BENCHMARK(BM_PlannedCropUpright)->ArgName("path")->Arg(0)->Arg(1);
BENCHMARK(BM_CorrectTrapezoid)->ArgName("path")->Arg(0)->Arg(1);
BENCHMARK(BM_CorrectGeneral)->ArgName("path")->Arg(0)->Arg(1);
BENCHMARK(BM_CorrectKeystone)->ArgName("modelFlag")->Arg(0)->Arg(1);
BENCHMARK(BM_PlannedAgainstCopy)
    ->ArgNames({"shape", "path"})
    ->ArgsProduct({{0, 1, 2, 3}, {0, 1}})
    ->Args({2, 2})
    ->UseManualTime();
BENCHMARK(BM_PortableAgainstAvx2)->ArgName("shape")->DenseRange(0, 3)->UseManualTime();

}  // namespace
}  // namespace ftreader::imaging::bench

BENCHMARK_MAIN();
