#include "ftimage/QualityFigure.h"

#include <algorithm>
#include <cstdint>

namespace ftimage {

namespace {

// (value - low) / (high - low) in per mille, clamped to 0..1000.
std::int64_t ramp(std::int64_t value, std::int64_t low, std::int64_t high) {
    return std::clamp<std::int64_t>((value - low) * 1000 / (high - low), 0, 1000);
}

}  // namespace

FtImageQuality qualityFigure(const Measures& m) {
    FtImageQuality q{};
    q.coverage = m.coverage;
    q.mean = m.mean;
    q.contrast = m.contrast;
    q.orientationCertainty = m.orientationCertainty;
    q.localClarity = m.localClarity;
    q.frequencyStrength = m.frequencyStrength;
    q.ridgeValleyUniformity = m.ridgeValleyUniformity;
    q.ridgePeriod = m.ridgePeriod;
    if (m.foregroundBlocks == 0) {
        q.limit = FTIMAGE_LIMIT_CONTACT;
        return q;
    }
    const std::int64_t coverage = ramp(m.coverage, 100, 600);
    // Half marks at 20 grey levels, full marks from 80: the reader's whitened
    // images of a good print reach 80.
    const std::int64_t contrast =
        m.contrast >= 20 ? 500 + ramp(m.contrast, 20, 80) / 2 : ramp(m.contrast, 6, 20) / 2;
    const std::int64_t mean = std::min({std::int64_t{1000}, ramp(m.mean, 0, 40), 1000 - ramp(m.mean, 215, 255)});
    const std::int64_t ridgeMeasures =
        (3 * std::int64_t{m.orientationCertainty} + 3 * std::int64_t{m.localClarity} +
         3 * std::int64_t{m.frequencyStrength} + std::int64_t{m.ridgeValleyUniformity}) /
        10;
    // Noise alone reaches about 0.2; a clean print about 0.7.
    const std::int64_t ridges = ramp(ridgeMeasures, 200, 700);
    const std::int64_t product = coverage * contrast * mean * ridges;  // per mille to the fourth
    q.figure = static_cast<std::int32_t>((product * 100 + 500'000'000'000) / 1'000'000'000'000);
    const std::int64_t grey = contrast * mean / 1000;
    if (q.figure >= 100) {
        q.limit = FTIMAGE_LIMIT_NONE;
    } else if (coverage <= grey && coverage <= ridges) {
        q.limit = FTIMAGE_LIMIT_CONTACT;
    } else if (grey <= ridges) {
        q.limit = FTIMAGE_LIMIT_CONTRAST;
    } else {
        q.limit = FTIMAGE_LIMIT_RIDGES;
    }
    return q;
}

}  // namespace ftimage
