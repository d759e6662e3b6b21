#include "imaging/KeystoneCorrection.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <limits>
#include <ostream>

#include "imaging/ImagingTestSupport.h"
#include "imaging/Reference.h"

namespace ftreader::imaging {
namespace {

using testing::Bytes;
using testing::Random;
using testing::row;
using testing::sameBytes;

// fastest is the AVX-512 form where the processor has one, avx2 the AVX2
// form (the portable one without AVX2).
constexpr VectorPath kPaths[] = {VectorPath::fastest, VectorPath::avx2, VectorPath::baseline};

const char* pathName(VectorPath path) {
    return path == VectorPath::fastest ? "fastest" : path == VectorPath::avx2 ? "avx2" : "baseline";
}

// A calibration with the output it is corrected to.
struct Shape {
    std::int32_t width, height, target, outWidth, outHeight, left, right, modelFlag;
};

std::ostream& operator<<(std::ostream& os, const Shape& s) {
    return os << s.width << "x" << s.height << " L " << s.left << " R " << s.right << " P " << s.target << " out "
              << s.outWidth << "x" << s.outHeight << " modelFlag " << s.modelFlag;
}

// Both paths against the plain form. The source is exactly the image, so
// that a read past its end shows under the address sanitizer; the output
// has a margin that must stay untouched.
::testing::AssertionResult matchesPlainForm(const Shape& s, const Bytes& src) {
    Bytes plain(static_cast<std::size_t>(s.outWidth) * s.outHeight + 8, 0x44);
    reference::correctKeystone(s.width, s.height, src.data(), s.target, s.outWidth, s.outHeight, plain.data(), s.left,
                               s.right, s.modelFlag);
    for (VectorPath path : kPaths) {
        Bytes out(plain.size(), 0x44);
        correctKeystone(s.width, s.height, src.data(), s.target, s.outWidth, s.outHeight, out.data(), s.left, s.right,
                        s.modelFlag, path);
        const ::testing::AssertionResult same = sameBytes(plain, out);
        if (!same) return ::testing::AssertionFailure() << same.message() << " (" << pathName(path) << ", " << s << ")";
    }
    // The rows worked out once give the same bytes on every frame, with the
    // tables of the form they were worked out for and without them.
    for (VectorPath planned : kPaths) {
        const KeystoneRows rows(s.width, s.height, s.target, s.outWidth, s.outHeight, s.left, s.right, s.modelFlag,
                                planned);
        // A copy's tables may lie differently in memory from the original's.
        const KeystoneRows copy(rows);
        for (VectorPath path : kPaths) {
            Bytes out(plain.size(), 0x44);
            for (int frame = 0; frame < 3; ++frame) {
                (frame < 2 ? rows : copy).apply(src.data(), out.data(), path);
                const ::testing::AssertionResult same = sameBytes(plain, out);
                if (!same) {
                    return ::testing::AssertionFailure()
                           << same.message() << " (rows worked out once for " << pathName(planned) << ", "
                           << pathName(path) << ", frame " << frame << (frame == 2 ? " from a copy" : "") << ", " << s
                           << ")";
                }
            }
        }
    }
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult matchesPlainForm(const Shape& s, Random& random) {
    return matchesPlainForm(s, random.bytes(static_cast<std::size_t>(s.width) * s.height));
}

// Source pixel (row r, column c) = 10 r + c.
Bytes tenRC(std::int32_t width, std::int32_t height) {
    Bytes src(static_cast<std::size_t>(width) * height);
    for (std::int32_t r = 0; r < height; ++r)
        for (std::int32_t c = 0; c < width; ++c) src[static_cast<std::size_t>(r) * width + c] = static_cast<std::uint8_t>(10 * r + c);
    return src;
}

TEST(KeystoneCorrection, FourByFourExampleCoefficients) {
    KeystoneCoefficients c;
    ASSERT_TRUE(keystoneCoefficients(4, 4, 1, 3, 4, 4, c));
    EXPECT_EQ(c.n, 8);
    EXPECT_EQ(c.m, 4);
    EXPECT_EQ(c.k, 2);
    EXPECT_EQ(c.j, -1);  // (-4 + 1) / 2 truncates toward zero
}

TEST(KeystoneCorrection, FourByFourExampleRows) {
    const Bytes src = tenRC(4, 4);
    const Bytes expected = {0,   1,  1,  2,  2,   255,  //
                            10,  10, 11, 12, 12,  255,  //
                            10,  10, 11, 12, 12,  255,  //
                            255, 20, 21, 22, 255, 255};
    for (VectorPath path : kPaths) {
        Bytes out(24, 0);
        correctKeystone(4, 4, src.data(), 4, 6, 4, out.data(), 1, 3, 0, path);
        EXPECT_EQ(out, expected) << pathName(path);

        Bytes inverted(24, 0);
        correctKeystone(4, 4, src.data(), 4, 6, 4, inverted.data(), 1, 3, 1, path);
        for (std::size_t k = 0; k < expected.size(); ++k) {
            EXPECT_EQ(inverted[k], 255 - expected[k]) << k << " " << pathName(path);
        }
    }
}

TEST(KeystoneCorrection, SourceRowReachingTheHeightEndsThePicture) {
    // The example with a one-row source: rows 0..2 sample row 0, row 3 would
    // sample row 1, so it and everything after stay white.
    const Bytes src = tenRC(4, 1);
    for (VectorPath path : kPaths) {
        Bytes out(24, 0);
        correctKeystone(4, 1, src.data(), 4, 6, 4, out.data(), 1, 3, 0, path);
        EXPECT_EQ(row(out, 6, 0), (Bytes{0, 1, 1, 2, 2, 255})) << pathName(path);
        EXPECT_EQ(row(out, 6, 2), (Bytes{0, 0, 1, 2, 2, 255})) << pathName(path);
        EXPECT_EQ(row(out, 6, 3), Bytes(6, 255)) << pathName(path);
    }
}

TEST(KeystoneCorrection, NearlyRectangularKeystoneNeedsSixtyFourBits) {
    // K * 8192 = 2,355,609,600 does not fit in 32 bits.
    KeystoneCoefficients c;
    ASSERT_TRUE(keystoneCoefficients(640, 480, 0, 639, 256, 360, c));
    EXPECT_EQ(c.k, 287550);
    EXPECT_EQ(c.n, 230400);
    Random random(22);
    const Bytes src = random.bytes(640 * 480);
    EXPECT_TRUE(matchesPlainForm({640, 480, 256, 300, 360, 0, 639, 0}, src));
    Bytes fast(300 * 360);
    correctKeystone(640, 480, src.data(), 256, 300, 360, fast.data(), 0, 639, 0);
    EXPECT_NE(row(fast, 300, 100), Bytes(300, 255));
}

TEST(KeystoneCorrection, UndefinedCalibrationLeavesThePictureWhite) {
    struct Case {
        const char* name;
        std::int32_t width, left, right, target;
    };
    const Case cases[] = {{"narrow edge of width 0", 300, 40, 40, 256},
                          {"narrow edge reversed", 300, 260, 40, 256},
                          {"narrow edge as wide as the window", 300, 0, 300, 256},
                          {"narrow edge wider than the window", 300, 0, 65535, 256},
                          {"band of width 0", 300, 40, 260, 0},
                          {"negative band", 300, 40, 260, -5},
                          {"empty window", 0, 0, 1, 256}};
    const Bytes src(300 * 400, 77);
    for (const Case& c : cases) {
        KeystoneCoefficients coefficients;
        EXPECT_FALSE(keystoneCoefficients(c.width, 400, c.left, c.right, c.target, 360, coefficients)) << c.name;
        for (VectorPath path : kPaths) {
            for (std::int32_t modelFlag : {0, 1}) {
                Bytes out(300 * 360, 0);
                correctKeystone(c.width, 400, src.data(), c.target, 300, 360, out.data(), c.left, c.right, modelFlag,
                                path);
                EXPECT_EQ(out, Bytes(300 * 360, 255)) << c.name << ", modelFlag " << modelFlag << ", " << pathName(path);
            }
        }
    }
}

TEST(KeystoneCorrection, EmptyOrNegativeOutputWritesNothing) {
    const Bytes src(300 * 400, 77);
    for (VectorPath path : kPaths) {
        for (auto [w, h] : {std::pair{0, 360}, std::pair{300, 0}, std::pair{-300, 360}, std::pair{300, -1}}) {
            Bytes out(64, 9);
            correctKeystone(300, 400, src.data(), 256, w, h, out.data(), 40, 260, 1, path);
            EXPECT_EQ(out, Bytes(64, 9)) << w << "x" << h << " " << pathName(path);
        }
    }
}

TEST(KeystoneCorrection, ExtremeCalibrationsMatchThePlainForm) {
    // Values a broken information block can hold, at the ends of their
    // ranges: 12-bit band and output width, 16-bit edges and output height.
    const Shape cases[] = {{640, 480, 4095, 64, 65535, 0, 639, 0},    {640, 480, 1, 4095, 64, 65534, 65535, 0},
                           {640, 480, 4095, 1, 64, 100, 101, 0},       {2, 1, 1, 4095, 3, 0, 1, 0},
                           {640, 480, 1, 4095, 1, 0, 639, 0},          {640, 480, 4095, 4095, 2, 65535 - 638, 65535, 0},
                           {640, 480, 1, 4095, 300, 0, 639, 0}};
    for (const Shape& c : cases) {
        EXPECT_TRUE(matchesPlainForm(c, Bytes(static_cast<std::size_t>(c.width) * c.height, 128)));
    }
}

TEST(KeystoneCorrection, ThirtyTwoBitExtremesGiveAWhitePicture) {
    const Bytes src(16, 128);
    Bytes out(16 * 16, 0);
    // The narrow edge spans 2^32 - 2 columns: wider than any window.
    correctKeystone(2147483647, 2147483647, src.data(), 1, 16, 16, out.data(), -2147483647 - 1, 2147483646, 1);
    EXPECT_EQ(out, Bytes(16 * 16, 255));
}

TEST(KeystoneCorrection, ArbitraryCoefficientsStayInsideTheBuffers) {
    // Coefficients no calibration produces: every row either samples inside
    // the source or stays white, and nothing past the output is written.
    const std::int64_t big = std::numeric_limits<std::int64_t>::max();
    const KeystoneCoefficients sets[] = {{big, big / 2, big / 3, -big},
                                         {big, 1, big, big},
                                         {5, 0, -7, 3},
                                         {100, -5, 1, 0},
                                         {-big, 0, 0, 0},
                                         {300, 1, -big, -big},
                                         {1000, 0, 1, big / 4096}};
    Random random(25);
    const Bytes src = random.bytes(40 * 30);
    for (const KeystoneCoefficients& c : sets) {
        for (std::int32_t x0 : {-2147483647 - 1, -3, 0, 7, 2147483647}) {
            Bytes first;
            for (VectorPath path : kPaths) {
                Bytes out(20 * 20 + 16, 0x11);
                resampleKeystone(src.data(), 40, 30, out.data(), 20, 20, c, 5, x0, path);
                for (std::size_t k = 400; k < out.size(); ++k) ASSERT_EQ(out[k], 0x11) << pathName(path);
                if (first.empty()) first = out;
                EXPECT_TRUE(sameBytes(first, out)) << "x0 " << x0;
            }
        }
    }
}

TEST(KeystoneCorrection, MatchesThePlainFormOnRandomCalibrations) {
    Random random(23);
    for (int round = 0; round < 500; ++round) {
        const std::int32_t width = random.between(1, 640);
        const std::int32_t height = random.between(1, 480);
        std::int32_t left = random.between(0, width);
        std::int32_t right = left + random.between(-2, width + 1);
        if (random.chance(0.05)) {
            left = random.between(0, 65535);
            right = random.between(0, 65535);
        }
        const std::int32_t target = random.chance(0.05) ? random.between(-3, 0) : random.between(1, 700);
        const std::int32_t outWidth = random.between(1, 400);
        const std::int32_t outHeight = random.between(1, 400);
        const std::int32_t modelFlag = random.between(0, 1);
        ASSERT_TRUE(matchesPlainForm({width, height, target, outWidth, outHeight, left, right, modelFlag}, random))
            << "round " << round;
    }
}

TEST(KeystoneCorrection, LongRowsMatchThePlainForm) {
    // Output rows of up to 4095 columns that sample more than 1024 times
    // from a row of the source.
    Random random(27);
    Bytes src = random.bytes(640 * 480);
    for (auto& v : src) v = static_cast<std::uint8_t>(v % 250);  // sampled pixels are never white
    std::int32_t longestRow = 0;
    for (int round = 0; round < 30; ++round) {
        const std::int32_t left = random.between(0, 60);
        const std::int32_t right = random.between(560, 639);
        const std::int32_t target = random.between(1500, 4095);
        const std::int32_t outWidth = random.between(target, 4095);
        const std::int32_t outHeight = random.between(1, 40);
        ASSERT_TRUE(matchesPlainForm({640, 480, target, outWidth, outHeight, left, right, round % 2}, src));
        if (round % 2 == 0) {
            Bytes fast(static_cast<std::size_t>(outWidth) * outHeight);
            correctKeystone(640, 480, src.data(), target, outWidth, outHeight, fast.data(), left, right, 0);
            for (std::int32_t r = 0; r < outHeight; ++r) {
                const Bytes line = row(fast, outWidth, r);
                longestRow = std::max(longestRow, static_cast<std::int32_t>(std::count_if(
                                                      line.begin(), line.end(), [](std::uint8_t v) { return v != 255; })));
            }
        }
    }
    EXPECT_GT(longestRow, 1024);
}

TEST(KeystoneCorrection, ReaderShapesMatchThePlainForm) {
    // A 300 x 400 window with a 300-wide band onto 300 x 360, and nearby
    // calibrations.
    Random random(24);
    const Bytes src = random.bytes(300 * 400);
    for (int round = 0; round < 60; ++round) {
        const std::int32_t left = random.between(0, 80);
        const std::int32_t right = random.between(220, 299);
        const std::int32_t target = random.between(200, 300);
        const std::int32_t outWidth = random.between(target, 300);
        ASSERT_TRUE(matchesPlainForm({300, 400, target, outWidth, 360, left, right, round % 2}, src));
    }
}

TEST(KeystoneCorrection, SixteenSampleBlocksMatchThePlainFormAtTheirEdges) {
    // The vector path blends 16 samples at a time, each half of a block from
    // one 16-byte load at its first column. These calibrations take it to
    // where a block cannot go: steps of more than two source pixels, loads
    // reaching the end of the source (the last rows sample its last row),
    // runs shorter than a block or ending inside one, bands at either edge.
    // The step grows from about 4096 A / P on the first row to 4096 W / P on
    // the last, so a band P between A / 2 and W / 2 crosses two pixels.
    struct Case {
        const char* what;
        std::function<void(Random&, Shape&)> adjust;
    };
    const Case cases[] = {
        {"steps either side of two source pixels",
         [](Random& r, Shape& s) {
             const std::int32_t a = s.right - s.left;
             s.target = r.between(std::max(1, (a + 1) / 2), std::max(1, s.width / 2));
             s.outWidth = r.between(s.target, s.target + 40);
         }},
        {"steps below one source pixel", [](Random& r, Shape& s) { s.target = r.between(s.width, 3 * s.width); }},
        {"steps around one source pixel",
         [](Random& r, Shape& s) {
             s.target = r.between(s.right - s.left, s.width);
             s.outWidth = r.between(s.target, s.target + 3);
         }},
        {"steps of more than two source pixels",
         [](Random& r, Shape& s) { s.target = r.between(1, std::max(1, (s.right - s.left) / 2)); }},
        // The rows worked out once load 32 or 64 bytes a vector where the
        // steps allow, which ends a little past one pixel and below a third.
        {"steps from a fifth of a pixel to past one",
         [](Random& r, Shape& s) {
             s.width = std::max(s.width, 40);
             s.left = r.between(0, s.width / 2);
             s.right = s.left + r.between(s.width / 6, s.width / 4);
             s.target = r.between(s.width * 85 / 100, s.width);
             s.outWidth = r.between(s.target, s.target + 20);
         }},
        {"rows from the source's first column",
         [](Random& r, Shape& s) {
             s.right -= s.left;
             s.left = 0;
             s.target = r.between(s.right, s.width + s.width / 4);
             s.outWidth = r.between(s.target, s.target + 20);
         }},
        {"narrow edge at the left border",
         [](Random&, Shape& s) {
             s.right -= s.left;
             s.left = 0;
         }},
        {"narrow edge at the right border",
         [](Random&, Shape& s) {
             s.left += s.width - 1 - s.right;
             s.right = s.width - 1;
         }},
        {"outputs narrower than a block", [](Random& r, Shape& s) { s.outWidth = r.between(1, 20); }},
        {"widths between whole blocks",
         [](Random& r, Shape& s) { s.outWidth = 16 * r.between(1, 20) + r.between(1, 15); }},
        {"widths around whole blocks of 64",
         [](Random& r, Shape& s) {
             s.target = r.between(s.right - s.left, s.width);
             s.outWidth = 64 * r.between(1, 6) + r.between(-2, 2);
         }},
        {"bands wider than the output", [](Random& r, Shape& s) { s.outWidth = r.between(1, s.target); }},
        {"one- and two-row sources", [](Random& r, Shape& s) { s.height = r.between(1, 2); }},
        {"wide sources",
         [](Random& r, Shape& s) {
             s.width = r.between(1000, 5000);
             s.height = r.between(1, 4);
             s.left = r.between(0, 200);
             s.right = s.width - 1 - r.between(0, 200);
             s.target = r.between(s.width / 3, 4095);
             s.outWidth = r.between(1, 4095);
         }},
    };
    Random random(28);
    for (const Case& c : cases) {
        for (int round = 0; round < 150; ++round) {
            Shape s;
            s.width = random.between(2, 700);
            s.height = random.between(1, 60);
            const std::int32_t a = random.between(1, s.width - 1);
            s.left = random.between(0, s.width - 1 - a);
            s.right = s.left + a;
            s.target = random.between(1, 2 * s.width);
            s.outWidth = random.between(std::max(1, s.target - 20), s.target + 60);
            s.outHeight = random.between(1, 80);
            s.modelFlag = random.between(0, 1);
            c.adjust(random, s);
            ASSERT_TRUE(matchesPlainForm(s, random)) << c.what << ", round " << round;
        }
    }
}

// One output row from coefficients set by hand: with N = 8192 and K = k
// the first row steps by exactly k / 4096 source pixels, starting at column
// `left` when J and x0 are 0.
Bytes firstRow(const Bytes& src, std::int32_t width, std::int64_t k, std::int32_t left, std::int32_t outWidth,
               VectorPath path) {
    Bytes out(static_cast<std::size_t>(outWidth));
    resampleKeystone(src.data(), width, static_cast<std::int32_t>(src.size() / static_cast<std::size_t>(width)),
                     out.data(), outWidth, 1, {8192, 0, k, 0}, left, 0, path);
    return out;
}

TEST(KeystoneCorrection, StepOfTwoSourcePixelsTakesEveryOtherColumn) {
    // 49 samples, three blocks and one overlapping the third, from a one-row
    // source whose last load would pass its end.
    Random random(29);
    const Bytes src = random.bytes(100);
    Bytes expected(60, 255);
    for (std::size_t j = 0; j < 49; ++j) expected[j] = src[1 + 2 * j];  // column 99 has no right neighbour
    for (VectorPath path : kPaths) {
        EXPECT_EQ(firstRow(src, 100, 8192, 1, 60, path), expected) << pathName(path);
    }
}

TEST(KeystoneCorrection, BothPathsAgreeOnStepsAroundTwoSourcePixels) {
    // Rows i > 0 step by (8192 K + h) / (8192 - i): with K just below 8192
    // the steps cross two pixels partway down the picture. M sets the source
    // rows, J and x0 move the fractions from row to row.
    Random random(30);
    // K near 7168 crosses 1.75 pixels, where the AVX2 form changes blocks.
    for (std::int64_t k : {std::int64_t{8191}, std::int64_t{8192}, std::int64_t{8193}, std::int64_t{8150},
                           std::int64_t{7167}, std::int64_t{7168}, std::int64_t{7169}, std::int64_t{4095},
                           std::int64_t{4096}, std::int64_t{1}, std::int64_t{0}}) {
        for (int round = 0; round < 40; ++round) {
            const std::int32_t width = random.between(2, 400);
            const std::int32_t height = random.between(1, 40);
            const std::int32_t outWidth = random.between(1, 300);
            const std::int32_t outHeight = random.between(1, 80);
            const KeystoneCoefficients c{8192, random.between(0, 8192 * 2), k, random.between(-3000, 3000)};
            const std::int32_t left = random.between(0, width);
            const std::int32_t x0 = random.between(-20, 20);
            const Bytes src = random.bytes(static_cast<std::size_t>(width) * height);
            Bytes baseline(static_cast<std::size_t>(outWidth) * outHeight + 8, 0x44);
            resampleKeystone(src.data(), width, height, baseline.data(), outWidth, outHeight, c, left, x0,
                             VectorPath::baseline);
            for (VectorPath path : {VectorPath::fastest, VectorPath::avx2}) {
                Bytes fast(baseline.size(), 0x44);
                resampleKeystone(src.data(), width, height, fast.data(), outWidth, outHeight, c, left, x0, path);
                ASSERT_TRUE(sameBytes(baseline, fast)) << pathName(path) << ", K " << k << " M " << c.m << " J " << c.j << " left " << left
                                                   << " x0 " << x0 << ", " << width << "x" << height << " out "
                                                   << outWidth << "x" << outHeight;
            }
        }
    }
}

}  // namespace
}  // namespace ftreader::imaging
