/*
 * Checks a warp that fills an output image by sampling a source image inside a quadrilateral of
 * four x, y corners. The first tests use small shapes whose samples can be worked out by hand; the
 * later ones draw random shapes and hold both vector paths, and a plan reused across frames, to
 * the bytes of reference::warpQuadrilateral. Corners with y0 = y1 and y2 = y3 take the trapezoid
 * case, where output row 0 lies on the P2-P3 edge; others take the general case, where it starts
 * at P0-P1. Samples outside the source come out as 255.
 */
#include "imaging/GeometricCorrection.h"

#include "imaging/CorrectionPlan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>

#include "imaging/ImagingTestSupport.h"
#include "imaging/Reference.h"

namespace ftreader::imaging {
namespace {

using testing::Bytes;
using testing::Random;
using testing::row;
using testing::sameBytes;

using Corners = std::array<std::int32_t, 8>;

// Serves both as the path that applies a correction and as the path that builds a plan's tables,
// so a path added here is also tested in combination with the others.
constexpr VectorPath kPaths[] = {VectorPath::fastest, VectorPath::baseline};

// Takes the source size first, while correctGeometry wants the output size first. The output size
// must not be negative, because it sizes the buffer here; the test for unusable sizes therefore
// calls correctGeometry directly.
Bytes corrected(const Bytes& src, std::int32_t srcWidth, std::int32_t srcHeight, std::int32_t outWidth,
                std::int32_t outHeight, const Corners& corners, std::int32_t* result = nullptr) {
    // The 0x5A fill is neither 0 nor the white 255, so a pixel the warp leaves unwritten does not
    // pass for a white one.
    Bytes dst(static_cast<std::size_t>(outWidth) * outHeight, 0x5A);
    const std::int32_t r = correctGeometry(src.data(), dst.data(), outWidth, outHeight, srcWidth, srcHeight, corners.data());
    if (result != nullptr) *result = r;
    return dst;
}

TEST(GeometricCorrection, TrapezoidIdentityCopiesTheSource) {
    Random random(11);
    // The widths cover rows that are not a multiple of 16 pixels (37 = 2 * 16 + 5) and the
    // smallest possible image.
    for (auto [w, h] : {std::pair{300, 400}, std::pair{37, 23}, std::pair{1, 1}}) {
        const Bytes src = random.bytes(static_cast<std::size_t>(w) * h);
        std::int32_t result = 0;
        // P0 and P1 are the bottom corners and P2 and P3 the top ones: this order gives an upright
        // copy in the trapezoid case.
        const Bytes out = corrected(src, w, h, w, h, {0, h, w, h, 0, 0, w, 0}, &result);
        EXPECT_EQ(result, h);
        EXPECT_TRUE(sameBytes(src, out)) << w << "x" << h;
    }
}

TEST(GeometricCorrection, RectangleListedTopFirstComesOutUpsideDown) {
    Random random(12);
    const std::int32_t w = 300, h = 400;
    const Bytes src = random.bytes(static_cast<std::size_t>(w) * h);
    // The same rectangle with its edges exchanged. Output row i now samples source row h - i, so
    // row 1 reads row 399, the last output row reads row 1, and source row 0 is not sampled at
    // all.
    const Bytes out = corrected(src, w, h, w, h, {0, 0, w, 0, 0, h, w, h});
    EXPECT_EQ(row(out, w, 0), Bytes(w, 255));  // source row H lies outside the source
    for (std::int32_t i = 1; i < h; ++i) {
        ASSERT_EQ(row(out, w, i), row(src, w, h - i)) << "output row " << i;
    }
}

TEST(GeometricCorrection, ShearedQuadrilateralFollowsTheBilinearFormula) {
    Random random(13);
    const std::int32_t w = 200, h = 200;
    const Bytes src = random.bytes(static_cast<std::size_t>(w) * h);
    // y0 and y1 differ, so this is the general case, and its P0 is the top left corner. The top
    // and bottom edges both drop 10 rows over 100 output columns, which makes the shape a
    // parallelogram with a constant step.
    const Bytes out = corrected(src, w, h, 100, 100, {10, 20, 110, 30, 10, 120, 110, 130});
    for (std::int32_t i = 0; i < 100; ++i) {
        for (std::int32_t j = 0; j < 100; ++j) {
            const std::int32_t sx = 10 + j;
            // The slope adds j / 10 rows, rounded to nearest: column 4 adds 9 / 10 = 0 and column
            // 5 adds 10 / 10 = 1. The largest row is 20 + 99 + 10 = 129, so no sample leaves the
            // 200 x 200 source.
            const std::int32_t sy = 20 + i + (j + 5) / 10;
            ASSERT_EQ(out[static_cast<std::size_t>(i) * 100 + j], src[static_cast<std::size_t>(sy) * w + sx])
                << "row " << i << ", column " << j;
        }
    }
}

TEST(GeometricCorrection, TrapezoidOutsideTheSourceIsWhite) {
    Random random(14);
    const std::int32_t w = 50, h = 40;
    const Bytes src = random.bytes(static_cast<std::size_t>(w) * h);
    // The identity moved 10 rows up and 10 columns right: output row i lies
    // at source row i - 9.5, truncated toward zero, so rows 0..8 fall above
    // the source (row 9 rounds onto row 0), and columns 40..49 sample columns
    // 50..59, right of it.
    const Bytes out = corrected(src, w, h, w, h, {10, h - 10, w + 10, h - 10, 10, -10, w + 10, -10});
    for (std::int32_t i = 0; i < h; ++i) {
        for (std::int32_t j = 0; j < w; ++j) {
            // Position i - 10 plus one half, kept in whole numbers: row 8 gives -3 / 2 = -1,
            // outside, and row 9 gives -1 / 2 = 0, inside, because integer division drops the
            // fraction toward zero.
            const std::int32_t sy = (2 * i - 19) / 2;
            const std::int32_t sx = j + 10;
            // The range test has to come first, since a negative sy would turn into a huge index
            // once cast to size_t.
            const std::uint8_t expected =
                (sy < 0 || sx >= w) ? 255 : src[static_cast<std::size_t>(sy) * w + sx];
            ASSERT_EQ(out[static_cast<std::size_t>(i) * w + j], expected) << "row " << i << ", column " << j;
        }
    }
}

TEST(GeometricCorrection, PositionMinusOneRoundsOntoTheFirstRowAndColumn) {
    // Adding half and truncating toward zero turns a position of -1 into 0.
    Random random(15);
    const std::int32_t w = 20, h = 10;
    const Bytes src = random.bytes(static_cast<std::size_t>(w) * h);
    // The identity moved one row up and one column left. Only positions of -1 and 0 meet on source
    // index 0; output column 2 is at position 1, and 1.5 truncates to 1.
    const Bytes out = corrected(src, w, h, w, h, {-1, h - 1, w - 1, h - 1, -1, -1, w - 1, -1});
    EXPECT_EQ(row(out, w, 0)[0], src[0]);        // column -1 of row -1 samples (0, 0)
    EXPECT_EQ(row(out, w, 0)[1], src[0]);        // column 0 of row -1
    EXPECT_EQ(row(out, w, 1)[1], src[0]);        // column 0 of row 0
    EXPECT_EQ(row(out, w, 1)[2], src[1]);
}

TEST(GeometricCorrection, VanishingEdgeWidthGivesWhiteRows) {
    Random random(16);
    const std::int32_t w = 30, h = 20;
    const Bytes src = random.bytes(static_cast<std::size_t>(w) * h);
    // a = 0: D is 0 on row 0.
    const Bytes pointTop = corrected(src, w, h, w, h, {5, h, 5, h, 0, 0, w, 0});
    // P0 and P1 coincide at (5, h), so there is no width to divide by on this row; it has to come
    // out white rather than divide by zero.
    EXPECT_EQ(row(pointTop, w, 0), Bytes(w, 255));
    Bytes plain(pointTop.size());
    // The fields run source size, P0 to P3 as x, y pairs, then output size. The remaining rows
    // have no simple closed form here, so the plain form supplies the expected bytes.
    WarpParams p{static_cast<std::uint16_t>(w), static_cast<std::uint16_t>(h), 5, static_cast<std::int16_t>(h),
                 5, static_cast<std::int16_t>(h), 0, 0, static_cast<std::int16_t>(w), 0,
                 static_cast<std::uint16_t>(w), static_cast<std::uint16_t>(h)};
    reference::warpQuadrilateral(src.data(), plain.data(), p);
    EXPECT_TRUE(sameBytes(plain, pointTop));
    // b = -a with an even height: D is 0 on the middle row.
    const Bytes crossed = corrected(src, w, h, w, h, {0, h, w, h, w, 0, 0, 0});
    // P2 and P3 are exchanged, so the two edge widths are w and -w and cancel halfway. With h = 20
    // that is row 10 exactly; an odd height would have no whole row there.
    EXPECT_EQ(row(crossed, w, h / 2), Bytes(w, 255));
}

TEST(GeometricCorrection, GeneralCaseOutsideTheSourceIsWhite) {
    Random random(17);
    const std::int32_t w = 40, h = 30;
    const Bytes src = random.bytes(static_cast<std::size_t>(w) * h);
    // A slanted quadrilateral twice the source size around it.
    const Bytes out = corrected(src, w, h, 80, 60, {-20, -15, 60, -14, -20, 45, 60, 44});
    Bytes plain(out.size());
    // The one-row difference between y0 = -15 and y1 = -14 is what keeps this shape out of the
    // trapezoid case.
    WarpParams p{static_cast<std::uint16_t>(w), static_cast<std::uint16_t>(h), -20, -15, 60, -14, -20, 45, 60, 44, 80, 60};
    reference::warpQuadrilateral(src.data(), plain.data(), p);
    EXPECT_TRUE(sameBytes(plain, out));
    EXPECT_EQ(out[0], 255);
    // At row 59 the left end is at source row -15 + 59 = 44 and the right end near 43, both past
    // the last source row, 29.
    EXPECT_EQ(row(out, 80, 59), Bytes(80, 255));  // every sample of the last row is below the source
}

TEST(GeometricCorrection, CornersAndSizesAreCutToSixteenBits) {
    Random random(18);
    const std::int32_t w = 64, h = 48;
    const Bytes src = random.bytes(static_cast<std::size_t>(w) * h);
    const Corners plainCorners = {3, 40, 60, 40, 1, 2, 62, 2};
    Corners wideCorners = plainCorners;
    for (auto& v : wideCorners) v += 65536;
    // y0 becomes 40 + 65536 - 196608 = -131032 while y1 is 65576. Their low 16 bits are both 40,
    // so the choice between trapezoid and general case must be made after the cut, not on the full
    // values.
    wideCorners[1] -= 3 * 65536;  // y0 = y1 only after the cut: still the trapezoid case
    EXPECT_TRUE(sameBytes(corrected(src, w, h, 50, 30, plainCorners), corrected(src, w, h, 50, 30, wideCorners)));
}

TEST(GeometricCorrection, EmptyOrUnusableSizesWriteNothing) {
    const Bytes src(100, 1);
    const Corners corners = {0, 10, 10, 10, 0, 0, 10, 0};
    struct Case {
        std::int32_t outWidth, outHeight, srcWidth, srcHeight, result;
    };
    // The expected result is the requested output height, with a negative one counted as 0, even
    // when nothing is drawn. In the last case the width 65536 becomes 0 once cut to 16 bits, so no
    // pixel is written but the result is still 1.
    const Case cases[] = {{0, 10, 10, 10, 10}, {10, 0, 10, 10, 0}, {-1, 10, 10, 10, 10}, {10, -1, 10, 10, 0},
                          {10, 10, 0, 10, 10}, {10, 10, 10, -7, 10}, {65536, 1, 10, 10, 1}};
    for (const Case& c : cases) {
        // Filled with 9, which is neither the source value 1 nor white, so both a copied pixel and
        // a white one would show.
        Bytes dst(64, 9);
        EXPECT_EQ(correctGeometry(src.data(), dst.data(), c.outWidth, c.outHeight, c.srcWidth, c.srcHeight,
                                  corners.data()),
                  c.result);
        EXPECT_EQ(dst, Bytes(64, 9)) << c.outWidth << "x" << c.outHeight << " from " << c.srcWidth << "x"
                                     << c.srcHeight;
    }
}

// Random quadrilaterals around a random source, in both cases, with corners
// that reach outside the source and below zero.
WarpParams randomParams(Random& random, bool trapezoid, bool extreme) {
    // Corners are drawn from the source size alone, so a caller may replace the output size
    // afterwards and still have valid parameters.
    WarpParams p;
    p.srcWidth = static_cast<std::uint16_t>(random.between(1, 640));
    p.srcHeight = static_cast<std::uint16_t>(random.between(1, 480));
    p.outWidth = static_cast<std::uint16_t>(random.between(1, 333));
    p.outHeight = static_cast<std::uint16_t>(random.between(1, 377));
    auto coordinate = [&](std::int32_t size) {
        if (extreme && random.chance(0.5)) return static_cast<std::int16_t>(random.between(-32768, 32767));
        // Reaches about a quarter of the size beyond either end: for size 100 the range is -28 to
        // 128. The extra 3 keeps tiny sources from always having their corners inside.
        return static_cast<std::int16_t>(random.between(-size / 4 - 3, size + size / 4 + 3));
    };
    p.x0 = coordinate(p.srcWidth);
    p.x1 = coordinate(p.srcWidth);
    p.x2 = coordinate(p.srcWidth);
    p.x3 = coordinate(p.srcWidth);
    p.y0 = coordinate(p.srcHeight);
    p.y2 = coordinate(p.srcHeight);
    if (trapezoid) {
        p.y1 = p.y0;
        p.y3 = p.y2;
        if (random.chance(0.1)) p.x1 = p.x0;  // a = 0: row 0 has no width
    } else {
        p.y1 = coordinate(p.srcHeight);
        p.y3 = coordinate(p.srcHeight);
        // Two level edges drawn by chance would select the trapezoid case, so y3 is moved by one
        // to keep the shape general.
        if (p.y0 == p.y1 && p.y2 == p.y3) p.y3 = static_cast<std::int16_t>(p.y3 + 1);
    }
    return p;
}

// Expresses the same warp as input for a CorrectionPlan. A nonzero modelFlag asks for inverted
// output, which the caller mirrors by inverting its expected image.
CorrectionInputs quadrilateralInputs(const WarpParams& p, std::int32_t modelFlag) {
    CorrectionInputs in;
    in.sensorMode = 0;
    in.srcWidth = p.srcWidth;
    in.srcHeight = p.srcHeight;
    in.outWidth = p.outWidth;
    in.outHeight = p.outHeight;
    in.modelFlag = modelFlag;
    const std::int32_t corners[8] = {p.x0, p.y0, p.x1, p.y1, p.x2, p.y2, p.x3, p.y3};
    std::copy(corners, corners + 8, in.cornerPoints);
    return in;
}

// Both paths against the plain form. The source buffer is exactly the
// image, so that a read past its end shows under the address sanitizer.
void compareWithPlainForm(const WarpParams& p, Random& random, const char* what, int round) {
    const Bytes src = random.bytes(static_cast<std::size_t>(p.srcWidth) * p.srcHeight);
    // The 8 extra bytes are guards: they are part of the comparison, so a fast path that writes
    // past the last output pixel changes the 0x33 and fails.
    Bytes plain(static_cast<std::size_t>(p.outWidth) * p.outHeight + 8, 0x33);
    reference::warpQuadrilateral(src.data(), plain.data(), p);
    for (VectorPath path : kPaths) {
        Bytes fast(plain.size(), 0x33);
        EXPECT_EQ(warpQuadrilateral(src.data(), fast.data(), p, path), p.outHeight);
        // A fatal assertion in a helper returns only from the helper: the remaining checks of this
        // shape are skipped, but the caller's loop goes on to its next round.
        ASSERT_TRUE(sameBytes(plain, fast))
            << what << " round " << round << (path == VectorPath::fastest ? " (fastest)" : " (baseline)") << ": src "
            << p.srcWidth << "x" << p.srcHeight << " out " << p.outWidth << "x" << p.outHeight << " P0 (" << p.x0
            << "," << p.y0 << ") P1 (" << p.x1 << "," << p.y1 << ") P2 (" << p.x2 << "," << p.y2 << ") P3 (" << p.x3
            << "," << p.y3 << ")";
    }
    // The same correction worked out once, inverted or not, on two frames,
    // with the tables of either form applied by either.
    const std::int32_t modelFlag = round % 2;
    // Inverts only the outWidth x outHeight pixels, so the guard bytes stay 0x33 and still match
    // those of the planned buffers.
    if (modelFlag != 0) reference::invertPixels(plain.data(), p.outWidth, p.outHeight);
    for (VectorPath tables : kPaths) {
        const CorrectionPlan plan(quadrilateralInputs(p, modelFlag), tables);
        for (VectorPath path : kPaths) {
            Bytes planned(plain.size(), 0x33);
            // The buffer is not refilled between frames, so the second pass also shows that the
            // output does not depend on what the buffer held, and that applying a plan does not
            // use it up.
            for (int frame = 0; frame < 2; ++frame) {
                plan.apply(src.data(), planned.data(), path);
                ASSERT_TRUE(sameBytes(plain, planned))
                    << what << " round " << round << " worked out once, frame " << frame
                    << (tables == VectorPath::fastest ? ", fastest tables" : ", baseline tables")
                    << (path == VectorPath::fastest ? " (fastest)" : " (baseline)");
            }
        }
    }
}

TEST(GeometricCorrection, TrapezoidMatchesThePlainFormOnRandomCorners) {
    Random random(19);
    for (int round = 0; round < 400; ++round) {
        // Every fourth round uses extreme corners, where about half the coordinates span the whole
        // 16-bit range. The rest stay near the source, where most of the picture is visible.
        compareWithPlainForm(randomParams(random, true, round % 4 == 3), random, "trapezoid", round);
    }
}

TEST(GeometricCorrection, GeneralCaseMatchesThePlainFormOnRandomCorners) {
    Random random(20);
    for (int round = 0; round < 400; ++round) {
        compareWithPlainForm(randomParams(random, false, round % 4 == 3), random, "general", round);
    }
}

TEST(GeometricCorrection, SixteenPixelStepsMatchThePlainFormAtTheirEdges) {
    // The fast path picks 16 output pixels at a time from 16-byte loads;
    // these shapes take it to where a step cannot: columns spread wider than
    // a load, loads reaching the last source byte, columns mapping just
    // outside the source, mirrored rows, and rows shorter than a step.
    struct Case {
        const char* what;
        // A std::function because the lambdas have different types. They hold rectangle and sized
        // by reference, so both must outlive the cases array.
        std::function<WarpParams(Random&)> make;
    };
    auto s16 = [](std::int32_t v) { return static_cast<std::int16_t>(v); };
    auto u16 = [](std::int32_t v) { return static_cast<std::uint16_t>(v); };
    // P0..P3 of the upright rectangle [left, right] x [top, bottom], in the
    // corner order of either case; mirrored swaps left and right.
    auto rectangle = [&](bool trapezoid, bool mirrored, std::int32_t left, std::int32_t top, std::int32_t right,
                         std::int32_t bottom) {
        // Works on the by-value parameters, so exchanging them here makes the left corners lie to
        // the right of the right ones and the rows are read backwards.
        if (mirrored) std::swap(left, right);
        WarpParams p;
        if (trapezoid) {
            p.x0 = s16(left), p.y0 = s16(bottom), p.x1 = s16(right), p.y1 = s16(bottom);
            p.x2 = s16(left), p.y2 = s16(top), p.x3 = s16(right), p.y3 = s16(top);
        } else {
            // The one-row offsets in y1 and y3 slant both edges just enough to select the general
            // case, for example top 0 and bottom 100 give y0 = 0, y1 = 1, y2 = 100, y3 = 99.
            p.x0 = s16(left), p.y0 = s16(top), p.x1 = s16(right), p.y1 = s16(top + 1);
            p.x2 = s16(left), p.y2 = s16(bottom), p.x3 = s16(right), p.y3 = s16(bottom - 1);
        }
        return p;
    };
    auto sized = [&](WarpParams p, std::int32_t srcW, std::int32_t srcH, std::int32_t outW, std::int32_t outH) {
        p.srcWidth = u16(srcW), p.srcHeight = u16(srcH), p.outWidth = u16(outW), p.outHeight = u16(outH);
        return p;
    };
    const Case cases[] = {
        {"columns spread wider than a load",
         [&](Random& r) {
             // An output width of at most w / 3 means about 3 or more source columns a pixel, so
             // 16 pixels span some 45 columns, well beyond a 16-byte load.
             const std::int32_t w = r.between(200, 640), h = r.between(100, 480);
             return sized(rectangle(r.chance(0.5), r.chance(0.3), r.between(-5, 5), r.between(0, 5), w - r.between(-5, 5),
                                    h - r.between(0, 5)),
                          w, h, r.between(17, w / 3), r.between(1, 60));
         }},
        {"columns about one load apart per step",
         [&](Random& r) {
             // At these ratios 16 output pixels span roughly 20 to 53 source columns.
             const std::int32_t w = r.between(250, 400), h = r.between(50, 200);
             const std::int32_t outW = r.between(120, 200);  // 1.25 to 3.3 source columns a pixel
             return sized(rectangle(r.chance(0.5), r.chance(0.3), r.between(-3, 3), 0, w - r.between(-3, 3), h),
                          w, h, outW, r.between(1, 40));
         }},
        {"loads up to the last source byte",
         [&](Random& r) {
             // The output is at least 16 wide so that a full step can run, and corners within 2 of
             // the edges put samples at and just past the end of the source buffer.
             const std::int32_t w = r.between(16, 80), h = r.between(1, 40);
             return sized(rectangle(r.chance(0.5), r.chance(0.3), r.between(-2, 2), r.between(-2, 2),
                                    w + r.between(-2, 2), h + r.between(-2, 2)),
                          w, h, r.between(16, 150), r.between(1, 50));
         }},
        {"sources smaller than a load",
         [&](Random& r) {
             // A source row is shorter than 16 bytes here, and with h = 1 the whole buffer is, so
             // a full load cannot fit in it.
             const std::int32_t w = r.between(1, 15), h = r.between(1, 3);
             return sized(rectangle(r.chance(0.5), r.chance(0.3), r.between(-1, 1), r.between(-1, 1),
                                    w + r.between(-1, 1), h + r.between(-1, 1)),
                          w, h, r.between(16, 70), r.between(1, 9));
         }},
        {"tiny outputs",
         [&](Random& r) {
             // Widths on either side of the step: 15 never fills one, 16 fills it exactly, 17
             // leaves one pixel over, 31 leaves 15, and 33 leaves one after two steps. The index
             // range 0 to 7 below must follow the number of entries.
             constexpr std::int32_t kSizes[][2] = {{1, 1}, {3, 5}, {5, 3}, {15, 2}, {16, 1}, {17, 3}, {31, 2}, {33, 1}};
             const auto& size = kSizes[r.between(0, 7)];
             const std::int32_t w = r.between(1, 64), h = r.between(1, 64);
             return sized(rectangle(r.chance(0.5), r.chance(0.3), r.between(-3, 3), r.between(-3, 3),
                                    w + r.between(-3, 3), h + r.between(-3, 3)),
                          w, h, size[0], size[1]);
         }},
        {"slanted, reaching past every edge",
         [&](Random& r) {
             const std::int32_t w = r.between(20, 300), h = r.between(20, 300);
             WarpParams p = sized(WarpParams{}, w, h, r.between(1, 240), r.between(1, 120));
             auto near = [&](std::int32_t edge) { return s16(edge + r.between(-20, 20)); };
             p.x0 = near(0), p.y0 = near(0), p.x1 = near(w), p.y1 = near(0);
             p.x2 = near(0), p.y2 = near(h), p.x3 = near(w), p.y3 = near(h);
             // P0 stays near the top here, so these trapezoids are listed top first and come out
             // upside down, unlike those built by rectangle.
             if (r.chance(0.5)) p.y1 = p.y0, p.y3 = p.y2;  // the trapezoid case
             if (r.chance(0.3)) std::swap(p.x0, p.x1), std::swap(p.x2, p.x3);
             return p;
         }},
    };
    Random random(27);
    // All cases draw from one generator in turn, so adding a case or changing the round count
    // alters the shapes that the later cases get.
    for (const Case& c : cases) {
        for (int round = 0; round < 150; ++round) compareWithPlainForm(c.make(random), random, c.what, round);
    }
}

TEST(GeometricCorrection, TallAndWideOutputsMatchThePlainForm) {
    // Heights up to 65535 push the left-edge and row numerators past 2^31;
    // widths past 1024 columns take the column table in several blocks.
    Random random(26);
    for (int round = 0; round < 24; ++round) {
        // Tall or wide alternates each round, the case every two rounds, and extreme corners come
        // every third, so the combinations repeat after 12 rounds and 24 rounds run through them
        // twice.
        const bool tall = round % 2 == 0;
        const bool trapezoid = (round / 2) % 2 == 0;
        WarpParams p = randomParams(random, trapezoid, round % 3 == 0);
        // Only one side is large at a time, which keeps the output below 3 * 65535 bytes.
        p.outWidth = static_cast<std::uint16_t>(tall ? random.between(1, 3) : random.between(1025, 3100));
        p.outHeight = static_cast<std::uint16_t>(tall ? random.between(30000, 65535) : random.between(1, 12));
        compareWithPlainForm(p, random, tall ? "tall" : "wide", round);
    }
}

TEST(GeometricCorrection, NearlyRectangularReadersMatchThePlainForm) {
    // The shapes real readers store: a 300 x 400 window onto 300 x 360.
    Random random(21);
    for (int round = 0; round < 100; ++round) {
        WarpParams p{300, 400, 0, 0, 0, 0, 0, 0, 0, 0, 300, 360};
        const bool trapezoid = round % 2 == 0;
        p.x0 = static_cast<std::int16_t>(random.between(-8, 20));
        p.x1 = static_cast<std::int16_t>(random.between(280, 308));
        p.x2 = static_cast<std::int16_t>(random.between(-8, 20));
        p.x3 = static_cast<std::int16_t>(random.between(280, 308));
        p.y0 = static_cast<std::int16_t>(random.between(370, 400));
        p.y1 = trapezoid ? p.y0 : static_cast<std::int16_t>(random.between(370, 400));
        p.y2 = static_cast<std::int16_t>(random.between(0, 30));
        p.y3 = trapezoid ? p.y2 : static_cast<std::int16_t>(random.between(0, 30));
        // With y0 near the bottom, a general shape comes out upside down. Exchanging the y values
        // of the two edges in half of the rounds covers the upright order as well.
        if (!trapezoid && random.chance(0.5)) {
            std::swap(p.y0, p.y2);
            std::swap(p.y1, p.y3);
        }
        compareWithPlainForm(p, random, trapezoid ? "reader trapezoid" : "reader general", round);
    }
}

}  // namespace
}  // namespace ftreader::imaging
