#include "platform/linux/PixelFormats.h"

#include <algorithm>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define FTREADER_X86_VECTORS 1
#endif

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

#if FTREADER_X86_VECTORS
// Sixteen pixels a step, in 16-bit lanes. The matrix is split so that no lane
// overflows and the result stays exactly that of yuyvRow (the terms taken out
// of the shifted sums are multiples of 256):
//   (298 c + 516 d + 128) >> 8         = c + 2 d + ((42 c + 4 d + 128) >> 8)
//   (298 c - 100 d - 208 e + 128) >> 8 = c - e + ((42 c - 100 d + 48 e + 128) >> 8)
//   (298 c + 409 e + 128) >> 8         = c + 2 e + ((42 c - 103 e + 128) >> 8)
// Every pixel's Y is paired with its pair's U and with its V as two bytes, so
// that each sum is one multiply-add of unsigned bytes by small signed
// constants plus a constant for the offsets of Y, U and V; the byte packing
// clamps.
__attribute__((target("avx2"))) inline __m256i lanes(__m128i v) { return _mm256_broadcastsi128_si256(v); }
// Two signed byte constants, a for the low byte (Y) and b for the high one.
__attribute__((target("avx2"))) inline __m256i pairOf(int a, int b) {
    return _mm256_set1_epi16(static_cast<short>((a & 0xFF) | (b * 256)));
}

__attribute__((target("avx2"))) void yuyvRowAvx2(const std::uint8_t* source, std::uint8_t* out, std::uint32_t pairs) {
    // Y with U, and Y with V, for each of the lane's eight pixels.
    const __m256i withU = lanes(_mm_setr_epi8(0, 1, 2, 1, 4, 5, 6, 5, 8, 9, 10, 9, 12, 13, 14, 13));
    const __m256i withV = lanes(_mm_setr_epi8(0, 3, 2, 3, 4, 7, 6, 7, 8, 11, 10, 11, 12, 15, 14, 15));
    const __m256i blueInner = pairOf(42, 4), greenInnerU = pairOf(42, -100), greenInnerV = pairOf(0, 48);
    const __m256i redInner = pairOf(42, -103), blueOuter = pairOf(1, 2), greenOuter = pairOf(1, -1);
    const __m256i redOuter = pairOf(1, 2);
    // The offsets: c = Y - 16, d = U - 128, e = V - 128, and the rounding half.
    const __m256i blueInnerK = _mm256_set1_epi16(128 - 42 * 16 - 4 * 128);
    const __m256i greenInnerK = _mm256_set1_epi16(128 - 42 * 16 + 100 * 128 - 48 * 128);
    const __m256i redInnerK = _mm256_set1_epi16(128 - 42 * 16 + 103 * 128);
    const __m256i blueOuterK = _mm256_set1_epi16(-16 - 2 * 128);
    const __m256i greenOuterK = _mm256_set1_epi16(-16 + 128);
    const __m256i redOuterK = _mm256_set1_epi16(-16 - 2 * 128);
    // Each 128-bit lane holds eight pixels: B0..B7 G0..G7 in one register and
    // R0..R7 twice in the other; these pick bytes 0..15 and 16..23 of the
    // lane's 24 output bytes (-1: from the other register).
    const __m256i firstFromBg = lanes(_mm_setr_epi8(0, 8, -1, 1, 9, -1, 2, 10, -1, 3, 11, -1, 4, 12, -1, 5));
    const __m256i firstFromR = lanes(_mm_setr_epi8(-1, -1, 0, -1, -1, 1, -1, -1, 2, -1, -1, 3, -1, -1, 4, -1));
    const __m256i restFromBg = lanes(_mm_setr_epi8(13, -1, 6, 14, -1, 7, 15, -1, -1, -1, -1, -1, -1, -1, -1, -1));
    const __m256i restFromR = lanes(_mm_setr_epi8(-1, 5, -1, -1, 6, -1, -1, 7, -1, -1, -1, -1, -1, -1, -1, -1));
    std::uint32_t p = 0;
    for (; p + 8 <= pairs; p += 8, source += 32, out += 48) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(source));
        const __m256i yu = _mm256_shuffle_epi8(v, withU);
        const __m256i yv = _mm256_shuffle_epi8(v, withV);
        const __m256i blue = _mm256_add_epi16(
            _mm256_add_epi16(_mm256_maddubs_epi16(yu, blueOuter), blueOuterK),
            _mm256_srai_epi16(_mm256_add_epi16(_mm256_maddubs_epi16(yu, blueInner), blueInnerK), 8));
        const __m256i greenSum = _mm256_add_epi16(_mm256_maddubs_epi16(yu, greenInnerU), _mm256_maddubs_epi16(yv, greenInnerV));
        const __m256i green = _mm256_add_epi16(_mm256_add_epi16(_mm256_maddubs_epi16(yv, greenOuter), greenOuterK),
                                               _mm256_srai_epi16(_mm256_add_epi16(greenSum, greenInnerK), 8));
        const __m256i red = _mm256_add_epi16(
            _mm256_add_epi16(_mm256_maddubs_epi16(yv, redOuter), redOuterK),
            _mm256_srai_epi16(_mm256_add_epi16(_mm256_maddubs_epi16(yv, redInner), redInnerK), 8));
        const __m256i bg = _mm256_packus_epi16(blue, green);
        const __m256i rr = _mm256_packus_epi16(red, red);
        const __m256i first = _mm256_or_si256(_mm256_shuffle_epi8(bg, firstFromBg), _mm256_shuffle_epi8(rr, firstFromR));
        const __m256i rest = _mm256_or_si256(_mm256_shuffle_epi8(bg, restFromBg), _mm256_shuffle_epi8(rr, restFromR));
        // Whole 16-byte stores straight from the lanes; the 8 bytes each one
        // writes past its own are overwritten by the next store, except
        // after the row's last pixels.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm256_castsi256_si128(first));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16), _mm256_castsi256_si128(rest));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 24), _mm256_extracti128_si256(first, 1));
        if (p + 16 <= pairs) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 40), _mm256_extracti128_si256(rest, 1));
        } else {
            _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 40), _mm256_extracti128_si256(rest, 1));
        }
    }
    yuyvRow(source, out, pairs - p);
}

