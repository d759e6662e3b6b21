/*
 * Checks the in-place turns of an image and the inversion of its levels. A quarter turn swaps the
 * sides, so the next call on the same buffer has to be given the old height as its width; a half
 * turn keeps them. Expected bytes come from small images worked out by hand or from the plain
 * forms in reference. Since the functions overwrite their input, the random tests copy the image
 * before calling them.
 */
#include "imaging/QuarterTurn.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "imaging/ImagingTestSupport.h"
#include "imaging/InvertPixels.h"
#include "imaging/Reference.h"

namespace ftreader::imaging {
namespace {

using testing::Bytes;
using testing::Random;
using testing::sameBytes;

// The image starts as rows (A, B, C), (D, E, F). Its right column C, F becomes the top row,
// leaving an image 2 wide and 3 high, hence the swapped sizes in the second call. That call turns
// the same way again, so the end result is the half turn, the six pixels in reverse order, and not
// the starting image.
TEST(QuarterTurn, ThreeByTwoTurnsAnticlockwiseAndBack) {
    enum : std::uint8_t { A = 1, B, C, D, E, F };
    Bytes image = {A, B, C, D, E, F};
    ASSERT_TRUE(quarterTurn(image.data(), 3, 2));
    EXPECT_EQ(image, (Bytes{C, F, B, E, A, D}));  // rows (C, F), (B, E), (A, D)
    ASSERT_TRUE(quarterTurn(image.data(), 2, 3));
    EXPECT_EQ(image, (Bytes{F, E, D, C, B, A}));  // rows (F, E, D), (C, B, A)
}

TEST(QuarterTurn, MatchesThePlainFormOnOddSizes) {
    Random random(3);
    for (int round = 0; round < 60; ++round) {
        const std::int32_t width = random.between(1, 97);
        const std::int32_t height = random.between(1, 83);
        Bytes fast = random.bytes(static_cast<std::size_t>(width) * height);
        Bytes plain = fast;
        ASSERT_TRUE(quarterTurn(fast.data(), width, height));
        reference::quarterTurn(plain.data(), width, height);
        ASSERT_TRUE(sameBytes(plain, fast)) << width << "x" << height;
    }
}

// The expected image comes from two plain quarter turns, so this test does not depend on the fast
// quarterTurn being right. The sizes include single rows and columns, squares, and odd pixel
// counts such as 17 x 5 = 85, where the middle pixel stays in place.
TEST(QuarterTurn, HalfTurnEqualsTwoQuarterTurns) {
    Random random(4);
    const std::pair<std::int32_t, std::int32_t> sizes[] = {{1, 1}, {3, 2},  {300, 400}, {640, 480}, {17, 5},
                                                           {1, 9}, {4, 4},  {8, 3},     {31, 1},    {5, 7}};
    for (auto [width, height] : sizes) {
        Bytes half = random.bytes(static_cast<std::size_t>(width) * height);
        Bytes twice = half;
        halfTurn(half.data(), width, height);
        reference::quarterTurn(twice.data(), width, height);
        reference::quarterTurn(twice.data(), height, width);
        EXPECT_TRUE(sameBytes(twice, half)) << width << "x" << height;
    }
}

TEST(QuarterTurn, EmptyOrNegativeSizesLeaveTheImage) {
    const std::pair<std::int32_t, std::int32_t> sizes[] = {{0, 5}, {5, 0}, {-1, 5}, {5, -1}, {-3, -3}};
    for (auto [width, height] : sizes) {
        Bytes image(32, 9);
        quarterTurn(image.data(), width, height);
        halfTurn(image.data(), width, height);
        EXPECT_EQ(image, Bytes(32, 9)) << width << "x" << height;
    }
    // The result tells the two cases apart: a negative side is refused with false, while an empty
    // image counts as turned and gives true.
    Bytes image(4, 1);
    EXPECT_FALSE(quarterTurn(image.data(), -2, 2));
    EXPECT_TRUE(quarterTurn(image.data(), 0, 2));
}

TEST(InvertPixels, MapsEachLevelToItsComplement) {
    Bytes image = {0, 255, 128, 127, 1};
    invertPixels(image.data(), 5, 1);
    EXPECT_EQ(image, (Bytes{255, 0, 127, 128, 254}));
}

TEST(InvertPixels, TwiceRestoresAndMatchesThePlainForm) {
    Random random(5);
    // Lengths around the 128-, 64-, 32- and 8-byte steps of both forms.
    for (std::int32_t width : {1, 7, 8, 31, 33, 63, 64, 65, 127, 129, 300}) {
        const std::int32_t height = random.between(1, 37);
        const Bytes original = random.bytes(static_cast<std::size_t>(width) * height);
        Bytes plain = original;
        reference::invertPixels(plain.data(), width, height);
        // The second call gets the output of the first, and 255 - (255 - v) = v brings back the
        // original on either path.
        for (VectorPath path : {VectorPath::fastest, VectorPath::baseline}) {
            Bytes fast = original;
            invertPixels(fast.data(), width, height, path);
            ASSERT_TRUE(sameBytes(plain, fast)) << width << "x" << height;
            invertPixels(fast.data(), width, height, path);
            EXPECT_TRUE(sameBytes(original, fast));
        }
    }
}

// A level of 3 would become 252, so a single inverted byte is enough to fail the comparison.
TEST(InvertPixels, EmptyOrNegativeSizesWriteNothing) {
    for (auto [width, height] : {std::pair{0, 4}, std::pair{4, 0}, std::pair{-4, 4}, std::pair{4, -4}}) {
        Bytes image(16, 3);
        invertPixels(image.data(), width, height);
        EXPECT_EQ(image, Bytes(16, 3));
    }
}

}  // namespace
}  // namespace ftreader::imaging
