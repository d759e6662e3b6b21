#include "imaging/KeystoneCorrection.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstring>
#include <limits>
#include <utility>

#include "imaging/CheckedArithmetic.h"
#include "imaging/ExactDivision.h"

#ifdef FTREADER_X86_VECTORS
#include <immintrin.h>
#endif

namespace ftreader::imaging {

namespace {

constexpr std::int64_t kOne = 4096;  // 1 source pixel in 12-bit fixed point

// Per-row quantities of the resampling: the source row, the step per output
// pixel and the start position, both in 1/4096 pixel.
struct RowSetup {
    std::int64_t y = 0;
    std::int64_t step = 0;
    std::int64_t start = 0;
};

// False when a row's arithmetic leaves 64 bits, which only a corrupt
// calibration can do: that row and the rows after it stay white.
bool setUpRow(const KeystoneCoefficients& c, std::int64_t i, std::int64_t left, std::int64_t x0, RowSetup& row) {
    std::int64_t d = 0;
    if (!checked::sub(c.n, i, d) || d <= 0) {
        return false;
    }
    const std::int64_t h = d / 2;
    std::int64_t t = 0;
    if (!checked::mul(c.m, i, t) || !checked::add(t, h, t)) {
        return false;
    }
    row.y = t / d;
    std::int64_t k8192 = 0;
    if (!checked::mul(c.k, 8192, k8192) || !checked::add(k8192, h, t)) {
        return false;
    }
    row.step = t / d;
    std::int64_t ji = 0;
    std::int64_t kx = 0;
    if (!checked::mul(c.j, i, ji) || !checked::mul(ji, 2048, ji) || !checked::mul(k8192, x0, kx) ||
        !checked::sub(ji, kx, t) || !checked::add(t, h, t)) {
        return false;
    }
    std::int64_t base = 0;
    if (!checked::mul(left, kOne, base) || !checked::add(base, t / d, row.start)) {
        return false;
    }
    return true;
}

// The sample at position x (in 1/4096 pixel) between source pixels
// x >> 12 and the next. mask is 255 when the picture is inverted (each byte
// v becomes 255 - v), else 0: the inversion is folded into the stores.
inline std::uint8_t blendSample(const std::uint8_t* srcRow, std::int64_t x, std::uint8_t mask) {
    const std::int64_t xi = x >> 12;
    const std::int32_t f = static_cast<std::int32_t>(x & (kOne - 1));
    return static_cast<std::uint8_t>((((4096 - f) * srcRow[xi] + f * srcRow[xi + 1]) >> 12) ^ mask);
}

void resampleRow(const std::uint8_t* srcRow, std::int64_t width, std::uint8_t* out, std::int64_t outWidth,
                 const RowSetup& row, std::uint8_t mask) {
    std::int64_t x = row.start;
    const std::int64_t s = row.step;
    for (std::int64_t j = 0; j < outWidth; ++j) {
        if (x >= 0) {
            if ((x >> 12) >= width - 1) {
                break;  // past the last source column: the rest stays white
            }
            out[j] = blendSample(srcRow, x, mask);
        }
        // A step that would leave 64 bits leads past every column (or,
        // going down, stays left of column 0): nothing more is sampled.
        std::int64_t next = 0;
        if (!checked::add(x, s, next)) {
            break;
        }
        x = next;
    }
}


// ---------------------------------------------------------------- fast rows

// Per-call proof that no row's arithmetic can leave 64 bits: the magnitudes
// grow with the row index, so the last row bounds them all. With it the rows
// are set up without checks.
bool rowsFit(const KeystoneCoefficients& c, std::int64_t rows, std::int64_t left, std::int64_t x0) {
    auto magnitude = [](std::int64_t v, std::int64_t& out) {
        if (v == std::numeric_limits<std::int64_t>::min()) return false;
        out = v < 0 ? -v : v;
        return true;
    };
    std::int64_t n, m, k, j, l, x, last = rows - 1;
    std::int64_t t, mi, k8192, ji, kx, sum, lastDivisor;
    return magnitude(c.n, n) && magnitude(c.m, m) && magnitude(c.k, k) && magnitude(c.j, j) &&
           magnitude(left, l) && magnitude(x0, x) &&
           checked::sub(c.n, last, lastDivisor) && lastDivisor >= 1 &&    // every d = n - i is at least 1
           checked::mul(m, last, mi) && checked::add(mi, n, t) &&          // m i + h
           checked::mul(k, 8192, k8192) && checked::add(k8192, n, t) &&    // k 8192 + h
           checked::mul(j, last, ji) && checked::mul(ji, 2048, ji) && checked::mul(k8192, x, kx) &&
           checked::add(ji, kx, sum) && checked::add(sum, n, sum) &&       // j i 2048 - k 8192 x0 + h
           checked::mul(l, kOne, t) && checked::add(t, sum, t);            // left 4096 + quotient
}

void setUpRowUnchecked(const KeystoneCoefficients& c, std::int64_t i, std::int64_t base, std::int64_t k8192,
                       std::int64_t kx, RowSetup& row, std::int64_t& d) {
    d = c.n - i;
    const std::int64_t h = d / 2;
    row.y = divide(c.m * i + h, d);
    row.step = divide(k8192 + h, d);
    row.start = base + divide(c.j * i * 2048 - kx + h, d);
}

// The samples of one row, for a step in [0, 2^31) and a source of at most
// 65536 columns: the positions rise, so the samples left of column 0 come
// first, then the run that ends at the first position on or past the last
// column. Returns the first sampled column, its position and the count.
struct SampleRun {
    std::int64_t first = 0;
    std::int64_t position = 0;
    std::int64_t count = 0;
};

SampleRun planRow(std::int64_t width, std::int64_t outWidth, std::int64_t start, std::int64_t step) {
    SampleRun run;
    const std::int64_t limit = (width - 1) * kOne;
    if (start < 0) {
        if (step == 0) return run;
        const std::uint64_t behind = std::uint64_t{0} - static_cast<std::uint64_t>(start);
        if (behind >= static_cast<std::uint64_t>(outWidth) * static_cast<std::uint64_t>(step)) return run;
        // behind < outWidth * step < 2^62 here, and usually below 2^31.
        run.first = divide(static_cast<std::int64_t>(behind) + step - 1, step);
    }
    // In [0, step) when start is negative: no overflow on the way.
    run.position = static_cast<std::int64_t>(static_cast<std::uint64_t>(start) +
                                             static_cast<std::uint64_t>(run.first) * static_cast<std::uint64_t>(step));
    if (run.position >= limit) return run;
    run.count = outWidth - run.first;
    if (step > 0) run.count = std::min(run.count, divide(limit - run.position + step - 1, step));  // below 2^32
    return run;
}

// The portable form works on eight samples at a time in vectors of 16-bit
// lanes, which GCC and Clang turn into SSE2 or NEON (or plain code where
// there is neither): each lane's pixel pair is loaded straight into it, so
// no pair goes through memory between its load and its blend.
using Words = std::uint16_t __attribute__((vector_size(16)));
using SignedWords = std::int16_t __attribute__((vector_size(16)));

inline std::uint16_t pairAt(const std::uint8_t* srcRow, std::int64_t position) {
    std::uint16_t pair;  // p0 in the low byte, p1 in the high one
    std::memcpy(&pair, srcRow + (position >> 12), 2);
    return pair;
}

// Vectors are passed by reference: where a target has no vector registers
// (i686 without SSE) passing them by value would change the calling
// convention, which GCC warns about.

// The high halves of the 16 x 16-bit products. Where there are vector
// registers GCC and Clang make the loop one multiply-high (pmulhw on SSE2);
// elsewhere the products are widened to 32 bits: for i686 without SSE, GCC
// 12's loop vectoriser emulates the loop in general registers and gets the
// products wrong.
#if defined(__SSE2__) || defined(__ARM_NEON)
inline void multiplyHigh(const SignedWords& a, const SignedWords& b, SignedWords& high) {
    for (int k = 0; k < 8; ++k) high[k] = static_cast<std::int16_t>((std::int32_t{a[k]} * b[k]) >> 16);
}
#else
inline void multiplyHigh(const SignedWords& a, const SignedWords& b, SignedWords& high) {
    using Wide = std::int32_t __attribute__((vector_size(32)));
    const Wide products = __builtin_convertvector(a, Wide) * __builtin_convertvector(b, Wide);
    high = __builtin_convertvector(products >> 16, SignedWords);
}
#endif

// Eight samples, at position and every step after it, as words. The blend
// ((4096 - f) p0 + f p1) >> 12 = p0 + floor(f (p1 - p0) / 4096) is the
// multiply-high of 8 f and 2 (p1 - p0), both within 16 signed bits. x holds
// the eight positions modulo 2^16, which give the fractions exactly.
inline void blendEight(const std::uint8_t* srcRow, std::int64_t position, std::int64_t step, const Words& x,
                       SignedWords& value) {
    const Words pairs = {pairAt(srcRow, position),            pairAt(srcRow, position + step),
                         pairAt(srcRow, position + 2 * step), pairAt(srcRow, position + 3 * step),
                         pairAt(srcRow, position + 4 * step), pairAt(srcRow, position + 5 * step),
                         pairAt(srcRow, position + 6 * step), pairAt(srcRow, position + 7 * step)};
    const auto p0 = __builtin_convertvector(pairs & 255, SignedWords);
    const SignedWords d = __builtin_convertvector(pairs >> 8, SignedWords) - p0;
    const auto f8 = __builtin_convertvector((x << 3) & 0x7FF8, SignedWords);
    const SignedWords d2 = d + d;
    SignedWords high;
    multiplyHigh(f8, d2, high);
    value = p0 + high;
}

// A run of samples, sixteen at a time into one 16-byte store: the even
// samples in one vector, the odd ones in the other, so that word k of
// even | odd << 8 holds samples 2k and 2k + 1 in the order of memory. A
// run's last block ends at its end and may overlap the one before, and runs
// shorter than a block go one sample at a time. Positions stay below 2^28.
void blendRunPortable(const std::uint8_t* srcRow, std::uint8_t* out, std::int64_t count, std::int64_t position,
                      std::int64_t step, std::uint8_t mask) {
    static_assert(std::endian::native == std::endian::little, "pixel pairs are read as little-endian words");
    const auto s16 = static_cast<std::uint16_t>(step);
    const Words lanes = Words{0, 2, 4, 6, 8, 10, 12, 14} * s16;
    const auto invert = static_cast<std::uint16_t>(mask * 257);
    auto block = [&](std::int64_t at, const Words& x) {
        const std::int64_t p = position + at * step;
        const Words xOdd = x + s16;
        SignedWords even, odd;
        blendEight(srcRow, p, 2 * step, x, even);
        blendEight(srcRow, p + step, 2 * step, xOdd, odd);
        const Words bytes =
            (__builtin_convertvector(even, Words) | (__builtin_convertvector(odd, Words) << 8)) ^ invert;
        std::memcpy(out + at, &bytes, 16);
    };
    std::int64_t k = 0;
    Words x = static_cast<std::uint16_t>(position) + lanes;
    for (; k + 16 <= count; k += 16, x += static_cast<std::uint16_t>(16 * s16)) block(k, x);
    if (k < count && count >= 16) {
        const std::int64_t at = count - 16;
        block(at, static_cast<std::uint16_t>(position + at * step) + lanes);
        return;
    }
    for (; k < count; ++k) out[k] = blendSample(srcRow, position + k * step, mask);
}

// With a step of at most one source pixel, the 16 samples of a block take
// their first pixels from the 16 bytes at the block's first column c0, in
// order and each from the same byte as the sample before or the next one:
// sample k from byte k - z(k), z rising by 0 or 1. SSE2 and NEON have no
// byte shuffle by a variable pattern, so the bytes are brought into place
// by selects, each lane taking the new bytes where its mask says so: first
// among loads of 16 bytes at c0 and whole multiples of a grain g before it
// (sample k from the one g floor(z(k) / g) back), then by shifts of g / 2,
// ..., 2, 1 bytes (single instructions) for the rest of z. The same masks
// applied to the loads one column on give the second pixels. A load costs
// no shift, so a block takes the form with the fewest selects for the most
// z its samples have. The masks depend only on the calibration, so they are
// worked out once per capture, with the fractions of the block's samples:
// each block reads one line of the table (see routeLine).
constexpr std::int64_t kWidestRoutedStep = kOne;
using Bytes = std::uint8_t __attribute__((vector_size(16)));

// The forms, by the most z they serve: how many loads, g columns apart.
struct RouteForm {
    int loads;
    int grain;
};
constexpr RouteForm kRouteForms[] = {{1, 1}, {2, 1}, {3, 1}, {2, 2}, {3, 2}, {2, 4}, {2, 8}};

constexpr int routeFormFor(std::int64_t widest) {
    return widest <= 3 ? static_cast<int>(widest) : widest <= 5 ? 4 : widest <= 7 ? 5 : 6;
}

constexpr int routeSelects(int form) {
    return kRouteForms[form].loads - 1 + std::countr_zero(static_cast<unsigned>(kRouteForms[form].grain));
}

// The masks a block of the form keeps: one a select, and one more where
// there are three loads, so that each load has a mask of the lanes it alone
// fills and the three merge by ands and ors rather than by two selects.
constexpr int routeMasks(int form) { return routeSelects(form) + (kRouteForms[form].loads == 3); }

// The first sample of each of a run's blocks: every 16th, and the last block
// ending at the run's end.
template <class Each>
void forEachBlock(std::int64_t count, Each each) {
    std::int64_t k = 0;
    for (; k + 16 <= count; k += 16) each(k);
    if (k < count) each(count - 16);
}

// The route form (an index into kRouteForms) of the block whose first
// sample lies at position p: the least that serves the most z of its
// samples. Each block has its own, so that a row's blocks that need fewer
// selects than its widest take fewer.
int blockRouteForm(std::int64_t p, std::int64_t step) {
    const std::int64_t f0 = p & (kOne - 1);
    return routeFormFor(15 - ((f0 + 15 * step) >> 12));  // z rises, so sample 15 has the most
}

// Whether a row's blocks all have routes: the step is at most a pixel, the
// run at least a block long, and every block's loads lie inside the source,
// the farthest back (that many columns before the block's first) included.
// rowStart: the offset of the row in the source, rowBytes what the source
// holds from it on.
bool routesFit(std::int64_t position, std::int64_t step, std::int64_t count, std::int64_t rowStart,
               std::int64_t rowBytes) {
    if (count < 16 || step > kWidestRoutedStep) return false;
    bool fits = true;
    forEachBlock(count, [&](std::int64_t at) {
        const std::int64_t p = position + at * step;
        const RouteForm form = kRouteForms[blockRouteForm(p, step)];
        if ((p >> 12) + 17 > rowBytes || rowStart + (p >> 12) < (form.loads - 1) * form.grain) fits = false;
    });
    return fits;
}

// The masks of one block, in the order they are applied. Load i (i g
// columns back) is taken by the lanes where sample k's byte sits before the
// shifts, k - (z(k) mod g), for the samples with floor(z(k) / g) >= i. In the
// shift by 2^b, lane L takes the byte of lane L - 2^b where its mask byte is
// 255; after the shifts wider than 2^b the byte for sample k sits in lane
// k - (z(k) mod 2^(b+1)). Samples that meet in one lane need the same byte,
// because z rises by at most 1 a sample.
void writeRoute(std::int64_t f0, std::int64_t step, int form, std::uint8_t* route) {
    const int selects = routeSelects(form);
    if (selects == 0) return;  // a step of exactly one pixel: no masks
    const std::int64_t g = kRouteForms[form].grain;
    std::int64_t z[16];
    for (int k = 0; k < 16; ++k) z[k] = k - ((f0 + k * step) >> 12);
    std::memset(route, 0, static_cast<std::size_t>(routeMasks(form)) * 16);
    const bool merged = kRouteForms[form].loads == 3;
    std::uint8_t* take = route + 16 * merged;
    for (int i = 1; i < kRouteForms[form].loads; ++i, take += 16) {
        for (int k = 0; k < 16; ++k) {
            if (z[k] / g >= i) take[k - z[k] % g] = 255;
        }
    }
    for (int b = std::countr_zero(static_cast<unsigned>(g)) - 1; b >= 0; --b, take += 16) {
        for (int k = 0; k < 16; ++k) {
            if ((z[k] >> b) & 1) take[k - (z[k] & ((std::int64_t{1} << b) - 1))] = 255;
        }
    }
    if (merged) {
        // The lanes that take load 0, load 1 only, and load 2: what the two
        // selects would leave in each lane.
        for (int L = 0; L < 16; ++L) {
            const std::uint8_t once = route[16 + L];
            const std::uint8_t twice = route[32 + L];
            route[L] = static_cast<std::uint8_t>(~once);
            route[16 + L] = static_cast<std::uint8_t>(once & ~twice);
        }
    }
}

// 8 times the fractions of a block's samples, whose first lies at p: the
// even samples' eight words, then the odd ones'.
void writeFractions(std::int64_t p, std::int64_t step, std::uint8_t* line) {
    for (int k = 0; k < 16; ++k) {
        const auto f8 = static_cast<std::uint16_t>(((p + k * step) & (kOne - 1)) << 3);
        std::memcpy(line + 16 * (k & 1) + 2 * (k >> 1), &f8, 2);
    }
}

template <int Shift>
inline void shiftUp(const Bytes& v, Bytes& shifted) {
    const Bytes zero = {};
    [&]<std::size_t... L>(std::index_sequence<L...>) {
        shifted = __builtin_shufflevector(v, zero, (L >= Shift ? L - Shift : 16)...);
    }(std::make_index_sequence<16>{});
}

// Each lane takes the new byte where take is 255. Of the ways to write a
// select, ((fresh ^ old) & take) ^ old takes fewest vector operations on
// SSE2, with the mask as an operand straight from the table; the time goes
// by those operations more than by the length of the chain.
inline void select(const Bytes& take, const Bytes& fresh, Bytes& old) { old ^= (fresh ^ old) & take; }

template <int Shift>
inline void routeStage(const std::uint8_t* route, Bytes& first, Bytes& second) {
    Bytes take, shiftedFirst, shiftedSecond;
    std::memcpy(&take, route, 16);
    shiftUp<Shift>(first, shiftedFirst);
    shiftUp<Shift>(second, shiftedSecond);
    select(take, shiftedFirst, first);
    select(take, shiftedSecond, second);
}

// The bytes Back columns back, a load of their own, which spares a shift.
template <int Back>
inline void loadStage(const std::uint8_t* window, const std::uint8_t* route, Bytes& first, Bytes& second) {
    Bytes take, back, backSecond;
    std::memcpy(&take, route, 16);
    std::memcpy(&back, window - Back, 16);
    std::memcpy(&backSecond, window + 1 - Back, 16);
    select(take, back, first);
    select(take, backSecond, second);
}

// Three loads, Back columns apart, each lane from the one its mask names:
// five operations a vector where two selects take six.
template <int Back>
inline void mergeLoads(const std::uint8_t* window, const std::uint8_t* route, Bytes& first, Bytes& second) {
    Bytes own, once, twice, back, backSecond, far, farSecond;
    std::memcpy(&own, route, 16);
    std::memcpy(&once, route + 16, 16);
    std::memcpy(&twice, route + 32, 16);
    std::memcpy(&back, window - Back, 16);
    std::memcpy(&backSecond, window + 1 - Back, 16);
    std::memcpy(&far, window - 2 * Back, 16);
    std::memcpy(&farSecond, window + 1 - 2 * Back, 16);
    first = (first & own) | (back & once) | (far & twice);
    second = (second & own) | (backSecond & once) | (farSecond & twice);
}

// A block's first and second pixels, in the order of its samples.
template <int Loads, int Grain>
__attribute__((always_inline)) inline void routeBlock(const std::uint8_t* window, const std::uint8_t* route,
                                                      Bytes& first, Bytes& second) {
    std::memcpy(&first, window, 16);
    std::memcpy(&second, window + 1, 16);
    if constexpr (Loads == 2) loadStage<Grain>(window, route, first, second);
    if constexpr (Loads == 3) mergeLoads<Grain>(window, route, first, second);
    const std::uint8_t* shifts = route + 16 * (Loads - 1 + (Loads == 3));
    if constexpr (Grain > 4) routeStage<4>(shifts, first, second);
    if constexpr (Grain > 2) routeStage<2>(shifts + 16 * (Grain > 4), first, second);
    if constexpr (Grain > 1) routeStage<1>(shifts + 16 * ((Grain > 4) + (Grain > 2)), first, second);
}

// One block of 16 samples, as in blendRunPortable: word k of its pixels
// holds samples 2k and 2k + 1. even8 and odd8 hold 8 times the fractions of
// the even and the odd samples (8 times the positions modulo 2^15).
template <bool Inverted>
__attribute__((always_inline)) inline void blendBlock(const Bytes& first, const Bytes& second, const Words& even8,
                                                      const Words& odd8, std::uint8_t* to) {
    // floor(f (p1 - p0) / 4096), which takes each sample from p0 to its
    // value. The result goes out by reference, as every vector here does.
    auto rise = [](const Words& p0, const Words& p1, const Words& x8, Words& out) {
        const SignedWords d = __builtin_convertvector(p1, SignedWords) - __builtin_convertvector(p0, SignedWords);
        const SignedWords d2 = d + d;
        const SignedWords fraction8 = __builtin_convertvector(x8, SignedWords);
        SignedWords high;
        multiplyHigh(fraction8, d2, high);
        out = __builtin_convertvector(high, Words);
    };
    const Words w0 = reinterpret_cast<Words>(first);
    const Words w1 = reinterpret_cast<Words>(second);
    Words even, odd;
    rise(w0 & 255, w1 & 255, even8, even);
    rise(w0 >> 8, w1 >> 8, odd8, odd);
    // Each byte of w0 plus its rise stays within 0-255, so nothing carries
    // from the low byte into the high one: the rises are added to the first
    // pixels where they lie, one step less than blending each half apart.
    Words bytes = w0 + even + (odd << 8);
    if constexpr (Inverted) bytes = ~bytes;
    std::memcpy(to, &bytes, 16);
}

template <int Form, bool Inverted>
__attribute__((always_inline)) inline void blendRoutedBlock(const std::uint8_t* window, const std::uint8_t* route,
                                                            const Words& even8, const Words& odd8,
                                                            std::uint8_t* to) {
    Bytes first, second;
    routeBlock<kRouteForms[Form].loads, kRouteForms[Form].grain>(window, route, first, second);
    blendBlock<Inverted>(first, second, even8, odd8, to);
}

// Where the table's lines start in memory, so that SSE2 takes their masks
// and fractions as operands rather than loading them first.
constexpr std::size_t kLineAlign = 16;

// What a routed block reads, in one line of the table: its masks, then 8
// times the fractions of its even and of its odd samples. Reading the
// fractions costs less than keeping them up to date in the loop, which
// takes four vector operations a block.
constexpr int routeLine(int form) { return 16 * (routeMasks(form) + 2); }

// Every block of one route form, two a pass: the loop's own work is shared
// between them. Each block's line follows the one before.
template <int Form, bool Inverted>
void blendRoutedBlocks(const std::uint8_t* src, std::uint8_t* dst, const KeystoneRows::RoutedPlace* places,
                       std::size_t count, const std::uint8_t* table) {
    const auto* lines = static_cast<const std::uint8_t*>(__builtin_assume_aligned(table, kLineAlign));
    constexpr int kLine = routeLine(Form);
    constexpr int kFractions = kLine - 32;
    constexpr int kLoads = kRouteForms[Form].loads;
    constexpr int kGrain = kRouteForms[Form].grain;
    auto fractions = [](const std::uint8_t* line, Words& even8, Words& odd8) {
        std::memcpy(&even8, line + kFractions, 16);
        std::memcpy(&odd8, line + kFractions + 16, 16);
    };
    std::size_t b = 0;
    for (; b + 2 <= count; b += 2, lines += 2 * kLine) {
        Bytes first0, second0, first1, second1;
        Words even0, odd0, even1, odd1;
        // Both routed before either is blended, so that their loads overlap.
        routeBlock<kLoads, kGrain>(src + places[b].window, lines, first0, second0);
        routeBlock<kLoads, kGrain>(src + places[b + 1].window, lines + kLine, first1, second1);
        fractions(lines, even0, odd0);
        fractions(lines + kLine, even1, odd1);
        blendBlock<Inverted>(first0, second0, even0, odd0, dst + places[b].out);
        blendBlock<Inverted>(first1, second1, even1, odd1, dst + places[b + 1].out);
    }
    if (b < count) {
        Words even8, odd8;
        fractions(lines, even8, odd8);
        blendRoutedBlock<Form, Inverted>(src + places[b].window, lines, even8, odd8, dst + places[b].out);
    }
}

template <bool Inverted>
void blendRoutedForm(const std::uint8_t* src, std::uint8_t* dst, const KeystoneRows::RoutedPlace* places,
                     std::size_t count, int form, const std::uint8_t* table) {
    switch (form) {
        case 0: blendRoutedBlocks<0, Inverted>(src, dst, places, count, table); break;
        case 1: blendRoutedBlocks<1, Inverted>(src, dst, places, count, table); break;
        case 2: blendRoutedBlocks<2, Inverted>(src, dst, places, count, table); break;
        case 3: blendRoutedBlocks<3, Inverted>(src, dst, places, count, table); break;
        case 4: blendRoutedBlocks<4, Inverted>(src, dst, places, count, table); break;
        case 5: blendRoutedBlocks<5, Inverted>(src, dst, places, count, table); break;
        default: blendRoutedBlocks<6, Inverted>(src, dst, places, count, table); break;
    }
}

void blendRouted(const std::uint8_t* src, std::uint8_t* dst, const KeystoneRows::RoutedPlace* places,
                 std::size_t count, int form, const std::uint8_t* table, std::uint8_t mask) {
    if (mask != 0) {
        blendRoutedForm<true>(src, dst, places, count, form, table);
    } else {
        blendRoutedForm<false>(src, dst, places, count, form, table);
    }
}

#ifdef FTREADER_X86_VECTORS

// With a step of at most 1.75 source pixels, eight consecutive samples lie
// within 13 columns of the column where the first of them would lie at
// fraction 0, so a 16-byte load there holds their pixel pairs whatever the
// fraction, with one byte to spare for the carry.
constexpr std::int64_t kWidestPairedStep = 7 * kOne / 4;

// The terms of KeystoneRows::PairTerms for a step of at most
// kWidestPairedStep; k s stays below 2^18.
constexpr int kPairOrder[32] = {0, 1, 2,  3,  4,  5,  6,  7,  16, 17, 18, 19, 20, 21, 22, 23,
                                8, 9, 10, 11, 12, 13, 14, 15, 24, 25, 26, 27, 28, 29, 30, 31};

KeystoneRows::PairTerms pairTerms(std::int64_t step) {
    KeystoneRows::PairTerms t{};
    for (int lane = 0; lane < 4; ++lane) {
        t.base[lane] = static_cast<std::uint32_t>((kPairOrder[8 * lane] * step) >> 12);
    }
    for (int w = 0; w < 32; ++w) {
        const std::int64_t ks = kPairOrder[w] * step;
        const std::int64_t o = (ks >> 12) - t.base[w / 8];
        t.start8[w] = static_cast<std::uint16_t>(ks << 3);
        t.pick[w] = static_cast<std::uint16_t>(o | (o + 1) << 8);
    }
    return t;
}

// The terms of a step rebased onto one 32-byte load per vector where the
// samples of both its lanes fit: lane j of vector h takes the 16 bytes from
// column load[h] + 16 j of the block, counted from its first sample's
// column. Sample k needs the bytes from w = k s >> 12 to w + 2, since its
// fraction may carry. False where some vector's samples do not fit.
bool widePairTerms(std::int64_t step, KeystoneRows::PairTerms& t) {
    std::int32_t load[2];
    std::uint16_t pick[32];
    for (int h = 0; h < 2; ++h) {
        std::int64_t lowest = std::numeric_limits<std::int64_t>::min();
        std::int64_t highest = std::numeric_limits<std::int64_t>::max();
        for (int w = 16 * h; w < 16 * h + 16; ++w) {
            const std::int64_t lane = 16 * ((w % 16) / 8);
            const std::int64_t whole = (kPairOrder[w] * step) >> 12;
            highest = std::min(highest, whole - lane);
            lowest = std::max(lowest, whole + 2 - 15 - lane);
        }
        if (lowest > highest) return false;
        load[h] = static_cast<std::int32_t>(highest);
        for (int w = 16 * h; w < 16 * h + 16; ++w) {
            const std::int64_t o = ((kPairOrder[w] * step) >> 12) - highest - 16 * ((w % 16) / 8);
            pick[w] = static_cast<std::uint16_t>(o | (o + 1) << 8);
        }
    }
    std::copy(pick, pick + 32, t.pick);
    t.load[0] = load[0];
    t.load[1] = load[1];
    t.wide = true;
    return true;
}

// Whether a run of at least 32 samples keeps its wide loads inside the
// source: the first block reaches furthest back, the last, which ends at
// the run's end, furthest on. rowStart: the row's offset in the source,
// rowBytes what the source holds from it on.
bool wideRunFits(std::int64_t rowStart, std::int64_t rowBytes, std::int64_t count, std::int64_t position,
                 std::int64_t step, const KeystoneRows::PairTerms& t) {
    const std::int64_t back = std::min(t.load[0], t.load[1]);
    const std::int64_t on = std::max(t.load[0], t.load[1]) + 32;
    return rowStart + (position >> 12) + back >= 0 && ((position + (count - 32) * step) >> 12) + on <= rowBytes;
}

// The block of 32 samples whose first lies at position p of the row that
// starts at rowStart in a source of srcBytes, for a step of at most
// kWidestPairedStep. Each vector loads at the furthest column on where
// all its samples' pixel pairs fit their lanes and the 32 bytes stay inside
// the source; load gets those offsets in the source. False where some
// vector has no such column.
bool wideBlock(std::int64_t rowStart, std::int64_t srcBytes, std::int64_t p, std::int64_t step,
               KeystoneRows::WideBlock& block, std::uint32_t (&load)[2]) {
    std::int64_t column[32];
    for (int w = 0; w < 32; ++w) {
        const std::int64_t x = p + kPairOrder[w] * step;
        column[w] = rowStart + (x >> 12);
        block.fraction8[w] = static_cast<std::uint16_t>((x & (kOne - 1)) << 3);
    }
    for (int h = 0; h < 2; ++h) {
        std::int64_t lowest = 0;
        std::int64_t highest = srcBytes - 32;
        for (int w = 16 * h; w < 16 * h + 16; ++w) {
            const std::int64_t lane = 16 * ((w % 16) / 8);
            lowest = std::max(lowest, column[w] + 2 - 16 - lane);
            highest = std::min(highest, column[w] - lane);
        }
        if (lowest > highest) return false;
        load[h] = static_cast<std::uint32_t>(highest);
        for (int w = 16 * h; w < 16 * h + 16; ++w) {
            const std::int64_t o = column[w] - highest - 16 * ((w % 16) / 8);
            block.pick[w] = static_cast<std::uint16_t>(o | (o + 1) << 8);
        }
    }
    return true;
}

// The 16 samples from position p on as one vector, for a step of at most
// kWidestPairedStep: lane j takes samples 8 j to 8 j + 7 from the 16 bytes
// at load[j], the furthest column on where they fit inside the source.
// False where a lane has none, which that step rules out for samples
// inside a source of at least 16 bytes.
bool wideHalf(std::int64_t rowStart, std::int64_t srcBytes, std::int64_t p, std::int64_t step,
              KeystoneRows::WideHalf& half, std::uint32_t (&load)[2]) {
    std::int64_t column[16];
    for (int k = 0; k < 16; ++k) {
        const std::int64_t x = p + k * step;
        column[k] = rowStart + (x >> 12);
        half.fraction8[k] = static_cast<std::uint16_t>((x & (kOne - 1)) << 3);
    }
    for (int h = 0; h < 2; ++h) {
        // The columns rise: the lane's first sample bounds the load from
        // above, its last from below.
        const std::int64_t highest = std::min(column[8 * h], srcBytes - 16);
        if (std::max<std::int64_t>(0, column[8 * h + 7] + 2 - 16) > highest) return false;
        load[h] = static_cast<std::uint32_t>(highest);
        for (int k = 8 * h; k < 8 * h + 8; ++k) {
            const std::int64_t o = column[k] - highest;
            half.pick[k] = static_cast<std::uint16_t>(o | (o + 1) << 8);
        }
    }
    return true;
}

#endif

// n samples of a run one at a time, as the plain formula has them.
void blendPlain(const std::uint8_t* srcRow, std::int64_t position, std::int64_t step, std::int64_t n,
                std::uint8_t* out, std::uint8_t mask) {
    for (std::int64_t k = 0; k < n; ++k, position += step) out[k] = blendSample(srcRow, position, mask);
}

#ifdef FTREADER_X86_VECTORS

// With a step of at most two source pixels, the last of eight samples lies
// at most 14 columns past the first (its fraction plus 7 steps stays below
// 15 * 4096), so one 16-byte load holds all eight pixel pairs.
constexpr std::int64_t kWidestVectorStep = 2 * kOne;

// Constants of blendBlockAvx2, set up once per run.
struct BlockTerms {
    __m256i laneStart, pickBias, next, fractionTimes8;
};

// The 16 blended values, as words, of the block whose first sample lies at
// p; x holds the block's positions modulo 2^16.
__attribute__((target("avx2"))) inline __m256i blendBlockAvx2(const std::uint8_t* srcRow, std::uint32_t p,
                                                              std::uint32_t step, __m256i x, const BlockTerms& t) {
    const __m256i column = _mm256_srli_epi16(x, 12);
    const __m256i pick0 =
        _mm256_add_epi16(_mm256_sub_epi16(column, _mm256_shuffle_epi8(column, t.laneStart)), t.pickBias);
    const __m256i pick1 = _mm256_add_epi16(pick0, t.next);
    const __m256i bytes = _mm256_inserti128_si256(
        _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(srcRow + (p >> 12)))),
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(srcRow + ((p + 8 * step) >> 12))), 1);
    const __m256i p0 = _mm256_shuffle_epi8(bytes, pick0);
    const __m256i p1 = _mm256_shuffle_epi8(bytes, pick1);
    const __m256i f8 = _mm256_and_si256(_mm256_slli_epi16(x, 3), t.fractionTimes8);
    const __m256i d2 = _mm256_slli_epi16(_mm256_sub_epi16(p1, p0), 1);
    return _mm256_add_epi16(p0, _mm256_mulhi_epi16(f8, d2));
}

