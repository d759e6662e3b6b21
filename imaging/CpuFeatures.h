// Which vector instructions the running processor has. The library is built
// for the baseline of its architecture; steps with AVX2 forms choose them at
// run time, once.
#pragma once

// Where FTREADER_X86_VECTORS is defined, the steps' sources include
// <immintrin.h> and carry AVX2 forms.
#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__)
#define FTREADER_X86_VECTORS 1
#endif

namespace ftreader::imaging {

// Which form of a step with vector code runs: the fastest the processor
// has, or the portable one that every processor runs (so that tests can
// compare the two on any machine). Both give the same bytes.
enum class VectorPath { fastest, baseline };

#ifdef FTREADER_X86_VECTORS
inline bool hasAvx2() {
    static const bool available = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0;
    }();
    return available;
}
#else
inline bool hasAvx2() { return false; }
#endif

}  // namespace ftreader::imaging
