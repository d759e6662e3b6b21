#include "imaging/ExtractWindow.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstring>

#ifdef FTREADER_X86_VECTORS
#include <immintrin.h>
#endif

// Compilers whose vector types can interleave the bytes of two vectors.
#if defined(__has_builtin)
#if __has_builtin(__builtin_shufflevector)
#define FTREADER_BYTE_SHUFFLES 1
#endif
#endif

namespace ftreader::imaging {

namespace {

constexpr std::size_t kFrameStride = static_cast<std::size_t>(kFrameWidth) * 3;

// (3 R + 6 G + B) / 10 for the bytes b, g, r of one pixel. At most 2550, so
// 16 bits hold the sum and the division by 10 becomes a multiply-high.
inline std::uint8_t grey(std::uint8_t b, std::uint8_t g, std::uint8_t r) {
    return static_cast<std::uint8_t>(static_cast<std::uint16_t>(b + 6 * g + 3 * r) / 10);
}

#ifdef FTREADER_BYTE_SHUFFLES
// Thirty-two pixels a step in the compiler's own vector types (SSE2 on
// x86-64, NEON on ARM, 64-bit words elsewhere), which have no byte gather
// but do interleave the bytes of two vectors. Interleaving the first half
// of the step's 96 bytes with the second moves byte i to 2 i mod 95 (byte
// 95 stays); three times over, to 8 i mod 95. For byte c (blue, green,
// red) of pixel p = 4 q + s that is 96 q + 24 s + 8 c = q + 24 s + 8 c
// mod 95: the eight pixels of each s have each of their bytes in an 8-byte
// half of their own, in pixel order. Returns the pixels done: the whole
// row, or none for a row of fewer than 32 pixels. It reads only the row's
// own bytes.
std::size_t greyRowInLanes(const std::uint8_t* bgr, std::uint8_t* out, std::size_t width) {
    typedef std::uint8_t Bytes __attribute__((vector_size(16)));
    typedef std::uint16_t Lanes __attribute__((vector_size(16)));
    constexpr std::size_t kStep = 32;
    constexpr bool kLittleEndian = std::endian::native == std::endian::little;
    if (width < kStep) {
        return 0;
    }
    auto interleave = [](Bytes (&v)[6]) {
        const Bytes a = __builtin_shufflevector(v[0], v[3], 0, 16, 1, 17, 2, 18, 3, 19, 4, 20, 5, 21, 6, 22, 7, 23);
        const Bytes b = __builtin_shufflevector(v[0], v[3], 8, 24, 9, 25, 10, 26, 11, 27, 12, 28, 13, 29, 14, 30, 15, 31);
        const Bytes c = __builtin_shufflevector(v[1], v[4], 0, 16, 1, 17, 2, 18, 3, 19, 4, 20, 5, 21, 6, 22, 7, 23);
        const Bytes d = __builtin_shufflevector(v[1], v[4], 8, 24, 9, 25, 10, 26, 11, 27, 12, 28, 13, 29, 14, 30, 15, 31);
        const Bytes e = __builtin_shufflevector(v[2], v[5], 0, 16, 1, 17, 2, 18, 3, 19, 4, 20, 5, 21, 6, 22, 7, 23);
        const Bytes f = __builtin_shufflevector(v[2], v[5], 8, 24, 9, 25, 10, 26, 11, 27, 12, 28, 13, 29, 14, 30, 15, 31);
        v[0] = a, v[1] = b, v[2] = c, v[3] = d, v[4] = e, v[5] = f;
    };
    // Bytes 0-7 and 8-15 of v as 16-bit lanes: interleaved with zero bytes,
    // which come second on little-endian targets and first on others. (The
    // helpers take and give vectors by reference: passed by value they
    // would have another ABI where the target has no vector registers.)
    const Bytes zero = {};
    auto widen = [&zero](const Bytes& v, Lanes& low, Lanes& high) {
        if constexpr (kLittleEndian) {
            low = reinterpret_cast<Lanes>(
                __builtin_shufflevector(v, zero, 0, 16, 1, 17, 2, 18, 3, 19, 4, 20, 5, 21, 6, 22, 7, 23));
            high = reinterpret_cast<Lanes>(
                __builtin_shufflevector(v, zero, 8, 24, 9, 25, 10, 26, 11, 27, 12, 28, 13, 29, 14, 30, 15, 31));
        } else {
            low = reinterpret_cast<Lanes>(
                __builtin_shufflevector(zero, v, 0, 16, 1, 17, 2, 18, 3, 19, 4, 20, 5, 21, 6, 22, 7, 23));
            high = reinterpret_cast<Lanes>(
                __builtin_shufflevector(zero, v, 8, 24, 9, 25, 10, 26, 11, 27, 12, 28, 13, 29, 14, 30, 15, 31));
        }
    };
    auto level = [](const Lanes& b, const Lanes& g, const Lanes& r, Lanes& grey) {
        // b + 6 g + 3 r as b + 3 (2 g + r), by additions; at most 2550.
        const Lanes t = g + g + r;
        grey = (b + t + t + t) / 10;
    };
    // The last step ends at the row's end and may overlap the one before,
    // whose pixels get the same levels again.
    for (std::size_t j = 0;; j = std::min(j + kStep, width - kStep)) {
        Bytes v[6];
        std::memcpy(v, bgr + 3 * j, sizeof v);
        interleave(v);
        interleave(v);
        interleave(v);
        // Blue, green and red of pixels 4 q + s, for s = 0 .. 3.
        Lanes b0, g0, r0, b1, g1, r1, b2, g2, r2, b3, g3, r3;
        widen(v[0], b0, g0);
        widen(v[1], r0, b1);
        widen(v[2], g1, r1);
        widen(v[3], b2, g2);
        widen(v[4], r2, b3);
        widen(v[5], g3, r3);
        Lanes s0, s1, s2, s3;
        level(b0, g0, r0, s0);
        level(b1, g1, r1, s1);
        level(b2, g2, r2, s2);
        level(b3, g3, r3, s3);
        // Pixels 4 q and 4 q + 1 in one lane, the first in the first byte;
        // 4 q + 2 and 4 q + 3 in another.
        const Lanes even = kLittleEndian ? s0 | s1 << 8 : s0 << 8 | s1;
        const Lanes odd = kLittleEndian ? s2 | s3 << 8 : s2 << 8 | s3;
        const Lanes low = __builtin_shufflevector(even, odd, 0, 8, 1, 9, 2, 10, 3, 11);
        const Lanes high = __builtin_shufflevector(even, odd, 4, 12, 5, 13, 6, 14, 7, 15);
        std::memcpy(out + j, &low, sizeof low);
        std::memcpy(out + j + 16, &high, sizeof high);
        if (j + kStep >= width) break;
    }
    return width;
}
#endif

// One window row: the vector steps where the compiler has them, the rest
// (and with other compilers every pixel) one at a time.
void greyRow(const std::uint8_t* bgr, std::uint8_t* out, std::size_t width) {
    std::size_t j = 0;
#ifdef FTREADER_BYTE_SHUFFLES
    j = greyRowInLanes(bgr, out, width);
#endif
    for (; j < width; ++j) out[j] = grey(bgr[3 * j], bgr[3 * j + 1], bgr[3 * j + 2]);
}

#ifdef FTREADER_X86_VECTORS

// The division by 10 of a sum up to 2550 as the high half of a 16-bit
// product: 6554 / 2^16 exceeds 1/10 by less than 0.0000062, which stays
// below the 0.1 by which a tenth's fraction (at most 0.9) falls short of 1
// even for the largest sum.
constexpr std::uint32_t kTenth = 6554;
constexpr bool tenthIsExact() {
    for (std::uint32_t s = 0; s <= 2550; ++s) {
        if ((s * kTenth) >> 16 != s / 10) return false;
    }
    return true;
}
static_assert(tenthIsExact());

// 32 pixels a step on processors with AVX2. Each 128-bit lane takes 16
// pixels (48 bytes): shuffles pair every pixel's blue and green bytes, and
// its red byte with a zero, so that two multiply-adds of bytes give B + 6 G
// and 3 R in 16-bit lanes, and a multiply-high divides by 10.
struct GreyShuffles {
    __m256i blueGreenLowA, blueGreenLowB, redLowA, redLowB;
    __m256i blueGreenHighB, blueGreenHighC, redHighB, redHighC;
    __m256i blueGreenWeights, redWeights, tenth;
};

__attribute__((target("avx2"))) inline __m256i lanes(__m128i mask) { return _mm256_broadcastsi128_si256(mask); }

__attribute__((target("avx2"))) GreyShuffles greyShuffles() {
    const auto z = static_cast<char>(-128);  // a shuffle index that yields 0
    // Pixels 0-7 of a lane lie in its parts a and b, pixels 8-15 in b and c.
    GreyShuffles m;
    m.blueGreenLowA = lanes(_mm_setr_epi8(0, 1, 3, 4, 6, 7, 9, 10, 12, 13, 15, z, z, z, z, z));
    m.blueGreenLowB = lanes(_mm_setr_epi8(z, z, z, z, z, z, z, z, z, z, z, 0, 2, 3, 5, 6));
    m.redLowA = lanes(_mm_setr_epi8(2, z, 5, z, 8, z, 11, z, 14, z, z, z, z, z, z, z));
    m.redLowB = lanes(_mm_setr_epi8(z, z, z, z, z, z, z, z, z, z, 1, z, 4, z, 7, z));
    m.blueGreenHighB = lanes(_mm_setr_epi8(8, 9, 11, 12, 14, 15, z, z, z, z, z, z, z, z, z, z));
    m.blueGreenHighC = lanes(_mm_setr_epi8(z, z, z, z, z, z, 1, 2, 4, 5, 7, 8, 10, 11, 13, 14));
    m.redHighB = lanes(_mm_setr_epi8(10, z, 13, z, z, z, z, z, z, z, z, z, z, z, z, z));
    m.redHighC = lanes(_mm_setr_epi8(z, z, z, z, 0, z, 3, z, 6, z, 9, z, 12, z, 15, z));
    m.blueGreenWeights = _mm256_set1_epi16(static_cast<short>(1 | (6 << 8)));
    m.redWeights = _mm256_set1_epi16(3);
    m.tenth = _mm256_set1_epi16(static_cast<short>(kTenth));
    return m;
}

// The levels of the pixels whose bytes are the lanes of a, b and c, 48
// bytes a lane.
__attribute__((target("avx2"))) inline __m256i greyLanes(const GreyShuffles& m, __m256i a, __m256i b, __m256i c) {
    const __m256i blueGreenLow =
        _mm256_or_si256(_mm256_shuffle_epi8(a, m.blueGreenLowA), _mm256_shuffle_epi8(b, m.blueGreenLowB));
    const __m256i redLow = _mm256_or_si256(_mm256_shuffle_epi8(a, m.redLowA), _mm256_shuffle_epi8(b, m.redLowB));
    const __m256i blueGreenHigh =
        _mm256_or_si256(_mm256_shuffle_epi8(b, m.blueGreenHighB), _mm256_shuffle_epi8(c, m.blueGreenHighC));
    const __m256i redHigh = _mm256_or_si256(_mm256_shuffle_epi8(b, m.redHighB), _mm256_shuffle_epi8(c, m.redHighC));
    const __m256i sumLow = _mm256_add_epi16(_mm256_maddubs_epi16(blueGreenLow, m.blueGreenWeights),
                                            _mm256_maddubs_epi16(redLow, m.redWeights));
    const __m256i sumHigh = _mm256_add_epi16(_mm256_maddubs_epi16(blueGreenHigh, m.blueGreenWeights),
                                             _mm256_maddubs_epi16(redHigh, m.redWeights));
    // Packing stays within each lane, so each lane's 16 levels come out in
    // pixel order.
    return _mm256_packus_epi16(_mm256_mulhi_epu16(sumLow, m.tenth), _mm256_mulhi_epu16(sumHigh, m.tenth));
}

__attribute__((target("avx2"))) inline __m256i loadBytes(const std::uint8_t* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

__attribute__((target("avx2"))) inline __m256i loadLane(const std::uint8_t* p) {
    return _mm256_zextsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}

// Returns how many pixels it converted: the whole row, or none for a row of
// fewer than 16 pixels. It reads only the row's own bytes.
__attribute__((target("avx2"))) inline std::size_t greyRowAvx2(const GreyShuffles& m, const std::uint8_t* bgr,
                                                                std::uint8_t* out, std::size_t width) {
    if (width < 16) {
        return 0;
    }
    std::size_t j = 0;
    for (; j + 32 <= width; j += 32) {
        // The 96 bytes as three whole loads; blends and one lane swap give
        // each lane its own 48 bytes.
        const std::uint8_t* p = bgr + 3 * j;
        const __m256i x = loadBytes(p);
        const __m256i y = loadBytes(p + 32);
        const __m256i z = loadBytes(p + 64);
        const __m256i levels = greyLanes(m, _mm256_blend_epi32(x, y, 0xF0), _mm256_permute2x128_si256(x, z, 0x21),
                                         _mm256_blend_epi32(y, z, 0xF0));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + j), levels);
    }
    // The rest 16 pixels a step in one lane; the last step ends at the row's
    // end and may overlap the one before, whose pixels get the same levels
    // again.
    while (j < width) {
        j = std::min(j, width - 16);
        const std::uint8_t* p = bgr + 3 * j;
        const __m256i levels = greyLanes(m, loadLane(p), loadLane(p + 16), loadLane(p + 32));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + j), _mm256_castsi256_si128(levels));
        j += 16;
    }
    return width;
}

