#include "platform/sim/SyntheticFinger.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>

#include "device/ReaderInfoBlock.h"
#include "imaging/CpuFeatures.h"
#include "platform/sim/RidgePattern.h"
#include "platform/sim/SplitMix.h"

#if defined(FTREADER_X86_VECTORS) && FLT_EVAL_METHOD == 0
#include <immintrin.h>
#define FTREADER_SIM_AVX2_RADII 1
#endif

namespace ftreader::sim {

namespace {

constexpr int kFrameWidth = 640;
constexpr int kFrameHeight = 480;
constexpr int kFinishedWidth = 300;
constexpr int kFinishedHeight = 360;

// Contact rim: grey fades from full contact to none over this much of the
// outline's radius (about 7 pixels).
constexpr double kRimWidth = 0.05;
// Valleys in contact are a little darker than the empty sensor.
constexpr double kValleyDrop = 8.0;
// Noise of every picture, in grey levels either way (bounded, so an empty
// sensor never shows texture to the detector).
constexpr int kNoise = 3;
constexpr std::int32_t kBlankVariants = 2;
constexpr std::int32_t kHoldVariants = 3;
// Varied placements: kMaxPoses poses in turn, the first as drawn, the others
// shifted by up to kMaxShift finished-image pixels each way and turned by
// kMinTurnDegrees to kMaxTurnDegrees, small enough that the pad still covers
// the detector's patch.
constexpr double kMaxShift = 8.0;
constexpr double kMinTurnDegrees = 2.0;
constexpr double kMaxTurnDegrees = 5.0;
// Longest phase and most placements a schedule may ask for.
constexpr std::int32_t kMaxPhaseFrames = 1 << 20;
constexpr std::uint64_t kMaxFrames = 0x7FFFFFFF;

// The frame path from the window image to the finished image, run backwards:
// which finished-image point a window pixel shows.
class WindowGeometry {
public:
    explicit WindowGeometry(const SensorCalibration& c) {
        const bool windowInFrame = c.windowWidth > 0 && c.windowHeight > 0 && c.windowX >= 0 && c.windowY >= 0 &&
                                   c.windowX + c.windowWidth <= kFrameWidth &&
                                   c.windowY + c.windowHeight <= kFrameHeight;
        if (!c.blockVerified || !windowInFrame) {
            // Capture start then uses the whole frame (or skips the frames).
            x = 0;
            y = 0;
            width = kFrameWidth;
            height = kFrameHeight;
            return;
        }
        x = c.windowX;
        y = c.windowY;
        width = c.windowWidth;
        height = c.windowHeight;
        rotate_ = c.rotateImage != 0;
        outWidth_ = c.outWidth;
        outHeight_ = c.outHeight;
        if (outWidth_ <= 0 || outHeight_ <= 0) return;

        for (int k = 0; k < 8; ++k) p_[k] = c.cornerPoints[k];
        if (c.sensorMode == 1) {
            left_ = c.keystoneLeft;
            right_ = c.keystoneRight;
            const double a = right_ - left_;
            band_ = c.targetWidth;
            if (a > 0 && a < width && band_ > 0) {
                kind_ = Kind::keystone;
                bandStart_ = (outWidth_ - c.targetWidth) / 2;
            }
        } else if (c.cornerPoints[1] == c.cornerPoints[3] && c.cornerPoints[5] == c.cornerPoints[7]) {
            const double a = p_[2] - p_[0], b = p_[6] - p_[4];
            if (a * b > 0 && p_[1] != p_[5]) kind_ = Kind::trapezoid;
        } else {
            if (std::fabs(jacobian(0.5, 0.5)) > 1e-6) kind_ = Kind::bilinear;
        }
        if (kind_ == Kind::centred) return;
        colOffset_ = (outWidth_ - kFinishedWidth) / 2;
        rowOffset_ = (outHeight_ - kFinishedHeight) / 2;
    }

    // Finished-image point shown by window-image pixel (column, row); false
    // when no defined point corresponds. hintU and hintV carry the solution of
    // a neighbouring pixel for the general quadrilateral.
    bool toFinished(int column, int row, double& fx, double& fy, double& hintU, double& hintV) const {
        if (kind_ == Kind::centred) {
            fx = column - (width - kFinishedWidth) / 2.0;
            fy = row - (height - kFinishedHeight) / 2.0;
            return true;
        }
        // The half turn reverses the window image before correction.
        const double sx = rotate_ ? width - 1 - column : column;
        const double sy = rotate_ ? height - 1 - row : row;
        double j = 0, i = 0;
        bool ok = false;
        switch (kind_) {
        case Kind::trapezoid: ok = trapezoidInverse(sx, sy, j, i); break;
        case Kind::bilinear: ok = bilinearInverse(sx, sy, j, i, hintU, hintV); break;
        case Kind::keystone: ok = keystoneInverse(sx, sy, j, i); break;
        case Kind::centred: break;
        }
        if (!ok) return false;
        // Framing centres the corrected image and mirrors its rows.
        fx = j - colOffset_;
        fy = outHeight_ >= kFinishedHeight ? rowOffset_ + kFinishedHeight - 1 - i : outHeight_ - 1 - rowOffset_ - i;
        return true;
    }

    // Whether toFinished() gives each pixel's point from the pixel alone
    // (the general quadrilateral starts from its neighbour's solution).
    bool pointwise() const { return kind_ != Kind::bilinear; }

    // toFinished() of n pixels of one row from column on, NaN where a pixel
    // shows no point, for a pointwise geometry: the terms of the row once,
    // then each pixel's own in toFinished()'s order, which gives its bits
    // where doubles are evaluated as doubles.
    void rowToFinished(int row, int column, std::size_t n, double* fx, double* fy) const {
        constexpr double kNone = std::numeric_limits<double>::quiet_NaN();
        auto none = [&] { std::fill_n(fx, n, kNone), std::fill_n(fy, n, kNone); };
        if (kind_ == Kind::centred) {
            const double left = (width - kFinishedWidth) / 2.0, top = row - (height - kFinishedHeight) / 2.0;
            for (std::size_t k = 0; k < n; ++k) {
                fx[k] = (column + static_cast<int>(k)) - left;
                fy[k] = top;
            }
            return;
        }
        const double sy = rotate_ ? height - 1 - row : row;
        // sx of the pixel k of the run: the half turn reverses the window.
        const int firstX = rotate_ ? width - 1 - column : column, step = rotate_ ? -1 : 1;
        double i = 0;
        if (kind_ == Kind::trapezoid) {
            const double x0 = p_[0], y0 = p_[1], x1 = p_[2], x2 = p_[4], y2 = p_[5], x3 = p_[6];
            const double a = x1 - x0, b = x3 - x2, h = outHeight_;
            const double denominator = sy * (b - a) - (y0 * b - y2 * a);
            if (std::fabs(denominator) < 1e-12) return none();
            i = h * a * (y2 - sy) / denominator;
            const double d = h * a + (b - a) * i;
            if (d * a <= 0) return none();
            const double across = i * (x1 * x2 - x0 * x3), start = x2 * h * a, divisor = b * h * a;
            for (std::size_t k = 0; k < n; ++k) {
                const double sx = firstX + step * static_cast<int>(k);
                const double j = outWidth_ * (sx * d + across - start) / divisor;
                fx[k] = j - colOffset_;
            }
        } else if (kind_ == Kind::keystone) {
            const double w = width, hgt = height, a = right_ - left_, d = w - a;
            const double denominator = hgt * a + sy * d;
            if (denominator <= 0) return none();
            const double v = sy * w / denominator;
            const double rest = w - d * v;
            if (rest <= 0) return none();
            const double edge = left_ * (1.0 - v);
            for (std::size_t k = 0; k < n; ++k) {
                const double sx = firstX + step * static_cast<int>(k);
                const double u = (sx * rest / w - edge) / a;
                const double j = bandStart_ + band_ * u;
                fx[k] = j - colOffset_;
            }
            i = v * outHeight_;
        } else {
            return none();  // not pointwise
        }
        const double framed = outHeight_ >= kFinishedHeight ? rowOffset_ + kFinishedHeight - 1 - i
                                                            : outHeight_ - 1 - rowOffset_ - i;
        std::fill_n(fy, n, framed);
    }

