// One 640 x 480 frame as V4L2 delivers it, turned into the frame path's
// bottom-up BGR layout, against a plain memcpy of the same frame. The goals:
// BGR24 within 1.5 times the copy, YUYV within 3 times.
#include <benchmark/benchmark.h>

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

std::vector<std::uint8_t> source(std::size_t bytes) {
    std::vector<std::uint8_t> data(bytes);
    std::uint32_t x = 12345;
    for (auto& b : data) {
        x = x * 1103515245u + 12345u;
        b = static_cast<std::uint8_t>(x >> 24);
    }
    return data;
}

void BM_Memcpy(benchmark::State& state) {
    const auto in = source(kFrameBytes);
    std::vector<std::uint8_t> out(kFrameBytes);
    for (auto _ : state) {
        std::memcpy(out.data(), in.data(), kFrameBytes);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFrameBytes));
}

void convert(benchmark::State& state, PixelFormat format, ConversionForm form) {
    if (!ftreader::linux_backend::formRuns(form)) {
        state.SkipWithError("this processor lacks the form");
        return;
    }
    const FrameGeometry geometry{kWidth, kHeight, kWidth * ftreader::linux_backend::bytesPerPixel(format), format};
    const auto in = source(ftreader::linux_backend::bytesNeeded(geometry));
    std::vector<std::uint8_t> out(kFrameBytes);
    for (auto _ : state) {
        ftreader::linux_backend::toBottomUpBgr(geometry, in.data(), out.data(), form);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFrameBytes));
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