#endif

// The window's rows run backwards through the frame buffer, each a short
// stretch, which the processor's own prefetching does not foresee; asking
// for the row two ahead keeps the conversion from waiting on memory.
constexpr std::int32_t kRowsAhead = 2;
constexpr std::size_t kCacheLine = 64;

struct Window {
    const std::uint8_t* frame;
    std::int32_t x, y, height;
    std::size_t width;

    // Window row r is frame-buffer row y + height - 1 - r: the frame is
    // stored bottom row first, the window image top row first.
    const std::uint8_t* row(std::int32_t r) const {
        return frame + static_cast<std::size_t>(y + height - 1 - r) * kFrameStride + static_cast<std::size_t>(x) * 3;
    }

    // Asks for the bytes of the row kRowsAhead after row r, which lies
    // lower in the buffer, when the window has one. It must be inlined into
    // the row loop: as a function of its own the compiler takes it for one
    // without effects and drops the call.
#if defined(__GNUC__)
    [[gnu::always_inline]] void prefetchAhead(std::int32_t r, const std::uint8_t* rowStart) const {
        if (r + kRowsAhead < height) {
            const std::uint8_t* ahead = rowStart - kRowsAhead * kFrameStride;
            for (std::size_t k = 0; k < 3 * width; k += kCacheLine) __builtin_prefetch(ahead + k);
        }
    }
#else
    void prefetchAhead(std::int32_t, const std::uint8_t*) const {}
#endif
};