    std::int32_t x = 0, y = 0, width = kFrameWidth, height = kFrameHeight;

private:
    enum class Kind { centred, trapezoid, bilinear, keystone };

    // Perspective mapping between the horizontal edges P2-P3 (output row 0)
    // and P0-P1, inverted in closed form.
    bool trapezoidInverse(double sx, double sy, double& j, double& i) const {
        const double x0 = p_[0], y0 = p_[1], x1 = p_[2], x2 = p_[4], y2 = p_[5], x3 = p_[6];
        const double a = x1 - x0, b = x3 - x2, h = outHeight_;
        const double denominator = sy * (b - a) - (y0 * b - y2 * a);
        if (std::fabs(denominator) < 1e-12) return false;
        i = h * a * (y2 - sy) / denominator;
        const double d = h * a + (b - a) * i;
        if (d * a <= 0) return false;  // beyond the vanishing line
        j = outWidth_ * (sx * d + i * (x1 * x2 - x0 * x3) - x2 * h * a) / (b * h * a);
        return true;
    }

    void bilinear(double u, double v, double& sx, double& sy) const {
        sx = p_[0] + (p_[2] - p_[0]) * u + (p_[4] - p_[0]) * v + (p_[0] - p_[2] - p_[4] + p_[6]) * u * v;
        sy = p_[1] + (p_[3] - p_[1]) * u + (p_[5] - p_[1]) * v + (p_[1] - p_[3] - p_[5] + p_[7]) * u * v;
    }

    double jacobian(double u, double v) const {
        const double ex = p_[0] - p_[2] - p_[4] + p_[6], ey = p_[1] - p_[3] - p_[5] + p_[7];
        const double xu = p_[2] - p_[0] + ex * v, xv = p_[4] - p_[0] + ex * u;
        const double yu = p_[3] - p_[1] + ey * v, yv = p_[5] - p_[1] + ey * u;
        return xu * yv - xv * yu;
    }

    // Bilinear mapping between the four corners, P0-P1 on output row 0,
    // inverted by Newton's method.
    bool bilinearInverse(double sx, double sy, double& j, double& i, double& u, double& v) const {
        if (!std::isfinite(u) || !std::isfinite(v) || std::fabs(u - 0.5) > 2 || std::fabs(v - 0.5) > 2) u = v = 0.5;
        const double ex = p_[0] - p_[2] - p_[4] + p_[6], ey = p_[1] - p_[3] - p_[5] + p_[7];
        for (int step = 0; step < 30; ++step) {
            double fx = 0, fy = 0;
            bilinear(u, v, fx, fy);
            fx -= sx;
            fy -= sy;
            const double xu = p_[2] - p_[0] + ex * v, xv = p_[4] - p_[0] + ex * u;
            const double yu = p_[3] - p_[1] + ey * v, yv = p_[5] - p_[1] + ey * u;
            const double det = xu * yv - xv * yu;
            if (std::fabs(det) < 1e-9) break;
            const double du = (fx * yv - fy * xv) / det, dv = (fy * xu - fx * yu) / det;
            u -= du;
            v -= dv;
            if (std::fabs(du) + std::fabs(dv) < 1e-10) break;
        }
        double fx = 0, fy = 0;
        bilinear(u, v, fx, fy);
        if (std::fabs(fx - sx) + std::fabs(fy - sy) > 1e-6 || std::fabs(u - 0.5) > 1.5 || std::fabs(v - 0.5) > 1.5) {
            u = v = std::numeric_limits<double>::quiet_NaN();
            return false;
        }
        j = u * outWidth_;
        i = v * outHeight_;
        return true;
    }

    // Keystone: the narrow top edge L..R widens to the full window at row H,
    // with perspective foreshortening; inverted in closed form.
    bool keystoneInverse(double sx, double sy, double& j, double& i) const {
        const double w = width, hgt = height, a = right_ - left_, d = w - a;
        const double denominator = hgt * a + sy * d;
        if (denominator <= 0) return false;
        const double v = sy * w / denominator;
        const double rest = w - d * v;
        if (rest <= 0) return false;
        const double u = (sx * rest / w - left_ * (1.0 - v)) / a;
        j = bandStart_ + band_ * u;
        i = v * outHeight_;
        return true;
    }

    Kind kind_ = Kind::centred;
    bool rotate_ = false;
    std::int32_t outWidth_ = 0, outHeight_ = 0;
    std::int32_t colOffset_ = 0, rowOffset_ = 0;
    double p_[8] = {};  // corner points
    double left_ = 0, right_ = 0, band_ = 0, bandStart_ = 0;  // keystone
};

}  // namespace

struct SyntheticFinger::Geometry : WindowGeometry {
    using WindowGeometry::WindowGeometry;
};

namespace {

// Where the outline of a window pixel is not kept: far outside the finger.
constexpr float kBeyondRim = std::numeric_limits<float>::infinity();

// Points are taken this many at a time through the outline radius, so that
// the room they need sits on the stack: drawing allocates nothing.
constexpr std::size_t kRadiusBatch = 64;

#ifdef FTREADER_SIM_AVX2_RADII
// FingerShape::radius of four points at once: the same IEEE operations in
// the same order, no fused multiply-add, correctly rounded division and
// square root, so every lane gives the scalar form's bits.
__attribute__((target("avx2"))) void radiiAvx2(const FingerShape& shape, const double* x, const double* y,
                                               std::size_t n, double* out) {
    const __m256d centreX = _mm256_set1_pd(shape.centreX), centreY = _mm256_set1_pd(shape.centreY);
    const __m256d halfWidth = _mm256_set1_pd(shape.halfWidth);
    const __m256d top = _mm256_set1_pd(shape.halfHeightTop), bottom = _mm256_set1_pd(shape.halfHeightBottom);
    const __m256d tiny = _mm256_set1_pd(1e-9), one = _mm256_set1_pd(1.0), two = _mm256_set1_pd(2.0);
    const __m256d three = _mm256_set1_pd(3.0), four = _mm256_set1_pd(4.0), sixTenths = _mm256_set1_pd(0.6);
    const __m256d cos2p = _mm256_set1_pd(shape.rimCos2), sin2p = _mm256_set1_pd(shape.rimSin2);
    const __m256d cos3p = _mm256_set1_pd(shape.rimCos3), sin3p = _mm256_set1_pd(shape.rimSin3);
    const __m256d amplitude = _mm256_set1_pd(shape.rimAmplitude);
    std::size_t k = 0;
    for (; k + 4 <= n; k += 4) {
        const __m256d px = _mm256_loadu_pd(x + k), py = _mm256_loadu_pd(y + k);
        const __m256d above = _mm256_cmp_pd(py, centreY, _CMP_LT_OQ);
        const __m256d dx = _mm256_div_pd(_mm256_sub_pd(px, centreX), halfWidth);
        const __m256d dy = _mm256_div_pd(_mm256_sub_pd(py, centreY), _mm256_blendv_pd(bottom, top, above));
        const __m256d r = _mm256_sqrt_pd(_mm256_add_pd(_mm256_mul_pd(dx, dx), _mm256_mul_pd(dy, dy)));
        const __m256d c = _mm256_div_pd(dx, r), s = _mm256_div_pd(dy, r);
        const __m256d sin2 = _mm256_mul_pd(_mm256_mul_pd(two, s), c);
        const __m256d cos2 = _mm256_sub_pd(_mm256_mul_pd(c, c), _mm256_mul_pd(s, s));
        const __m256d sin3 = _mm256_mul_pd(s, _mm256_sub_pd(three, _mm256_mul_pd(_mm256_mul_pd(four, s), s)));
        const __m256d cos3 = _mm256_mul_pd(c, _mm256_sub_pd(_mm256_mul_pd(_mm256_mul_pd(four, c), c), three));
        const __m256d wave = _mm256_add_pd(
            _mm256_add_pd(_mm256_mul_pd(sin2, cos2p), _mm256_mul_pd(cos2, sin2p)),
            _mm256_mul_pd(sixTenths, _mm256_add_pd(_mm256_mul_pd(sin3, cos3p), _mm256_mul_pd(cos3, sin3p))));
        const __m256d radius = _mm256_div_pd(r, _mm256_add_pd(one, _mm256_mul_pd(amplitude, wave)));
        // The centre itself is 0, as radius() says.
        const __m256d centre = _mm256_cmp_pd(r, tiny, _CMP_LT_OQ);
        _mm256_storeu_pd(out + k, _mm256_andnot_pd(centre, radius));
    }
    for (; k < n; ++k) out[k] = shape.radius(x[k], y[k]);
}
#endif

// The noise of a picture, bounded so that an empty sensor never shows
// texture to the detector, added to n greys; then the inversion of
// model-flag readers. The random numbers are taken in order, one a pixel.
void finishGreys(const std::int32_t* greys, std::size_t n, bool inverted, Random& random, std::uint8_t* values) {
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint64_t bits = random.next();
        const int noise = static_cast<int>(bits % (kNoise + 1)) + static_cast<int>((bits >> 8) % (kNoise + 1)) - kNoise;
        int value = std::clamp(greys[i] + noise, 0, 255);
        if (inverted) value = 255 - value;
        values[i] = static_cast<std::uint8_t>(value);
    }
}

#ifdef FTREADER_SIM_AVX2_RADII
// splitmix64's products modulo 2^64 from 32-bit halves. Always inlined: a
// 32-byte value passed on the stack is not aligned on every ABI.
__attribute__((target("avx2"), always_inline)) inline __m256i timesAvx2(__m256i a, std::uint64_t factor) {
    const __m256i low = _mm256_set1_epi64x(static_cast<long long>(factor & 0xFFFFFFFFu));
    const __m256i high = _mm256_set1_epi64x(static_cast<long long>(factor >> 32));
    const __m256i cross = _mm256_add_epi64(_mm256_mul_epu32(_mm256_srli_epi64(a, 32), low), _mm256_mul_epu32(a, high));
    return _mm256_add_epi64(_mm256_mul_epu32(a, low), _mm256_slli_epi64(cross, 32));
}

__attribute__((target("avx2"), always_inline)) inline __m256i mixAvx2(__m256i z) {
    z = timesAvx2(_mm256_xor_si256(z, _mm256_srli_epi64(z, 30)), Random::kFirstMix);
    z = timesAvx2(_mm256_xor_si256(z, _mm256_srli_epi64(z, 27)), Random::kSecondMix);
    return _mm256_xor_si256(z, _mm256_srli_epi64(z, 31));
}

// Eight greys with their noise, from the low halves of their eight numbers:
// clamped, flipped where invert holds 255, stored as bytes.
__attribute__((target("avx2"), always_inline)) inline void storeNoisyGreysAvx2(__m256i bits, const std::int32_t* greys,
                                                                              __m256i invert, std::uint8_t* values) {
    const __m256i three = _mm256_set1_epi32(3);
    const __m256i zero = _mm256_setzero_si256(), full = _mm256_set1_epi32(255);
    const __m256i noise = _mm256_sub_epi32(
        _mm256_add_epi32(_mm256_and_si256(bits, three), _mm256_and_si256(_mm256_srli_epi32(bits, 8), three)),
        _mm256_set1_epi32(kNoise));
    __m256i value = _mm256_add_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(greys)), noise);
    value = _mm256_min_epi32(_mm256_max_epi32(value, zero), full);
    value = _mm256_xor_si256(value, invert);  // 255 - v is v's low byte flipped
    const __m256i words = _mm256_packus_epi32(value, value);  // per 128-bit half
    const __m256i bytes = _mm256_packus_epi16(words, words);
    const std::uint32_t first = static_cast<std::uint32_t>(_mm256_extract_epi32(bytes, 0));
    const std::uint32_t second = static_cast<std::uint32_t>(_mm256_extract_epi32(bytes, 4));
    std::memcpy(values, &first, 4);
    std::memcpy(values + 4, &second, 4);
}