// A run of at least 16 samples, sixteen at a time, on processors with AVX2;
// positions below 2^28 and a step of at most kWidestVectorStep. Each 128-bit
// lane takes eight samples: it loads 16 source bytes at its first sample's
// column and picks p0 and p1 of every sample by byte shuffles. The positions
// are kept modulo 2^16, which gives the fractions exactly and the columns
// modulo 16; the offsets within a load (0 to 14) follow from those. The
// blend p0 + floor(f (p1 - p0) / 4096) is the multiply-high of 8 f and
// 2 (p1 - p0), both within 16 signed bits. Blocks go in pairs, packed into
// one 32-byte store; the last block ends at the run's end and may overlap
// the one before. Returns how many samples are done: the blocks stop before
// the first whose loads would pass rowBytes.
__attribute__((target("avx2"))) std::int64_t blendRunAvx2(const std::uint8_t* srcRow, std::int64_t rowBytes,
                                                          std::uint8_t* out, std::int64_t count,
                                                          std::uint32_t position, std::uint32_t step,
                                                          std::uint8_t mask) {
    const __m256i steps = _mm256_mullo_epi16(_mm256_set1_epi16(static_cast<short>(step)),
                                             _mm256_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15));
    BlockTerms t;
    // Word 0 of each lane: the column of the sample the lane loads at.
    t.laneStart = _mm256_setr_epi8(0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1,  //
                                   0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1);
    // offset - 16 <= difference <= offset: adding 16 makes the low byte the
    // offset modulo 16 with bit 7 clear, and 0x80 in the high byte zeroes
    // the picked word's high byte.
    t.pickBias = _mm256_set1_epi16(static_cast<short>(0x8010));
    t.next = _mm256_set1_epi16(1);
    t.fractionTimes8 = _mm256_set1_epi16(0x7FF8);
    const __m128i invert = _mm_set1_epi8(static_cast<char>(mask));
    auto fits = [&](std::uint32_t p) { return static_cast<std::int64_t>((p + 8 * step) >> 12) + 16 <= rowBytes; };
    const __m256i blockStep = _mm256_set1_epi16(static_cast<short>(16 * step));
    const __m256i invert256 = _mm256_set1_epi8(static_cast<char>(mask));
    std::int64_t k = 0;
    std::uint32_t p = position;
    __m256i x = _mm256_add_epi16(_mm256_set1_epi16(static_cast<short>(p)), steps);
    // Two blocks at a time while both fit the run and the source.
    for (; k + 32 <= count && fits(p + 16 * step); k += 32, p += 32 * step) {
        const __m256i a = blendBlockAvx2(srcRow, p, step, x, t);
        x = _mm256_add_epi16(x, blockStep);
        const __m256i b = blendBlockAvx2(srcRow, p + 16 * step, step, x, t);
        x = _mm256_add_epi16(x, blockStep);
        const __m256i packed = _mm256_permute4x64_epi64(_mm256_packus_epi16(a, b), 0xD8);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + k), _mm256_xor_si256(packed, invert256));
    }
    while (k < count) {
        const std::int64_t at = std::min(k, count - 16);
        const std::uint32_t q = position + static_cast<std::uint32_t>(at) * step;
        if (!fits(q)) break;
        const __m256i value =
            blendBlockAvx2(srcRow, q, step, _mm256_add_epi16(_mm256_set1_epi16(static_cast<short>(q)), steps), t);
        const __m256i packed = _mm256_permute4x64_epi64(_mm256_packus_epi16(value, value), 0x08);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + at), _mm_xor_si128(_mm256_castsi256_si128(packed), invert));
        k = at + 16;
    }
    return k;
}