bool haveAvx2() {
    static const bool have = __builtin_cpu_supports("avx2");
    return have;
}

// Five pixels a step: one 16-byte load (its last byte the first of the next
// pixel, which exists), red and blue swapped by one byte shuffle, one 16-byte
// store whose last byte the next step overwrites; the row's last pixels take
// the portable form, so nothing is read or written past the row.
__attribute__((target("ssse3"))) void rgbRowSsse3(const std::uint8_t* source, std::uint8_t* out, std::uint32_t width) {
    const __m128i swap = _mm_setr_epi8(2, 1, 0, 5, 4, 3, 8, 7, 6, 11, 10, 9, 14, 13, 12, 15);
    std::uint32_t x = 0;
    for (; x + 6 <= width; x += 5, source += 15, out += 15) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_shuffle_epi8(v, swap));
    }
    rgbRow(source, out, width - x);
}

bool haveSsse3() {
    static const bool have = __builtin_cpu_supports("ssse3");
    return have;
}
#endif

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
#if FTREADER_X86_VECTORS
    if (g.format == PixelFormat::rgb24 && haveSsse3()) {
        const std::size_t outStride = static_cast<std::size_t>(g.width) * 3;
        for (std::uint32_t row = 0; row < g.height; ++row) {
            rgbRowSsse3(source + static_cast<std::size_t>(g.bytesPerLine) * (g.height - 1 - row),
                        destination + outStride * row, g.width);
        }
        return;
    }
    if (g.format == PixelFormat::yuyv && haveAvx2()) {
        const std::size_t outStride = static_cast<std::size_t>(g.width) * 3;
        for (std::uint32_t row = 0; row < g.height; ++row) {
            yuyvRowAvx2(source + static_cast<std::size_t>(g.bytesPerLine) * (g.height - 1 - row),
                        destination + outStride * row, g.width / 2);
        }
        return;
    }
#endif
    toBottomUpBgrPortable(g, source, destination);
}

void toBottomUpBgrPortable(const FrameGeometry& g, const std::uint8_t* source, std::uint8_t* destination) {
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