// finishGreys() eight pixels at a time: the same numbers, each lane taking
// the state its pixel's next() would.
__attribute__((target("avx2"))) void finishGreysAvx2(const std::int32_t* greys, std::size_t n, bool inverted,
                                                     Random& random, std::uint8_t* values) {
    const std::uint64_t start = random.state();
    constexpr std::uint64_t G = Random::kStep;
    __m256i lowLanes = _mm256_set_epi64x(static_cast<long long>(start + 4 * G), static_cast<long long>(start + 3 * G),
                                         static_cast<long long>(start + 2 * G), static_cast<long long>(start + G));
    __m256i highLanes = _mm256_add_epi64(lowLanes, _mm256_set1_epi64x(static_cast<long long>(4 * G)));
    const __m256i step = _mm256_set1_epi64x(static_cast<long long>(8 * G));
    const __m256i invert = inverted ? _mm256_set1_epi32(255) : _mm256_setzero_si256();
    const __m256i evens = _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7);
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        // The low halves of the eight numbers, pixel order.
        const __m256i lo = _mm256_permutevar8x32_epi32(mixAvx2(lowLanes), evens);
        const __m256i hi = _mm256_permutevar8x32_epi32(mixAvx2(highLanes), evens);
        const __m256i bits = _mm256_permute2x128_si256(lo, hi, 0x20);
        lowLanes = _mm256_add_epi64(lowLanes, step);
        highLanes = _mm256_add_epi64(highLanes, step);
        storeNoisyGreysAvx2(bits, greys + i, invert, values + i);
    }
    random.skip(i);
    finishGreys(greys + i, n - i, inverted, random, values + i);
}
#endif

#if defined(FTREADER_SIM_AVX2_RADII) && defined(FTREADER_X86_AVX512)
// The zero-masked forms with every lane set: the plain ones pass an
// undefined value that GCC 12 warns of.
constexpr __mmask8 kAll8 = 0xFF;

__attribute__((target("avx512f,avx512dq,avx2"), always_inline)) inline __m512i mixAvx512(__m512i z) {
    z = _mm512_mullo_epi64(_mm512_xor_si512(z, _mm512_maskz_srli_epi64(kAll8, z, 30)),
                           _mm512_set1_epi64(static_cast<long long>(Random::kFirstMix)));
    z = _mm512_mullo_epi64(_mm512_xor_si512(z, _mm512_maskz_srli_epi64(kAll8, z, 27)),
                           _mm512_set1_epi64(static_cast<long long>(Random::kSecondMix)));
    return _mm512_xor_si512(z, _mm512_maskz_srli_epi64(kAll8, z, 31));
}

// finishGreys() eight pixels at a time, with the processor's 64-bit
// multiplies for the numbers: the same numbers, each lane taking the state
// its pixel's next() would.
__attribute__((target("avx512f,avx512dq,avx2"))) void finishGreysAvx512(const std::int32_t* greys, std::size_t n,
                                                                      bool inverted, Random& random,
                                                                      std::uint8_t* values) {
    const std::uint64_t start = random.state();
    constexpr std::uint64_t G = Random::kStep;
    __m512i lanes = _mm512_add_epi64(_mm512_set1_epi64(static_cast<long long>(start)),
                                     _mm512_mullo_epi64(_mm512_setr_epi64(1, 2, 3, 4, 5, 6, 7, 8),
                                                        _mm512_set1_epi64(static_cast<long long>(G))));
    const __m512i step = _mm512_set1_epi64(static_cast<long long>(8 * G));
    const __m256i invert = inverted ? _mm256_set1_epi32(255) : _mm256_setzero_si256();
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        // The low halves of the eight numbers, pixel order.
        const __m256i bits = _mm512_maskz_cvtepi64_epi32(kAll8, mixAvx512(lanes));
        lanes = _mm512_add_epi64(lanes, step);
        storeNoisyGreysAvx2(bits, greys + i, invert, values + i);
    }
    random.skip(i);
    finishGreys(greys + i, n - i, inverted, random, values + i);
}
#endif

// The points of a contact of the given scale, which grows from (pressX,
// pressY), that the finger points (x, y) of n pixels show.
void contactPoints(const float* x, const float* y, std::size_t n, double pressX, double pressY, double scale,
                   double* xs, double* ys) {
    for (std::size_t i = 0; i < n; ++i) {
        xs[i] = pressX + (static_cast<double>(x[i]) - pressX) / scale;
        ys[i] = pressY + (static_cast<double>(y[i]) - pressY) / scale;
    }
}

