// Output framing: centres the corrected image on the 300 x 360 finished image,
// cropping or leaving the prefilled white margins, rows mirrored with flip.
#pragma once

#include <cstdint>

namespace ftreader::imaging {

void fitToOutput(const std::uint8_t* src, std::uint8_t* dst, std::int32_t srcWidth, std::int32_t srcHeight,
                 std::int32_t dstWidth, std::int32_t dstHeight, std::int32_t flip);

}  // namespace ftreader::imaging
