// Small helpers shared by the image-step tests: seeded random images and a
// readable way to compare byte buffers.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace ftreader::imaging::testing {

using Bytes = std::vector<std::uint8_t>;

// Pass it by reference: a copy would repeat the same draws. The engine's sequence is fixed by its
// seed, but the standard leaves the distributions' algorithms open, so the values can differ
// between standard libraries.
class Random {
public:
    explicit Random(std::uint32_t seed) : engine_(seed) {}

    // Needs low <= high, as the distribution requires.
    std::int32_t between(std::int32_t low, std::int32_t high) {  // inclusive
        return std::uniform_int_distribution<std::int32_t>(low, high)(engine_);
    }
    bool chance(double p) { return std::bernoulli_distribution(p)(engine_); }
    // Uses one between call per byte, so an image's size affects later draws.
    Bytes bytes(std::size_t n) {
        Bytes out(n);
        for (auto& b : out) b = static_cast<std::uint8_t>(between(0, 255));
        return out;
    }
    std::mt19937& engine() { return engine_; }

private:
    std::mt19937 engine_;
};

// Index of the first differing byte, or -1.
inline std::ptrdiff_t firstDifference(const Bytes& a, const Bytes& b) {
    // Differing sizes count as a difference at byte 0, even if that byte matches or does not
    // exist.
    if (a.size() != b.size()) return 0;
    for (std::size_t k = 0; k < a.size(); ++k) {
        if (a[k] != b[k]) return static_cast<std::ptrdiff_t>(k);
    }
    return -1;
}

inline ::testing::AssertionResult sameBytes(const Bytes& expected, const Bytes& actual) {
    if (expected == actual) return ::testing::AssertionSuccess();
    const std::ptrdiff_t k = firstDifference(expected, actual);
    if (k < 0) return ::testing::AssertionSuccess();
    // Must come before the bytes are read: with an empty buffer, index 0 would be out of range.
    if (expected.size() != actual.size()) {
        return ::testing::AssertionFailure() << "sizes " << expected.size() << " and " << actual.size();
    }
    return ::testing::AssertionFailure() << "first difference at byte " << k << ": expected "
                                         << int(expected[static_cast<std::size_t>(k)]) << ", got "
                                         << int(actual[static_cast<std::size_t>(k)]);
}

// Returns a copy; row r must lie wholly inside the image. Width 300 and r = 2 give bytes 600 to
// 899.
inline Bytes row(const Bytes& image, std::int32_t width, std::int32_t r) {
    return Bytes(image.begin() + static_cast<std::ptrdiff_t>(r) * width,
                 image.begin() + static_cast<std::ptrdiff_t>(r + 1) * width);
}

}  // namespace ftreader::imaging::testing