#ifdef FTREADER_SIM_AVX2_RADII
__attribute__((target("avx2"))) void contactPointsAvx2(const float* x, const float* y, std::size_t n, double pressX,
                                                       double pressY, double scale, double* xs, double* ys) {
    const __m256d px = _mm256_set1_pd(pressX), py = _mm256_set1_pd(pressY), s = _mm256_set1_pd(scale);
    std::size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        const __m256d gx = _mm256_cvtps_pd(_mm_loadu_ps(x + i)), gy = _mm256_cvtps_pd(_mm_loadu_ps(y + i));
        _mm256_storeu_pd(xs + i, _mm256_add_pd(px, _mm256_div_pd(_mm256_sub_pd(gx, px), s)));
        _mm256_storeu_pd(ys + i, _mm256_add_pd(py, _mm256_div_pd(_mm256_sub_pd(gy, py), s)));
    }
    contactPoints(x + i, y + i, n - i, pressX, pressY, scale, xs + i, ys + i);
}
#endif

// Equal channels: the frame path's (3R + 6G + B) / 10 gives the grey back
// exactly.
void spreadGreys(const std::uint8_t* greys, std::size_t n, std::uint8_t* out) {
    for (std::size_t i = 0; i < n; ++i, out += 3) out[0] = out[1] = out[2] = greys[i];
}

#ifdef FTREADER_SIM_AVX2_RADII
__attribute__((target("avx2"))) void spreadGreysAvx2(const std::uint8_t* greys, std::size_t n, std::uint8_t* out) {
    const __m128i first = _mm_setr_epi8(0, 0, 0, 1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4, 5);
    const __m128i second = _mm_setr_epi8(5, 5, 6, 6, 6, 7, 7, 7, 8, 8, 8, 9, 9, 9, 10, 10);
    const __m128i third = _mm_setr_epi8(10, 11, 11, 11, 12, 12, 12, 13, 13, 13, 14, 14, 14, 15, 15, 15);
    std::size_t i = 0;
    for (; i + 16 <= n; i += 16, out += 48) {
        const __m128i g = _mm_loadu_si128(reinterpret_cast<const __m128i*>(greys + i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_shuffle_epi8(g, first));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16), _mm_shuffle_epi8(g, second));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 32), _mm_shuffle_epi8(g, third));
    }
    spreadGreys(greys + i, n - i, out);
}
#endif

#ifdef FTREADER_SIM_AVX2_RADII
// SyntheticFinger::shade() four pixels at a time, with its operations in its
// order, for pixels whose outline is kept: the grey where e < 1, else the
// empty sensor's. Pixels whose outline is not kept are the caller's.
__attribute__((target("avx2"))) void shadeAvx2(const double* es, const float* outline, const float* ridge,
                                               std::size_t n, std::int32_t* greys) {
    const __m256d one = _mm256_set1_pd(1.0), rim = _mm256_set1_pd(kRimWidth), fifth = _mm256_set1_pd(0.2);
    const __m256d empty = _mm256_set1_pd(kEmptySensorGrey), drop = _mm256_set1_pd(kValleyDrop);
    const __m256d depth = _mm256_set1_pd(kEmptySensorGrey - kValleyDrop - kCrestGrey), half = _mm256_set1_pd(0.5);
    const __m128i emptyGrey = _mm_set1_epi32(kEmptySensorGrey);
    std::size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        const __m256d e = _mm256_loadu_pd(es + i);
        const __m256d full = _mm256_cvtps_pd(_mm_loadu_ps(outline + i));
        const __m256d r = _mm256_cvtps_pd(_mm_loadu_ps(ridge + i));
        const __m256d contact = _mm256_min_pd(_mm256_div_pd(_mm256_sub_pd(one, e), rim), one);
        const __m256d pressure = _mm256_sub_pd(one, _mm256_mul_pd(_mm256_mul_pd(fifth, full), full));
        const __m256d grey = _mm256_sub_pd(
            empty, _mm256_mul_pd(_mm256_mul_pd(contact, pressure), _mm256_add_pd(drop, _mm256_mul_pd(depth, r))));
        // roundGrey(): towards zero, then the exact rest decides.
        const __m128i whole = _mm256_cvttpd_epi32(grey);
        const __m256d rest = _mm256_sub_pd(grey, _mm256_cvtepi32_pd(whole));
        const __m128i up = _mm256_castsi256_si128(_mm256_permutevar8x32_epi32(
            _mm256_castpd_si256(_mm256_cmp_pd(rest, half, _CMP_GE_OQ)), _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7)));
        const __m128i down = _mm256_castsi256_si128(_mm256_permutevar8x32_epi32(
            _mm256_castpd_si256(_mm256_cmp_pd(rest, _mm256_sub_pd(_mm256_setzero_pd(), half), _CMP_LE_OQ)),
            _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7)));
        // Masks are -1: subtracting "up" adds one.
        const __m128i value = _mm_add_epi32(_mm_sub_epi32(whole, up), down);
        const __m128i inside = _mm256_castsi256_si128(_mm256_permutevar8x32_epi32(
            _mm256_castpd_si256(_mm256_cmp_pd(e, one, _CMP_LT_OQ)), _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(greys + i), _mm_blendv_epi8(emptyGrey, value, inside));
    }
    for (; i < n; ++i) greys[i] = -1;  // the caller's
}
#endif

// Which of n finger points (x, y), seen in the contact whose scale has the
// given inverse, may touch: points shown at all whose contact point the rim
// test does not put surely beyond. Their indexes, in order; returns how many.
std::size_t mayTouch(const RimTest& rim, const float* x, const float* y, std::size_t n, double pressX, double pressY,
                     double inverse, std::uint16_t* near) {
    std::size_t m = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const double px = x[i], py = y[i];
        if (!std::isfinite(x[i]) || rim.surelyBeyond(pressX + (px - pressX) * inverse, pressY + (py - pressY) * inverse)) {
            continue;
        }
        near[m++] = static_cast<std::uint16_t>(i);
    }
    return m;
}

#ifdef FTREADER_SIM_AVX2_RADII
// mayTouch() four points at a time: RimTest::surelyBeyond's operations in
// its order, so every lane decides as the scalar form does.
__attribute__((target("avx2"))) std::size_t mayTouchAvx2(const RimTest& rim, const float* x, const float* y,
                                                         std::size_t n, double pressX, double pressY, double inverse,
                                                         std::uint16_t* near) {
    const RimTest::Terms& t = rim.terms();
    const __m256d px = _mm256_set1_pd(pressX), py = _mm256_set1_pd(pressY), scale = _mm256_set1_pd(inverse);
    const __m256d centreX = _mm256_set1_pd(t.centreX), centreY = _mm256_set1_pd(t.centreY);
    const __m256d width = _mm256_set1_pd(t.inverseWidth), top = _mm256_set1_pd(t.inverseTop);
    const __m256d bottom = _mm256_set1_pd(t.inverseBottom), bound = _mm256_set1_pd(t.bound);
    const __m256d magnitude = _mm256_castsi256_pd(_mm256_set1_epi64x(0x7FFFFFFFFFFFFFFFll));
    const __m256d infinity = _mm256_set1_pd(std::numeric_limits<double>::infinity());
    std::size_t m = 0, i = 0;
    for (; i + 4 <= n; i += 4) {
        const __m256d gx = _mm256_cvtps_pd(_mm_loadu_ps(x + i)), gy = _mm256_cvtps_pd(_mm_loadu_ps(y + i));
        const __m256d cx = _mm256_add_pd(px, _mm256_mul_pd(_mm256_sub_pd(gx, px), scale));
        const __m256d cy = _mm256_add_pd(py, _mm256_mul_pd(_mm256_sub_pd(gy, py), scale));
        const __m256d above = _mm256_cmp_pd(cy, centreY, _CMP_LT_OQ);
        const __m256d dx = _mm256_mul_pd(_mm256_sub_pd(cx, centreX), width);
        const __m256d dy = _mm256_mul_pd(_mm256_sub_pd(cy, centreY), _mm256_blendv_pd(bottom, top, above));
        const __m256d beyond =
            _mm256_cmp_pd(_mm256_add_pd(_mm256_mul_pd(dx, dx), _mm256_mul_pd(dy, dy)), bound, _CMP_GT_OQ);
        const __m256d shown = _mm256_cmp_pd(_mm256_and_pd(gx, magnitude), infinity, _CMP_LT_OQ);  // false for NaN
        unsigned lanes = static_cast<unsigned>(_mm256_movemask_pd(_mm256_andnot_pd(beyond, shown)));
        for (; lanes != 0; lanes &= lanes - 1) {
            near[m++] = static_cast<std::uint16_t>(i + static_cast<std::size_t>(__builtin_ctz(lanes)));
        }
    }
    const std::size_t rest = mayTouch(rim, x + i, y + i, n - i, pressX, pressY, inverse, near + m);
    for (std::size_t j = m; j < m + rest; ++j) near[j] = static_cast<std::uint16_t>(near[j] + i);
    return m + rest;
}
#endif

