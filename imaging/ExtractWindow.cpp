#include "imaging/ExtractWindow.h"

#include <cstddef>

namespace ftreader::imaging {

namespace {

constexpr std::size_t kFrameStride = static_cast<std::size_t>(kFrameWidth) * 3;

inline std::uint8_t grey(const std::uint8_t* bgr) {
    // At most 2550, so 16-bit lanes hold every intermediate value.
    const auto sum = static_cast<std::uint16_t>(3 * bgr[2] + 6 * bgr[1] + bgr[0]);
    return static_cast<std::uint8_t>(sum / 10);
}

// A run of exactly kRun pixels: a fixed count lets the compiler replace the
// whole loop by vector code (the division by 10 becomes a multiply-high).
constexpr std::size_t kRun = 16;

inline void greyRun(const std::uint8_t* bgr, std::uint8_t* out) {
    for (std::size_t k = 0; k < kRun; ++k) {
        out[k] = grey(bgr + 3 * k);
    }
}

}  // namespace

void extractWindow(const std::uint8_t* frame, std::uint8_t* windowImage, std::int32_t x, std::int32_t y,
                   std::int32_t width, std::int32_t height) {
    // A window outside the frame would read past the frame buffer: nothing
    // is written then.
    if (frame == nullptr || windowImage == nullptr || width <= 0 || height <= 0 || x < 0 || y < 0 ||
        width > kFrameWidth - x || height > kFrameHeight - y) {
        return;
    }
    const auto w = static_cast<std::size_t>(width);
    for (std::int32_t r = 0; r < height; ++r) {
        // Window row r is frame-buffer row y + height - 1 - r: the frame is
        // stored bottom row first, the window image top row first.
        const std::uint8_t* in =
            frame + static_cast<std::size_t>(y + height - 1 - r) * kFrameStride + static_cast<std::size_t>(x) * 3;
        std::uint8_t* out = windowImage + static_cast<std::size_t>(r) * w;
        std::size_t j = 0;
        for (; j + kRun <= w; j += kRun) {
            greyRun(in + 3 * j, out + j);
        }
        for (; j < w; ++j) {
            out[j] = grey(in + 3 * j);
        }
    }
}

}  // namespace ftreader::imaging
