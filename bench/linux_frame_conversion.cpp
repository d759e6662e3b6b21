// One 640 x 480 frame as V4L2 delivers it, turned into the frame path's
// bottom-up BGR layout, against a plain memcpy of the same frame. The goals:
// BGR24 within 1.5 times the copy, YUYV within 3 times.
//
// Every benchmark uses the same two buffers (a frame of random bytes in, a
// frame out). Each conversion, right after its own loop, also copies the whole
// 921,600-byte frame between the same buffers as many times and reports the
// ratio of the two (per_memcpy): the goals' figure, each operation timed in
// its own steady state, side by side, so that a busy machine slows both
// alike. (A copy timed after each single conversion instead would start
// from the conversion's lines left in the cache, not from its own.) Each
// form runs on its own (/avx512, /avx2, /portable); /chosen is the one the
// library takes.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/linux/PixelFormats.h"

namespace {

using ftreader::linux_backend::ConversionForm;
using ftreader::linux_backend::FrameGeometry;
using ftreader::linux_backend::PixelFormat;

constexpr std::uint32_t kWidth = 640, kHeight = 480;
constexpr std::size_t kFrameBytes = kWidth * kHeight * 3;

struct Buffers {
    std::vector<std::uint8_t> in, out;
};

Buffers& buffers() {
    static Buffers b = [] {
        Buffers made{std::vector<std::uint8_t>(kFrameBytes), std::vector<std::uint8_t>(kFrameBytes)};
        std::uint32_t x = 12345;
        for (auto& byte : made.in) {
            x = x * 1103515245u + 12345u;
            byte = static_cast<std::uint8_t>(x >> 24);
        }
        return made;
    }();
    return b;
}

void BM_Memcpy(benchmark::State& state) {
    Buffers& b = buffers();
    for (auto _ : state) {
        std::memcpy(b.out.data(), b.in.data(), kFrameBytes);
        benchmark::DoNotOptimize(b.out.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFrameBytes));
}

void convert(benchmark::State& state, PixelFormat format, ConversionForm form) {
    if (!ftreader::linux_backend::formRuns(form)) {
        state.SkipWithError("this processor lacks the form");
        return;
    }
    using Clock = std::chrono::steady_clock;
    const FrameGeometry geometry{kWidth, kHeight, kWidth * ftreader::linux_backend::bytesPerPixel(format), format};
    Buffers& b = buffers();
    const auto start = Clock::now();
    for (auto _ : state) {
        ftreader::linux_backend::toBottomUpBgr(geometry, b.in.data(), b.out.data(), form);
        benchmark::DoNotOptimize(b.out.data());
        benchmark::ClobberMemory();
    }
    const auto converted = Clock::now();
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFrameBytes));
    const auto copies = std::max<benchmark::IterationCount>(state.iterations(), 100);
    std::memcpy(b.out.data(), b.in.data(), kFrameBytes);
    const auto copyStart = Clock::now();
    for (benchmark::IterationCount i = 0; i < copies; ++i) {
        std::memcpy(b.out.data(), b.in.data(), kFrameBytes);
        benchmark::DoNotOptimize(b.out.data());
        benchmark::ClobberMemory();
    }
    const auto copied = Clock::now();
    const double perConversion = std::chrono::duration<double>(converted - start).count() / static_cast<double>(state.iterations());
    const double perCopy = std::chrono::duration<double>(copied - copyStart).count() / static_cast<double>(copies);
    state.counters["per_memcpy"] = perConversion / perCopy;
}

void BM_Bgr24(benchmark::State& state, ConversionForm form) { convert(state, PixelFormat::bgr24, form); }
void BM_Rgb24(benchmark::State& state, ConversionForm form) { convert(state, PixelFormat::rgb24, form); }
void BM_Yuyv(benchmark::State& state, ConversionForm form) { convert(state, PixelFormat::yuyv, form); }

}  // namespace

BENCHMARK(BM_Memcpy);
BENCHMARK_CAPTURE(BM_Bgr24, chosen, ftreader::linux_backend::chosenForm());
BENCHMARK_CAPTURE(BM_Rgb24, chosen, ftreader::linux_backend::chosenForm());
BENCHMARK_CAPTURE(BM_Rgb24, portable, ConversionForm::portable);
BENCHMARK_CAPTURE(BM_Yuyv, chosen, ftreader::linux_backend::chosenForm());
BENCHMARK_CAPTURE(BM_Yuyv, avx512, ConversionForm::avx512);
BENCHMARK_CAPTURE(BM_Yuyv, avx2, ConversionForm::avx2);
BENCHMARK_CAPTURE(BM_Yuyv, portable, ConversionForm::portable);
BENCHMARK_MAIN();