// Per row: for sample k of a 32-sample block, k s = 4096 whole + part with
// part below 4096. Vector a holds samples 0-7 and 16-23, vector b 8-15 and
// 24-31, so that packing a and b puts the 32 in order without a cross-lane
// step. Each 128-bit lane loads 16 bytes at the block's first column plus
// the whole of its first sample; a sample then takes its pixel pair from
// offset whole - lane base + carry, where the carry is whether f0 + part
// reaches 4096, which is whether the sample's fraction is below part.
struct PairedRowTerms {
    __m256i part8[2];       // 8 part
    __m256i pick[2];        // the pair's offsets without the carry: o | (o + 1) << 8
    __m256i start8[2];      // 8 k s modulo 2^16: 8 f of each sample, once 8 p is added
    std::uint32_t base[4];  // lane bases: a's low and high lane, then b's
};

// The 16 blended values, as words, of the pixel pairs that pick takes from
// `bytes`, with 8 times their fractions in f8.
__attribute__((target("avx2"), always_inline)) inline __m256i blendPickedAvx2(__m256i bytes, __m256i pick,
                                                                              __m256i f8) {
    const __m256i pairs = _mm256_shuffle_epi8(bytes, pick);
    const __m256i d2 = _mm256_maddubs_epi16(pairs, _mm256_set1_epi16(0x02FE));  // 2 p1 - 2 p0
    const __m256i p0 = _mm256_and_si256(pairs, _mm256_set1_epi16(0x00FF));
    return _mm256_add_epi16(p0, _mm256_mulhi_epi16(f8, d2));
}

