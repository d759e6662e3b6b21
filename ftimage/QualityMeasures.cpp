#include "ftimage/QualityMeasures.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <vector>

namespace ftimage {

namespace {

// cos(2 pi m / 32) * 16384, rounded, for m = 0..8; the rest of the circle
// follows by symmetry. Written out rather than computed, so that no libm
// result reaches the figure.
constexpr std::array<std::int32_t, 9> kQuarterCosine = {16384, 16069, 15137, 13623, 11585, 9102, 6270, 3196, 0};

constexpr std::int32_t cosine32(int m) {
    m &= 31;
    if (m <= 8) return kQuarterCosine[m];
    if (m <= 16) return -kQuarterCosine[16 - m];
    if (m <= 24) return -kQuarterCosine[m - 16];
    return kQuarterCosine[32 - m];
}
constexpr std::int32_t sine32(int m) { return cosine32(m - 8); }

static_assert(kProfileBins == 32, "the cosine table is made for 32 bins");

// Ridge frequencies looked for: periods of 32/6 to 16 pixels.
constexpr int kLowestBin = 2;
constexpr int kHighestBin = 6;

// Local clarity (per mille) from which a block's ridge and valley widths count.
constexpr std::int32_t kClearBlock = 300;

struct BlockResult {
    bool ridges = false;  // the profile shows alternating ridges and valleys
    std::int32_t ocl = 0, lcs = 0, fds = 0;
    std::int32_t ratio = 0;   // ridge to valley width, Q8; 0 when unknown
    std::int32_t period = 0;  // tenths of a pixel; 0 when unknown
};

struct Image {
    const std::uint8_t* pixels;
    std::int32_t width, height;
    std::uint8_t at(std::int32_t x, std::int32_t y) const { return pixels[std::size_t(y) * width + x]; }
};

std::int32_t perMille(std::int64_t part, std::int64_t whole) {
    if (whole <= 0) return 0;
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(part * 1000 / whole, 0, 1000));
}

BlockResult measureBlock(const Image& image, std::int32_t x0, std::int32_t y0) {
    BlockResult result;
    // Gradient covariance over the block, central differences inside the image.
    std::int64_t a = 0, b = 0, c = 0;
    for (std::int32_t y = y0; y < y0 + kBlockSide; ++y) {
        for (std::int32_t x = x0; x < x0 + kBlockSide; ++x) {
            const std::int32_t xl = std::max(x - 1, 0), xr = std::min(x + 1, image.width - 1);
            const std::int32_t yu = std::max(y - 1, 0), yd = std::min(y + 1, image.height - 1);
            const std::int32_t gx = image.at(xr, y) - image.at(xl, y);
            const std::int32_t gy = image.at(x, yd) - image.at(x, yu);
            a += gx * gx;
            b += gy * gy;
            c += gx * gy;
        }
    }
    const std::int64_t difference = a - b;
    const std::uint64_t r = integerSqrt(static_cast<std::uint64_t>(difference * difference + 4 * c * c));
    if (r == 0 || a + b == 0) return result;
    result.ocl = perMille(static_cast<std::int64_t>(r), a + b);

    // The unit normal to the ridges, (cos t, sin t) in Q15, from the doubled
    // angle by the half-angle identities.
    const std::int64_t cos2 = difference * 32768 / static_cast<std::int64_t>(r);
    const std::int64_t cosT = static_cast<std::int64_t>(integerSqrt(static_cast<std::uint64_t>((32768 + cos2) * 16384)));
    std::int64_t sinT = static_cast<std::int64_t>(integerSqrt(static_cast<std::uint64_t>((32768 - cos2) * 16384)));
    if (c < 0) sinT = -sinT;

    // Pixels in the disc, by their distance across the ridges. Coordinates
    // are doubled so that the block's centre, between pixels, is whole.
    std::array<std::int64_t, kProfileBins> sum{};
    std::array<std::int32_t, kProfileBins> count{};
    const std::int32_t cx2 = 2 * x0 + kBlockSide - 1, cy2 = 2 * y0 + kBlockSide - 1;
    const std::int32_t r2 = 2 * kProfileRadius;
    const std::int32_t xFrom = std::max(0, (cx2 - r2) / 2), xTo = std::min(image.width - 1, (cx2 + r2) / 2);
    const std::int32_t yFrom = std::max(0, (cy2 - r2) / 2), yTo = std::min(image.height - 1, (cy2 + r2) / 2);
    const auto binOf = [&](std::int32_t x, std::int32_t y) -> int {
        const std::int32_t dx = 2 * x - cx2, dy = 2 * y - cy2;
        if (dx * dx + dy * dy >= r2 * r2) return -1;
        // Distance in Q16 (doubled coordinates in Q15), floored, then offset.
        const std::int64_t d = dx * cosT + dy * sinT;
        const std::int64_t bin = (d >> 16) + kProfileRadius;
        return bin < 0 || bin >= kProfileBins ? -1 : static_cast<int>(bin);
    };
    // Each pixel's bin, kept for the second pass (the disc spans at most
    // 2 r + 1 pixels a side).
    constexpr int kSpan = 2 * kProfileRadius + 1;
    std::array<std::int8_t, kSpan * kSpan> bins;
    std::int64_t total = 0;
    std::int32_t pixels = 0;
    for (std::int32_t y = yFrom; y <= yTo; ++y) {
        for (std::int32_t x = xFrom; x <= xTo; ++x) {
            const int bin = binOf(x, y);
            bins[(y - yFrom) * kSpan + (x - xFrom)] = static_cast<std::int8_t>(bin);
            if (bin < 0) continue;
            sum[bin] += image.at(x, y);
            ++count[bin];
            total += image.at(x, y);
            ++pixels;
        }
    }
    if (pixels == 0) return result;
    // Profile in Q4 grey levels; bins that no pixel reached take the mean.
    const std::int64_t meanQ4 = total * 16 / pixels;
    std::array<std::int64_t, kProfileBins> profile{};
    for (int k = 0; k < kProfileBins; ++k) profile[k] = count[k] > 0 ? sum[k] * 16 / count[k] : meanQ4;

    // Local clarity: a pixel agrees when it lies on the same side of the
    // mean as its bin of the profile. Noise agrees half the time, which
    // scores 0.
    std::int32_t agree = 0;
    for (std::int32_t y = yFrom; y <= yTo; ++y) {
        for (std::int32_t x = xFrom; x <= xTo; ++x) {
            const int bin = bins[(y - yFrom) * kSpan + (x - xFrom)];
            if (bin < 0) continue;
            const bool darkPixel = std::int64_t{image.at(x, y)} * 16 < meanQ4;
            const bool darkBin = profile[bin] < meanQ4;
            agree += darkPixel == darkBin ? 1 : 0;
        }
    }
    result.lcs = std::max(0, perMille(2 * std::int64_t{agree} - pixels, pixels));

    // Frequency-domain strength: the energy at the strongest ridge frequency
    // and half its neighbours' against the energy at all frequencies.
    std::array<std::int64_t, kProfileBins / 2> power{};
    std::int64_t energy = 0;
    for (int k = 1; k < kProfileBins / 2; ++k) {
        std::int64_t re = 0, im = 0;
        for (int j = 0; j < kProfileBins; ++j) {
            const std::int64_t v = profile[j] - meanQ4;
            re += v * cosine32(k * j);
            im -= v * sine32(k * j);
        }
        re >>= 10;
        im >>= 10;
        power[k] = re * re + im * im;
        energy += power[k];
    }
    if (energy == 0) return result;
    int peak = kLowestBin;
    for (int k = kLowestBin + 1; k <= kHighestBin; ++k) {
        if (power[k] > power[peak]) peak = k;
    }
    result.fds = perMille(power[peak] + (power[peak - 1] + power[peak + 1]) / 2, energy);
    const std::int64_t around = power[peak - 1] + power[peak] + power[peak + 1];
    if (around > 0) {
        // The peak's centroid in Q8 bins; the period is 32 bins / centroid.
        const std::int64_t centroid =
            ((peak - 1) * power[peak - 1] + peak * power[peak] + (peak + 1) * power[peak + 1]) * 256 / around;
        if (centroid > 0) result.period = static_cast<std::int32_t>(320 * 256 / centroid);
    }

    // Ridge and valley widths: whole runs of dark and light bins, the runs
    // cut by the disc's edge left out.
    std::int32_t ridgeBins = 0, ridgeRuns = 0, valleyBins = 0, valleyRuns = 0;
    int start = 0;
    while (start < kProfileBins && (profile[start] < meanQ4) == (profile[0] < meanQ4)) ++start;
    for (int k = start; k < kProfileBins;) {
        const bool dark = profile[k] < meanQ4;
        int end = k;
        while (end < kProfileBins && (profile[end] < meanQ4) == dark) ++end;
        if (end == kProfileBins) break;  // runs into the edge
        if (dark) {
            ridgeBins += end - k;
            ++ridgeRuns;
        } else {
            valleyBins += end - k;
            ++valleyRuns;
        }
        k = end;
    }
    if (ridgeRuns > 0 && valleyRuns > 0) {
        result.ratio = static_cast<std::int32_t>(std::int64_t{ridgeBins} * valleyRuns * 256 /
                                                 (std::int64_t{valleyBins} * ridgeRuns));
    }
    result.ridges = true;
    return result;
}

}  // namespace

