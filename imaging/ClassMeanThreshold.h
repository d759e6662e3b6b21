// The background level of the whitening: the iterative mean-of-two-classes
// threshold of an 8-bit grey image, before the margin is added.
#pragma once

#include <cstddef>
#include <cstdint>

#include "imaging/CpuFeatures.h"

namespace ftreader::imaging {

// The last level that entered the iteration (0 when it never ran), for the
// n pixels at image; n may be 0. The vector forms make a pass over the
// image per level tried (one per band of levels when the iteration creeps,
// except on 16-byte vectors; none for levels between a tried one and the
// nearest level with pixels, where the image's levels are sparse) and take
// one 256-level histogram with prefix sums once that is cheaper. The
// portable form makes its passes on the 16-byte vectors of the x86-64
// baseline where the compiler targets them, and elsewhere answers every
// level from the histogram. VectorPath::avx2 keeps the passes on AVX2.
std::int32_t classMeanLevel(const std::uint8_t* image, std::size_t n, VectorPath path = VectorPath::fastest);

// The same level from the 256-level histogram alone, which every form
// takes once that is cheaper than its passes, so that benchmarks can
// measure the forms against it.
std::int32_t histogramClassMeanLevel(const std::uint8_t* image, std::size_t n);

}  // namespace ftreader::imaging
