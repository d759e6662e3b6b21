// The synthetic finger's ridge pattern and outline, drawn in finished-image
// pixels: 500 dpi, x to the right, y down, the finished picture covering
// 0..300 x 0..360 with the fingertip at the top.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace ftreader::sim {

inline constexpr double kRidgePeriod = 9.0;  // pixels at 500 dpi

// The contact outline: an egg-shaped ellipse, rounder at the fingertip, with a
// slightly irregular rim, and the loop's core and delta.
struct FingerShape {
    double centreX = 150.0;
    double centreY = 164.0;
    double halfWidth = 128.0;
    double halfHeightTop = 150.0;
    double halfHeightBottom = 172.0;
    double coreX = 158.0;
    double coreY = 144.0;
    double deltaX = 88.0;
    double deltaY = 256.0;
    // Rim irregularity: relative amplitude, and the phases of two low
    // harmonics as cosine and sine.
    double rimAmplitude = 0.02;
    double rimCos2 = 1.0, rimSin2 = 0.0;
    double rimCos3 = 1.0, rimSin3 = 0.0;

    // 0 at the centre, 1 on the rim, growing outwards.
    double radius(double x, double y) const;
};

// A cheaper test than FingerShape::radius for the many points well outside
// the contact: true only where radius(x, y) > 1 for certain.
class RimTest {
public:
    explicit RimTest(const FingerShape& shape);
    bool surelyBeyond(double x, double y) const {
        const Terms& t = terms_;
        const double dx = (x - t.centreX) * t.inverseWidth;
        const double dy = (y - t.centreY) * (y < t.centreY ? t.inverseTop : t.inverseBottom);
        return dx * dx + dy * dy > t.bound;
    }

    // The test's terms, for the forms that take several points at once.
    struct Terms {
        double centreX, centreY, inverseWidth, inverseTop, inverseBottom, bound;
    };
    const Terms& terms() const { return terms_; }

private:
    Terms terms_;
};

// Ridge pattern of one finger: a loop with one core and one delta (zero-pole
// orientation field, arcs along the fingertip), grown by iterated oriented
// filtering from seeded noise, so ridges run continuously with the occasional
// natural ending or fork.
class RidgePattern {
public:
    // grown: the finished grid of this seed, drawn before (kGridWidth x
    // kGridHeight values, kept by the caller for the pattern's life), or
    // null to grow it here.
    explicit RidgePattern(std::uint32_t seed, const float* grown = nullptr);

    const FingerShape& shape() const { return shape_; }

    // 1 on a ridge's crest, 0 in a valley; bilinear between grid points, the
    // nearest grid value beyond the grid.
    float ridge(double x, double y) const;

    // Ridge direction in radians, in [0, pi).
    double orientation(double x, double y) const;

    // The grid, row by row: kGridWidth x kGridHeight values, origin at
    // (-kMargin, -kMargin).
    const float* grid() const { return grid_; }

    static constexpr int kMargin = 12;
    static constexpr int kGridWidth = 300 + 2 * kMargin;
    static constexpr int kGridHeight = 360 + 2 * kMargin;

private:
    FingerShape shape_;
    std::vector<float> grown_;      // empty when the grid was drawn before
    const float* grid_ = nullptr;  // grown_ or the grid drawn before
};

// One pattern per seed for the whole process: growing it is the costly part of
// a synthetic finger (tens of milliseconds), and every simulated reader with
// the same seed shows the same finger. The default finger's grid comes with
// the build where the build could draw it (builtInRidgeGrid). Thread-safe.
std::shared_ptr<const RidgePattern> ridgePatternFor(std::uint32_t seed);

// The seed whose grid the build draws: the default finger's.
inline constexpr std::uint32_t kBuiltInRidgeSeed = 1;

// The grid of seed drawn when the library was built, by this same code on
// this same platform (a native build runs its own drawing once), or null:
// for other seeds, and in cross builds, which cannot run what they build.
const float* builtInRidgeGrid(std::uint32_t seed);

}  // namespace ftreader::sim