#ifdef FTREADER_SIM_AVX2_RADII
// std::clamp: below the low end the low end, above the high end the high end.
// Always inlined, as timesAvx2.
__attribute__((target("avx2"), always_inline)) inline __m256d clampAvx2(__m256d v, __m256d low, __m256d high) {
    const __m256d raised = _mm256_blendv_pd(v, low, _mm256_cmp_pd(v, low, _CMP_LT_OQ));
    return _mm256_blendv_pd(raised, high, _mm256_cmp_pd(high, v, _CMP_LT_OQ));
}

// RidgePattern::ridge of four points at once: the same clamps, the same
// grid values and the same float operations in the same order, so every
// lane gives the scalar form's bits.
__attribute__((target("avx2"))) void ridgesAvx2(const RidgePattern& pattern, const double* x, const double* y,
                                                std::size_t n, float* out) {
    constexpr int W = RidgePattern::kGridWidth, H = RidgePattern::kGridHeight;
    const float* grid = pattern.grid();
    const __m256d margin = _mm256_set1_pd(RidgePattern::kMargin), zero = _mm256_setzero_pd();
    const __m256d right = _mm256_set1_pd(W - 1), bottom = _mm256_set1_pd(H - 1);
    const __m128i lastX = _mm_set1_epi32(W - 2), lastY = _mm_set1_epi32(H - 2), width = _mm_set1_epi32(W);
    std::size_t k = 0;
    for (; k + 4 <= n; k += 4) {
        const __m256d gx = clampAvx2(_mm256_add_pd(_mm256_loadu_pd(x + k), margin), zero, right);
        const __m256d gy = clampAvx2(_mm256_add_pd(_mm256_loadu_pd(y + k), margin), zero, bottom);
        const __m128i ix = _mm_min_epi32(_mm256_cvttpd_epi32(gx), lastX);
        const __m128i iy = _mm_min_epi32(_mm256_cvttpd_epi32(gy), lastY);
        const __m128 fx = _mm256_cvtpd_ps(_mm256_sub_pd(gx, _mm256_cvtepi32_pd(ix)));
        const __m128 fy = _mm256_cvtpd_ps(_mm256_sub_pd(gy, _mm256_cvtepi32_pd(iy)));
        // The four corners by plain loads: gathers are slow on many processors.
        alignas(16) std::int32_t at[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(at), _mm_add_epi32(_mm_mullo_epi32(iy, width), ix));
        const float *a = grid + at[0], *b = grid + at[1], *c = grid + at[2], *d = grid + at[3];
        const __m128 p0 = _mm_setr_ps(a[0], b[0], c[0], d[0]), p1 = _mm_setr_ps(a[1], b[1], c[1], d[1]);
        const __m128 p2 = _mm_setr_ps(a[W], b[W], c[W], d[W]), p3 = _mm_setr_ps(a[W + 1], b[W + 1], c[W + 1], d[W + 1]);
        const __m128 top = _mm_add_ps(p0, _mm_mul_ps(_mm_sub_ps(p1, p0), fx));
        const __m128 low = _mm_add_ps(p2, _mm_mul_ps(_mm_sub_ps(p3, p2), fx));
        _mm_storeu_ps(out + k, _mm_add_ps(top, _mm_mul_ps(_mm_sub_ps(low, top), fy)));
    }
    for (; k < n; ++k) out[k] = pattern.ridge(x[k], y[k]);
}
#endif

// The ridge values of n points (at most kRadiusBatch).
void ridges(const RidgePattern& pattern, const double* x, const double* y, std::size_t n, float* out) {
#ifdef FTREADER_SIM_AVX2_RADII
    if (imaging::hasAvx2()) {
        ridgesAvx2(pattern, x, y, n, out);
        return;
    }
#endif
    for (std::size_t k = 0; k < n; ++k) out[k] = pattern.ridge(x[k], y[k]);
}

// The outline radius of n points (at most kRadiusBatch).
void radii(const FingerShape& shape, const double* x, const double* y, std::size_t n, double* out) {
#ifdef FTREADER_SIM_AVX2_RADII
    if (imaging::hasAvx2()) {
        radiiAvx2(shape, x, y, n, out);
        return;
    }
#endif
    for (std::size_t k = 0; k < n; ++k) out[k] = shape.radius(x[k], y[k]);
}

// std::lround of a grey level (finite, far inside int's range) without the
// library call. Where doubles are evaluated in wider registers (x87) the
// call stays, so that the value rounded is the double it always was.
inline int roundGrey(double grey) {
#if FLT_EVAL_METHOD == 0
    const int whole = static_cast<int>(grey);      // towards zero
    const double rest = grey - static_cast<double>(whole);  // exact
    // Without branches: which way a grey rounds is as good as random.
    return whole + static_cast<int>(rest >= 0.5) - static_cast<int>(rest <= -0.5);
#else
    return static_cast<int>(std::lround(grey));
#endif
}

}  // namespace

SensorCalibration readCalibration(const std::uint8_t* infoBlock, std::int32_t sensorMode) {
    SensorCalibration c;
    c.sensorMode = sensorMode;
    if (infoBlock == nullptr) return c;
    c.blockVerified = infoBlockVerifies(infoBlock);
    if (!c.blockVerified) return c;
    ReaderInfoBlock block;
    std::memcpy(block.bytes.data(), infoBlock, block.bytes.size());
    // What capture start takes from the block.
    const InfoBlockGeometry g = decodeInfoBlock(block, sensorMode);
    c.windowX = g.windowX;
    c.windowY = g.windowY;
    c.windowWidth = g.windowWidth;
    c.windowHeight = g.windowHeight;
    for (std::size_t k = 0; k < 8; ++k) c.cornerPoints[k] = g.cornerPoints[k];
    c.targetWidth = g.targetWidth;
    c.modelFlag = g.invert ? 1 : 0;
    c.rotateImage = g.halfTurn ? 1 : 0;
    c.outHeight = g.outHeight;
    c.keystoneRight = g.keystoneRight;
    c.keystoneLeft = g.keystoneLeft;
    c.outWidth = g.outWidth;
    return c;
}

SyntheticFinger::Pose SyntheticFinger::poseOf(std::uint32_t seed, std::size_t pose) {
    if (pose == 0) return {};
    // Seeded by the finger and the pose, so a profile gives the same
    // placements every run. Each turn goes the other way from the last.
    Random random((static_cast<std::uint64_t>(seed) << 32) ^ (pose * 0xD1B54A32D192ED03ull) ^ 0x5A1E7ull);
    Pose p;
    p.dx = kMaxShift * random.symmetric();
    p.dy = kMaxShift * random.symmetric();
    const double degrees = kMinTurnDegrees + (kMaxTurnDegrees - kMinTurnDegrees) * std::abs(random.symmetric());
    p.turn = (pose % 2 == 1 ? 1.0 : -1.0) * degrees * 3.14159265358979323846 / 180.0;
    return p;
}

// A pose moves the finger: shifted by (dx, dy) and turned about its centre;
// the first pose shows it as drawn.
struct SyntheticFinger::PoseTransform {
    PoseTransform() = default;
    PoseTransform(const FingerShape& shape, const Pose& p, std::size_t pose)
        : moved(pose > 0), centreX(shape.centreX), centreY(shape.centreY), dx(p.dx), dy(p.dy),
          cosTurn(std::cos(p.turn)), sinTurn(std::sin(p.turn)) {}
    // The finger point that finished-image point (fx, fy) shows.
    void apply(double fx, double fy, double& x, double& y) const {
        x = fx;
        y = fy;
        if (!moved) return;
        const double ux = x - centreX - dx, uy = y - centreY - dy;
        x = centreX + cosTurn * ux + sinTurn * uy;
        y = centreY - sinTurn * ux + cosTurn * uy;
    }
    bool moved = false;
    double centreX = 0, centreY = 0, dx = 0, dy = 0, cosTurn = 1, sinTurn = 0;
};

