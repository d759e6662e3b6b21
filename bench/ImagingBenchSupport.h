// Pictures with the shapes of a real reader for the image-step benchmarks:
// a 640 x 480 camera frame with a 300 x 400 sensor window, corrected to
// 300 x 360, and ridge-like grey content so that no step sees a flat image.
#pragma once

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

namespace ftreader::imaging::bench {

using Bytes = std::vector<std::uint8_t>;

inline constexpr std::int32_t kWindowX = 170;
inline constexpr std::int32_t kWindowY = 40;
inline constexpr std::int32_t kWindowWidth = 300;
inline constexpr std::int32_t kWindowHeight = 400;
inline constexpr std::int32_t kOutWidth = 300;
inline constexpr std::int32_t kOutHeight = 360;

// Ridges about 9 pixels apart on a bright background, with sensor noise.
inline Bytes ridges(std::int32_t width, std::int32_t height, std::uint32_t seed = 1) {
    std::mt19937 engine(seed);
    std::uniform_int_distribution<int> noise(-12, 12);
    Bytes image(static_cast<std::size_t>(width) * height);
    const double cx = width / 2.0, cy = height / 2.0;
    for (std::int32_t y = 0; y < height; ++y) {
        for (std::int32_t x = 0; x < width; ++x) {
            const double r = std::hypot((x - cx) * 1.1, y - cy);
            const bool onFinger = r < 0.42 * height;
            double v = onFinger ? 128 + 90 * std::sin(r * 0.7 + 0.02 * x) : 225;
            v += noise(engine);
            image[static_cast<std::size_t>(y) * width + x] = static_cast<std::uint8_t>(std::fmin(255, std::fmax(0, v)));
        }
    }
    return image;
}

// A camera frame (blue, green, red; bottom row first) around that content.
inline Bytes cameraFrame() {
    const Bytes grey = ridges(640, 480, 2);
    Bytes frame(640 * 480 * 3);
    for (std::size_t k = 0; k < grey.size(); ++k) {
        frame[3 * k] = static_cast<std::uint8_t>(grey[k] / 2 + 40);
        frame[3 * k + 1] = grey[k];
        frame[3 * k + 2] = static_cast<std::uint8_t>(255 - grey[k] / 3);
    }
    return frame;
}

// Clock reference: 100,000 dependent additions, one cycle each on any
// current core. The machine's effective clock varies with its load; this
// figure, taken in the same run, turns the others into cycles.
inline void BM_ClockReference(benchmark::State& state) {
    for (auto _ : state) {
        std::uint64_t x = 0;
        for (std::uint64_t i = 0; i < 100000; ++i) {
            x += i;
            benchmark::DoNotOptimize(x);
        }
    }
}
BENCHMARK(BM_ClockReference);

// Reference figure: copying the same number of bytes.
inline void copyBaseline(benchmark::State& state, std::size_t bytes) {
    Bytes from(bytes, 1), to(bytes, 0);
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), bytes);
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(bytes));
}

// A step and a reference taken in turn, a few of each per iteration, so
// that both see the same state of a shared machine: the time reported is the
// step's, and the counter `ratio` is its total over the reference's. Other
// work on the host then moves both together instead of whichever benchmark
// happened to run while it did.
template <typename Reference, typename Step>
void inTurn(benchmark::State& state, const char* ratio, Reference reference, Step step) {
    using Clock = std::chrono::steady_clock;
    constexpr int kEach = 4;
    Clock::duration stepTime{}, referenceTime{};
    for (auto _ : state) {
        const auto t0 = Clock::now();
        for (int i = 0; i < kEach; ++i) {
            reference();
            benchmark::ClobberMemory();
        }
        const auto t1 = Clock::now();
        for (int i = 0; i < kEach; ++i) {
            step();
            benchmark::ClobberMemory();
        }
        const auto t2 = Clock::now();
        referenceTime += t1 - t0;
        stepTime += t2 - t1;
        state.SetIterationTime(std::chrono::duration<double>(t2 - t1).count() / kEach);
    }
    state.counters[ratio] =
        referenceTime.count() > 0 ? static_cast<double>(stepTime.count()) / static_cast<double>(referenceTime.count()) : 0;
}

// A step taken in turn with a copy of `bytes`: memcpyRatio.
template <typename Step>
void againstCopy(benchmark::State& state, std::size_t bytes, Step step) {
    Bytes from(bytes, 1), to(bytes, 0);
    inTurn(
        state, "memcpyRatio",
        [&] {
            std::memcpy(to.data(), from.data(), bytes);
            benchmark::DoNotOptimize(to.data());
        },
        step);
}

}  // namespace ftreader::imaging::bench