// The 16 blended values, as words, of one vector of a block: the pixel
// pairs picked from `bytes`, with y8 = 8 (p + k s) modulo 2^16 per sample.
__attribute__((target("avx2"))) inline __m256i blendPairedAvx2(__m256i bytes, __m256i y8, __m256i part8,
                                                               __m256i pick) {
    const __m256i f8 = _mm256_and_si256(y8, _mm256_set1_epi16(0x7FF8));
    // -1 in each word whose sample carries: subtracting it as bytes adds 1 to
    // both offsets of the pair.
    const __m256i carry = _mm256_cmpgt_epi16(part8, f8);
    return blendPickedAvx2(bytes, _mm256_sub_epi8(pick, carry), f8);
}

__attribute__((target("avx2"), always_inline)) inline __m256i loadLanes(const std::uint8_t* window, std::uint32_t low,
                                                                          std::uint32_t high) {
    return _mm256_inserti128_si256(
        _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(window + low))),
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(window + high)), 1);
}

// One block of 32 samples whose first lies at p, into the 32 bytes at `to`;
// ya and yb hold 8 (p + k s) modulo 2^16 for the samples of a and b.
// Invert: whether the picture is inverted (invert holds 255 in every byte).
template <bool Invert>
__attribute__((target("avx2"))) inline void blendPairedBlockAvx2(const std::uint8_t* srcRow, std::uint32_t p,
                                                                 __m256i ya, __m256i yb, const PairedRowTerms& row,
                                                                 __m256i invert, std::uint8_t* to) {
    const std::uint8_t* window = srcRow + (p >> 12);
    const __m256i a = blendPairedAvx2(loadLanes(window, row.base[0], row.base[1]), ya, row.part8[0], row.pick[0]);
    const __m256i b = blendPairedAvx2(loadLanes(window, row.base[2], row.base[3]), yb, row.part8[1], row.pick[1]);
    __m256i bytes = _mm256_packus_epi16(a, b);
    if constexpr (Invert) bytes = _mm256_xor_si256(bytes, invert);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(to), bytes);
}

__attribute__((target("avx2"))) inline __m256i pairedStart(std::uint32_t p, __m256i start8) {
    return _mm256_add_epi16(_mm256_set1_epi16(static_cast<short>(p << 3)), start8);
}

// The row terms from the step alone, for rows not worked out in advance.
__attribute__((target("avx2"))) inline void pairedTermsAvx2(std::uint32_t step, PairedRowTerms& row) {
    const __m256i s = _mm256_set1_epi16(static_cast<short>(step));
    const __m256i order[2] = {_mm256_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7, 16, 17, 18, 19, 20, 21, 22, 23),
                              _mm256_setr_epi16(8, 9, 10, 11, 12, 13, 14, 15, 24, 25, 26, 27, 28, 29, 30, 31)};
    for (int h = 0; h < 4; ++h) row.base[h] = (static_cast<std::uint32_t>(h % 2 * 16 + h / 2 * 8) * step) >> 12;
    for (int h = 0; h < 2; ++h) {
        // k s is below 2^18: its low 16 bits give the part, and the high half
        // of 16 k times s is its whole.
        const __m256i ks = _mm256_mullo_epi16(order[h], s);
        row.start8[h] = _mm256_slli_epi16(ks, 3);
        row.part8[h] = _mm256_and_si256(row.start8[h], _mm256_set1_epi16(0x7FF8));
        const __m256i base = _mm256_setr_m128i(_mm_set1_epi16(static_cast<short>(row.base[2 * h])),
                                               _mm_set1_epi16(static_cast<short>(row.base[2 * h + 1])));
        const __m256i o = _mm256_sub_epi16(_mm256_mulhi_epu16(_mm256_slli_epi16(order[h], 4), s), base);
        row.pick[h] = _mm256_add_epi16(_mm256_add_epi16(o, _mm256_slli_epi16(o, 8)), _mm256_set1_epi16(0x100));
    }
}

// The row terms as KeystoneRows keeps them.
__attribute__((target("avx2"))) inline void pairedTermsAvx2(const KeystoneRows::PairTerms& terms,
                                                            PairedRowTerms& row) {
    for (int h = 0; h < 2; ++h) {
        row.start8[h] = _mm256_load_si256(reinterpret_cast<const __m256i*>(terms.start8 + 16 * h));
        row.part8[h] = _mm256_and_si256(row.start8[h], _mm256_set1_epi16(0x7FF8));
        row.pick[h] = _mm256_load_si256(reinterpret_cast<const __m256i*>(terms.pick + 16 * h));
    }
    for (int h = 0; h < 4; ++h) row.base[h] = terms.base[h];
}

