#include "imaging/KeystoneCorrection.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>

#include "imaging/ImagingTestSupport.h"
#include "imaging/Reference.h"

namespace ftreader::imaging {
namespace {

using testing::Bytes;
using testing::Random;
using testing::row;
using testing::sameBytes;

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
    Bytes out(24, 0);
    correctKeystone(4, 4, src.data(), 4, 6, 4, out.data(), 1, 3, 0);
    EXPECT_EQ(out, expected);

    Bytes inverted(24, 0);
    correctKeystone(4, 4, src.data(), 4, 6, 4, inverted.data(), 1, 3, 1);
    for (std::size_t k = 0; k < expected.size(); ++k) {
        EXPECT_EQ(inverted[k], 255 - expected[k]) << k;
    }
}

TEST(KeystoneCorrection, SourceRowReachingTheHeightEndsThePicture) {
    // The example with a one-row source: rows 0..2 sample row 0, row 3 would
    // sample row 1, so it and everything after stay white.
    const Bytes src = tenRC(4, 1);
    Bytes out(24, 0);
    correctKeystone(4, 1, src.data(), 4, 6, 4, out.data(), 1, 3, 0);
    EXPECT_EQ(row(out, 6, 0), (Bytes{0, 1, 1, 2, 2, 255}));
    EXPECT_EQ(row(out, 6, 2), (Bytes{0, 0, 1, 2, 2, 255}));
    EXPECT_EQ(row(out, 6, 3), Bytes(6, 255));
}

TEST(KeystoneCorrection, NearlyRectangularKeystoneNeedsSixtyFourBits) {
    // K * 8192 = 2,355,609,600 does not fit in 32 bits.
    KeystoneCoefficients c;
    ASSERT_TRUE(keystoneCoefficients(640, 480, 0, 639, 256, 360, c));
    EXPECT_EQ(c.k, 287550);
    EXPECT_EQ(c.n, 230400);
    Random random(22);
    const Bytes src = random.bytes(640 * 480);
    Bytes fast(300 * 360), plain(300 * 360);
    correctKeystone(640, 480, src.data(), 256, 300, 360, fast.data(), 0, 639, 0);
    reference::correctKeystone(640, 480, src.data(), 256, 300, 360, plain.data(), 0, 639, 0);
    EXPECT_TRUE(sameBytes(plain, fast));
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
        for (std::int32_t modelFlag : {0, 1}) {
            Bytes out(300 * 360, 0);
            correctKeystone(c.width, 400, src.data(), c.target, 300, 360, out.data(), c.left, c.right, modelFlag);
            EXPECT_EQ(out, Bytes(300 * 360, 255)) << c.name << ", modelFlag " << modelFlag;
        }
    }
}

TEST(KeystoneCorrection, EmptyOrNegativeOutputWritesNothing) {
    const Bytes src(300 * 400, 77);
    for (auto [w, h] : {std::pair{0, 360}, std::pair{300, 0}, std::pair{-300, 360}, std::pair{300, -1}}) {
        Bytes out(64, 9);
        correctKeystone(300, 400, src.data(), 256, w, h, out.data(), 40, 260, 1);
        EXPECT_EQ(out, Bytes(64, 9)) << w << "x" << h;
    }
}

TEST(KeystoneCorrection, ExtremeCalibrationsMatchThePlainForm) {
    // Values a broken information block can hold, at the ends of their
    // ranges: 12-bit band and output width, 16-bit edges and output height.
    const Bytes src(640 * 480, 128);
    struct Case {
        std::int32_t width, height, target, outWidth, outHeight, left, right;
    };
    const Case cases[] = {{640, 480, 4095, 64, 65535, 0, 639},    {640, 480, 1, 4095, 64, 65534, 65535},
                          {640, 480, 4095, 1, 64, 100, 101},       {2, 1, 1, 4095, 3, 0, 1},
                          {640, 480, 1, 4095, 1, 0, 639},          {640, 480, 4095, 4095, 2, 65535 - 638, 65535},
                          {640, 480, 1, 4095, 300, 0, 639}};
    for (const Case& c : cases) {
        Bytes fast(static_cast<std::size_t>(c.outWidth) * c.outHeight);
        Bytes plain(fast.size());
        correctKeystone(c.width, c.height, src.data(), c.target, c.outWidth, c.outHeight, fast.data(), c.left,
                        c.right, 0);
        reference::correctKeystone(c.width, c.height, src.data(), c.target, c.outWidth, c.outHeight, plain.data(),
                                   c.left, c.right, 0);
        EXPECT_TRUE(sameBytes(plain, fast)) << c.outWidth << "x" << c.outHeight << " L " << c.left << " R " << c.right
                                            << " P " << c.target;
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
            Bytes out(20 * 20 + 16, 0x11);
            resampleKeystone(src.data(), 40, 30, out.data(), 20, 20, c, 5, x0);
            for (std::size_t k = 400; k < out.size(); ++k) ASSERT_EQ(out[k], 0x11);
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
        const Bytes src = random.bytes(static_cast<std::size_t>(width) * height);
        Bytes fast(static_cast<std::size_t>(outWidth) * outHeight + 8, 0x44);
        Bytes plain = fast;
        correctKeystone(width, height, src.data(), target, outWidth, outHeight, fast.data(), left, right, modelFlag);
        reference::correctKeystone(width, height, src.data(), target, outWidth, outHeight, plain.data(), left, right,
                                   modelFlag);
        ASSERT_TRUE(sameBytes(plain, fast)) << "round " << round << ": " << width << "x" << height << " L " << left
                                            << " R " << right << " P " << target << " out " << outWidth << "x"
                                            << outHeight;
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
        Bytes fast(static_cast<std::size_t>(outWidth) * outHeight), plain(fast.size());
        correctKeystone(640, 480, src.data(), target, outWidth, outHeight, fast.data(), left, right, round % 2);
        reference::correctKeystone(640, 480, src.data(), target, outWidth, outHeight, plain.data(), left, right,
                                   round % 2);
        ASSERT_TRUE(sameBytes(plain, fast)) << "L " << left << " R " << right << " P " << target << " out "
                                            << outWidth << "x" << outHeight;
        if (round % 2 == 0) {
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
        Bytes fast(static_cast<std::size_t>(outWidth) * 360), plain(fast.size());
        correctKeystone(300, 400, src.data(), target, outWidth, 360, fast.data(), left, right, 0);
        reference::correctKeystone(300, 400, src.data(), target, outWidth, 360, plain.data(), left, right, 0);
        ASSERT_TRUE(sameBytes(plain, fast)) << "L " << left << " R " << right << " P " << target << " out " << outWidth;
    }
}

}  // namespace
}  // namespace ftreader::imaging
