#include "imaging/InvertPixels.h"

#include <cstddef>

namespace ftreader::imaging {

void invertPixels(std::uint8_t* image, std::int32_t width, std::int32_t height) {
    if (image == nullptr || width <= 0 || height <= 0) {
        return;
    }
    const std::size_t n = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    // 255 - v is the complement of the byte; blocks of a fixed length let the
    // compiler turn the loop into whole vector operations.
    constexpr std::size_t kBlock = 64;
    std::size_t k = 0;
    for (; k + kBlock <= n; k += kBlock) {
        std::uint8_t* p = image + k;
        for (std::size_t i = 0; i < kBlock; ++i) {
            p[i] = static_cast<std::uint8_t>(~p[i]);
        }
    }
    for (; k < n; ++k) {
        image[k] = static_cast<std::uint8_t>(~image[k]);
    }
}

}  // namespace ftreader::imaging
