// Inversion of grey values: v becomes 255 - v.
#pragma once

#include <cstdint>

#include "imaging/CpuFeatures.h"

namespace ftreader::imaging {

void invertPixels(std::uint8_t* image, std::int32_t width, std::int32_t height, VectorPath path = VectorPath::fastest);

}  // namespace ftreader::imaging