// Whether the run's blocks stay inside the rowBytes from srcRow: the last,
// which ends at the run's end, reaches furthest.
bool pairedRunFits(std::int64_t rowBytes, std::int64_t count, std::int64_t position, std::int64_t step,
                   std::uint32_t lastBase) {
    return ((position + (count - 32) * step) >> 12) + lastBase + 16 <= rowBytes;
}

// A run of at least 32 samples whose blocks pairedRunFits, 32 at a time, on
// processors with AVX2; positions below 2^28 and a step of at most
// kWidestPairedStep. The last block ends at the run's end and may overlap
// the one before.
template <bool Invert>
__attribute__((target("avx2"))) inline void blendPairedRunAvx2(const std::uint8_t* srcRow, std::uint8_t* out,
                                                               std::int64_t count, std::uint32_t position,
                                                               std::uint32_t step, const PairedRowTerms& row) {
    const __m256i invert = _mm256_set1_epi8(static_cast<char>(Invert ? 255 : 0));
    const __m256i blockStep = _mm256_set1_epi16(static_cast<short>(256 * step));
    std::int64_t k = 0;
    std::uint32_t p = position;
    __m256i ya = pairedStart(p, row.start8[0]);
    __m256i yb = pairedStart(p, row.start8[1]);
    for (; k + 32 <= count; k += 32, p += 32 * step) {
        blendPairedBlockAvx2<Invert>(srcRow, p, ya, yb, row, invert, out + k);
        ya = _mm256_add_epi16(ya, blockStep);
        yb = _mm256_add_epi16(yb, blockStep);
    }
    if (k < count) {
        const std::uint32_t q = position + static_cast<std::uint32_t>(count - 32) * step;
        blendPairedBlockAvx2<Invert>(srcRow, q, pairedStart(q, row.start8[0]), pairedStart(q, row.start8[1]), row,
                                     invert, out + count - 32);
    }
}

// The whole run of a row by blendPairedRunAvx2 where its step allows and
// its blocks stay inside the source; false where they do not. terms: the
// row's PairTerms where they were worked out in advance, else null.
__attribute__((target("avx2"))) bool pairedRowAvx2(const std::uint8_t* srcRow, std::int64_t rowBytes,
                                                   std::uint8_t* out, const KeystoneRows::Row& r,
                                                   const KeystoneRows::PairTerms* terms, std::uint8_t mask) {
    if (r.count < 32 || r.step > kWidestPairedStep) return false;
    const auto step = static_cast<std::uint32_t>(r.step);
    PairedRowTerms row;
    if (terms != nullptr) {
        pairedTermsAvx2(*terms, row);
    } else {
        pairedTermsAvx2(step, row);
    }
    if (!pairedRunFits(rowBytes, r.count, r.position, r.step, row.base[3])) return false;
    if (mask != 0) {
        blendPairedRunAvx2<true>(srcRow, out, r.count, static_cast<std::uint32_t>(r.position), step, row);
    } else {
        blendPairedRunAvx2<false>(srcRow, out, r.count, static_cast<std::uint32_t>(r.position), step, row);
    }
    return true;
}

// The terms of a wide row as its blocks use them.
struct WideRowTerms {
    __m256i part8a, part8b, picka, pickb;
    std::int64_t loadA, loadB;
};

// One block of 32 samples of a wide row whose first lies at p, into the 32
// bytes at `to`; ya and yb as in blendPairedBlockAvx2.
template <bool Invert>
__attribute__((target("avx2"), always_inline)) inline void blendWideBlockAvx2(const std::uint8_t* srcRow,
                                                                              std::uint32_t p, __m256i ya, __m256i yb,
                                                                              const WideRowTerms& row,
                                                                              std::uint8_t* to) {
    const std::int64_t column = p >> 12;
    const __m256i a = blendPairedAvx2(
        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(srcRow + (column + row.loadA))), ya, row.part8a, row.picka);
    const __m256i b = blendPairedAvx2(
        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(srcRow + (column + row.loadB))), yb, row.part8b, row.pickb);
    __m256i bytes = _mm256_packus_epi16(a, b);
    if constexpr (Invert) bytes = _mm256_xor_si256(bytes, _mm256_set1_epi8(-1));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(to), bytes);
}

// A run of at least 32 samples whose terms are wide and whose loads
// wideRunFits, 32 at a time as blendPairedRunAvx2 does it.
template <bool Invert>
__attribute__((target("avx2"), always_inline)) inline void blendWideRunAvx2(const std::uint8_t* srcRow,
                                                                            std::uint8_t* out, std::int64_t count,
                                                                            std::uint32_t position, std::uint32_t step,
                                                                            const KeystoneRows::PairTerms& t) {
    const __m256i start8a = _mm256_load_si256(reinterpret_cast<const __m256i*>(t.start8));
    const __m256i start8b = _mm256_load_si256(reinterpret_cast<const __m256i*>(t.start8 + 16));
    WideRowTerms row;
    row.part8a = _mm256_and_si256(start8a, _mm256_set1_epi16(0x7FF8));
    row.part8b = _mm256_and_si256(start8b, _mm256_set1_epi16(0x7FF8));
    row.picka = _mm256_load_si256(reinterpret_cast<const __m256i*>(t.pick));
    row.pickb = _mm256_load_si256(reinterpret_cast<const __m256i*>(t.pick + 16));
    row.loadA = t.load[0];
    row.loadB = t.load[1];
    const __m256i blockStep = _mm256_set1_epi16(static_cast<short>(256 * step));
    std::uint32_t p = position;
    __m256i ya = pairedStart(p, start8a);
    __m256i yb = pairedStart(p, start8b);
    // One loop body for every block, the last included: it moves back to
    // end at the run's end, and its positions follow from the block before.
    // Where at most 16 samples remain and t.tail16 allows, they go in one
    // vector instead: lanes 0 of a and b, samples 0-7 and 8-15.
    std::int64_t k = 0;
    for (;;) {
        blendWideBlockAvx2<Invert>(srcRow, p, ya, yb, row, out + k);
        if (k + 32 == count) return;
        __m256i advance = blockStep;
        std::uint32_t by = 32 * step;
        if (k + 64 > count) {
            const bool half = k + 48 >= count && t.tail16;
            const std::int64_t back = count - (half ? 16 : 32);
            by = static_cast<std::uint32_t>(back - k) * step;
            advance = _mm256_set1_epi16(static_cast<short>(by << 3));
            if (half) {
                const std::uint32_t q = p + by;
                const std::uint8_t* window = srcRow + (q >> 12);
                const __m256i bytes = _mm256_inserti128_si256(
                    _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(window + row.loadA))),
                    _mm_loadu_si128(reinterpret_cast<const __m128i*>(window + row.loadB)), 1);
                const __m256i y = _mm256_add_epi16(_mm256_permute2x128_si256(ya, yb, 0x20), advance);
                const __m256i v = blendPairedAvx2(bytes, y, _mm256_permute2x128_si256(row.part8a, row.part8b, 0x20),
                                                  _mm256_permute2x128_si256(row.picka, row.pickb, 0x20));
                __m128i values = _mm256_castsi256_si128(_mm256_permute4x64_epi64(_mm256_packus_epi16(v, v), 0x08));
                if constexpr (Invert) values = _mm_xor_si128(values, _mm_set1_epi8(-1));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(out + back), values);
                return;
            }
            k = back;
        } else {
            k += 32;
        }
        p += by;
        ya = _mm256_add_epi16(ya, advance);
        yb = _mm256_add_epi16(yb, advance);
    }
}

#endif

#ifdef FTREADER_X86_AVX512

// Sample order within a block of 64 for the two vectors of 32 words: packing
// them to bytes (per 128-bit lane, eight words of the first, then eight of
// the second) puts the samples in their natural order.
alignas(64) constexpr std::uint16_t kBlockOrder[64] = {
    0,  1,  2,  3,  4,  5,  6,  7,  16, 17, 18, 19, 20, 21, 22, 23, 32, 33, 34, 35, 36, 37,
    38, 39, 48, 49, 50, 51, 52, 53, 54, 55, 8,  9,  10, 11, 12, 13, 14, 15, 24, 25, 26, 27,
    28, 29, 30, 31, 40, 41, 42, 43, 44, 45, 46, 47, 56, 57, 58, 59, 60, 61, 62, 63};

// Per row: for sample k of a block, k s = 4096 whole + part, with part below
// 4096. A block whose first sample lies at column c0 with fraction f0 then
// takes sample k from offset whole + carry of the 128 bytes from c0 on, where
// carry is bit 12 of t = f0 + part, and its fraction is t & 4095. Both are
// kept times 8: bit 15 of 8 t is the carry, and 8 t & 0x7FF8 is the 8 f the
// blend multiplies by.
struct RowTerms {
    __m512i part8[2];
    __m512i pick[2];  // whole | (whole + 1) << 8: the bytes of the pixel pair
};

struct BlendConstants {
    __m512i fractionTimes8, lowByte, difference;
};

// 32 blended values, as words, of a block with 8 f0 in every word, from the
// 128 source bytes in low and high.
__attribute__((target("avx512f,avx512bw,avx512vbmi"))) inline __m512i blendHalfAvx512(
    __m512i low, __m512i high, __m512i f08, __m512i part8, __m512i pick, const BlendConstants& c) {
    const __m512i t8 = _mm512_add_epi16(f08, part8);
    // The carry is the sign of 8 t: as bytes, 0 or -1 each; subtracting adds
    // it to both offsets of the pair.
    const __m512i offsets = _mm512_sub_epi8(pick, _mm512_srai_epi16(t8, 15));
    const __m512i pairs = _mm512_permutex2var_epi8(low, offsets, high);
    const __m512i d2 = _mm512_maddubs_epi16(pairs, c.difference);  // 2 p1 - 2 p0
    const __m512i p0 = _mm512_and_si512(pairs, c.lowByte);
    const __m512i f8 = _mm512_and_si512(t8, c.fractionTimes8);
    return _mm512_add_epi16(p0, _mm512_mulhi_epi16(f8, d2));
}

// The 64 samples of the block whose first sample lies at position p, into
// the 64 bytes at `to`.
__attribute__((target("avx512f,avx512bw,avx512vbmi"))) inline void blendBlockAvx512(
    const std::uint8_t* srcRow, std::uint32_t p, std::uint8_t* to, const RowTerms& row, const BlendConstants& c,
    __m512i invert) {
    const std::uint8_t* window = srcRow + (p >> 12);
    const __m512i low = _mm512_loadu_si512(window);
    const __m512i high = _mm512_loadu_si512(window + 64);
    const __m512i f08 = _mm512_set1_epi16(static_cast<short>((p & 4095) << 3));
    const __m512i a = blendHalfAvx512(low, high, f08, row.part8[0], row.pick[0], c);
    const __m512i b = blendHalfAvx512(low, high, f08, row.part8[1], row.pick[1], c);
    _mm512_storeu_si512(to, _mm512_xor_si512(_mm512_packus_epi16(a, b), invert));
}

