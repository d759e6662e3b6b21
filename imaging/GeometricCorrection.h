// Quadrilateral correction: resamples the quadrilateral of the reader's corner
// points into an upright outWidth x outHeight image.
#pragma once

#include <cstdint>

#include "imaging/CpuFeatures.h"

namespace ftreader::imaging {

// The sizes and corners cut to 16 bits, as the correction works on them.
struct WarpParams {
    std::uint16_t srcWidth = 0;
    std::uint16_t srcHeight = 0;
    std::int16_t x0 = 0, y0 = 0, x1 = 0, y1 = 0, x2 = 0, y2 = 0, x3 = 0, y3 = 0;
    std::uint16_t outWidth = 0;
    std::uint16_t outHeight = 0;
};

// cornerPoints: x0, y0, x1, y1, x2, y2, x3, y3. Returns outHeight. Sizes of 0
// or less, or beyond 16 bits, write nothing (the result is then outHeight if
// it fits 16 bits, else 0). Samples outside the source are 255 in both cases;
// a trapezoid row whose edge width D vanishes is 255.
std::int32_t correctGeometry(const std::uint8_t* src, std::uint8_t* dst, std::int32_t outWidth,
                             std::int32_t outHeight, std::int32_t srcWidth, std::int32_t srcHeight,
                             const std::int32_t* cornerPoints, VectorPath path = VectorPath::fastest);

std::int32_t warpQuadrilateral(const std::uint8_t* src, std::uint8_t* dst, const WarpParams& params,
                               VectorPath path = VectorPath::fastest);

}  // namespace ftreader::imaging
