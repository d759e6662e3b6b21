#include "imaging/ExtractWindow.h"

#include <bit>
#include <cstddef>
#include <cstring>

namespace ftreader::imaging {

namespace {

constexpr std::size_t kFrameStride = static_cast<std::size_t>(kFrameWidth) * 3;

// (3 R + 6 G + B) / 10 for the bytes b, g, r of one pixel. At most 2550, so
// 16 bits hold the sum and the division by 10 becomes a multiply-high.
inline std::uint8_t grey(std::uint8_t b, std::uint8_t g, std::uint8_t r) {
    return static_cast<std::uint8_t>(static_cast<std::uint16_t>(b + 6 * g + 3 * r) / 10);
}

constexpr std::size_t kRun = 16;

// One window row. The pixels' bytes lie three apart, which the baseline
// vector instructions cannot gather; so the formula is evaluated at every
// byte position q of the row, as if bytes q, q + 1, q + 2 were blue, green
// and red (contiguous loads, whole vector blocks), and the grey of pixel j
// is then position 3 j. Eight of those are packed into each 64-bit store.
void greyRow(const std::uint8_t* bgr, std::uint8_t* out, std::size_t width) {
    std::uint8_t levels[3 * static_cast<std::size_t>(kFrameWidth)];
    const std::size_t bytes = 3 * width;
    // Positions up to bytes - 3 are used; each reads two bytes ahead.
    const std::size_t used = bytes - 2;
    std::size_t q = 0;
    for (; q + kRun <= used; q += kRun) {
        std::uint8_t block[kRun];
        for (std::size_t k = 0; k < kRun; ++k) block[k] = grey(bgr[q + k], bgr[q + k + 1], bgr[q + k + 2]);
        std::memcpy(levels + q, block, kRun);
    }
    for (; q < used; ++q) levels[q] = grey(bgr[q], bgr[q + 1], bgr[q + 2]);

    std::size_t j = 0;
    for (; j + 8 <= width; j += 8) {
        const std::uint8_t* z = levels + 3 * j;
        const std::uint64_t packed = std::uint64_t{z[0]} | std::uint64_t{z[3]} << 8 | std::uint64_t{z[6]} << 16 |
                                     std::uint64_t{z[9]} << 24 | std::uint64_t{z[12]} << 32 |
                                     std::uint64_t{z[15]} << 40 | std::uint64_t{z[18]} << 48 |
                                     std::uint64_t{z[21]} << 56;
        // Little-endian byte order puts z[0] first; elsewhere the bytes are
        // stored one by one.
        if constexpr (std::endian::native == std::endian::little) {
            std::memcpy(out + j, &packed, 8);
        } else {
            for (std::size_t k = 0; k < 8; ++k) out[j + k] = z[3 * k];
        }
    }
    for (; j < width; ++j) out[j] = levels[3 * j];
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
        greyRow(in, windowImage + static_cast<std::size_t>(r) * w, w);
    }
}

}  // namespace ftreader::imaging