// A run of at least 64 samples, 64 at a time, on processors with AVX-512
// VBMI; positions below 2^28 and a step of at most kWidestVectorStep, so
// that a block's 64 samples lie within the 128 bytes from its first column
// (its last sample's offset is at most (4095 + 63 * 8192) >> 12 = 126).
// Each block is one pair of 64-byte loads, two two-table byte permutes that
// pick every sample's pixel pair, and the blend of blendBlockAvx2. The last
// block ends at the run's end and may overlap the one before. Returns how
// many samples are done: the blocks stop before the first whose loads would
// pass rowBytes.
__attribute__((target("avx512f,avx512bw,avx512vbmi"))) std::int64_t blendRunAvx512(
    const std::uint8_t* srcRow, std::int64_t rowBytes, std::uint8_t* out, std::int64_t count, std::uint32_t position,
    std::uint32_t step, std::uint8_t mask) {
    const __m512i s = _mm512_set1_epi16(static_cast<short>(step));
    const __m512i pickBase = _mm512_set1_epi16(256);
    BlendConstants c;
    c.fractionTimes8 = _mm512_set1_epi16(0x7FF8);
    c.lowByte = _mm512_set1_epi16(0x00FF);
    c.difference = _mm512_set1_epi16(0x02FE);  // bytes -2 and 2
    RowTerms row;
    for (int h = 0; h < 2; ++h) {
        const __m512i k = _mm512_load_si512(kBlockOrder + 32 * h);
        // k s is below 2^19: its low 16 bits give the part, and the high
        // half of 16 k times s is k s >> 12.
        row.part8[h] = _mm512_slli_epi16(_mm512_and_si512(_mm512_mullo_epi16(k, s), _mm512_set1_epi16(4095)), 3);
        const __m512i whole = _mm512_mulhi_epu16(_mm512_slli_epi16(k, 4), s);
        row.pick[h] = _mm512_add_epi16(_mm512_mullo_epi16(whole, _mm512_set1_epi16(257)), pickBase);
    }
    const __m512i invert = _mm512_set1_epi8(static_cast<char>(mask));
    auto fits = [&](std::uint32_t p) { return static_cast<std::int64_t>(p >> 12) + 128 <= rowBytes; };
    std::int64_t k = 0;
    std::uint32_t p = position;
    for (; k + 64 <= count; k += 64, p += 64 * step) {
        if (!fits(p)) return k;
        blendBlockAvx512(srcRow, p, out + k, row, c, invert);
    }
    if (k < count && count >= 64) {
        const std::uint32_t q = position + static_cast<std::uint32_t>(count - 64) * step;
        if (!fits(q)) return k;
        blendBlockAvx512(srcRow, q, out + count - 64, row, c, invert);
        k = count;
    }
    return k;
}

// With a step of at most about 1.1 source pixels each of the two vectors of
// a block of 64 (samples in kBlockOrder) takes its 32 pixel pairs from one
// 64-byte load at the column of its first sample, picked by one byte
// permute; the fraction and carry are as in blendPairedAvx2.
__attribute__((target("avx512f,avx512bw,avx512vbmi"))) inline __m512i blendWideAvx512(__m512i bytes, __m512i y8,
                                                                                    __m512i part8, __m512i pick) {
    const __m512i f8 = _mm512_and_si512(y8, _mm512_set1_epi16(0x7FF8));
    const __mmask32 carry = _mm512_cmpgt_epi16_mask(part8, f8);
    const __m512i offsets = _mm512_mask_add_epi16(pick, carry, pick, _mm512_set1_epi16(0x0101));
    // The masked form with every lane taken: GCC 12's plain form reads an
    // uninitialised pass-through vector and warns.
    const __m512i pairs = _mm512_maskz_permutexvar_epi8(~__mmask64{0}, offsets, bytes);
    const __m512i d2 = _mm512_maddubs_epi16(pairs, _mm512_set1_epi16(0x02FE));  // 2 p1 - 2 p0
    const __m512i p0 = _mm512_and_si512(pairs, _mm512_set1_epi16(0x00FF));
    return _mm512_add_epi16(p0, _mm512_mulhi_epi16(f8, d2));
}

// The second vector's load: the column of sample 8 of a block.
inline std::int64_t wideSecondLoad(std::int64_t step) { return (8 * step) >> 12; }

// Whether blendWideRunAvx512 takes the run: at least 64 samples, a step
// whose vectors fit their loads (sample k needs the bytes from k s >> 12 to
// two past it, the carry included), and a last block that stays inside the
// rowBytes from the row.
bool wideRunAvx512Fits(std::int64_t rowBytes, std::int64_t count, std::int64_t position, std::int64_t step) {
    const std::int64_t second = wideSecondLoad(step);
    return count >= 64 && step >= 0 && ((55 * step) >> 12) + 2 <= 63 && ((63 * step) >> 12) - second + 2 <= 63 &&
           ((position + (count - 64) * step) >> 12) + second + 64 <= rowBytes;
}

// 8 (p + k s) modulo 2^16 for the samples of one vector.
__attribute__((target("avx512f,avx512bw,avx512vbmi"))) inline __m512i wideStartAvx512(std::uint32_t p,
                                                                                    __m512i start8) {
    return _mm512_add_epi16(_mm512_set1_epi16(static_cast<short>(p << 3)), start8);
}

// A run that wideRunAvx512Fits, 64 samples at a time; the last block ends at
// the run's end and may overlap the one before.
template <bool Invert>
__attribute__((target("avx512f,avx512bw,avx512vbmi"))) void blendWideRunAvx512(const std::uint8_t* srcRow,
                                                                              std::uint8_t* out, std::int64_t count,
                                                                              std::uint32_t position,
                                                                              std::uint32_t step) {
    const __m512i s = _mm512_set1_epi16(static_cast<short>(step));
    const std::int64_t second = wideSecondLoad(step);
    __m512i start8[2], part8[2], pick[2];
    for (int h = 0; h < 2; ++h) {
        const __m512i k = _mm512_load_si512(kBlockOrder + 32 * h);
        // k s is below 2^17: its low 16 bits give 8 k s modulo 2^16, and the
        // high half of 16 k times s is its whole.
        start8[h] = _mm512_slli_epi16(_mm512_mullo_epi16(k, s), 3);
        part8[h] = _mm512_and_si512(start8[h], _mm512_set1_epi16(0x7FF8));
        const __m512i o = _mm512_sub_epi16(_mm512_mulhi_epu16(_mm512_slli_epi16(k, 4), s),
                                           _mm512_set1_epi16(static_cast<short>(h * second)));
        pick[h] = _mm512_add_epi16(_mm512_add_epi16(o, _mm512_slli_epi16(o, 8)), _mm512_set1_epi16(0x100));
    }
    const __m512i blockStep = _mm512_set1_epi16(static_cast<short>(512 * step));
    std::uint32_t p = position;
    __m512i ya = wideStartAvx512(p, start8[0]);
    __m512i yb = wideStartAvx512(p, start8[1]);
    std::int64_t k = 0;
    for (;;) {
        const std::uint8_t* window = srcRow + (p >> 12);
        const __m512i a = blendWideAvx512(_mm512_loadu_si512(window), ya, part8[0], pick[0]);
        const __m512i b = blendWideAvx512(_mm512_loadu_si512(window + second), yb, part8[1], pick[1]);
        __m512i bytes = _mm512_packus_epi16(a, b);
        if constexpr (Invert) bytes = _mm512_xor_si512(bytes, _mm512_set1_epi8(-1));
        _mm512_storeu_si512(out + k, bytes);
        if (k + 64 == count) return;
        k += 64;
        if (k + 64 <= count) {
            p += 64 * step;
            ya = _mm512_add_epi16(ya, blockStep);
            yb = _mm512_add_epi16(yb, blockStep);
        } else {
            k = count - 64;
            p = position + static_cast<std::uint32_t>(k) * step;
            ya = wideStartAvx512(p, start8[0]);
            yb = wideStartAvx512(p, start8[1]);
        }
    }
}

#endif

// Calls each(i, row) for every output row that samples the source, in
// order, up to the row where resampling stops.
template <class Each>
void forEachRow(const KeystoneCoefficients& c, std::int32_t height, std::int32_t outHeight, std::int32_t left,
                std::int32_t x0, Each each) {
    const bool unchecked = rowsFit(c, outHeight, left, x0);
    const std::int64_t k8192 = unchecked ? c.k * 8192 : 0;
    const std::int64_t kx = unchecked ? k8192 * x0 : 0;
    const std::int64_t base = static_cast<std::int64_t>(left) * kOne;
    for (std::int64_t i = 0; i < outHeight; ++i) {
        RowSetup row;
        if (unchecked) {
            std::int64_t d = 0;
            setUpRowUnchecked(c, i, base, k8192, kx, row, d);
        } else if (!setUpRow(c, i, left, x0, row)) {
            break;  // this row and all later ones leave 64 bits: white
        }
        if (row.y >= height) {
            break;  // this row and all later ones map below the source
        }
        if (row.y < 0) {
            continue;
        }
        each(i, row);
    }
}

// Which samples of a row lie inside the source, where the positions allow
// the fast forms; others are sampled one by one with checks.
KeystoneRows::Row describeRow(std::int32_t width, std::int32_t outWidth, std::int64_t i, const RowSetup& setup) {
    KeystoneRows::Row r;
    r.index = i;
    r.y = setup.y;
    r.start = setup.start;
    r.step = setup.step;
    if (width <= 65536 && setup.step >= 0 && setup.step < kExactDivisionLimit) {
        const SampleRun run = planRow(width, outWidth, setup.start, setup.step);
        r.first = run.first;
        r.position = run.position;
        r.count = run.count;
    } else {
        r.checked = true;
    }
    return r;
}

// Which form a frame's rows take.
enum class Form { portable, avx2, avx512 };

Form chooseForm(VectorPath path) {
    if (path == VectorPath::baseline || !hasAvx2()) return Form::portable;
    return path == VectorPath::fastest && hasAvx512Vbmi() ? Form::avx512 : Form::avx2;
}

// terms: the row's PairTerms where they were worked out in advance, else
// null.
void executeRow(const std::uint8_t* src, std::int64_t srcBytes, std::int32_t width, std::uint8_t* dst,
                std::int32_t outWidth, const KeystoneRows::Row& r, const KeystoneRows::PairTerms* terms,
                std::uint8_t mask, Form form) {
    const std::uint8_t* srcRow = src + r.y * width;
    std::uint8_t* out = dst + static_cast<std::size_t>(r.index) * static_cast<std::size_t>(outWidth);
    if (r.checked) {
        resampleRow(srcRow, width, out, outWidth, RowSetup{r.y, r.step, r.start}, mask);
        return;
    }
#ifdef FTREADER_X86_VECTORS
    // The run's positions lie in [0, (width - 1) 4096), below 2^28.
    if (form != Form::portable && r.count >= 16 && r.step <= kWidestVectorStep) {
        const std::int64_t rowBytes = srcBytes - r.y * width;
        const auto step = static_cast<std::uint32_t>(r.step);
        std::int64_t done = 0;
#ifdef FTREADER_X86_AVX512
        if (form == Form::avx512 && r.count >= 64) {
            done = blendRunAvx512(srcRow, rowBytes, out + r.first, r.count, static_cast<std::uint32_t>(r.position),
                                  step, mask);
        }
#endif
        if (done == 0 && pairedRowAvx2(srcRow, rowBytes, out + r.first, r, terms, mask)) return;
        // What the wider blocks leave: near the source's end, or a run's tail.
        if (r.count - done >= 16) {
            done += blendRunAvx2(srcRow, rowBytes, out + r.first + done, r.count - done,
                                 static_cast<std::uint32_t>(r.position + done * r.step), step, mask);
        }
        blendPlain(srcRow, r.position + done * r.step, r.step, r.count - done, out + r.first + done, mask);
        return;
    }
#else
    (void)form;
    (void)srcBytes;
    (void)terms;
#endif
    blendRunPortable(srcRow, out + r.first, r.count, r.position, r.step, mask);
}