// What one pose shows at each window pixel, kept while pictures of the pose
// remain to be drawn.
struct SyntheticFinger::PoseView {
    explicit PoseView(const RimTest& test) : rim(test) {}
    std::vector<float> gx, gy;  // finger point, NaN where the pixel shows none
    std::vector<float> ridge;   // ridge value there
    std::vector<float> outline; // outline radius there
    double pressX = 0, pressY = 0;  // where the press starts
    double smallest = 0.3;          // the smallest contact shown, as a scale
    PoseTransform transform;
    RimTest rim;
    // The grey of the full contact before noise, which every hold picture
    // shows: drawn once for them all.
    std::vector<std::uint8_t> held;
};

SyntheticFinger::SyntheticFinger(const SensorCalibration& calibration, const SyntheticSchedule& schedule) {
    // Phases, bounded so that the frame count stays a 31-bit number.
    auto bounded = [](std::int32_t frames) { return std::clamp(frames, 0, kMaxPhaseFrames); };
    blank_ = bounded(schedule.blankFrames);
    press_ = bounded(schedule.pressFrames);
    hold_ = bounded(schedule.holdFrames);
    lift_ = bounded(schedule.liftFrames);
    if (blank_ + press_ + hold_ + lift_ == 0) blank_ = 1;
    perPlacement_ = static_cast<std::size_t>(blank_) + press_ + hold_ + lift_;
    const std::uint64_t placements =
        std::min<std::uint64_t>(static_cast<std::uint64_t>(std::max(schedule.placements, 1)),
                                kMaxFrames / perPlacement_);
    size_ = static_cast<std::size_t>(placements * perPlacement_);
    // Varied placements: up to kMaxPoses poses in turn.
    poses_ = schedule.vary ? static_cast<std::size_t>(std::min<std::uint64_t>(placements, kMaxPoses)) : 1;

    pressStages_ = std::min(press_, kMaxStages);
    liftStages_ = std::min(lift_, kMaxStages);
    const std::int32_t blankPictures = std::min(blank_, kBlankVariants);
    const std::int32_t holdPictures = std::min(hold_, kHoldVariants);
    // Pictures: the blank ones, then per pose its press, hold and lift.
    firstPress_ = static_cast<std::size_t>(blankPictures);
    firstHold_ = firstPress_ + static_cast<std::size_t>(pressStages_);
    firstLift_ = firstHold_ + static_cast<std::size_t>(holdPictures);
    poseStride_ = firstLift_ + static_cast<std::size_t>(liftStages_) - firstPress_;

    pictures_ = firstPress_ + poses_ * poseStride_;

    pattern_ = ridgePatternFor(schedule.seed);
    seed_ = schedule.seed;
    geometry_ = std::make_unique<const Geometry>(calibration);
    const Geometry& geometry = *geometry_;
    inverted_ = calibration.blockVerified && calibration.modelFlag != 0;
    windowX_ = geometry.x;
    windowY_ = geometry.y;
    width_ = geometry.width;
    height_ = geometry.height;
    const int w = width_, h = height_;
    const std::size_t pixels = static_cast<std::size_t>(w) * static_cast<std::size_t>(h);
    pixels_ = pixels;

    // Where each window pixel lands in the finished image, where it is kept.
#if FLT_EVAL_METHOD == 0
    const bool kept = !geometry.pointwise();
#else
    const bool kept = true;
#endif
    if (kept) {
        constexpr float kNowhere = std::numeric_limits<float>::quiet_NaN();
        fx_.assign(pixels, kNowhere);
        fy_.assign(pixels, kNowhere);
        for (int r = 0; r < h; ++r) {
            double hintU = 0.5, hintV = 0.5;
            for (int c = 0; c < w; ++c) {
                double x = 0, y = 0;
                if (!geometry.toFinished(c, r, x, y, hintU, hintV)) continue;
                const std::size_t k = static_cast<std::size_t>(r) * static_cast<std::size_t>(w) + static_cast<std::size_t>(c);
                fx_[k] = x;
                fy_[k] = y;
            }
        }
    }

    // Pictures are drawn when a frame of theirs is first asked for: a
    // capture's first image needs only the first few, and a schedule may
    // never reach the others.
    // Everything a picture needs is taken now, untouched until drawn, so that
    // delivery allocates nothing. A picture keeps only its window's greys,
    // one byte a pixel (the frame's three channels are equal); the rest of a
    // frame is the unused sensor area. Every byte kept is a byte the first
    // capture's pictures touch for the first time.
    windowBytes_ = pixels;
    windows_ = std::make_unique_for_overwrite<std::uint8_t[]>(pictures_ * windowBytes_);
    drawn_ = std::make_unique<Drawn[]>(pictures_);
    poseViews_ = std::make_unique<PoseSlot[]>(poses_);
    for (std::size_t pose = 0; pose < poses_; ++pose) {
        PoseSlot& slot = poseViews_[pose];
        slot.picturesLeft.store(poseStride_);
        slot.view = std::make_unique<PoseView>(RimTest(pattern_->shape()));
        slot.view->gx.reserve(pixels);
        slot.view->gy.reserve(pixels);
        slot.view->ridge.reserve(pixels);
        slot.view->outline.reserve(pixels);
        slot.view->held.reserve(pixels);
    }
}

SyntheticFinger::~SyntheticFinger() = default;

void SyntheticFinger::finishedPoints(std::size_t first, std::size_t n, double* x, double* y) const {
    if (!fx_.empty()) {
        std::copy_n(fx_.begin() + static_cast<std::ptrdiff_t>(first), n, x);
        std::copy_n(fy_.begin() + static_cast<std::ptrdiff_t>(first), n, y);
        return;
    }
    const std::size_t w = static_cast<std::size_t>(width_);
    for (std::size_t done = 0; done < n;) {
        const std::size_t row = (first + done) / w, column = (first + done) % w;
        const std::size_t run = std::min(n - done, w - column);
        geometry_->rowToFinished(static_cast<int>(row), static_cast<int>(column), run, x + done, y + done);
        done += run;
    }
}

const SyntheticFinger::PoseView& SyntheticFinger::poseView(std::size_t pose) const {
    PoseSlot& slot = poseViews_[pose];
    std::call_once(slot.once, [&] { makePoseView(pose, *slot.view); });
    return *slot.view;
}

