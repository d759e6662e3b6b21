/*
 * Checks the whitening of a fingerprint picture's background and upper corners in two ways. Small
 * pictures with known grey levels are compared with numbers worked out by hand, and random or
 * many-level pictures are compared byte for byte with the plain form in the reference namespace.
 * whitenBackground changes the picture in place and needs a work buffer of three bytes per pixel,
 * so tests that compare runs give each run its own copy of the picture. The mask and corner steps
 * are also called on their own, which shows which step differs when the whole does.
 */
#include "imaging/BackgroundWhitening.h"

#include <gtest/gtest.h>

#include <span>
#include <utility>

#include "imaging/ImagingTestSupport.h"
#include "imaging/LevelHistograms.h"
#include "imaging/Reference.h"

namespace ftreader::imaging {
namespace {

using testing::Bytes;
using testing::Random;
using testing::sameBytes;

constexpr std::int32_t kW = 300;
constexpr std::int32_t kH = 360;

// Takes the picture by value, so the caller's copy stays as it was and can be whitened again with
// another flag. The return code goes to result only when a pointer is given.
Bytes whitened(Bytes image, std::int32_t width, std::int32_t height, std::int32_t modelFlag,
               std::int32_t* result = nullptr) {
    Bytes work(3 * static_cast<std::size_t>(width) * height);
    const std::int32_t r = whitenBackground(image.data(), work.data(), width, height, modelFlag);
    if (result != nullptr) *result = r;
    return image;
}

// Columns of a row that are 255, as [first, last] runs.
std::vector<std::pair<std::int32_t, std::int32_t>> whiteRuns(const Bytes& image, std::int32_t width,
                                                             std::int32_t r) {
    // For a row of 255, 255, 0, 255 the runs are {0, 1} and {3, 3}: both ends are included, and a
    // row without white gives an empty list.
    std::vector<std::pair<std::int32_t, std::int32_t>> runs;
    for (std::int32_t c = 0; c < width;) {
        if (image[static_cast<std::size_t>(r) * width + c] != 255) {
            ++c;
            continue;
        }
        // The inner loop leaves c one past the run, hence c - 1 as its last column. The width test
        // comes first so that a run reaching the edge does not read into the next row.
        const std::int32_t first = c;
        while (c < width && image[static_cast<std::size_t>(r) * width + c] == 255) ++c;
        runs.push_back({first, c - 1});
    }
    return runs;
}

using Runs = std::vector<std::pair<std::int32_t, std::int32_t>>;

TEST(BackgroundWhitening, UpperCornersOfTheFinishedImage) {
    // All black: the threshold is the margin, so only the corners turn white.
    std::int32_t result = 0;
    const Bytes out = whitened(Bytes(kW * kH, 0), kW, kH, 0, &result);
    EXPECT_EQ(result, 1);
    // The two corners are not mirror images: on row 0 the left one is 84 columns wide and the
    // right one 89. On row 60 they are 14 and 19, and on row 120 only 5 columns on the right
    // remain.
    EXPECT_EQ(whiteRuns(out, kW, 0), (Runs{{0, 83}, {211, 299}}));
    EXPECT_EQ(whiteRuns(out, kW, 60), (Runs{{0, 13}, {281, 299}}));
    EXPECT_EQ(whiteRuns(out, kW, 120), (Runs{{295, 299}}));
    for (std::int32_t r = 121; r < kH; ++r) {
        ASSERT_TRUE(whiteRuns(out, kW, r).empty()) << "row " << r;
    }
}

// A pixel turns white when its level is above the threshold, not equal to it. With flag 0 the
// margin is 24, so 24 stays and 25 turns; with flag 1 it is 16, so 16 stays and 17 turns.
TEST(BackgroundWhitening, ModelFlagChangesOnlyTheMargin) {
    struct Case {
        std::uint8_t level;
        std::int32_t modelFlag;
        bool turnsWhite;
    };
    // A single grey level: the threshold ends as the margin (16 or 24).
    const Case cases[] = {{1, 0, false},  {24, 0, false}, {25, 0, true}, {16, 1, false},
                          {17, 1, true},  {24, 1, true},  {200, 0, true}, {255, 1, true}};
    // On a black picture only the corners turn white, so this result marks the pixels that are 255
    // whatever the level and flag.
    const Bytes corners = whitened(Bytes(kW * kH, 0), kW, kH, 0);
    for (const Case& c : cases) {
        std::int32_t result = 0;
        const Bytes out = whitened(Bytes(kW * kH, c.level), kW, kH, c.modelFlag, &result);
        EXPECT_EQ(result, 1);
        for (std::size_t k = 0; k < out.size(); ++k) {
            const std::uint8_t expected = (c.turnsWhite || corners[k] == 255) ? 255 : c.level;
            ASSERT_EQ(out[k], expected) << "level " << int(c.level) << " modelFlag " << c.modelFlag << " byte " << k;
        }
    }
}

TEST(BackgroundWhitening, TwoLevelsSettleAtTwentyFivePlusMargin) {
    // 200 is the maximum and in neither class, so the lower mean 50 / 2 is
    // where the threshold settles, whatever the proportions.
    Random random(8);
    // From few bright pixels to nearly all: the threshold must not move with the share.
    for (double share : {0.05, 0.5, 0.95}) {
        Bytes image(kW * kH);
        for (auto& p : image) p = random.chance(share) ? 200 : 50;
        Bytes mask(image.size());
        // The mask holds 255 where a pixel is whitened and 0 where it is kept. The threshold is 25
        // + 25 = 50, and level 50 is not above it.
        computeBackgroundMask(image.data(), mask.data(), kW, kH, 25);  // threshold 50: level 50 kept
        for (std::size_t k = 0; k < image.size(); ++k) {
            ASSERT_EQ(mask[k], image[k] == 200 ? 255 : 0) << k;
        }
        computeBackgroundMask(image.data(), mask.data(), kW, kH, 24);  // threshold 49: all whitened
        EXPECT_EQ(mask, Bytes(image.size(), 255));
        // The real margins give 25 + 24 = 49 and 25 + 16 = 41, both below 50, so both levels turn
        // white.
        EXPECT_EQ(whitened(image, kW, kH, 0), Bytes(image.size(), 255));
        EXPECT_EQ(whitened(image, kW, kH, 1), Bytes(image.size(), 255));
    }
}

// Picks one of four kinds of picture, so that the comparisons meet flat, striped, sparse and full
// histograms. The pixels depend on how many draws came before, so an extra draw changes the
// pictures that follow.
Bytes randomPicture(Random& random, std::int32_t width, std::int32_t height) {
    Bytes image(static_cast<std::size_t>(width) * height);
    switch (random.between(0, 3)) {
        case 0:  // noise over a random range
        {
            const std::int32_t low = random.between(0, 255);
            // high starts at low, so the range can shrink to a single level.
            const std::int32_t high = random.between(low, 255);
            for (auto& p : image) p = static_cast<std::uint8_t>(random.between(low, high));
            break;
        }
        case 1:  // dark ridges on a bright background
            // Stripes of 7 dark bytes and 14 bright ones, counted through the whole buffer and not
            // per row. At width 300 each row starts 6 bytes further into the 21-byte pattern,
            // which slants the stripes.
            for (std::size_t k = 0; k < image.size(); ++k) {
                image[k] = static_cast<std::uint8_t>(((k / 7) % 3 == 0) ? random.between(20, 90)
                                                                        : random.between(150, 230));
            }
            break;
        case 2:  // a few levels
        {
            // The levels are drawn separately and may coincide, leaving two or even one.
            const std::uint8_t levels[] = {static_cast<std::uint8_t>(random.between(0, 255)),
                                           static_cast<std::uint8_t>(random.between(0, 255)),
                                           static_cast<std::uint8_t>(random.between(0, 255))};
            for (auto& p : image) p = levels[random.between(0, 2)];
            break;
        }
        default:
            image = random.bytes(image.size());
    }
    return image;
}

TEST(BackgroundWhitening, MatchesThePlainFormOnRandomPictures) {
    Random random(9);
    // Includes a single pixel, widths 124 and 125 on both sides of the left corner's reach, and
    // heights too small to hold the whole corner.
    const std::pair<std::int32_t, std::int32_t> sizes[] = {{300, 360}, {1, 1},    {50, 30},  {124, 200},
                                                           {125, 130}, {301, 121}, {640, 480}, {299, 7},
                                                           {33, 130},  {64, 125}};
    for (int round = 0; round < 120; ++round) {
        // 120 rounds over 10 sizes give each size 12 pictures; round 13, for example, uses 124 x
        // 200.
        const auto [width, height] = sizes[static_cast<std::size_t>(round) % std::size(sizes)];
        const std::int32_t modelFlag = random.between(0, 1);
        const Bytes image = randomPicture(random, width, height);
        Bytes plain = image;
        Bytes plainWork(3 * image.size());
        reference::whitenBackground(plain.data(), plainWork.data(), width, height, modelFlag);
        // The plain result is computed once, and each path must reproduce it from a new copy of
        // the same picture.
        for (VectorPath path : {VectorPath::fastest, VectorPath::avx2, VectorPath::baseline}) {
            Bytes fast = image;
            Bytes fastWork(3 * image.size());
            EXPECT_EQ(whitenBackground(fast.data(), fastWork.data(), width, height, modelFlag, path), 1);
            ASSERT_TRUE(sameBytes(plain, fast))
                << width << "x" << height << " round " << round << ", path " << static_cast<int>(path);
        }
    }
}

// The finished images of the benchmark whose threshold search tries many
// levels, and one that creeps upward.
TEST(BackgroundWhitening, ManyLevelPicturesMatchThePlainForm) {
    const std::pair<std::span<const testing::LevelCount>, std::size_t> pictures[] = {
        {testing::kEightLevels, 744}, {testing::kSlowToSettle, 155}, {testing::kCreepsUpward, 200}};
    Random random(11);
    for (auto [histogram, scale] : pictures) {
        const Bytes image = testing::pictureOf(histogram, scale, random, kW * kH);
        for (std::int32_t modelFlag : {0, 1}) {
            Bytes plain = image;
            // This buffer is used by the plain form and then by each path without being cleared,
            // so the result must not depend on what it held before.
            Bytes work(3 * image.size());
            reference::whitenBackground(plain.data(), work.data(), kW, kH, modelFlag);
            for (VectorPath path : {VectorPath::fastest, VectorPath::avx2, VectorPath::baseline}) {
                Bytes fast = image;
                EXPECT_EQ(whitenBackground(fast.data(), work.data(), kW, kH, modelFlag, path), 1);
                ASSERT_TRUE(sameBytes(plain, fast)) << "scale " << scale << ", path " << static_cast<int>(path);
            }
        }
    }
}

TEST(BackgroundWhitening, MaskAndCornerPlanesMatchThePlainForm) {
    Random random(10);
    for (auto [width, height] : {std::pair{300, 360}, std::pair{60, 40}, std::pair{211, 125}, std::pair{2, 300}}) {
        const Bytes image = randomPicture(random, width, height);
        const std::size_t n = image.size();
        // Far wider than the real margins, to push the threshold outside 0 to 255: a base of 25,
        // as in the two-level picture, would give -275 or 325.
        const std::int32_t margin = random.between(-300, 300);
        Bytes fastMask(n), plainMask(n);
        computeBackgroundMask(image.data(), fastMask.data(), width, height, margin);
        reference::computeBackgroundMask(image.data(), plainMask.data(), width, height, margin);
        // The corner step below gets each side's own mask. Stopping here on a difference means
        // that a later mismatch comes from the corner step alone.
        ASSERT_TRUE(sameBytes(plainMask, fastMask)) << width << "x" << height;
        Bytes fastOutline(n), fastResult(n), plainOutline(n), plainResult(n);
        maskUpperCorners(fastMask.data(), image.data(), fastOutline.data(), fastResult.data(), width, height);
        reference::maskUpperCorners(plainMask.data(), image.data(), plainOutline.data(), plainResult.data(), width,
                                    height);
        EXPECT_TRUE(sameBytes(plainOutline, fastOutline)) << width << "x" << height;
        EXPECT_TRUE(sameBytes(plainResult, fastResult)) << width << "x" << height;
    }
}

TEST(BackgroundWhitening, NarrowImagesKeepTheCornerFillsInsideTheRow) {
    // The left corner reaches column 124: narrower rows are clipped, and the
    // next row is not touched.
    for (std::int32_t width : {1, 10, 84, 124}) {
        const std::int32_t height = 3;
        // 64 zero bytes follow the three rows as a guard. At width 10 the picture is bytes 0 to
        // 29, and a fill running past its end would show in bytes 30 to 93.
        Bytes image(static_cast<std::size_t>(width) * height + 64, 0);
        Bytes work(3 * static_cast<std::size_t>(width) * height);
        whitenBackground(image.data(), work.data(), width, height, 0);
        for (std::size_t k = static_cast<std::size_t>(width) * height; k < image.size(); ++k) {
            ASSERT_EQ(image[k], 0) << "width " << width << " byte " << k;
        }
        Bytes plain(image.begin(), image.begin() + static_cast<std::ptrdiff_t>(width) * height);
        // image has already been whitened, so the copy only supplies the size and is set back to
        // black before the plain form runs.
        std::fill(plain.begin(), plain.end(), 0);
        reference::whitenBackground(plain.data(), work.data(), width, height, 0);
        EXPECT_TRUE(sameBytes(plain, Bytes(image.begin(), image.begin() + static_cast<std::ptrdiff_t>(plain.size()))));
    }
}

// With a zero or negative side there are no pixels, yet whitenBackground still returns 1. The two
// buffers hold different values, so bytes copied from one to the other would show as well.
TEST(BackgroundWhitening, EmptyOrNegativeSizesWriteNothing) {
    Bytes image(64, 3);
    Bytes work(256, 7);
    for (auto [w, h] : {std::pair{0, 5}, std::pair{5, 0}, std::pair{-5, 5}, std::pair{5, -5}}) {
        EXPECT_EQ(whitenBackground(image.data(), work.data(), w, h, 0), 1);
        computeBackgroundMask(image.data(), work.data(), w, h, 24);
        maskUpperCorners(work.data(), image.data(), work.data() + 64, work.data() + 128, w, h);
    }
    EXPECT_EQ(image, Bytes(64, 3));
    EXPECT_EQ(work, Bytes(256, 7));
}

}  // namespace
}  // namespace ftreader::imaging