#ifdef FTREADER_X86_VECTORS

// The rows of a frame with wide terms; the others are left to executeRow.
// No call leaves this loop: on 64-bit Windows a callee keeps only the low
// halves of the vector registers that hold the loop's constants.
template <bool Invert>
__attribute__((target("avx2"))) void sampleWideRowsAvx2(const std::uint8_t* src, std::int32_t width,
                                                        std::uint8_t* dst, std::int32_t outWidth,
                                                        const std::vector<KeystoneRows::Row>& rows,
                                                        const KeystoneRows::PairTerms* terms) {
    const auto outW = static_cast<std::size_t>(outWidth);
    for (std::size_t k = 0; k < rows.size(); ++k) {
        const KeystoneRows::Row& r = rows[k];
        if (!terms[k].wide) continue;
        blendWideRunAvx2<Invert>(src + r.y * width, dst + static_cast<std::size_t>(r.index) * outW + r.first, r.count,
                                 static_cast<std::uint32_t>(r.position), static_cast<std::uint32_t>(r.step), terms[k]);
    }
}

// The blocks worked out in full, in one loop that calls nothing (as
// sampleWideRowsAvx2): two loads, two byte shuffles and the blend per 16
// samples, with nothing left to work out from the positions.
template <bool Invert>
__attribute__((target("avx2"))) void sampleBlocksAvx2(const std::uint8_t* src, std::uint8_t* dst,
                                                      const KeystoneRows::WideBlock* blocks,
                                                      const KeystoneRows::BlockPlace* places, std::size_t count) {
    for (std::size_t k = 0; k < count; ++k) {
        const KeystoneRows::WideBlock& b = blocks[k];
        const KeystoneRows::BlockPlace& at = places[k];
        const __m256i a = blendPickedAvx2(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + at.load[0])),
                                          _mm256_load_si256(reinterpret_cast<const __m256i*>(b.pick)),
                                          _mm256_load_si256(reinterpret_cast<const __m256i*>(b.fraction8)));
        const __m256i c = blendPickedAvx2(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + at.load[1])),
                                          _mm256_load_si256(reinterpret_cast<const __m256i*>(b.pick + 16)),
                                          _mm256_load_si256(reinterpret_cast<const __m256i*>(b.fraction8 + 16)));
        __m256i bytes = _mm256_packus_epi16(a, c);
        if constexpr (Invert) bytes = _mm256_xor_si256(bytes, _mm256_set1_epi8(-1));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + at.out), bytes);
    }
}

// The halves as sampleBlocksAvx2 takes the blocks.
template <bool Invert>
__attribute__((target("avx2"))) void sampleHalvesAvx2(const std::uint8_t* src, std::uint8_t* dst,
                                                      const KeystoneRows::WideHalf* halves,
                                                      const KeystoneRows::BlockPlace* places, std::size_t count) {
    for (std::size_t k = 0; k < count; ++k) {
        const KeystoneRows::WideHalf& h = halves[k];
        const KeystoneRows::BlockPlace& at = places[k];
        const __m256i v = blendPickedAvx2(loadLanes(src, at.load[0], at.load[1]),
                                          _mm256_load_si256(reinterpret_cast<const __m256i*>(h.pick)),
                                          _mm256_load_si256(reinterpret_cast<const __m256i*>(h.fraction8)));
        __m128i bytes = _mm256_castsi256_si128(_mm256_permute4x64_epi64(_mm256_packus_epi16(v, v), 0x08));
        if constexpr (Invert) bytes = _mm_xor_si128(bytes, _mm_set1_epi8(-1));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + at.out), bytes);
    }
}

#endif

#ifdef FTREADER_X86_AVX512

// As sampleWideRowsAvx2 for the AVX-512 form: the rows blendWideRunAvx512
// takes, then the other rows with wide terms.
template <bool Invert>
__attribute__((target("avx512f,avx512bw,avx512vbmi"))) void sampleWideRowsAvx512(
    const std::uint8_t* src, std::int32_t width, std::uint8_t* dst, std::int32_t outWidth,
    const std::vector<KeystoneRows::Row>& rows, const KeystoneRows::PairTerms* terms) {
    const auto outW = static_cast<std::size_t>(outWidth);
    for (std::size_t k = 0; k < rows.size(); ++k) {
        const KeystoneRows::Row& r = rows[k];
        const std::uint8_t* srcRow = src + r.y * width;
        std::uint8_t* out = dst + static_cast<std::size_t>(r.index) * outW + r.first;
        if (terms[k].wide512) {
            blendWideRunAvx512<Invert>(srcRow, out, r.count, static_cast<std::uint32_t>(r.position),
                                       static_cast<std::uint32_t>(r.step));
        } else if (terms[k].wide) {
            blendWideRunAvx2<Invert>(srcRow, out, r.count, static_cast<std::uint32_t>(r.position),
                                     static_cast<std::uint32_t>(r.step), terms[k]);
        }
    }
}

#endif

void resample(const std::uint8_t* src, std::int32_t width, std::int32_t height, std::uint8_t* dst,
              std::int32_t outWidth, std::int32_t outHeight, const KeystoneCoefficients& c, std::int32_t left,
              std::int32_t x0, std::uint8_t mask, Form form) {
    if (src == nullptr || dst == nullptr || outWidth <= 0 || outHeight <= 0) {
        return;
    }
    const auto outW = static_cast<std::size_t>(outWidth);
    std::memset(dst, 255 ^ mask, outW * static_cast<std::size_t>(outHeight));
    if (width < 2 || height <= 0) {
        return;  // no pair of neighbouring source pixels
    }
    const std::int64_t srcBytes = static_cast<std::int64_t>(width) * height;
    forEachRow(c, height, outHeight, left, x0, [&](std::int64_t i, const RowSetup& setup) {
        executeRow(src, srcBytes, width, dst, outWidth, describeRow(width, outWidth, i, setup), nullptr, mask,
                   form);
    });
}

// The band's first output column: both are 32-bit, so the difference and
// its half fit in 64 bits; the band starts at a column inside +-2^31.
std::int32_t bandStart(std::int32_t outWidth, std::int32_t targetWidth) {
    return static_cast<std::int32_t>((static_cast<std::int64_t>(outWidth) - targetWidth) / 2);
}

}  // namespace

bool keystoneCoefficients(std::int32_t width, std::int32_t height, std::int32_t left, std::int32_t right,
                          std::int32_t targetWidth, std::int32_t outHeight, KeystoneCoefficients& out) {
    const std::int64_t w = width;
    const std::int64_t a = static_cast<std::int64_t>(right) - left;  // narrow edge
    const std::int64_t d = w - a;                                    // what the wide edge gains
    const std::int64_t p = targetWidth;
    if (!(0 < a && a < w) || p <= 0) {
        return false;
    }
    // With 0 < a < w and 32-bit inputs every term fits in 64 bits except
    // outHeight * a * w, which is checked.
    std::int64_t kNumerator = 0;
    if (!checked::mul(static_cast<std::int64_t>(outHeight) * a, w, kNumerator) ||
        !checked::add(kNumerator, p * d, kNumerator)) {
        return false;
    }
    out.n = (w * outHeight + d / 2) / d;
    out.m = (static_cast<std::int64_t>(height) * a + d / 2) / d;
    out.k = kNumerator / (2 * p * d);
    out.j = (-2 * a * left + d / 2) / d;
    return true;
}

void resampleKeystone(const std::uint8_t* src, std::int32_t width, std::int32_t height, std::uint8_t* dst,
                      std::int32_t outWidth, std::int32_t outHeight, const KeystoneCoefficients& c,
                      std::int32_t left, std::int32_t x0, VectorPath path) {
    resample(src, width, height, dst, outWidth, outHeight, c, left, x0, 0, chooseForm(path));
}

void correctKeystone(std::int32_t width, std::int32_t height, const std::uint8_t* src, std::int32_t targetWidth,
                     std::int32_t outWidth, std::int32_t outHeight, std::uint8_t* dst, std::int32_t left,
                     std::int32_t right, std::int32_t modelFlag, VectorPath path) {
    if (dst == nullptr || outWidth <= 0 || outHeight <= 0) {
        return;
    }
    KeystoneCoefficients c;
    if (src == nullptr || !keystoneCoefficients(width, height, left, right, targetWidth, outHeight, c)) {
        // No defined mapping: the picture stays white, not inverted.
        std::memset(dst, 255, static_cast<std::size_t>(outWidth) * static_cast<std::size_t>(outHeight));
        return;
    }
    resample(src, width, height, dst, outWidth, outHeight, c, left, bandStart(outWidth, targetWidth),
             modelFlag != 0 ? 255 : 0, chooseForm(path));
}