std::uint64_t integerSqrt(std::uint64_t value) {
    std::uint64_t root = 0;
    std::uint64_t bit = std::uint64_t{1} << 62;
    while (bit > value) bit >>= 2;
    while (bit != 0) {
        if (value >= root + bit) {
            value -= root + bit;
            root = (root >> 1) + bit;
        } else {
            root >>= 1;
        }
        bit >>= 2;
    }
    return root;
}

Measures measure(const std::uint8_t* pixels, std::int32_t width, std::int32_t height) {
    Measures m;
    const Image image{pixels, width, height};
    const std::int32_t across = width / kBlockSide, down = height / kBlockSide;
    // The blocks are centred: the rest of the pixels is split between the borders.
    const std::int32_t left = (width - across * kBlockSide) / 2, top = (height - down * kBlockSide) / 2;
    m.blocks = across * down;
    constexpr std::int64_t n = kBlockSide * kBlockSide;
    std::int64_t foregroundSum = 0, foregroundSquares = 0;
    std::int64_t ocl = 0, lcs = 0, fds = 0, period = 0;
    std::int32_t periods = 0;
    std::vector<std::int32_t> ratios;
    ratios.reserve(static_cast<std::size_t>(m.blocks));
    for (std::int32_t by = 0; by < down; ++by) {
        for (std::int32_t bx = 0; bx < across; ++bx) {
            const std::int32_t x0 = left + bx * kBlockSide, y0 = top + by * kBlockSide;
            std::int64_t sum = 0, squares = 0;
            for (std::int32_t y = y0; y < y0 + kBlockSide; ++y) {
                const std::uint8_t* row = pixels + std::size_t(y) * width + x0;
                for (std::int32_t x = 0; x < kBlockSide; ++x) {
                    sum += row[x];
                    squares += row[x] * row[x];
                }
            }
            // n^2 variance against n^2 deviation^2.
            if (n * squares - sum * sum < n * n * kForegroundDeviation * kForegroundDeviation) continue;
            ++m.foregroundBlocks;
            foregroundSum += sum;
            foregroundSquares += squares;
            const BlockResult block = measureBlock(image, x0, y0);
            ocl += block.ocl;
            lcs += block.lcs;
            fds += block.fds;
            // Widths of a block whose pixels hardly follow its profile are noise.
            if (block.ratio > 0 && block.lcs >= kClearBlock) ratios.push_back(block.ratio);
            if (block.period > 0) {
                period += block.period;
                ++periods;
            }
        }
    }
    if (m.foregroundBlocks == 0) return m;
    const std::int64_t f = m.foregroundBlocks;
    const std::int64_t count = f * n;
    m.coverage = perMille(f, m.blocks);
    // Mean in Q8 and mean square in Q16 first: the sums of the largest
    // images would overflow the square of a sum.
    const std::int64_t meanQ8 = foregroundSum * 256 / count;
    const std::int64_t squareQ16 = foregroundSquares * 65536 / count;
    m.mean = static_cast<std::int32_t>(meanQ8 / 256);
    m.contrast = static_cast<std::int32_t>(
        integerSqrt(static_cast<std::uint64_t>(std::max<std::int64_t>(0, squareQ16 - meanQ8 * meanQ8))) / 256);
    m.orientationCertainty = static_cast<std::int32_t>(ocl / f);
    m.localClarity = static_cast<std::int32_t>(lcs / f);
    m.frequencyStrength = static_cast<std::int32_t>(fds / f);
    m.ridgePeriod = periods > 0 ? static_cast<std::int32_t>(period / periods) : 0;
    // Uniformity: 1 - the coefficient of variation of the blocks' ratios; a
    // foreground block without a ratio, or too unclear for one, counts as a
    // total deviation.
    if (!ratios.empty()) {
        std::int64_t rs = 0, rq = 0;
        for (const std::int32_t r : ratios) {
            rs += r;
            rq += std::int64_t{r} * r;
        }
        const std::int64_t k = static_cast<std::int64_t>(ratios.size());
        const std::int64_t mean = rs / k;
        const std::int64_t spread =
            static_cast<std::int64_t>(integerSqrt(static_cast<std::uint64_t>(std::max<std::int64_t>(0, rq / k - mean * mean))));
        const std::int32_t uniform = 1000 - perMille(spread, mean);
        m.ridgeValleyUniformity = static_cast<std::int32_t>(std::int64_t{uniform} * k / f);
    }
    return m;
}

}  // namespace ftimage