// Fills the pose's view, in the room taken at construction.
void SyntheticFinger::makePoseView(std::size_t pose, PoseView& into) const {
    constexpr float kNowhere = std::numeric_limits<float>::quiet_NaN();
    const RidgePattern& pattern = *pattern_;
    const FingerShape& shape = pattern.shape();
    const int w = width_, h = height_;
    const std::size_t pixels = pixels_;
    PoseView* const view = &into;
    std::vector<float>& gx = view->gx;
    std::vector<float>& gy = view->gy;
    std::vector<float>& ridge = view->ridge;
    std::vector<float>& outline = view->outline;
    gx.resize(pixels);
    gy.resize(pixels);
    ridge.assign(pixels, 0.0f);
    outline.assign(pixels, 2.0f);
    std::vector<std::uint8_t>& held = view->held;
    held.resize(pixels);

    // The finger point each window pixel shows in this pose; the ridge and
    // outline only where the finger may touch (elsewhere the outline is
    // kBeyondRim, and a picture that needs more takes them from the point).
    const PoseTransform transform(shape, poseOf(seed_, pose), pose);
    view->transform = transform;
    for (std::size_t first = 0; first < pixels; first += kRadiusBatch) {
        const std::size_t n = std::min(kRadiusBatch, pixels - first);
        double fxs[kRadiusBatch], fys[kRadiusBatch];
        finishedPoints(first, n, fxs, fys);
        // The outline radius only of the points that may touch, side by side.
        double xs[kRadiusBatch], ys[kRadiusBatch], es[kRadiusBatch];
        std::uint16_t near[kRadiusBatch];
        std::size_t m = 0;
        for (std::size_t i = 0; i < n; ++i) {
            const std::size_t k = first + i;
            if (!std::isfinite(fxs[i])) {
                gx[k] = gy[k] = kNowhere;
                continue;
            }
            double x = 0, y = 0;
            transform.apply(fxs[i], fys[i], x, y);
            gx[k] = static_cast<float>(x);
            gy[k] = static_cast<float>(y);
            if (view->rim.surelyBeyond(x, y)) {
                outline[k] = kBeyondRim;
                continue;
            }
            near[m] = static_cast<std::uint16_t>(i);
            xs[m] = x;
            ys[m] = y;
            ++m;
        }
        radii(shape, xs, ys, m, es);
        float values[kRadiusBatch];
        ridges(pattern, xs, ys, m, values);
        double kept[kRadiusBatch];  // the outline radius as kept
        for (std::size_t j = 0; j < m; ++j) {
            const std::size_t k = first + near[j];
            ridge[k] = values[j];
            outline[k] = static_cast<float>(es[j]);
            kept[j] = outline[k];
        }
        // The grey of the full contact before noise, which every hold
        // picture shows; the other points show the empty sensor. Greys of a
        // contact lie between kCrestGrey - kValleyDrop and kEmptySensorGrey:
        // a byte holds them.
        std::int32_t greys[kRadiusBatch];
        shadeNear(*view, first, near, m, kept, greys);
        std::fill_n(held.begin() + static_cast<std::ptrdiff_t>(first), n, static_cast<std::uint8_t>(kEmptySensorGrey));
        for (std::size_t j = 0; j < m; ++j) held[first + near[j]] = static_cast<std::uint8_t>(greys[j]);
    }
    // The press starts where the detector looks: the finished-image point of
    // the middle of its patch (128 x 64 just above the window's middle row),
    // kept inside the pad.
    double pressX = shape.centreX, pressY = shape.centreY;
    {
        const std::size_t k = static_cast<std::size_t>(std::max(0, (h >> 1) - 32)) * static_cast<std::size_t>(w) +
                              static_cast<std::size_t>(w >> 1);
        if (std::isfinite(gx[k])) {
            pressX = gx[k];
            pressY = gy[k];
        }
        const double e = shape.radius(pressX, pressY);
        if (e > 0.5) {
            pressX = shape.centreX + (pressX - shape.centreX) * 0.5 / e;
            pressY = shape.centreY + (pressY - shape.centreY) * 0.5 / e;
        }
    }
    view->pressX = pressX;
    view->pressY = pressY;

    // The smallest contact shown covers the whole patch, so that every press,
    // hold and lift picture shows the detector the same patch: after the
    // first textured picture nothing looks like a new finger until the
    // sensor has been empty.
    double smallest = 0.3;
    {
        const double inside = 1.0 - kRimWidth - 0.04;
        const int c0 = std::max(0, (w >> 1) - 64), c1 = std::min(w, (w >> 1) + 64);
        const int r0 = std::max(0, (h >> 1) - 64), r1 = std::min(h, h >> 1);
        for (int r = r0; r < r1; r += 3) {
            for (int c = c0; c < c1; c += 3) {
                const std::size_t k = static_cast<std::size_t>(r) * static_cast<std::size_t>(w) + static_cast<std::size_t>(c);
                if (!std::isfinite(gx[k]) || shape.radius(gx[k], gy[k]) > inside) continue;
                if (contactRadius(*view, gx[k], gy[k], smallest) <= inside) continue;
                double lo = smallest, hi = 1.0;
                for (int step = 0; step < 24; ++step) {
                    const double mid = 0.5 * (lo + hi);
                    (contactRadius(*view, gx[k], gy[k], mid) <= inside ? hi : lo) = mid;
                }
                smallest = hi;
            }
        }
        view->smallest = std::min(smallest, 0.97);
    }
}

// The outline radius of the point (x, y) in a contact of the given scale,
// which grows from the press point.
double SyntheticFinger::contactRadius(const PoseView& view, double x, double y, double scale) const {
    return pattern_->shape().radius(view.pressX + (x - view.pressX) / scale, view.pressY + (y - view.pressY) / scale);
}

// The grey window pixel k shows in a contact of the given scale (1: full),
// before noise.
int SyntheticFinger::greyAt(const PoseView& view, std::size_t k, double scale) const {
    const FingerShape& shape = pattern_->shape();
    int value = kEmptySensorGrey;
    if (std::isfinite(view.gx[k])) {
        const double x = view.gx[k], y = view.gy[k];
        double e = view.outline[k];
        if (scale < 1.0) {
            // Far outside the contact by a test with the scale's inverse; the
            // contact's point exactly, as always, where it may touch.
            const double inverse = 1.0 / scale;
            if (view.rim.surelyBeyond(view.pressX + (x - view.pressX) * inverse, view.pressY + (y - view.pressY) * inverse)) {
                return kEmptySensorGrey;
            }
            e = shape.radius(view.pressX + (x - view.pressX) / scale, view.pressY + (y - view.pressY) / scale);
        }
        value = shade(view, k, e);
    }
    return value;
}

// The grey of window pixel k, which shows a point of the finger, at outline
// radius e of the contact, before noise.
int SyntheticFinger::shade(const PoseView& view, std::size_t k, double e) const {
    const FingerShape& shape = pattern_->shape();
    if (!(e < 1.0)) return kEmptySensorGrey;
    float full = view.outline[k];
    float ridge = view.ridge[k];
    if (full == kBeyondRim) {
        // A contact reaching past the full outline: not kept.
        double fx = 0, fy = 0, px = 0, py = 0;
        finishedPoints(k, 1, &fx, &fy);
        view.transform.apply(fx, fy, px, py);
        full = static_cast<float>(shape.radius(px, py));
        ridge = pattern_->ridge(px, py);
    }
    const double contact = std::min(1.0, (1.0 - e) / kRimWidth);
    // Pressure is highest on the pad: ridges darkest there.
    const double pressure = 1.0 - 0.2 * static_cast<double>(full) * full;
    const double grey =
        kEmptySensorGrey - contact * pressure * (kValleyDrop + (kEmptySensorGrey - kValleyDrop - kCrestGrey) * ridge);
    return roundGrey(grey);
}

// shade() of the m pixels first + near[j] (at most kRadiusBatch) at outline
// radius es[j], into greys[j].
void SyntheticFinger::shadeNear(const PoseView& view, std::size_t first, const std::uint16_t* near, std::size_t m,
                                const double* es, std::int32_t* greys) const {
#ifdef FTREADER_SIM_AVX2_RADII
    if (imaging::hasAvx2()) {
        float outline[kRadiusBatch] = {}, ridge[kRadiusBatch] = {};
        for (std::size_t j = 0; j < m; ++j) {
            outline[j] = view.outline[first + near[j]];
            ridge[j] = view.ridge[first + near[j]];
        }
        shadeAvx2(es, outline, ridge, m, greys);
        for (std::size_t j = 0; j < m; ++j) {
            const std::size_t k = first + near[j];
            if (greys[j] < 0 || (view.outline[k] == kBeyondRim && es[j] < 1.0)) greys[j] = shade(view, k, es[j]);
        }
        return;
    }
#endif
    for (std::size_t j = 0; j < m; ++j) greys[j] = shade(view, first + near[j], es[j]);
}

const std::uint8_t* SyntheticFinger::window(std::size_t stored) const {
    std::uint8_t* pixels = windows_.get() + stored * windowBytes_;
    std::call_once(drawn_[stored].window, [&] { drawPicture(stored, pixels); });
    return pixels;
}

void SyntheticFinger::compose(const std::uint8_t* window, std::uint8_t* to) const {
    // Window row r is frame-buffer row windowY + h - 1 - r (rows bottom first).
    const std::size_t rowBytes = static_cast<std::size_t>(kFrameWidth) * 3;
    const std::size_t width = static_cast<std::size_t>(width_);
    const std::size_t left = static_cast<std::size_t>(windowX_) * 3, inside = width * 3;
    const std::size_t top = static_cast<std::size_t>(windowY_), bottom = top + static_cast<std::size_t>(height_);
#ifdef FTREADER_SIM_AVX2_RADII
    const bool wide = imaging::hasAvx2();
#endif
    std::memset(to, kUnusedSensorGrey, top * rowBytes);
    for (std::size_t row = top; row < bottom; ++row) {
        std::uint8_t* out = to + row * rowBytes;
        const std::uint8_t* greys = window + (bottom - 1 - row) * width;
        std::memset(out, kUnusedSensorGrey, left);
#ifdef FTREADER_SIM_AVX2_RADII
        if (wide) {
            spreadGreysAvx2(greys, width, out + left);
        } else {
            spreadGreys(greys, width, out + left);
        }
#else
        spreadGreys(greys, width, out + left);
#endif
        std::memset(out + left + inside, kUnusedSensorGrey, rowBytes - left - inside);
    }
    std::memset(to + bottom * rowBytes, kUnusedSensorGrey, kFrameBytes - bottom * rowBytes);
}