KeystoneRows::KeystoneRows(std::int32_t width, std::int32_t height, std::int32_t targetWidth, std::int32_t outWidth,
                           std::int32_t outHeight, std::int32_t left, std::int32_t right, std::int32_t modelFlag,
                           VectorPath path)
    : width_(width), height_(height), outWidth_(outWidth), outHeight_(outHeight),
      mask_(modelFlag != 0 ? 255 : 0), defined_(false) {
    KeystoneCoefficients c;
    if (outWidth <= 0 || outHeight <= 0 || !keystoneCoefficients(width, height, left, right, targetWidth, outHeight, c)) {
        return;
    }
    defined_ = true;
    if (width < 2 || height <= 0) {
        findBlanks();
        return;  // no pair of neighbouring source pixels: all white
    }
    forEachRow(c, height, outHeight, left, bandStart(outWidth, targetWidth),
               [&](std::int64_t i, const RowSetup& setup) { rows_.push_back(describeRow(width, outWidth, i, setup)); });
    rows_.shrink_to_fit();
    findBlanks();
    if (chooseForm(path) == Form::portable) {
        planRoutes();
        return;
    }
#ifdef FTREADER_X86_VECTORS
    // The AVX2 form's blocks, where their places fit 32 bits; the rows they
    // do not take go one by one.
    const std::uint64_t srcBytes = static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height);
    const std::uint64_t outBytes = static_cast<std::uint64_t>(outWidth) * static_cast<std::uint64_t>(outHeight);
    constexpr std::uint64_t kPlaces = std::numeric_limits<std::uint32_t>::max();
    if (chooseForm(path) == Form::avx2 && srcBytes <= kPlaces && outBytes <= kPlaces) {
        std::size_t most = 0;
        for (const Row& r : rows_) {
            if (r.count >= 32) most += static_cast<std::size_t>(r.count / 32 + (r.count % 32 > 16));
        }
        blocks_.reserve(most);
        places_.reserve(most);
        halves_.reserve(rows_.size());
        halfPlaces_.reserve(rows_.size());
        for (std::size_t k = 0; k < rows_.size(); ++k) {
            if (!planBlocks(rows_[k])) rowsLeft_.push_back(k);
        }
        blocks_.shrink_to_fit();
        places_.shrink_to_fit();
        halves_.shrink_to_fit();
        halfPlaces_.shrink_to_fit();
        rowsLeft_.shrink_to_fit();
        if (blocks_.empty()) {
            halves_ = {};
            halfPlaces_ = {};
            rowsLeft_ = {};
        }
        return;
    }
    terms_.resize(rows_.size());
    for (std::size_t k = 0; k < rows_.size(); ++k) {
        const Row& r = rows_[k];
        if (r.checked || r.step > kWidestPairedStep) continue;
        terms_[k] = pairTerms(r.step);
        PairTerms wide = terms_[k];
        if (r.count >= 32 && widePairTerms(r.step, wide) &&
            wideRunFits(r.y * width, (std::int64_t{height} - r.y) * width, r.count, r.position, r.step, wide)) {
            // The single vector of a short last stretch reads from the load
            // of its lane 0s, 16 samples before the run's end.
            wide.tail16 = ((r.position + (r.count - 16) * r.step) >> 12) + std::max(wide.load[0], wide.load[1]) + 16 <=
                          (std::int64_t{height} - r.y) * width;
            terms_[k] = wide;
        }
#ifdef FTREADER_X86_AVX512
        terms_[k].wide512 = wideRunAvx512Fits((std::int64_t{height} - r.y) * width, r.count, r.position, r.step);
#endif
    }
#endif
}

// The portable form's blocks, grouped by their route forms so that a frame
// takes each group in one loop, with their lines in the same order. The
// rows without routes go one by one, and so does every row where the places
// do not fit 32 bits.
void KeystoneRows::planRoutes() {
    constexpr int kForms = static_cast<int>(std::size(kRouteForms));
    const std::uint64_t srcBytes = static_cast<std::uint64_t>(width_) * static_cast<std::uint64_t>(height_);
    const std::uint64_t outBytes = static_cast<std::uint64_t>(outWidth_) * static_cast<std::uint64_t>(outHeight_);
    constexpr std::uint64_t kPlaces = std::numeric_limits<std::uint32_t>::max();
    std::vector<bool> routed(rows_.size(), false);
    std::size_t blocks[kForms] = {};
    if (srcBytes <= kPlaces && outBytes <= kPlaces) {
        for (std::size_t k = 0; k < rows_.size(); ++k) {
            const Row& r = rows_[k];
            if (r.checked ||
                !routesFit(r.position, r.step, r.count, r.y * width_, (std::int64_t{height_} - r.y) * width_)) {
                continue;
            }
            routed[k] = true;
            forEachBlock(r.count, [&](std::int64_t at) { ++blocks[blockRouteForm(r.position + at * r.step, r.step)]; });
        }
    }
    std::size_t next[kForms] = {};      // each form's next place
    std::size_t nextLine[kForms] = {};  // and the first byte of its line
    std::size_t total = 0;
    std::size_t lineBytes = 0;
    for (int f = 0; f < kForms; ++f) {
        if (blocks[f] == 0) continue;
        groups_.push_back(RoutedGroup{f, total, blocks[f], lineBytes});
        next[f] = total;
        nextLine[f] = lineBytes;
        total += blocks[f];
        lineBytes += blocks[f] * static_cast<std::size_t>(routeLine(f));
    }
    static_assert(alignof(RouteLine) == kLineAlign && sizeof(RouteLine) == kLineAlign);
    routed_.resize(total);
    routes_.resize(lineBytes / sizeof(RouteLine));  // every line is a whole number of them
    auto* table = reinterpret_cast<std::uint8_t*>(routes_.data());
    for (std::size_t k = 0; k < rows_.size(); ++k) {
        if (!routed[k]) {
            rowsLeft_.push_back(k);
            continue;
        }
        const Row& r = rows_[k];
        forEachBlock(r.count, [&](std::int64_t at) {
            const std::int64_t p = r.position + at * r.step;
            const int f = blockRouteForm(p, r.step);
            routed_[next[f]++] = RoutedPlace{static_cast<std::uint32_t>(r.y * width_ + (p >> 12)),
                                             static_cast<std::uint32_t>(r.index * outWidth_ + r.first + at)};
            std::uint8_t* route = table + nextLine[f];
            nextLine[f] += static_cast<std::size_t>(routeLine(f));
            writeRoute(p & (kOne - 1), r.step, f, route);
            writeFractions(p, r.step, route + routeLine(f) - 32);
        });
    }
    groups_.shrink_to_fit();
    rowsLeft_.shrink_to_fit();
}

// A row's blocks of 32 samples; what is left after the whole ones goes as
// a block ending at the run's end, or as a half where it is 16 samples or
// fewer. None where some block does not fit.
bool KeystoneRows::planBlocks(const Row& r) {
#ifdef FTREADER_X86_VECTORS
    if (r.checked || r.count < 32 || r.step > kWidestPairedStep) return false;
    const std::size_t mark = blocks_.size();
    const std::int64_t rowStart = r.y * width_;
    const std::int64_t srcBytes = std::int64_t{width_} * height_;
    const std::int64_t out = r.index * outWidth_ + r.first;
    auto undo = [&] {
        blocks_.resize(mark);
        places_.resize(mark);
        return false;
    };
    for (std::int64_t k = 0; k < r.count; k += 32) {
        const std::int64_t left = r.count - k;
        if (left <= 16) {
            // The last few samples as a half, 16 ending at the run's end.
            BlockPlace place;
            if (!wideHalf(rowStart, srcBytes, r.position + (r.count - 16) * r.step, r.step, halves_.emplace_back(),
                          place.load)) {
                halves_.pop_back();
                return undo();
            }
            place.out = static_cast<std::uint32_t>(out + r.count - 16);
            halfPlaces_.push_back(place);
            return true;
        }
        const std::int64_t at = left < 32 ? r.count - 32 : k;
        BlockPlace& place = places_.emplace_back();
        if (!wideBlock(rowStart, srcBytes, r.position + at * r.step, r.step, blocks_.emplace_back(), place.load)) {
            return undo();
        }
        place.out = static_cast<std::uint32_t>(out + at);
    }
    return true;
#else
    (void)r;
    return false;
#endif
}

// Only what no sample covers is whitened on a frame: the rows without
// samples and each sampled row's ends, neighbours joined into one stretch.
void KeystoneRows::findBlanks() {
    const auto outW = static_cast<std::size_t>(outWidth_);
    auto blank = [&](std::size_t offset, std::size_t length) {
        if (length == 0) return;
        if (!blanks_.empty() && blanks_.back().offset + blanks_.back().length == offset) {
            blanks_.back().length += length;
        } else {
            blanks_.push_back({offset, length});
        }
    };
    std::size_t next = 0;
    for (std::size_t i = 0; i < static_cast<std::size_t>(outHeight_); ++i) {
        const std::size_t row = i * outW;
        if (next == rows_.size() || rows_[next].index != static_cast<std::int64_t>(i)) {
            blank(row, outW);
            continue;
        }
        const Row& r = rows_[next++];
        if (r.checked || r.count <= 0) {
            blank(row, outW);
        } else {
            const auto first = static_cast<std::size_t>(r.first);
            const auto end = static_cast<std::size_t>(r.first + r.count);
            blank(row, first);
            blank(row + end, outW - end);
        }
    }
    blanks_.shrink_to_fit();
}

void KeystoneRows::apply(const std::uint8_t* src, std::uint8_t* dst, VectorPath path) const {
    if (dst == nullptr || outWidth_ <= 0 || outHeight_ <= 0) {
        return;
    }
    const auto outW = static_cast<std::size_t>(outWidth_);
    if (src == nullptr || !defined_) {
        // No defined mapping: the picture stays white, not inverted.
        std::memset(dst, 255, outW * static_cast<std::size_t>(outHeight_));
        return;
    }
    const Form form = chooseForm(path);
    const std::uint8_t white = 255 ^ mask_;
    const std::int64_t srcBytes = static_cast<std::int64_t>(width_) * height_;
    whiten(dst, white);
#ifdef FTREADER_X86_VECTORS
    if (form == Form::avx2 && !blocks_.empty()) {
        if (mask_ != 0) {
            sampleBlocksAvx2<true>(src, dst, blocks_.data(), places_.data(), blocks_.size());
            sampleHalvesAvx2<true>(src, dst, halves_.data(), halfPlaces_.data(), halves_.size());
        } else {
            sampleBlocksAvx2<false>(src, dst, blocks_.data(), places_.data(), blocks_.size());
            sampleHalvesAvx2<false>(src, dst, halves_.data(), halfPlaces_.data(), halves_.size());
        }
        for (std::size_t k : rowsLeft_) {
            executeRow(src, srcBytes, width_, dst, outWidth_, rows_[k], nullptr, mask_, form);
        }
        return;
    }
    if (form != Form::portable && !terms_.empty()) {
        // The rows with wide terms in one loop, then the others one by one.
        const bool avx512 = form == Form::avx512;
#ifdef FTREADER_X86_AVX512
        if (avx512) {
            if (mask_ != 0) {
                sampleWideRowsAvx512<true>(src, width_, dst, outWidth_, rows_, terms_.data());
            } else {
                sampleWideRowsAvx512<false>(src, width_, dst, outWidth_, rows_, terms_.data());
            }
        }
#endif
        if (!avx512) {
            if (mask_ != 0) {
                sampleWideRowsAvx2<true>(src, width_, dst, outWidth_, rows_, terms_.data());
            } else {
                sampleWideRowsAvx2<false>(src, width_, dst, outWidth_, rows_, terms_.data());
            }
        }
        for (std::size_t k = 0; k < rows_.size(); ++k) {
            if (terms_[k].wide || (avx512 && terms_[k].wide512)) continue;
            executeRow(src, srcBytes, width_, dst, outWidth_, rows_[k], &terms_[k], mask_, form);
        }
        return;
    }
#endif
    if (form == Form::portable && !groups_.empty()) {
        const auto* table = reinterpret_cast<const std::uint8_t*>(routes_.data());
        for (const RoutedGroup& g : groups_) {
            blendRouted(src, dst, routed_.data() + g.first, g.count, g.form, table + g.line, mask_);
        }
        for (std::size_t k : rowsLeft_) {
            executeRow(src, srcBytes, width_, dst, outWidth_, rows_[k], nullptr, mask_, form);
        }
        return;
    }
    for (const Row& r : rows_) {
        executeRow(src, srcBytes, width_, dst, outWidth_, r, nullptr, mask_, form);
    }
}

void KeystoneRows::whiten(std::uint8_t* dst, std::uint8_t white) const {
    for (const Blank& b : blanks_) std::memset(dst + b.offset, white, b.length);
}

}  // namespace ftreader::imaging
