#include "imaging/SampledOffsets.h"

#include <algorithm>

#include "imaging/GeometricCorrection.h"

namespace ftreader::imaging {

// One byte array a sampled offset byte, each the size of the output, and
// one source reused by every run: the first capture of a process touches
// each of these pages for the first time, so fewer bytes are a faster start.
SampledOffsets::SampledOffsets(std::int32_t srcWidth, std::int32_t srcHeight, std::int32_t outWidth,
                               std::int32_t outHeight, const std::int32_t* cornerPoints)
    : outWidth_(static_cast<std::size_t>(outWidth)) {
    if (rectangle(srcWidth, srcHeight, outHeight, cornerPoints)) return;
    const std::size_t srcBytes = static_cast<std::size_t>(srcWidth) * static_cast<std::size_t>(srcHeight);
    const std::size_t outBytes = outWidth_ * static_cast<std::size_t>(outHeight);
    const std::size_t largest = srcBytes - 1;
    bytes_ = 1;
    while (bytes_ < 3 && (largest >> (8 * bytes_)) != 0) ++bytes_;
    std::vector<std::uint8_t> source(srcBytes);
    auto sample = [&](std::vector<std::uint8_t>& into) {
        into.resize(outBytes);
        correctGeometry(source.data(), into.data(), outWidth, outHeight, srcWidth, srcHeight, cornerPoints);
    };
    for (int byte = 0; byte < bytes_; ++byte) {
        for (std::size_t k = 0; k < srcBytes; ++k) source[k] = static_cast<std::uint8_t>(k >> (8 * byte));
        sample(sampled_[byte]);
    }
    // While no source pixel of the highest byte's run holds 255, a 255 there
    // is a pixel no source pixel fills; otherwise a black source tells.
    if ((largest >> (8 * (bytes_ - 1))) >= 255) {
        std::fill(source.begin(), source.end(), 0);
        sample(unsampled_);
    }
}

// The trapezoid case with x2 = x0 and x3 = x1: the divisor d = outHeight *
// (x1 - x0) is the same on every row and the row term of the column's
// numerator, i * (x1 x2 - x0 x3), vanishes, so each output column samples
// one source column on every row, and each row one source row. The sums
// are those of the correction, in 64 bits, on the corners cut to 16 bits
// as it cuts them.
bool SampledOffsets::rectangle(std::int32_t srcWidth, std::int32_t srcHeight, std::int32_t outHeight,
                               const std::int32_t* cornerPoints) {
    std::int64_t c[8];
    for (int k = 0; k < 8; ++k) c[k] = static_cast<std::int16_t>(cornerPoints[k]);
    const std::int64_t x0 = c[0], y0 = c[1], x1 = c[2], y1 = c[3], x2 = c[4], y2 = c[5], x3 = c[6], y3 = c[7];
    if (y0 != y1 || y2 != y3 || x2 != x0 || x3 != x1 || x1 == x0) return false;
    const std::int64_t a = x1 - x0;  // = x3 - x2
    const std::int64_t outW = static_cast<std::int64_t>(outWidth_), outH = outHeight;
    const std::int64_t d = outH * a;
    columns_.resize(outWidth_);
    for (std::int64_t j = 0; j < outW; ++j) {
        const std::int64_t u = (j * a + outW / 2) / outW;
        const std::int64_t sx = ((x2 + u) * outH * a + d / 2) / d;
        columns_[static_cast<std::size_t>(j)] = sx < 0 || sx >= srcWidth ? -1 : static_cast<std::int32_t>(sx);
    }
    rowStarts_.resize(static_cast<std::size_t>(outH));
    for (std::int64_t i = 0; i < outH; ++i) {
        const std::int64_t sy = (outH * a * y2 + (y0 * a - y2 * a) * i + d / 2) / d;
        rowStarts_[static_cast<std::size_t>(i)] = sy < 0 || sy >= srcHeight ? -1 : sy * srcWidth;
    }
    return true;
}

void SampledOffsets::row(std::size_t i, std::uint32_t* out) const {
    if (!rowStarts_.empty()) {
        const std::int64_t start = rowStarts_[i];
        for (std::size_t k = 0; k < outWidth_; ++k) {
            out[k] = start < 0 || columns_[k] < 0 ? kUnsampled : static_cast<std::uint32_t>(start + columns_[k]);
        }
        return;
    }
    const std::size_t at = i * outWidth_;
    const std::uint8_t* low = sampled_[0].data() + at;
    const std::uint8_t* mid = bytes_ > 1 ? sampled_[1].data() + at : nullptr;
    const std::uint8_t* high = bytes_ > 2 ? sampled_[2].data() + at : nullptr;
    const std::uint8_t* top = sampled_[bytes_ - 1].data() + at;
    const std::uint8_t* black = unsampled_.empty() ? nullptr : unsampled_.data() + at;
    for (std::size_t k = 0; k < outWidth_; ++k) {
        const std::uint32_t offset = std::uint32_t{low[k]} | (mid != nullptr ? std::uint32_t{mid[k]} << 8 : 0) |
                                     (high != nullptr ? std::uint32_t{high[k]} << 16 : 0);
        const bool unsampled = black != nullptr ? black[k] != 0 : top[k] == 255;
        out[k] = unsampled ? kUnsampled : offset;
    }
}

}  // namespace ftreader::imaging
