// Quarter turn and half turn of a grey image, in place.
#pragma once

#include <cstdint>

namespace ftreader::imaging {

// Turns a width x height image into a height x width image (anticlockwise when
// rows are drawn top first). Needs a temporary buffer of one image; when it
// cannot be had, or a size is negative, the image is left unchanged and the
// result is false. An empty image gives true.
bool quarterTurn(std::uint8_t* image, std::int32_t width, std::int32_t height);

// The same bytes as quarterTurn(w, h) then quarterTurn(h, w): the byte order
// reversed, without allocation.
void halfTurn(std::uint8_t* image, std::int32_t width, std::int32_t height);

}  // namespace ftreader::imaging
