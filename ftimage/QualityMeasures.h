// The measures behind the quality figure, over 20 x 20 pixel blocks of an
// 8-bit grey image at 500 dpi. Integer arithmetic only (sums, integer square
// roots, a fixed cosine table), so that every platform gets the same values.
#pragma once

#include <cstdint>

namespace ftimage {

inline constexpr int kBlockSide = 20;
// A block is foreground when its grey standard deviation reaches this.
inline constexpr int kForegroundDeviation = 10;
// Each block's ridge profile is taken over a disc of this radius around the
// block's centre, one bin a pixel across the ridges.
inline constexpr int kProfileRadius = 16;
inline constexpr int kProfileBins = 2 * kProfileRadius;

struct Measures {
    std::int32_t blocks = 0;            // all blocks
    std::int32_t foregroundBlocks = 0;
    std::int32_t coverage = 0;          // per mille
    std::int32_t mean = 0;              // grey level of the foreground
    std::int32_t contrast = 0;          // grey standard deviation of the foreground
    std::int32_t orientationCertainty = 0;  // per mille, mean over foreground blocks
    std::int32_t localClarity = 0;
    std::int32_t frequencyStrength = 0;
    std::int32_t ridgeValleyUniformity = 0;
    std::int32_t ridgePeriod = 0;       // tenths of a pixel
};

// width and height of at least kBlockSide.
Measures measure(const std::uint8_t* pixels, std::int32_t width, std::int32_t height);

// Floor of the square root.
std::uint64_t integerSqrt(std::uint64_t value);

}  // namespace ftimage
