#include "platform/sim/RidgePattern.h"
#include "platform/sim/SplitMix.h"
#include "imaging/CpuFeatures.h"

#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>

namespace ftreader::sim {

namespace {

constexpr double kPi = 3.14159265358979323846;

double smoothstep(double edge0, double edge1, double v) {
    const double t = std::clamp((v - edge0) / (edge1 - edge0), 0.0, 1.0);
    return t * t * (3.0 - 2.0 * t);
}

// Oriented filter of the growth step: a Gaussian along the ridge times a
// Gabor profile across it, tuned to the ridge period, one per direction bin.
constexpr int kBins = 32;
constexpr int kKernelRadius = 8;
constexpr double kSigmaAlong = 3.5;
constexpr double kSigmaAcross = 2.8;
constexpr int kGrowthSteps = 12;
constexpr float kGrowthGain = 1.6f;

struct Tap {
    int offset;
    float weight;
};

std::array<std::vector<Tap>, kBins> makeKernels(int stride) {
    std::array<std::vector<Tap>, kBins> kernels;
    for (int b = 0; b < kBins; ++b) {
        const double angle = b * kPi / kBins;
        const double tx = std::cos(angle), ty = std::sin(angle);
        double response = 0.0;  // to crest-aligned stripes of the ridge period
        std::vector<Tap>& taps = kernels[static_cast<std::size_t>(b)];
        for (int dy = -kKernelRadius; dy <= kKernelRadius; ++dy) {
            for (int dx = -kKernelRadius; dx <= kKernelRadius; ++dx) {
                const double along = dx * tx + dy * ty;
                const double across = -dx * ty + dy * tx;
                const double wave = std::cos(2.0 * kPi * across / kRidgePeriod);
                const double w = std::exp(-along * along / (2.0 * kSigmaAlong * kSigmaAlong) -
                                          across * across / (2.0 * kSigmaAcross * kSigmaAcross)) *
                                 wave;
                if (std::fabs(w) < 0.06) continue;  // the tail adds cost, not shape
                taps.push_back({dy * stride + dx, static_cast<float>(w)});
                response += w * wave;
            }
        }
        for (Tap& t : taps) t.weight = static_cast<float>(t.weight / response);
    }
    return kernels;
}

#if FLT_EVAL_METHOD == 0
// Sites of one row, side by side, with one direction bin.
struct Run {
    int index;
    int length;
    int bin;
};

// One growth step over a run: each site sums its taps in the kernel's order
// and the same float operations as one at a time, so the pattern is the same
// to the last bit whichever form runs.
template <int Lanes>
inline __attribute__((always_inline)) void growLanes(const float* from, float* to, const std::vector<Tap>& taps) {
    float sum[Lanes] = {};
    for (const Tap& t : taps) {
        const float* p = from + t.offset;
        for (int l = 0; l < Lanes; ++l) sum[l] += t.weight * p[l];
    }
    for (int l = 0; l < Lanes; ++l) to[l] = std::clamp(sum[l] * kGrowthGain, -1.0f, 1.0f);
}

inline __attribute__((always_inline)) void growRunBody(const float* current, float* next, const Run& run,
                                                       const std::vector<Tap>& taps) {
    int k = 0;
    for (; k + 8 <= run.length; k += 8) growLanes<8>(current + run.index + k, next + run.index + k, taps);
    for (; k < run.length; ++k) growLanes<1>(current + run.index + k, next + run.index + k, taps);
}

void growRun(const float* current, float* next, const Run& run, const std::vector<Tap>& taps) {
    growRunBody(current, next, run, taps);
}

#ifdef FTREADER_X86_VECTORS
__attribute__((target("avx2"))) void growRunAvx2(const float* current, float* next, const Run& run,
                                                 const std::vector<Tap>& taps) {
    growRunBody(current, next, run, taps);
}
#endif

#endif

}  // namespace

double FingerShape::radius(double x, double y) const {
    const double dx = (x - centreX) / halfWidth;
    const double dy = (y - centreY) / (y < centreY ? halfHeightTop : halfHeightBottom);
    const double r = std::sqrt(dx * dx + dy * dy);
    if (r < 1e-9) return 0.0;
    // sin(2a + p2) + 0.6 sin(3a + p3) for the point's angle a, without
    // trigonometric calls: this runs for every window pixel of every picture.
    const double c = dx / r, s = dy / r;
    const double sin2 = 2.0 * s * c, cos2 = c * c - s * s;
    const double sin3 = s * (3.0 - 4.0 * s * s), cos3 = c * (4.0 * c * c - 3.0);
    const double wave = sin2 * rimCos2 + cos2 * rimSin2 + 0.6 * (sin3 * rimCos3 + cos3 * rimSin3);
    return r / (1.0 + rimAmplitude * wave);
}

RimTest::RimTest(const FingerShape& shape)
    : terms_{shape.centreX, shape.centreY, 1.0 / shape.halfWidth, 1.0 / shape.halfHeightTop,
             1.0 / shape.halfHeightBottom, 0.0} {
    // radius() divides the ellipse's radius r by 1 + rimAmplitude * wave with
    // |wave| <= 1.6: beyond r = 1 + 2 * rimAmplitude it exceeds 1 by far more
    // than the rounding of this test's products.
    const double r = 1.0 + 2.0 * std::fabs(shape.rimAmplitude);
    terms_.bound = r * r;
}

RidgePattern::RidgePattern(std::uint32_t seed, const float* grown) {
    Random random(0x5EEDF17Eull ^ (static_cast<std::uint64_t>(seed) << 20) ^ seed);

    // Each seed moves the singular points a little and picks a left or right
    // loop, so different seeds give different fingers.
    const bool mirrored = (random.next() & 1u) != 0;
    shape_.coreX += 8.0 * random.symmetric();
    shape_.coreY += 8.0 * random.symmetric();
    shape_.deltaX += 10.0 * random.symmetric();
    shape_.deltaY += 8.0 * random.symmetric();
    if (mirrored) {
        shape_.coreX = 300.0 - shape_.coreX;
        shape_.deltaX = 300.0 - shape_.deltaX;
    }
    const double phase2 = kPi * random.symmetric(), phase3 = kPi * random.symmetric();
    shape_.rimCos2 = std::cos(phase2);
    shape_.rimSin2 = std::sin(phase2);
    shape_.rimCos3 = std::cos(phase3);
    shape_.rimSin3 = std::sin(phase3);

    if (grown != nullptr) {
        grid_ = grown;
        return;
    }
    grown_.assign(static_cast<std::size_t>(kGridWidth * kGridHeight), 0.0f);
    grid_ = grown_.data();

    // Grow the ridges: start from noise and let the oriented filter, amplified
    // and clipped, settle into stripes of the ridge period along the field.
    // Only the finger and a rim around it are grown; the rest stays 0.
    constexpr int stride = kGridWidth;
    const auto kernels = makeKernels(stride);
    struct Site {
        int index;
        int bin;
    };
    std::vector<Site> sites;
    for (int gy = kKernelRadius; gy < kGridHeight - kKernelRadius; ++gy) {
        for (int gx = kKernelRadius; gx < kGridWidth - kKernelRadius; ++gx) {
            const double x = gx - kMargin, y = gy - kMargin;
            if (shape_.radius(x, y) > 1.12) continue;
            const int bin = static_cast<int>(std::lround(orientation(x, y) / kPi * kBins)) % kBins;
            sites.push_back({gy * stride + gx, bin});
        }
    }
    std::vector<float> current(grown_.size(), 0.0f);
    for (const Site& site : sites) current[static_cast<std::size_t>(site.index)] = static_cast<float>(random.symmetric());
    std::vector<float> next(current);
#if FLT_EVAL_METHOD == 0
    // Neighbouring sites of a row mostly share their direction bin: such runs
    // are filtered side by side, each site still summing its taps in order.
    std::vector<Run> runs;
    for (const Site& site : sites) {
        if (!runs.empty() && runs.back().bin == site.bin && runs.back().index + runs.back().length == site.index) {
            ++runs.back().length;
        } else {
            runs.push_back({site.index, 1, site.bin});
        }
    }
#ifdef FTREADER_X86_VECTORS
    const bool wide = imaging::hasAvx2();
#else
    const bool wide = false;
#endif
    for (int step = 0; step < kGrowthSteps; ++step) {
        for (const Run& run : runs) {
            const std::vector<Tap>& taps = kernels[static_cast<std::size_t>(run.bin)];
#ifdef FTREADER_X86_VECTORS
            if (wide) {
                growRunAvx2(current.data(), next.data(), run, taps);
                continue;
            }
#endif
            growRun(current.data(), next.data(), run, taps);
        }
        current.swap(next);
    }
#else
    // Float sums kept in wider registers (the x87 unit of 32-bit x86) round
    // by how the loop is laid out: there the sites are grown one at a time,
    // as they always were, so that such builds keep their pattern.
    for (int step = 0; step < kGrowthSteps; ++step) {
        for (const Site& site : sites) {
            const float* p = &current[static_cast<std::size_t>(site.index)];
            float sum = 0.0f;
            for (const Tap& t : kernels[static_cast<std::size_t>(site.bin)]) sum += t.weight * p[t.offset];
            next[static_cast<std::size_t>(site.index)] = std::clamp(sum * kGrowthGain, -1.0f, 1.0f);
        }
        current.swap(next);
    }
#endif

    // Soften the clipped stripes into a rounded ridge profile; positive values
    // are ridges. The bias makes ridges a little wider than valleys, as a
    // pressed finger shows them.
    constexpr float kBias = 0.16f;
    for (int gy = 1; gy < kGridHeight - 1; ++gy) {
        for (int gx = 1; gx < kGridWidth - 1; ++gx) {
            const float* p = &current[static_cast<std::size_t>(gy * stride + gx)];
            const float blurred = (4.0f * p[0] + 2.0f * (p[-1] + p[1] + p[-stride] + p[stride]) +
                                   p[-stride - 1] + p[-stride + 1] + p[stride - 1] + p[stride + 1]) /
                                  16.0f;
            grown_[static_cast<std::size_t>(gy * stride + gx)] = std::clamp(0.5f + 0.55f * blurred + kBias, 0.0f, 1.0f);
        }
    }
}

double RidgePattern::orientation(double x, double y) const {
    const FingerShape& s = shape_;
    // Zero-pole model: half the angle seen from the core minus half the angle
    // seen from the delta; far from both the ridges run across the finger.
    const double loop = 0.5 * (std::atan2(y - s.coreY, x - s.coreX) - std::atan2(y - s.deltaY, x - s.deltaX));
    // Towards the fingertip's rim the ridges follow the outline in arcs.
    const double gx = (x - s.centreX) / (s.halfWidth * s.halfWidth);
    const double hy = y < s.centreY ? s.halfHeightTop : s.halfHeightBottom;
    const double gy = (y - s.centreY) / (hy * hy);
    const double arc = std::atan2(gx, -gy);
    const double w = smoothstep(0.45, 0.9, s.radius(x, y)) * smoothstep(s.centreY + 10.0, s.centreY - 50.0, y);
    // Blend on doubled angles: a ridge direction has no sign.
    const double cx = (1.0 - w) * std::cos(2.0 * loop) + w * std::cos(2.0 * arc);
    const double cy = (1.0 - w) * std::sin(2.0 * loop) + w * std::sin(2.0 * arc);
    double angle = 0.5 * std::atan2(cy, cx);
    if (angle < 0.0) angle += kPi;
    return angle;
}

float RidgePattern::ridge(double x, double y) const {
    const double gx = std::clamp(x + kMargin, 0.0, static_cast<double>(kGridWidth - 1));
    const double gy = std::clamp(y + kMargin, 0.0, static_cast<double>(kGridHeight - 1));
    const int ix = std::min(static_cast<int>(gx), kGridWidth - 2);
    const int iy = std::min(static_cast<int>(gy), kGridHeight - 2);
    const float fx = static_cast<float>(gx - ix), fy = static_cast<float>(gy - iy);
    const float* p = &grid_[static_cast<std::size_t>(iy * kGridWidth + ix)];
    const float top = p[0] + (p[1] - p[0]) * fx;
    const float bottom = p[kGridWidth] + (p[kGridWidth + 1] - p[kGridWidth]) * fx;
    return top + (bottom - top) * fy;
}

}  // namespace ftreader::sim