#ifdef FTREADER_X86_VECTORS
__attribute__((target("avx2"))) void extractRowsAvx2(const Window& window, std::uint8_t* windowImage) {
    const GreyShuffles m = greyShuffles();
    for (std::int32_t r = 0; r < window.height; ++r) {
        const std::uint8_t* in = window.row(r);
        window.prefetchAhead(r, in);
        std::uint8_t* out = windowImage + static_cast<std::size_t>(r) * window.width;
        const std::size_t done = greyRowAvx2(m, in, out, window.width);
        if (done < window.width) {
            greyRow(in + 3 * done, out + done, window.width - done);
        }
    }
}
#endif

}  // namespace

void extractWindow(const std::uint8_t* frame, std::uint8_t* windowImage, std::int32_t x, std::int32_t y,
                   std::int32_t width, std::int32_t height, VectorPath path) {
    // A window outside the frame would read past the frame buffer: nothing
    // is written then.
    if (frame == nullptr || windowImage == nullptr || width <= 0 || height <= 0 || x < 0 || y < 0 ||
        width > kFrameWidth - x || height > kFrameHeight - y) {
        return;
    }
    const Window window{frame, x, y, height, static_cast<std::size_t>(width)};
#ifdef FTREADER_X86_VECTORS
    if (path == VectorPath::fastest && hasAvx2()) {
        extractRowsAvx2(window, windowImage);
        return;
    }
#endif
    for (std::int32_t r = 0; r < height; ++r) {
        const std::uint8_t* in = window.row(r);
        window.prefetchAhead(r, in);
        greyRow(in, windowImage + static_cast<std::size_t>(r) * window.width, window.width);
    }
}

}  // namespace ftreader::imaging
