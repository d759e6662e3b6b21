#include "platform/linux/PixelFormats.h"

#include <algorithm>
#include <cstring>

#include "imaging/CpuFeatures.h"

#if FTREADER_X86_VECTORS
#include <immintrin.h>
#endif

namespace ftreader::linux_backend {

namespace {

inline std::uint8_t clampByte(std::int32_t v) { return static_cast<std::uint8_t>(std::clamp(v, 0, 255)); }

// One row of YUYV pixel pairs (width even).
void yuyvRow(const std::uint8_t* source, std::uint8_t* out, std::uint32_t width) {
    for (std::uint32_t p = 0; p < width / 2; ++p, source += 4, out += 6) {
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

void bgrRow(const std::uint8_t* source, std::uint8_t* out, std::uint32_t width) {
    std::memcpy(out, source, static_cast<std::size_t>(width) * 3);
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

__attribute__((target("avx2"))) void yuyvRowAvx2(const std::uint8_t* source, std::uint8_t* out, std::uint32_t width) {
    const std::uint32_t pairs = width / 2;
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
    yuyvRow(source, out, 2 * (pairs - p));
}

// Sixty-four pixels a step in 512-bit registers: the same 16-bit arithmetic
// as the AVX2 form (so the same bytes), four 128-bit lanes at a time, and the
// packed blue, green and red bytes interleaved by byte permutes across the
// whole register (VBMI), three whole 64-byte stores a step. The row's last
// pixels take the same step with masked loads and stores, which touch no byte
// past the row.
#define FTREADER_AVX512 __attribute__((target("avx512f,avx512bw,avx512vbmi")))

struct Yuyv512 {
    __m512i withU, withV;
    __m512i blueInner, greenInnerU, greenInnerV, redInner, blueOuter, greenOuter, redOuter;
    __m512i blueInnerK, greenInnerK, redInnerK, blueOuterK, greenOuterK, redOuterK;
};

// (The masked broadcast: the plain one trips GCC 12's uninitialised-value warning.)
FTREADER_AVX512 inline __m512i lanes512(__m128i v) { return _mm512_maskz_broadcast_i32x4(0xFFFF, v); }
FTREADER_AVX512 inline __m512i pairOf512(int a, int b) {
    return _mm512_set1_epi16(static_cast<short>((a & 0xFF) | (b * 256)));
}

// Blue, green and red of 32 pixels (one register of YUYV) as 16-bit values,
// pixel w in word w; the terms as in yuyvRowAvx2.
FTREADER_AVX512 __attribute__((always_inline)) inline void yuyvWords512(__m512i v, const Yuyv512& k, __m512i& blue,
                                                                        __m512i& green, __m512i& red) {
    const __m512i yu = _mm512_shuffle_epi8(v, k.withU);
    const __m512i yv = _mm512_shuffle_epi8(v, k.withV);
    blue = _mm512_add_epi16(_mm512_add_epi16(_mm512_maddubs_epi16(yu, k.blueOuter), k.blueOuterK),
                            _mm512_srai_epi16(_mm512_add_epi16(_mm512_maddubs_epi16(yu, k.blueInner), k.blueInnerK), 8));
    const __m512i greenSum = _mm512_add_epi16(_mm512_maddubs_epi16(yu, k.greenInnerU), _mm512_maddubs_epi16(yv, k.greenInnerV));
    green = _mm512_add_epi16(_mm512_add_epi16(_mm512_maddubs_epi16(yv, k.greenOuter), k.greenOuterK),
                             _mm512_srai_epi16(_mm512_add_epi16(greenSum, k.greenInnerK), 8));
    red = _mm512_add_epi16(_mm512_add_epi16(_mm512_maddubs_epi16(yv, k.redOuter), k.redOuterK),
                           _mm512_srai_epi16(_mm512_add_epi16(_mm512_maddubs_epi16(yv, k.redInner), k.redInnerK), 8));
}

// Where each of a step's 192 output bytes comes from. Pixels 0..31 and
// 32..63 are packed into br0 and br1 (per 128-bit lane: eight blues, then the
// same eight pixels' reds) and both halves' greens into g (per lane: eight of
// the first half, eight of the second). Output bytes 0..63 are all from br0
// and g, bytes 128..191 from br1 and g; bytes 64..127 take blue and red from
// br0 and br1, then green from g.
struct Interleave512 {
    std::uint8_t first[64], middleBlueRed[64], middleGreen[64], last[64];
    std::uint64_t middleGreenBytes;
};

constexpr Interleave512 interleave512() {
    Interleave512 t{};
    for (int o = 0; o < 192; ++o) {
        const int pixel = o / 3, channel = o % 3, half = pixel / 32, q = pixel % 32;
        const int blueRed = 16 * (q / 8) + (channel == 2 ? 8 : 0) + q % 8;
        const int green = 16 * (q / 8) + 8 * half + q % 8;
        const auto pick = [](int i) { return static_cast<std::uint8_t>(i); };
        if (o < 64) {
            t.first[o] = pick(channel == 1 ? 64 + green : blueRed);
        } else if (o >= 128) {
            t.last[o - 128] = pick(channel == 1 ? 64 + green : blueRed);
        } else if (channel == 1) {
            t.middleGreen[o - 64] = pick(green);
            t.middleGreenBytes |= std::uint64_t{1} << (o - 64);
        } else {
            t.middleBlueRed[o - 64] = pick(64 * half + blueRed);
        }
    }
    return t;
}

constexpr Interleave512 kInterleave512 = interleave512();

// The first `bytes` bytes of a 64-byte register.
inline __mmask64 firstBytes(std::uint32_t bytes) {
    return bytes >= 64 ? ~__mmask64{0} : (__mmask64{1} << bytes) - 1;
}

FTREADER_AVX512 void yuyvRowAvx512(const std::uint8_t* source, std::uint8_t* out, std::uint32_t width) {
    const std::uint32_t pairs = width / 2;
    const Yuyv512 k{
        lanes512(_mm_setr_epi8(0, 1, 2, 1, 4, 5, 6, 5, 8, 9, 10, 9, 12, 13, 14, 13)),
        lanes512(_mm_setr_epi8(0, 3, 2, 3, 4, 7, 6, 7, 8, 11, 10, 11, 12, 15, 14, 15)),
        pairOf512(42, 4),
        pairOf512(42, -100),
        pairOf512(0, 48),
        pairOf512(42, -103),
        pairOf512(1, 2),
        pairOf512(1, -1),
        pairOf512(1, 2),
        _mm512_set1_epi16(128 - 42 * 16 - 4 * 128),
        _mm512_set1_epi16(128 - 42 * 16 + 100 * 128 - 48 * 128),
        _mm512_set1_epi16(128 - 42 * 16 + 103 * 128),
        _mm512_set1_epi16(-16 - 2 * 128),
        _mm512_set1_epi16(-16 + 128),
        _mm512_set1_epi16(-16 - 2 * 128),
    };
    const __m512i first = _mm512_loadu_si512(kInterleave512.first);
    const __m512i middleBlueRed = _mm512_loadu_si512(kInterleave512.middleBlueRed);
    const __m512i middleGreen = _mm512_loadu_si512(kInterleave512.middleGreen);
    const __m512i last = _mm512_loadu_si512(kInterleave512.last);
    const __mmask64 middleGreenBytes = kInterleave512.middleGreenBytes;
    for (std::uint32_t p = 0; p < pairs; p += 32, source += 128, out += 192) {
        const std::uint32_t left = pairs - p;
        __m512i v0, v1;
        if (left >= 32) {
            v0 = _mm512_loadu_si512(source);
            v1 = _mm512_loadu_si512(source + 64);
        } else {
            v0 = _mm512_maskz_loadu_epi8(firstBytes(4 * left), source);
            v1 = left > 16 ? _mm512_maskz_loadu_epi8(firstBytes(4 * left - 64), source + 64) : _mm512_setzero_si512();
        }
        __m512i blue0, green0, red0, blue1, green1, red1;
        yuyvWords512(v0, k, blue0, green0, red0);
        yuyvWords512(v1, k, blue1, green1, red1);
        const __m512i br0 = _mm512_packus_epi16(blue0, red0);
        const __m512i br1 = _mm512_packus_epi16(blue1, red1);
        const __m512i g = _mm512_packus_epi16(green0, green1);
        const __m512i o0 = _mm512_permutex2var_epi8(br0, first, g);
        const __m512i o1 = _mm512_mask_permutexvar_epi8(_mm512_permutex2var_epi8(br0, middleBlueRed, br1),
                                                        middleGreenBytes, middleGreen, g);
        const __m512i o2 = _mm512_permutex2var_epi8(br1, last, g);
        if (left >= 32) {
            _mm512_storeu_si512(out, o0);
            _mm512_storeu_si512(out + 64, o1);
            _mm512_storeu_si512(out + 128, o2);
        } else {
            const std::uint32_t bytes = 6 * left;
            _mm512_mask_storeu_epi8(out, firstBytes(bytes), o0);
            if (bytes > 64) _mm512_mask_storeu_epi8(out + 64, firstBytes(bytes - 64), o1);
            if (bytes > 128) _mm512_mask_storeu_epi8(out + 128, firstBytes(bytes - 128), o2);
            return;
        }
    }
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

#endif

// One row of `width` pixels of a format in a form (nullptr: no packed format).
using Row = void (*)(const std::uint8_t* source, std::uint8_t* out, std::uint32_t width);

Row rowFor(PixelFormat format, ConversionForm form) {
    switch (format) {
    case PixelFormat::bgr24:
        return bgrRow;
    case PixelFormat::rgb24:
#if FTREADER_X86_VECTORS
        if (form >= ConversionForm::ssse3) return rgbRowSsse3;
#endif
        return rgbRow;
    case PixelFormat::yuyv:
#if FTREADER_X86_VECTORS
        if (form == ConversionForm::avx512) return yuyvRowAvx512;
        if (form == ConversionForm::avx2) return yuyvRowAvx2;
#endif
        return yuyvRow;
    case PixelFormat::mjpeg:
        return nullptr;
    }
    return nullptr;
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

bool formRuns(ConversionForm form) {
#if FTREADER_X86_VECTORS
    static const bool ssse3 = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("ssse3") != 0;
    }();
    static const bool avx2 = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0;
    }();
    static const bool avx512 = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx512f") != 0 && __builtin_cpu_supports("avx512bw") != 0 &&
               __builtin_cpu_supports("avx512vbmi") != 0;
    }();
    switch (form) {
    case ConversionForm::portable:
        return true;
    case ConversionForm::ssse3:
        return ssse3;
    case ConversionForm::avx2:
        return avx2;
    case ConversionForm::avx512:
        return avx512;
    }
    return false;
#else
    return form == ConversionForm::portable;
#endif
}

ConversionForm chosenForm() {
    static const ConversionForm chosen = imaging::portableFormsChosen()         ? ConversionForm::portable
                                         : !imaging::avx512FormsRefused() && formRuns(ConversionForm::avx512) ? ConversionForm::avx512
                                         : formRuns(ConversionForm::avx2)   ? ConversionForm::avx2
                                         : formRuns(ConversionForm::ssse3)  ? ConversionForm::ssse3
                                                                            : ConversionForm::portable;
    return chosen;
}

void toBottomUpBgr(const FrameGeometry& g, const std::uint8_t* source, std::uint8_t* destination) {
    toBottomUpBgr(g, source, destination, chosenForm());
}

void toBottomUpBgrPortable(const FrameGeometry& g, const std::uint8_t* source, std::uint8_t* destination) {
    toBottomUpBgr(g, source, destination, ConversionForm::portable);
}

void toBottomUpBgr(const FrameGeometry& g, const std::uint8_t* source, std::uint8_t* destination,
                   ConversionForm form) {
    if (!formRuns(form)) form = ConversionForm::portable;
    const Row row = rowFor(g.format, form);
    if (row == nullptr) return;
    const std::size_t outStride = static_cast<std::size_t>(g.width) * 3;
    for (std::uint32_t r = 0; r < g.height; ++r) {
        row(source + static_cast<std::size_t>(g.bytesPerLine) * (g.height - 1 - r), destination + outStride * r,
            g.width);
    }
}

void yuyvPairToBgr(std::uint8_t y0, std::uint8_t u, std::uint8_t y1, std::uint8_t v, std::uint8_t out[6]) {
    const std::uint8_t pair[4] = {y0, u, y1, v};
    yuyvRow(pair, out, 2);
}

}  // namespace ftreader::linux_backend
