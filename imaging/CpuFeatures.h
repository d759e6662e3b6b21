// Which vector instructions the running processor has. The library is built
// for the baseline of its architecture; steps with AVX2 forms choose them at
// run time, once.
#pragma once

#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__)
#include <immintrin.h>
#define FTREADER_X86_VECTORS 1
#endif

namespace ftreader::imaging {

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
