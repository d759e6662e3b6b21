#include "imaging/QuarterTurn.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <limits>
#include <new>

namespace ftreader::imaging {

namespace {
// Size of a width x height image, or -1 when it is not a usable size.
std::ptrdiff_t imageBytes(std::int32_t width, std::int32_t height) {
    if (width < 0 || height < 0) {
        return -1;
    }
    const auto bytes = static_cast<long long>(width) * height;
    if (bytes > static_cast<long long>(std::numeric_limits<std::ptrdiff_t>::max())) {
        return -1;
    }
    return static_cast<std::ptrdiff_t>(bytes);
}
}  // namespace

bool quarterTurn(std::uint8_t* image, std::int32_t width, std::int32_t height) {
    const std::ptrdiff_t bytes = imageBytes(width, height);
    if (bytes < 0 || image == nullptr) {
        return false;
    }
    if (bytes == 0) {
        return true;
    }
    std::uint8_t* copy = new (std::nothrow) std::uint8_t[static_cast<std::size_t>(bytes)];
    if (copy == nullptr) {
        return false;
    }
    std::memcpy(copy, image, static_cast<std::size_t>(bytes));
    // Source row y becomes column y of the result; source column x becomes
    // row width - 1 - x. Walking the result row by row keeps the writes
    // sequential; the reads stride down a column of the copy.
    const std::size_t a = static_cast<std::size_t>(width);
    const std::size_t b = static_cast<std::size_t>(height);
    for (std::size_t outRow = 0; outRow < a; ++outRow) {
        const std::uint8_t* from = copy + (a - 1 - outRow);
        std::uint8_t* to = image + outRow * b;
        for (std::size_t y = 0; y < b; ++y) {
            to[y] = from[y * a];
        }
    }
    delete[] copy;
    return true;
}

namespace {
// The 8 bytes of v in reverse order (compilers turn this into one
// byte-swap instruction).
inline std::uint64_t reversed(std::uint64_t v) {
    v = ((v & 0x00FF00FF00FF00FFull) << 8) | ((v >> 8) & 0x00FF00FF00FF00FFull);
    v = ((v & 0x0000FFFF0000FFFFull) << 16) | ((v >> 16) & 0x0000FFFF0000FFFFull);
    return (v << 32) | (v >> 32);
}
}  // namespace

void halfTurn(std::uint8_t* image, std::int32_t width, std::int32_t height) {
    const std::ptrdiff_t bytes = imageBytes(width, height);
    if (bytes <= 0 || image == nullptr) {
        return;
    }
    // Reversing the byte order is the half turn. Eight bytes at a time from
    // both ends, each word reversed; the few bytes in the middle one by one.
    std::uint8_t* front = image;
    std::uint8_t* back = image + bytes;
    while (back - front >= 16) {
        back -= 8;
        std::uint64_t a, b;
        std::memcpy(&a, front, 8);
        std::memcpy(&b, back, 8);
        a = reversed(a);
        b = reversed(b);
        std::memcpy(front, &b, 8);
        std::memcpy(back, &a, 8);
        front += 8;
    }
    std::reverse(front, back);
}

}  // namespace ftreader::imaging
