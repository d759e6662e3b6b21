#include "imaging/ExtractWindow.h"

#include <bit>
#include <cstddef>
#include <cstring>

#include "imaging/CpuFeatures.h"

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

#ifdef FTREADER_X86_VECTORS

// 32 pixels a step on processors with AVX2. Each 128-bit lane takes 16
// pixels (48 bytes): shuffles pair every pixel's blue and green bytes, and
// its red byte with a zero, so that two multiply-adds of bytes give B + 6 G
// and 3 R in 16-bit lanes. The division by 10 is a multiply-high by 52429
// and a shift by 3, exact for every sum up to 2550 (52429 / 2^19 exceeds
// 1/10 by less than 0.001 / 2550, and a tenth's fraction is at most 0.9).
__attribute__((target("avx2"))) inline __m256i load2(const std::uint8_t* low, const std::uint8_t* high) {
    return _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(low))),
                                   _mm_loadu_si128(reinterpret_cast<const __m128i*>(high)), 1);
}

__attribute__((target("avx2"))) inline __m256i lanes(__m128i mask) { return _mm256_broadcastsi128_si256(mask); }

__attribute__((target("avx2"))) std::size_t greyRowAvx2(const std::uint8_t* bgr, std::uint8_t* out,
                                                         std::size_t width) {
    if (width < 32) {
        return 0;
    }
    const auto z = static_cast<char>(-128);  // a shuffle index that yields 0
    // Pixels 0-7 of a lane lie in its parts a and b, pixels 8-15 in b and c.
    const __m256i blueGreenLowA = lanes(_mm_setr_epi8(0, 1, 3, 4, 6, 7, 9, 10, 12, 13, 15, z, z, z, z, z));
    const __m256i blueGreenLowB = lanes(_mm_setr_epi8(z, z, z, z, z, z, z, z, z, z, z, 0, 2, 3, 5, 6));
    const __m256i redLowA = lanes(_mm_setr_epi8(2, z, 5, z, 8, z, 11, z, 14, z, z, z, z, z, z, z));
    const __m256i redLowB = lanes(_mm_setr_epi8(z, z, z, z, z, z, z, z, z, z, 1, z, 4, z, 7, z));
    const __m256i blueGreenHighB = lanes(_mm_setr_epi8(8, 9, 11, 12, 14, 15, z, z, z, z, z, z, z, z, z, z));
    const __m256i blueGreenHighC = lanes(_mm_setr_epi8(z, z, z, z, z, z, 1, 2, 4, 5, 7, 8, 10, 11, 13, 14));
    const __m256i redHighB = lanes(_mm_setr_epi8(10, z, 13, z, z, z, z, z, z, z, z, z, z, z, z, z));
    const __m256i redHighC = lanes(_mm_setr_epi8(z, z, z, z, 0, z, 3, z, 6, z, 9, z, 12, z, 15, z));
    const __m256i blueGreenWeights = _mm256_set1_epi16(static_cast<short>(1 | (6 << 8)));
    const __m256i redWeights = _mm256_set1_epi16(3);
    const __m256i tenth = _mm256_set1_epi16(static_cast<short>(52429));

    // The last step ends at the row's end and overlaps the one before: the
    // pixels it repeats get the same levels again.
    for (std::size_t j = 0;; j = (j + 64 <= width) ? j + 32 : width - 32) {
        const std::uint8_t* p = bgr + 3 * j;
        const __m256i a = load2(p, p + 48);
        const __m256i b = load2(p + 16, p + 64);
        const __m256i c = load2(p + 32, p + 80);
        const __m256i blueGreenLow =
            _mm256_or_si256(_mm256_shuffle_epi8(a, blueGreenLowA), _mm256_shuffle_epi8(b, blueGreenLowB));
        const __m256i redLow = _mm256_or_si256(_mm256_shuffle_epi8(a, redLowA), _mm256_shuffle_epi8(b, redLowB));
        const __m256i blueGreenHigh =
            _mm256_or_si256(_mm256_shuffle_epi8(b, blueGreenHighB), _mm256_shuffle_epi8(c, blueGreenHighC));
        const __m256i redHigh = _mm256_or_si256(_mm256_shuffle_epi8(b, redHighB), _mm256_shuffle_epi8(c, redHighC));
        const __m256i sumLow = _mm256_add_epi16(_mm256_maddubs_epi16(blueGreenLow, blueGreenWeights),
                                                _mm256_maddubs_epi16(redLow, redWeights));
        const __m256i sumHigh = _mm256_add_epi16(_mm256_maddubs_epi16(blueGreenHigh, blueGreenWeights),
                                                 _mm256_maddubs_epi16(redHigh, redWeights));
        const __m256i low = _mm256_srli_epi16(_mm256_mulhi_epu16(sumLow, tenth), 3);
        const __m256i high = _mm256_srli_epi16(_mm256_mulhi_epu16(sumHigh, tenth), 3);
        // Packing stays within each lane, so each lane's 16 levels come out
        // in pixel order.
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + j), _mm256_packus_epi16(low, high));
        if (j + 32 == width) {
            break;
        }
    }
    return width;
}

#endif

void greyRowFastest(const std::uint8_t* bgr, std::uint8_t* out, std::size_t width) {
#ifdef FTREADER_X86_VECTORS
    if (hasAvx2()) {
        const std::size_t done = greyRowAvx2(bgr, out, width);
        if (done < width) {
            greyRow(bgr + 3 * done, out + done, width - done);
        }
        return;
    }
#endif
    greyRow(bgr, out, width);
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
        greyRowFastest(in, windowImage + static_cast<std::size_t>(r) * w, w);
    }
}

}  // namespace ftreader::imaging
