// The information block decoded: a table of blocks and what each says.
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "device/ReaderInfoBlock.h"
#include "support/SimulatedReader.h"

namespace ftreader {
namespace {

// Checks how the information block's fourteen data words become the capture geometry, and how
// their checksum is formed. Blocks are built from word lists by a helper, which can also spoil the
// checksum, and are handed to the decoder without any device. A table compares the decoded fields
// row by row. The remaining tests show that decoding and checksum are separate steps, so a spoiled
// block decodes like a good one.
ReaderInfoBlock blockOf(const std::vector<std::uint16_t>& words, bool validChecksum = true) {
    const auto bytes = testsupport::infoBlock(words, validChecksum);
    ReaderInfoBlock block;
    std::copy(bytes.begin(), bytes.end(), block.bytes.begin());
    return block;
}

// Both flags share word 12 with the target width, which has the low 12 bits. This one comes out as
// invert.
constexpr std::uint16_t kModel = 1u << 12;
constexpr std::uint16_t kHalfTurn = 1u << 14;

TEST(InfoBlockDecoder, ATableOfBlocks) {
    struct Case {
        const char* name;
        std::vector<std::uint16_t> words;
        // An input to the decoder that is not part of the block. It decides whether the keystone
        // rule applies.
        std::int32_t sensorMode;
        // Words 0 to 3 as they stand: x, y, width, height.
        std::uint16_t window[4];
        // outWidth can exceed targetWidth when the keystone rule finds room: 256 becomes 296 and
        // 250 becomes 290, while the band-alone row stays at 280.
        std::int32_t targetWidth, outWidth, outHeight;
        bool invert, halfTurn;
        // Words 4 to 11 read as signed 16-bit numbers: 0xB1E0 is 45536 unsigned and -20000 here.
        std::array<std::int32_t, 8> corners;
        // Words 4 and 5 once more, this time unsigned, so the same 0xB1E0 stays 45536.
        std::uint16_t right, left;
    };
    // In the second row word 12 is 280 with bits 12, 14 and 15 set, and the width is still 280.
    // The erased row gives 0xFFFF & 0x0FFF = 4095. In the row of 255s both flags are clear, since
    // 255 reaches only bit 7.
    const Case cases[] = {
        {"calibrated, quadrilateral", testsupport::calibratedWords(), 2, {170, 40, 300, 400}, 300, 300, 360,
         false, false, {0, 400, 300, 400, 0, 0, 300, 0}, 0, 400},
        {"model flag and half turn, width in the low 12 bits",
         {0, 0, 640, 480, 1, 2, 3, 4, 5, 6, 7, 8, static_cast<std::uint16_t>(280 | kModel | kHalfTurn | 0x8000), 360},
         2, {0, 0, 640, 480}, 280, 280, 360, true, true, {1, 2, 3, 4, 5, 6, 7, 8}, 1, 2},
        {"negative corners", {0, 0, 300, 400, 40, 0xB1E0, 260, 5, 0, 0, 300, 400, 256, 360}, 2, {0, 0, 300, 400},
         256, 256, 360, false, false, {40, -20000, 260, 5, 0, 0, 300, 400}, 40, 0xB1E0},
        {"keystone: half of the gain fits", {0, 0, 300, 400, 260, 40, 0, 0, 0, 0, 0, 0, 256, 360}, 1,
         {0, 0, 300, 400}, 256, 296, 360, false, false, {260, 40, 0, 0, 0, 0, 0, 0}, 260, 40},
        {"keystone: band and both edges fit", {0, 0, 280, 400, 260, 20, 0, 0, 0, 0, 0, 0, 250, 360}, 1,
         {0, 0, 280, 400}, 250, 290, 360, false, false, {260, 20, 0, 0, 0, 0, 0, 0}, 260, 20},
        {"keystone: the band alone", {0, 0, 400, 400, 300, 60, 0, 0, 0, 0, 0, 0, 280, 360}, 1, {0, 0, 400, 400},
         280, 280, 360, false, false, {300, 60, 0, 0, 0, 0, 0, 0}, 300, 60},
        {"sensor mode 2 ignores the keystone rule", {0, 0, 300, 400, 260, 40, 0, 0, 0, 0, 0, 0, 256, 360}, 2,
         {0, 0, 300, 400}, 256, 256, 360, false, false, {260, 40, 0, 0, 0, 0, 0, 0}, 260, 40},
        {"all words 255, as a failed checksum leaves them",
         {255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255}, 1, {255, 255, 255, 255}, 255, 255,
         255, false, false, {255, 255, 255, 255, 255, 255, 255, 255}, 255, 255},
        {"erased", std::vector<std::uint16_t>(14, 0xFFFF), 2, {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF}, 0x0FFF, 0x0FFF,
         0xFFFF, true, true, {-1, -1, -1, -1, -1, -1, -1, -1}, 0xFFFF, 0xFFFF},
    };
    for (const Case& k : cases) {
        // Adds the row's name to a failure message, as the checks below are shared by all rows.
        SCOPED_TRACE(k.name);
        const InfoBlockGeometry g = decodeInfoBlock(blockOf(k.words), k.sensorMode);
        EXPECT_EQ(g.windowX, k.window[0]);
        EXPECT_EQ(g.windowY, k.window[1]);
        EXPECT_EQ(g.windowWidth, k.window[2]);
        EXPECT_EQ(g.windowHeight, k.window[3]);
        EXPECT_EQ(g.targetWidth, k.targetWidth);
        EXPECT_EQ(g.outWidth, k.outWidth);
        EXPECT_EQ(g.outHeight, k.outHeight);
        EXPECT_EQ(g.invert, k.invert);
        EXPECT_EQ(g.halfTurn, k.halfTurn);
        EXPECT_EQ(g.cornerPoints, k.corners);
        EXPECT_EQ(g.keystoneRight, k.right);
        EXPECT_EQ(g.keystoneLeft, k.left);
    }
}

TEST(InfoBlockDecoder, TheChecksumIsNotLookedAt) {
    const auto good = decodeInfoBlock(blockOf(testsupport::calibratedWords()), 2);
    // The decoder gives no sign of a bad checksum, so whoever needs a verified block must have it
    // checked when it is read.
    const auto bad = decodeInfoBlock(blockOf(testsupport::calibratedWords(), false), 2);
    EXPECT_EQ(good.outWidth, bad.outWidth);
    EXPECT_EQ(good.cornerPoints, bad.cornerPoints);
}

TEST(InfoBlockChecksum, IsOnePlusTheSumOfTheFirstFourteenWords) {
    struct Case {
        std::vector<std::uint16_t> words;
        std::uint32_t sum;
    };
    // The sum is not cut to 16 bits: fourteen words of 0xFFFF give 1 + 917490 = 917491. An empty
    // list gives 1, so a block of zeros does not have checksum 0.
    for (const Case& k : {Case{{}, 1}, Case{{100, 50, 300, 400}, 851},
                          Case{std::vector<std::uint16_t>(14, 0xFFFF), 1 + 14u * 0xFFFF}}) {
        EXPECT_EQ(infoBlockChecksum(blockOf(k.words).bytes.data()), k.sum);
    }
}

}  // namespace
}  // namespace ftreader
