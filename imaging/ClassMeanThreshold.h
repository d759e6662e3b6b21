// The background level of the whitening: the iterative mean-of-two-classes
// threshold of an 8-bit grey image, before the margin is added.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ftreader::imaging {

// How the level counts behind the class means are gathered. Both give the
// same level for every image.
enum class LevelCounting {
    fastest,    // on AVX2 processors a few vector passes, one per level tried; else the histogram
    histogram,  // one 256-level histogram with prefix sums
};

// The last level that entered the iteration (0 when it never ran), for the
// n pixels at image; n may be 0.
std::int32_t classMeanLevel(const std::uint8_t* image, std::size_t n,
                            LevelCounting counting = LevelCounting::fastest);

}  // namespace ftreader::imaging