void SyntheticFinger::copyFrame(std::size_t index, std::uint8_t* to) const { compose(window(pictureOf(index)), to); }

const std::uint8_t* SyntheticFinger::frame(std::size_t index) const {
    const std::size_t stored = pictureOf(index);
    Drawn& drawn = drawn_[stored];
    std::call_once(drawn.frame, [&] {
        auto full = std::make_unique_for_overwrite<std::uint8_t[]>(kFrameBytes);
        compose(window(stored), full.get());
        drawn.full = std::move(full);
    });
    return drawn.full.get();
}

void SyntheticFinger::drawPicture(std::size_t stored, std::uint8_t* pixels) const {
    // The pictures are kept the blank ones first, then each pose's press,
    // hold and lift.
    const std::size_t pose = stored < firstPress_ ? 0 : (stored - firstPress_) / poseStride_;
    const std::size_t picture = stored < firstPress_ ? stored : stored - pose * poseStride_;
    const PoseView* view = picture < firstPress_ ? nullptr : &poseView(pose);
    double scale = 0.0;  // 0: empty sensor
    if (picture >= firstLift_) {
        const double stage = static_cast<double>(picture - firstLift_ + 1);
        scale = 1.0 - (1.0 - view->smallest) * stage / (liftStages_ + 1);
    } else if (picture >= firstHold_) {
        scale = 1.0;
    } else if (picture >= firstPress_) {
        // A light first touch, then the pad flattens: the contact grows
        // most towards the end of the press. With three press frames the
        // detector then holds the first touch back and delivers the full
        // contact that follows, whichever frame capture started on.
        const double stage = static_cast<double>(picture - firstPress_ + 1) / pressStages_;
        scale = view->smallest + (1.0 - view->smallest) * stage * stage;
    }

    const std::size_t count = pixels_;
    const bool pressing = scale > 0.0 && scale < 1.0;
    const double inverse = pressing ? 1.0 / scale : 0.0;
    Random random((static_cast<std::uint64_t>(seed_) << 32) ^ (stored * 0x9E3779B97F4A7C15ull) ^ 0xF1A6E5ull);
#ifdef FTREADER_SIM_AVX2_RADII
    const bool wide = imaging::hasAvx2();
#endif
#if defined(FTREADER_SIM_AVX2_RADII) && defined(FTREADER_X86_AVX512)
    const bool widest = imaging::hasAvx512Dq();
#endif
    for (std::size_t first = 0; first < count; first += kRadiusBatch) {
        const std::size_t n = std::min(kRadiusBatch, count - first);
        std::int32_t greys[kRadiusBatch];
        std::uint8_t* values = pixels + first;
        if (pressing) {
            // greyAt() of the batch: far outside the contact by the test with
            // the scale's inverse; the contact's outline radius of the other
            // points, side by side, four at a time where the processor can.
            const float* x = view->gx.data() + first;
            const float* y = view->gy.data() + first;
            std::uint16_t near[kRadiusBatch];
#ifdef FTREADER_SIM_AVX2_RADII
            const std::size_t m = wide ? mayTouchAvx2(view->rim, x, y, n, view->pressX, view->pressY, inverse, near)
                                       : mayTouch(view->rim, x, y, n, view->pressX, view->pressY, inverse, near);
#else
            const std::size_t m = mayTouch(view->rim, x, y, n, view->pressX, view->pressY, inverse, near);
#endif
            float nearX[kRadiusBatch], nearY[kRadiusBatch];
            for (std::size_t j = 0; j < m; ++j) {
                nearX[j] = x[near[j]];
                nearY[j] = y[near[j]];
            }
            double xs[kRadiusBatch], ys[kRadiusBatch], nearEs[kRadiusBatch];
#ifdef FTREADER_SIM_AVX2_RADII
            if (wide) {
                contactPointsAvx2(nearX, nearY, m, view->pressX, view->pressY, scale, xs, ys);
            } else {
                contactPoints(nearX, nearY, m, view->pressX, view->pressY, scale, xs, ys);
            }
#else
            contactPoints(nearX, nearY, m, view->pressX, view->pressY, scale, xs, ys);
#endif
            radii(pattern_->shape(), xs, ys, m, nearEs);
            // The others show the empty sensor.
            std::int32_t nearGreys[kRadiusBatch];
            shadeNear(*view, first, near, m, nearEs, nearGreys);
            std::fill_n(greys, n, kEmptySensorGrey);
            for (std::size_t j = 0; j < m; ++j) greys[near[j]] = nearGreys[j];
        } else if (scale == 1.0) {
            for (std::size_t i = 0; i < n; ++i) greys[i] = view->held[first + i];
        } else if (scale > 0.0) {
            for (std::size_t i = 0; i < n; ++i) greys[i] = greyAt(*view, first + i, scale);
        } else {
            std::fill_n(greys, n, kEmptySensorGrey);
        }
#ifdef FTREADER_SIM_AVX2_RADII
#ifdef FTREADER_X86_AVX512
        if (widest) {
            finishGreysAvx512(greys, n, inverted_, random, values);
            continue;
        }
#endif
        if (wide) {
            finishGreysAvx2(greys, n, inverted_, random, values);
        } else {
            finishGreys(greys, n, inverted_, random, values);
        }
#else
        finishGreys(greys, n, inverted_, random, values);
#endif
    }
    // The pose's view goes once its last picture is drawn.
    if (view != nullptr && poseViews_[pose].picturesLeft.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        poseViews_[pose].view.reset();
    }
}

SyntheticFinger::Phase SyntheticFinger::phase(std::size_t index) const {
    const std::size_t k = (index % size_) % perPlacement_;
    if (k < static_cast<std::size_t>(blank_)) return Phase::blank;
    if (k < static_cast<std::size_t>(blank_ + press_)) return Phase::press;
    if (k < static_cast<std::size_t>(blank_ + press_ + hold_)) return Phase::hold;
    return Phase::lift;
}

std::size_t SyntheticFinger::placement(std::size_t index) const { return (index % size_) / perPlacement_; }

std::size_t SyntheticFinger::restartAt(std::size_t next) const {
    const std::size_t at = next % size_;
    if (at % perPlacement_ == 0) return at;
    return ((at / perPlacement_ + 1) * perPlacement_) % size_;
}

std::size_t SyntheticFinger::pictureOf(std::size_t index) const {
    const std::size_t k = (index % size_) % perPlacement_;
    std::size_t picture = 0;
    if (k < static_cast<std::size_t>(blank_)) {
        picture = k % static_cast<std::size_t>(kBlankVariants);
    } else if (k < static_cast<std::size_t>(blank_ + press_)) {
        const std::size_t n = k - static_cast<std::size_t>(blank_);
        picture = firstPress_ + n * static_cast<std::size_t>(pressStages_) / static_cast<std::size_t>(press_);
    } else if (k < static_cast<std::size_t>(blank_ + press_ + hold_)) {
        picture = firstHold_ + (k - static_cast<std::size_t>(blank_ + press_)) % static_cast<std::size_t>(kHoldVariants);
    } else {
        const std::size_t n = k - static_cast<std::size_t>(blank_ + press_ + hold_);
        picture = firstLift_ + n * static_cast<std::size_t>(liftStages_) / static_cast<std::size_t>(lift_);
    }
    if (picture >= firstPress_) picture += (placement(index) % poses_) * poseStride_;
    return picture;
}

std::unique_ptr<FrameSequence> makeSyntheticFinger(const std::uint8_t* infoBlock, std::int32_t sensorMode,
                                                   const SyntheticSchedule& schedule) {
    return std::make_unique<SyntheticFinger>(readCalibration(infoBlock, sensorMode), schedule);
}

}  // namespace ftreader::sim
