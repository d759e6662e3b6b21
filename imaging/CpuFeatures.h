// Which vector instructions the running processor has. The library is built
// for the baseline of its architecture; steps with AVX2 forms choose them at
// run time, once.
#pragma once

// Where FTREADER_X86_VECTORS is defined, the steps' sources include
// <immintrin.h> and carry AVX2 forms.
#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__)
#define FTREADER_X86_VECTORS 1
#endif

// Where FTREADER_X86_AVX512 is defined, some steps carry AVX-512 forms too.
// Not on Windows: its GCC does not align the stack for 64-byte spills.
#if defined(FTREADER_X86_VECTORS) && !defined(_WIN32)
#define FTREADER_X86_AVX512 1
#endif

#include <cstdlib>
#include <cstring>

namespace ftreader::imaging {

// Which form of a step with vector code runs: the fastest the processor
// has, or the portable one that every processor runs (so that tests can
// compare the two on any machine). Both give the same bytes. avx2, passed
// only to the steps that have an AVX-512 form, keeps them on their AVX2 form
// so that its bytes and speed can be checked on a processor with AVX-512.
enum class VectorPath { fastest, baseline, avx2 };

// FTREADER_VECTORS=baseline in the environment keeps every step on its
// portable form, so that the whole frame path's two forms can be measured
// on one machine; the bytes are the same either way.
inline bool portableFormsChosen() {
    const char* choice = std::getenv("FTREADER_VECTORS");
    return choice != nullptr && std::strcmp(choice, "baseline") == 0;
}

// FTREADER_VECTORS=avx2 stops at the AVX2 forms where a step also has an
// AVX-512 one, so that both can be measured on a processor with AVX-512.
inline bool avx512FormsRefused() {
    const char* choice = std::getenv("FTREADER_VECTORS");
    return portableFormsChosen() || (choice != nullptr && std::strcmp(choice, "avx2") == 0);
}

#ifdef FTREADER_X86_VECTORS
inline bool hasAvx2() {
    static const bool available = [] {
        if (portableFormsChosen()) return false;
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0;
    }();
    return available;
}
#else
inline bool hasAvx2() { return false; }
#endif

#ifdef FTREADER_X86_AVX512
// AVX-512 with byte and word lanes (BW) and byte compression (VBMI2).
inline bool hasAvx512() {
    static const bool available = [] {
        if (avx512FormsRefused() || !hasAvx2()) return false;
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx512bw") != 0 && __builtin_cpu_supports("avx512vbmi2") != 0;
    }();
    return available;
}

// AVX-512 with byte permutes (VBMI).
inline bool hasAvx512Vbmi() {
    static const bool available = [] {
        if (avx512FormsRefused() || !hasAvx2()) return false;
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx512f") != 0 && __builtin_cpu_supports("avx512bw") != 0 &&
               __builtin_cpu_supports("avx512vbmi") != 0;
    }();
    return available;
}

// AVX-512 with 64-bit multiplies (DQ).
inline bool hasAvx512Dq() {
    static const bool available = [] {
        if (avx512FormsRefused() || !hasAvx2()) return false;
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx512f") != 0 && __builtin_cpu_supports("avx512dq") != 0;
    }();
    return available;
}
#else
inline bool hasAvx512() { return false; }
inline bool hasAvx512Vbmi() { return false; }
inline bool hasAvx512Dq() { return false; }
#endif

}  // namespace ftreader::imaging
