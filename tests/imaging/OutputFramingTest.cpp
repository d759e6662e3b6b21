/*
 * Checks how fitToOutput places a picture on an output of another size: centred, cropped where it
 * is too large, bordered with white where it is too small, and with its rows reversed when flip is
 * 1. A table gives the expected placement as row and column ranges, from which the first test
 * works out each output pixel. Random sizes are then compared with the plain form in reference,
 * which also covers outputs other than 300 x 360. Every destination is filled with 255 before the
 * call, because that is the value expected wherever no source pixel lands.
 */
#include "imaging/OutputFraming.h"

#include <gtest/gtest.h>

#include "imaging/ImagingTestSupport.h"
#include "imaging/Reference.h"

namespace ftreader::imaging {
namespace {

using testing::Bytes;
using testing::Random;
using testing::sameBytes;

constexpr std::int32_t kW = 300;
constexpr std::int32_t kH = 360;

// Where the picture lands on the 300 x 360 output: destination rows
// firstRow .. lastRow take source rows sourceRow, sourceRow + rowStep, ...;
// destination columns firstCol .. lastCol take source columns from sourceCol.
struct FramingCase {
    const char* name;
    std::int32_t srcWidth, srcHeight, flip;
    std::int32_t firstRow, lastRow, sourceRow, rowStep;
    std::int32_t firstCol, lastCol, sourceCol;
};

// An odd difference in size is split with the smaller part first. Width 303 on 300 loses (303 -
// 300) / 2 = 1 column on the left and two on the right; height 355 on 360 leaves 2 white rows
// above and 3 below. A flip changes the order of the kept source rows, not the choice: height 363
// keeps rows 1..360 and starts reading at 360.
const FramingCase kCases[] = {
    {"300x400 flip: rows 20..379 reversed", 300, 400, 1, 0, 359, 379, -1, 0, 299, 0},
    {"300x400 no flip", 300, 400, 0, 0, 359, 20, 1, 0, 299, 0},
    {"290x350 flip: 5-pixel margins", 290, 350, 1, 5, 354, 349, -1, 5, 294, 0},
    {"height 363: row 0 and rows 361-362 dropped", 300, 363, 1, 0, 359, 360, -1, 0, 299, 0},
    {"height 355: two white rows above, three below", 300, 355, 1, 2, 356, 354, -1, 0, 299, 0},
    {"height 359: row 359 stays white", 300, 359, 1, 0, 358, 358, -1, 0, 299, 0},
    {"width 299: column 299 stays white", 299, 360, 1, 0, 359, 359, -1, 0, 298, 0},
    {"width 301: last column dropped", 301, 360, 1, 0, 359, 359, -1, 0, 299, 0},
    {"width 303: first column and last two dropped", 303, 360, 0, 0, 359, 0, 1, 0, 299, 1},
    {"300x360 without flip is a copy", 300, 360, 0, 0, 359, 0, 1, 0, 299, 0},
    {"300x360 with flip reverses the rows", 300, 360, 1, 0, 359, 359, -1, 0, 299, 0},
    {"1x1 lands at the centre, odd margin below and right", 1, 1, 1, 179, 179, 0, 1, 149, 149, 0},
};

TEST(OutputFraming, CentresCropsAndMirrorsAsTabled) {
    Random random(6);
    for (const FramingCase& c : kCases) {
        const Bytes src = random.bytes(static_cast<std::size_t>(c.srcWidth) * c.srcHeight);
        Bytes dst(kW * kH, 255);
        fitToOutput(src.data(), dst.data(), c.srcWidth, c.srcHeight, kW, kH, c.flip);
        for (std::int32_t r = 0; r < kH; ++r) {
            for (std::int32_t col = 0; col < kW; ++col) {
                std::uint8_t expected = 255;
                if (r >= c.firstRow && r <= c.lastRow && col >= c.firstCol && col <= c.lastCol) {
                    // In the first case output row 0 reads source row 379 and row 359 reads 379 -
                    // 359 = 20, so 20 source rows are cut at each end.
                    const std::int32_t sr = c.sourceRow + (r - c.firstRow) * c.rowStep;
                    const std::int32_t sc = c.sourceCol + (col - c.firstCol);
                    expected = src[static_cast<std::size_t>(sr) * c.srcWidth + sc];
                }
                ASSERT_EQ(dst[static_cast<std::size_t>(r) * kW + col], expected)
                    << c.name << " at row " << r << ", column " << col;
            }
        }
    }
}

TEST(OutputFraming, EmptyOrNegativeSourceLeavesTheOutputWhite) {
    const Bytes src(16, 0);
    // The source holds only zeros, so a pixel copied by mistake would stand out against the white
    // output.
    for (auto [w, h] : {std::pair{0, 0}, std::pair{0, 360}, std::pair{300, 0}, std::pair{-4, 360},
                        std::pair{300, -1}}) {
        Bytes dst(kW * kH, 255);
        fitToOutput(src.data(), dst.data(), w, h, kW, kH, 1);
        EXPECT_EQ(dst, Bytes(kW * kH, 255)) << w << "x" << h;
    }
}

TEST(OutputFraming, MatchesThePlainFormOnRandomSizes) {
    Random random(7);
    for (int round = 0; round < 200; ++round) {
        const std::int32_t srcWidth = random.between(1, 700);
        const std::int32_t srcHeight = random.between(1, 800);
        // The source ranges reach to both sides of the output's, and each axis is drawn
        // separately, so one round can crop the columns while it adds margins to the rows.
        const std::int32_t dstWidth = random.chance(0.5) ? kW : random.between(1, 400);
        const std::int32_t dstHeight = random.chance(0.5) ? kH : random.between(1, 400);
        const std::int32_t flip = random.between(0, 1);
        const Bytes src = random.bytes(static_cast<std::size_t>(srcWidth) * srcHeight);
        Bytes fast(static_cast<std::size_t>(dstWidth) * dstHeight, 255);
        Bytes plain = fast;
        fitToOutput(src.data(), fast.data(), srcWidth, srcHeight, dstWidth, dstHeight, flip);
        reference::fitToOutput(src.data(), plain.data(), srcWidth, srcHeight, dstWidth, dstHeight, flip);
        ASSERT_TRUE(sameBytes(plain, fast)) << srcWidth << "x" << srcHeight << " to " << dstWidth << "x"
                                            << dstHeight << " flip " << flip;
    }
}

}  // namespace
}  // namespace ftreader::imaging
