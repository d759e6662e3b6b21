// Background whitening of the finished image: pixels above an automatic
// threshold plus a margin, and the two upper corners, become 255.
#pragma once

#include <cstdint>

namespace ftreader::imaging {

inline constexpr std::int32_t kWorkBufferBytes = 432000;

// workBuffer: at least 3 * width * height bytes (mask, outline, result
// planes). Returns 1.
std::int32_t whitenBackground(std::uint8_t* image, std::uint8_t* workBuffer, std::int32_t width,
                              std::int32_t height, std::int32_t modelFlag);

void computeBackgroundMask(const std::uint8_t* image, std::uint8_t* mask, std::int32_t width,
                           std::int32_t height, std::int32_t margin);

void maskUpperCorners(const std::uint8_t* mask, const std::uint8_t* image, std::uint8_t* outline,
                      std::uint8_t* result, std::int32_t width, std::int32_t height);

}  // namespace ftreader::imaging
