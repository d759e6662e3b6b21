// Sensor window extraction: cuts the window out of a 640 x 480 camera frame
// (3 bytes per pixel, blue green red, bottom row first) into a grey window
// image stored top row first.
#pragma once

#include <cstdint>

#include "imaging/CpuFeatures.h"

namespace ftreader::imaging {

inline constexpr std::int32_t kFrameWidth = 640;
inline constexpr std::int32_t kFrameHeight = 480;
inline constexpr std::int32_t kFrameBytes = kFrameWidth * kFrameHeight * 3;

// grey = (3 R + 6 G + B) / 10 for every window pixel. A window that does not
// lie inside the frame (or has a side of 0 or less) writes nothing.
void extractWindow(const std::uint8_t* frame, std::uint8_t* windowImage, std::int32_t x, std::int32_t y,
                   std::int32_t width, std::int32_t height, VectorPath path = VectorPath::fastest);

}  // namespace ftreader::imaging
