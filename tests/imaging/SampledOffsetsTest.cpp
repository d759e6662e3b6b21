/*
 * Checks that SampledOffsets names, for each output pixel, the same source pixel that
 * correctGeometry reads. The expected table is recovered by running correctGeometry on sources
 * whose bytes spell out their own positions, then compared row by row. The test feeds both sides a
 * range of sizes and corner sets, including mirrored, degenerate and partly outside ones.
 */
#include "imaging/SampledOffsets.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "imaging/GeometricCorrection.h"
#include "imaging/ImagingTestSupport.h"

namespace ftreader::imaging {
namespace {

using testing::Random;

// The offsets as first worked out: a run a byte of the offsets on a full
// 32-bit table, and a black run for the pixels no source pixel fills.
std::vector<std::uint32_t> offsetsByFourRuns(std::int32_t srcW, std::int32_t srcH, std::int32_t outW,
                                             std::int32_t outH, const std::int32_t* corners) {
    // This works because the correction copies source bytes unchanged. Three runs carry 24 bits of
    // offset, enough for the largest source here, 300 * 400 = 120000 bytes.
    const std::size_t srcBytes = static_cast<std::size_t>(srcW) * srcH;
    const std::size_t outBytes = static_cast<std::size_t>(outW) * outH;
    std::vector<std::uint32_t> offsets(outBytes, 0);
    std::vector<std::uint8_t> source(srcBytes), sampled(outBytes);
    for (int byte = 0; byte < 3; ++byte) {
        // Each source byte holds one byte of its own index. Index 65537 gives 1, 0 and 1 over the
        // three runs, which are joined again below.
        for (std::size_t k = 0; k < srcBytes; ++k) source[k] = static_cast<std::uint8_t>(k >> (8 * byte));
        correctGeometry(source.data(), sampled.data(), outW, outH, srcW, srcH, corners);
        for (std::size_t k = 0; k < outBytes; ++k) offsets[k] |= std::uint32_t{sampled[k]} << (8 * byte);
    }
    // With an all black source, a pixel that comes back nonzero was filled, not sampled. The
    // earlier runs cannot tell: 255 there may be the fill or a real byte of an offset, such as
    // offset 255.
    std::fill(source.begin(), source.end(), 0);
    correctGeometry(source.data(), sampled.data(), outW, outH, srcW, srcH, corners);
    for (std::size_t k = 0; k < outBytes; ++k) {
        if (sampled[k] != 0) offsets[k] = SampledOffsets::kUnsampled;
    }
    return offsets;
}

// The corners are four x, y pairs, the first two forming one edge and the last two the opposite
// one. A failed ASSERT leaves only this helper, so the test goes on with its next corner set.
void expectSameOffsets(std::int32_t srcW, std::int32_t srcH, std::int32_t outW, std::int32_t outH,
                       const std::array<std::int32_t, 8>& corners, const char* what) {
    const auto expected = offsetsByFourRuns(srcW, srcH, outW, outH, corners.data());
    const SampledOffsets offsets(srcW, srcH, outW, outH, corners.data());
    std::vector<std::uint32_t> row(static_cast<std::size_t>(outW));
    for (std::int32_t i = 0; i < outH; ++i) {
        offsets.row(static_cast<std::size_t>(i), row.data());
        // Rows are cut from the full table, as SampledOffsets hands out one row at a time.
        const std::vector<std::uint32_t> want(expected.begin() + i * outW, expected.begin() + (i + 1) * outW);
        ASSERT_EQ(row, want) << what << ": src " << srcW << "x" << srcH << " out " << outW << "x" << outH
                             << " row " << i << " corners " << corners[0] << "," << corners[1] << " " << corners[2]
                             << "," << corners[3] << " " << corners[4] << "," << corners[5] << " " << corners[6]
                             << "," << corners[7];
    }
}

TEST(SampledOffsets, MatchTheFourRunsOnRandomCalibrations) {
    // Sources around the sizes where the offsets' highest byte can itself
    // be 255 (256 and 65536 bytes) and that of the simulated reader; crops,
    // shifts, mirrors, trapezoids, general quadrilaterals and corners that
    // coincide.
    struct Size {
        std::int32_t srcW, srcH, outW, outH;
    };
    const Size sizes[] = {{1, 1, 3, 2},     {15, 17, 20, 9},   {16, 16, 16, 16},    {17, 16, 12, 19},
                          {256, 255, 40, 30}, {256, 256, 48, 40}, {257, 256, 40, 41}, {300, 400, 300, 360}};
    // The fixed seed repeats the same corner sets in each run, so a failure can be reproduced.
    Random random(57);
    auto within = [&](std::int32_t n) {
        // Reaches about a quarter of the size beyond either side: for n = 300 the limits are -76
        // and 376. Corners outside the source are wanted, as they produce unsampled pixels.
        return random.between(-n / 4 - 1, n + n / 4 + 1);
    };
    for (const Size& s : sizes) {
        const std::int32_t w = s.srcW, h = s.srcH;
        expectSameOffsets(w, h, s.outW, s.outH, {0, h, w, h, 0, 0, w, 0}, "identity");
        expectSameOffsets(w, h, s.outW, s.outH, {0, 0, w, 0, 0, h, w, h}, "mirrored rows");
        expectSameOffsets(w, h, s.outW, s.outH, {w, h, 0, h, w, 0, 0, 0}, "mirrored columns");
        const std::int32_t c = within(2), r = within(3);
        expectSameOffsets(w, h, s.outW, s.outH, {c, h + r, c + s.outW, h + r, c, r, c + s.outW, r}, "shift");
        // Both edges have no length here, the case where a mapping divisor becomes zero.
        expectSameOffsets(w, h, s.outW, s.outH, {3, 3, 3, 3, 3, 3, 3, 3}, "one point");
        // Corners beyond 16 bits, which the correction cuts: still a crop.
        expectSameOffsets(w, h, s.outW, s.outH, {65536, h, 65536 + w, h, 65536, 0, 65536 + w, 0}, "cut corners");
        for (int round = 0; round < 6; ++round) {
            // Upright rectangles: crops, shifts, scalings, either mirror.
            const std::int32_t left = within(w), right = within(w), top0 = within(h), bottom0 = within(h);
            expectSameOffsets(w, h, s.outW, s.outH, {left, top0, right, top0, left, bottom0, right, bottom0},
                              "rectangle");
            const std::int32_t top = within(h), bottom = within(h);
            // Each pair of corners shares one y, which keeps both edges horizontal while their
            // lengths and directions vary freely. Braced lists are evaluated left to right, so the
            // random draws keep their order on every compiler.
            expectSameOffsets(w, h, s.outW, s.outH,
                              {within(w), top, within(w), top, within(w), bottom, within(w), bottom}, "trapezoid");
            // Here each y is drawn separately, so the edges are in general slanted and the path
            // for horizontal edges is not the one tested.
            expectSameOffsets(w, h, s.outW, s.outH,
                              {within(w), within(h), within(w), within(h), within(w), within(h), within(w),
                               within(h)},
                              "general");
        }
    }
}

}  // namespace
}  // namespace ftreader::imaging
