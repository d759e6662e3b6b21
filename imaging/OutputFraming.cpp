#include "imaging/OutputFraming.h"

#include <cstddef>
#include <cstring>

namespace ftreader::imaging {

void fitToOutput(const std::uint8_t* src, std::uint8_t* dst, std::int32_t srcWidth, std::int32_t srcHeight,
                 std::int32_t dstWidth, std::int32_t dstHeight, std::int32_t flip) {
    if (src == nullptr || dst == nullptr || srcWidth <= 0 || srcHeight <= 0 || dstWidth <= 0 ||
        dstHeight <= 0) {
        return;
    }
    // Both sizes are positive, so the differences cannot overflow; halving
    // truncates toward zero, which puts an odd extra row or column at the
    // bottom or right.
    const std::int32_t rowOffset = (srcHeight - dstHeight) / 2;
    const std::int32_t colOffset = (srcWidth - dstWidth) / 2;

    std::int32_t firstSrcRow = 0;
    std::int32_t firstDstRow = 0;
    std::int32_t rows = 0;
    if (srcHeight >= dstHeight) {
        firstSrcRow = rowOffset;
        rows = dstHeight;
    } else {
        firstDstRow = -rowOffset;
        rows = srcHeight;
    }
    std::size_t srcCol = 0;
    std::size_t dstCol = 0;
    std::size_t bytes = 0;
    if (srcWidth >= dstWidth) {
        srcCol = static_cast<std::size_t>(colOffset);
        bytes = static_cast<std::size_t>(dstWidth);
    } else {
        dstCol = static_cast<std::size_t>(-colOffset);
        bytes = static_cast<std::size_t>(srcWidth);
    }

    const std::size_t srcStride = static_cast<std::size_t>(srcWidth);
    const std::size_t dstStride = static_cast<std::size_t>(dstWidth);
    for (std::int32_t k = 0; k < rows; ++k) {
        // With flip the band is read bottom up: its last row goes first.
        const std::int32_t srcRow = flip != 0 ? firstSrcRow + rows - 1 - k : firstSrcRow + k;
        std::memcpy(dst + static_cast<std::size_t>(firstDstRow + k) * dstStride + dstCol,
                    src + static_cast<std::size_t>(srcRow) * srcStride + srcCol, bytes);
    }
}

}  // namespace ftreader::imaging
