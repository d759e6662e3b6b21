#include "imaging/InvertPixels.h"

#include <cstddef>
#include <cstring>

#ifdef FTREADER_X86_VECTORS
#include <immintrin.h>
#endif

namespace ftreader::imaging {

namespace {

#ifdef FTREADER_X86_VECTORS
// 128 bytes a step: four loads ahead of their stores. Returns how many bytes
// it did.
__attribute__((target("avx2"))) std::size_t invertAvx2(std::uint8_t* image, std::size_t n) {
    const __m256i ones = _mm256_set1_epi8(static_cast<char>(0xFF));
    std::size_t k = 0;
    for (; k + 128 <= n; k += 128) {
        auto* p = reinterpret_cast<__m256i*>(image + k);
        const __m256i a = _mm256_loadu_si256(p);
        const __m256i b = _mm256_loadu_si256(p + 1);
        const __m256i c = _mm256_loadu_si256(p + 2);
        const __m256i d = _mm256_loadu_si256(p + 3);
        _mm256_storeu_si256(p, _mm256_xor_si256(a, ones));
        _mm256_storeu_si256(p + 1, _mm256_xor_si256(b, ones));
        _mm256_storeu_si256(p + 2, _mm256_xor_si256(c, ones));
        _mm256_storeu_si256(p + 3, _mm256_xor_si256(d, ones));
    }
    for (; k + 32 <= n; k += 32) {
        auto* p = reinterpret_cast<__m256i*>(image + k);
        _mm256_storeu_si256(p, _mm256_xor_si256(_mm256_loadu_si256(p), ones));
    }
    return k;
}
#endif

}  // namespace

void invertPixels(std::uint8_t* image, std::int32_t width, std::int32_t height, VectorPath path) {
    if (image == nullptr || width <= 0 || height <= 0) {
        return;
    }
    const std::size_t n = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    std::size_t k = 0;
#ifdef FTREADER_X86_VECTORS
    if (path == VectorPath::fastest && hasAvx2()) {
        k = invertAvx2(image, n);
    }
#else
    (void)path;
#endif
    // 255 - v is the complement of the byte. Compilers with vector types
    // take 64 bytes at a time in the widest registers the target always has
    // (SSE2 on x86-64); others take eight in a 64-bit word.
#if defined(__GNUC__)
    typedef std::uint8_t Block __attribute__((vector_size(16)));
    for (; k + 64 <= n; k += 64) {
        Block a, b, c, d;
        std::memcpy(&a, image + k, 16);
        std::memcpy(&b, image + k + 16, 16);
        std::memcpy(&c, image + k + 32, 16);
        std::memcpy(&d, image + k + 48, 16);
        a = ~a;
        b = ~b;
        c = ~c;
        d = ~d;
        std::memcpy(image + k, &a, 16);
        std::memcpy(image + k + 16, &b, 16);
        std::memcpy(image + k + 32, &c, 16);
        std::memcpy(image + k + 48, &d, 16);
    }
#endif
    for (; k + 8 <= n; k += 8) {
        std::uint64_t v;
        std::memcpy(&v, image + k, 8);
        v = ~v;
        std::memcpy(image + k, &v, 8);
    }
    for (; k < n; ++k) {
        image[k] = static_cast<std::uint8_t>(~image[k]);
    }
}

}  // namespace ftreader::imaging
