#include "imaging/GeometricCorrection.h"

#include <cstddef>
#include <cstring>

namespace ftreader::imaging {

namespace {

// Every product below is formed in 64 bits: with 16-bit corners and sizes
// the trapezoid numerators and the general case's N reach beyond 32 bits.
void warpTrapezoid(const std::uint8_t* src, std::uint8_t* dst, const WarpParams& p) {
    const std::int64_t srcW = p.srcWidth, srcH = p.srcHeight, outW = p.outWidth, outH = p.outHeight;
    const std::int64_t x0 = p.x0, y0 = p.y0, x1 = p.x1, x2 = p.x2, x3 = p.x3, y2 = p.y2;
    const std::int64_t a = x1 - x0;
    const std::int64_t b = x3 - x2;
    for (std::int64_t i = 0; i < outH; ++i) {
        std::uint8_t* row = dst + i * outW;
        const std::int64_t d = outH * a + (b - a) * i;
        // A vanishing edge width gives no row; its pixels are white.
        if (d == 0) {
            std::memset(row, 255, static_cast<std::size_t>(outW));
            continue;
        }
        const std::int64_t sy = (outH * a * y2 + (y0 * b - y2 * a) * i + d / 2) / d;
        if (sy < 0 || sy >= srcH) {
            std::memset(row, 255, static_cast<std::size_t>(outW));
            continue;
        }
        const std::uint8_t* srcRow = src + sy * srcW;
        const std::int64_t c = -i * (x1 * x2 - x0 * x3) + d / 2;
        for (std::int64_t j = 0; j < outW; ++j) {
            const std::int64_t u = (j * b + outW / 2) / outW;
            const std::int64_t sx = (c + (x2 + u) * outH * a) / d;
            row[j] = (sx < 0 || sx >= srcW) ? 255 : srcRow[sx];
        }
    }
}

void warpBilinear(const std::uint8_t* src, std::uint8_t* dst, const WarpParams& p) {
    const std::int64_t srcW = p.srcWidth, srcH = p.srcHeight, outW = p.outWidth, outH = p.outHeight;
    const std::int64_t x0 = p.x0, y0 = p.y0, x1 = p.x1, y1 = p.y1, x2 = p.x2, y2 = p.y2, x3 = p.x3, y3 = p.y3;
    const std::int64_t n = outW * outH;
    const std::int64_t h = n / 2;
    for (std::int64_t i = 0; i < outH; ++i) {
        std::uint8_t* row = dst + i * outW;
        const std::int64_t lx = x0 - ((x0 - x2) * i) / outH;
        const std::int64_t ly = y0 - ((y0 - y2) * i) / outH;
        const std::int64_t ax = (x1 - x0) * outH - (x1 + x2 - x0 - x3) * i;
        const std::int64_t ay = (y1 - y0) * outH - (y1 + y2 - y0 - y3) * i;
        for (std::int64_t j = 0; j < outW; ++j) {
            const std::int64_t sx = (ax * j + h) / n + lx;
            const std::int64_t sy = (ay * j + h) / n + ly;
            // Samples outside the source are white, as in the trapezoid case.
            row[j] = (sx < 0 || sx >= srcW || sy < 0 || sy >= srcH) ? 255 : src[sy * srcW + sx];
        }
    }
}

}  // namespace

std::int32_t warpQuadrilateral(const std::uint8_t* src, std::uint8_t* dst, const WarpParams& params) {
    if (src == nullptr || dst == nullptr || params.outWidth == 0 || params.outHeight == 0) {
        return params.outHeight;
    }
    // The trapezoid case is chosen on the 16-bit values.
    if (params.y0 == params.y1 && params.y2 == params.y3) {
        warpTrapezoid(src, dst, params);
    } else {
        warpBilinear(src, dst, params);
    }
    return params.outHeight;
}

std::int32_t correctGeometry(const std::uint8_t* src, std::uint8_t* dst, std::int32_t outWidth,
                             std::int32_t outHeight, std::int32_t srcWidth, std::int32_t srcHeight,
                             const std::int32_t* cornerPoints) {
    // dst holds outWidth x outHeight bytes: sizes that do not survive the cut
    // to 16 bits would make the record describe another buffer, so nothing is
    // written for them.
    auto fits16 = [](std::int32_t v) { return v > 0 && v <= 0xFFFF; };
    if (src == nullptr || dst == nullptr || cornerPoints == nullptr || !fits16(outWidth) ||
        !fits16(outHeight) || !fits16(srcWidth) || !fits16(srcHeight)) {
        return outHeight >= 0 && outHeight <= 0xFFFF ? outHeight : 0;
    }
    WarpParams params;
    params.srcWidth = static_cast<std::uint16_t>(srcWidth);
    params.srcHeight = static_cast<std::uint16_t>(srcHeight);
    params.x0 = static_cast<std::int16_t>(cornerPoints[0]);
    params.y0 = static_cast<std::int16_t>(cornerPoints[1]);
    params.x1 = static_cast<std::int16_t>(cornerPoints[2]);
    params.y1 = static_cast<std::int16_t>(cornerPoints[3]);
    params.x2 = static_cast<std::int16_t>(cornerPoints[4]);
    params.y2 = static_cast<std::int16_t>(cornerPoints[5]);
    params.x3 = static_cast<std::int16_t>(cornerPoints[6]);
    params.y3 = static_cast<std::int16_t>(cornerPoints[7]);
    params.outWidth = static_cast<std::uint16_t>(outWidth);
    params.outHeight = static_cast<std::uint16_t>(outHeight);
    return warpQuadrilateral(src, dst, params);
}

}  // namespace ftreader::imaging
