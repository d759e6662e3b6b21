#include "platform/linux/PixelFormats.h"

#include <algorithm>
#include <cstring>

namespace ftreader::linux_backend {

namespace {

inline std::uint8_t clampByte(std::int32_t v) { return static_cast<std::uint8_t>(std::clamp(v, 0, 255)); }

// One row of YUYV pixel pairs.
void yuyvRow(const std::uint8_t* source, std::uint8_t* out, std::uint32_t pairs) {
    for (std::uint32_t p = 0; p < pairs; ++p, source += 4, out += 6) {
        const std::int32_t c0 = 298 * (source[0] - 16);
        const std::int32_t c1 = 298 * (source[2] - 16);
        const std::int32_t d = source[1] - 128;
        const std::int32_t e = source[3] - 128;
        const std::int32_t red = 409 * e + 128;
        const std::int32_t green = -100 * d - 208 * e + 128;
        const std::int32_t blue = 516 * d + 128;
        out[0] = clampByte((c0 + blue) >> 8);
        out[1] = clampByte((c0 + green) >> 8);
        out[2] = clampByte((c0 + red) >> 8);
        out[3] = clampByte((c1 + blue) >> 8);
        out[4] = clampByte((c1 + green) >> 8);
        out[5] = clampByte((c1 + red) >> 8);
    }
}

void rgbRow(const std::uint8_t* source, std::uint8_t* out, std::uint32_t width) {
    for (std::uint32_t x = 0; x < width; ++x, source += 3, out += 3) {
        out[0] = source[2];
        out[1] = source[1];
        out[2] = source[0];
    }
}

}  // namespace

std::uint32_t bytesPerPixel(PixelFormat format) {
    switch (format) {
    case PixelFormat::bgr24:
    case PixelFormat::rgb24:
        return 3;
    case PixelFormat::yuyv:
        return 2;
    case PixelFormat::mjpeg:
        return 0;
    }
    return 0;
}

std::size_t bytesNeeded(const FrameGeometry& g) {
    if (g.height == 0) return 0;
    return static_cast<std::size_t>(g.bytesPerLine) * (g.height - 1) +
           static_cast<std::size_t>(g.width) * bytesPerPixel(g.format);
}

void toBottomUpBgr(const FrameGeometry& g, const std::uint8_t* source, std::uint8_t* destination) {
    const std::size_t outStride = static_cast<std::size_t>(g.width) * 3;
    for (std::uint32_t row = 0; row < g.height; ++row) {
        const std::uint8_t* in = source + static_cast<std::size_t>(g.bytesPerLine) * (g.height - 1 - row);
        std::uint8_t* out = destination + outStride * row;
        switch (g.format) {
        case PixelFormat::bgr24:
            std::memcpy(out, in, outStride);
            break;
        case PixelFormat::rgb24:
            rgbRow(in, out, g.width);
            break;
        case PixelFormat::yuyv:
            yuyvRow(in, out, g.width / 2);
            break;
        case PixelFormat::mjpeg:
            return;
        }
    }
}

void yuyvPairToBgr(std::uint8_t y0, std::uint8_t u, std::uint8_t y1, std::uint8_t v, std::uint8_t out[6]) {
    const std::uint8_t pair[4] = {y0, u, y1, v};
    yuyvRow(pair, out, 1);
}

}  // namespace ftreader::linux_backend
