// Background whitening of the finished image: pixels above an automatic
// threshold plus a margin, and the two upper corners, become 255.
#pragma once

#include <cstdint>

#include "imaging/CpuFeatures.h"

namespace ftreader::imaging {

inline constexpr std::int32_t kWorkBufferBytes = 432000;

// Returns 1. The steps run fused and in place, with the same bytes as mask,
// corners and result planes would give; workBuffer (432,000 bytes, room for
// the three planes of 300 x 360) is not touched. The corner fills are clipped
// to the row, so any width is safe.
std::int32_t whitenBackground(std::uint8_t* image, std::uint8_t* workBuffer, std::int32_t width,
                              std::int32_t height, std::int32_t modelFlag, VectorPath path = VectorPath::fastest);

void computeBackgroundMask(const std::uint8_t* image, std::uint8_t* mask, std::int32_t width,
                           std::int32_t height, std::int32_t margin);

void maskUpperCorners(const std::uint8_t* mask, const std::uint8_t* image, std::uint8_t* outline,
                      std::uint8_t* result, std::int32_t width, std::int32_t height);

}  // namespace ftreader::imaging
