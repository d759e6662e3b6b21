// The image data of a view: 8-bit grey pixels as PNG (libpng) or lossless
// JPEG 2000 (OpenJPEG), encoded into and decoded from memory. Decoding
// refuses images over kMaxSide pixels a side and anything but one 8-bit
// grey channel.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace ftimage {

inline constexpr std::uint32_t kMaxSide = 4096;

struct GreyPixels {
    std::uint32_t width = 0, height = 0;
    std::vector<std::uint8_t> pixels;
};

// resolution in dots per inch, written as the PNG's pHYs; 0 writes none.
void encodePng(const std::uint8_t* pixels, std::uint32_t width, std::uint32_t height, std::uint32_t resolution,
               std::vector<std::uint8_t>& out);
GreyPixels decodePng(const std::uint8_t* data, std::size_t size);

// A JP2 file with the reversible 5/3 wavelet and one layer: lossless.
void encodeJpeg2000(const std::uint8_t* pixels, std::uint32_t width, std::uint32_t height,
                    std::vector<std::uint8_t>& out);
// A JP2 file or a bare J2K code stream.
GreyPixels decodeJpeg2000(const std::uint8_t* data, std::size_t size);

}  // namespace ftimage
