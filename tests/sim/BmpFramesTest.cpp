/*
 * Checks how single camera frames are stored as BMP files and how a folder of them is replayed as
 * a frame sequence. Frames with a computed byte pattern are written to a scratch folder, then read
 * back, altered in their headers or listed, so a swapped row or a wrong file order changes the
 * bytes compared. A failing call reports its reason through an error string, whose text several
 * tests check. The order of file names is tested both on its own and through the folder listing.
 */
#include <gtest/gtest.h>

#include "SimTestSupport.h"
#include "platform/sim/BmpFrames.h"

namespace ftreader::sim {
namespace {

using namespace testing;

// Row r starts at 129 * r + seed modulo 256, so with seed 0 rows 0, 1 and 2 start with 0, 129 and
// 2. Without the i / 1920 term every second row would be equal. Rows swapped top to bottom are an
// odd distance apart and so always differ, which lets a comparison notice a flipped image. The
// seed shifts every byte and tells frames apart.
std::vector<std::uint8_t> patternFrame(std::uint8_t seed) {
    std::vector<std::uint8_t> frame(kFrameBytes);
    for (std::size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<std::uint8_t>(i * 7 + seed + i / 1920);
    return frame;
}

// Stores v low byte first, as BMP headers do. It always overwrites four bytes, so a two-byte field
// takes its neighbour along, and at + 4 must not pass the end of the file.
void putU32(std::vector<std::uint8_t>& file, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) file[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

class BmpFramesTest : public ::testing::Test {
protected:
    // Returns the path even when writing failed. The failure is recorded with EXPECT_TRUE because
    // an ASSERT macro cannot be used in a function that returns a value.
    std::string written(const std::string& name, std::uint8_t seed = 0) {
        const std::vector<std::uint8_t> frame = patternFrame(seed);
        std::string why;
        EXPECT_TRUE(writeBmpFrame(folder.file(name), frame.data(), why)) << why;
        return folder.file(name);
    }
    ScratchFolder folder;
    std::string error;
};

TEST_F(BmpFramesTest, WriteThenReadGivesTheSameFrame) {
    const std::string path = written("frame.bmp", 3);
    const std::vector<std::uint8_t> file = readBytes(path);
    // A row takes 640 * 3 = 1920 bytes, already a multiple of four, so no row padding is added: 54
    // + 1920 * 480 = 921654.
    ASSERT_EQ(file.size(), 54 + kFrameBytes);
    EXPECT_EQ(file[0], 'B');
    EXPECT_EQ(file[1], 'M');
    EXPECT_EQ(u32At(file.data() + 10), 54u);   // pixels follow the headers
    EXPECT_EQ(u32At(file.data() + 22), 480u);  // positive height: bottom row first
    EXPECT_EQ(file[28], 24);
    // The pixel array is the frame as it stands.
    EXPECT_TRUE(std::equal(file.begin() + 54, file.end(), patternFrame(3).begin()));

    std::vector<std::uint8_t> frame(kFrameBytes);
    ASSERT_TRUE(readBmpFrame(path, frame.data(), error)) << error;
    EXPECT_EQ(frame, patternFrame(3));
}

TEST_F(BmpFramesTest, TopDownFileIsTurnedIntoBottomRowFirst) {
    std::vector<std::uint8_t> file = readBytes(written("frame.bmp"));
    // A negative height marks a file whose top row comes first. As an unsigned value -480 is
    // 0xFFFFFE20.
    putU32(file, 22, static_cast<std::uint32_t>(-480));
    const std::vector<std::uint8_t> original = patternFrame(0);
    for (std::size_t row = 0; row < 480; ++row) {
        // Frame row 0 goes to file row 479 and row 479 to file row 0, so the reader has to turn
        // the rows round to give back the original frame.
        std::copy_n(original.begin() + static_cast<std::ptrdiff_t>(row * 1920), 1920,
                    file.begin() + 54 + static_cast<std::ptrdiff_t>((479 - row) * 1920));
    }
    folder.writeBytes("topdown.bmp", file);
    std::vector<std::uint8_t> frame(kFrameBytes);
    ASSERT_TRUE(readBmpFrame(folder.file("topdown.bmp"), frame.data(), error)) << error;
    EXPECT_EQ(frame, original);
}

TEST_F(BmpFramesTest, RefusesOtherSizesDepthsAndBrokenFiles) {
    const std::vector<std::uint8_t> good = readBytes(written("good.bmp"));
    // Each case damages one field of a good file. Height 479 needs fewer bytes than the file
    // holds, so it is refused for its size and not for missing data. Pixel offset 100 would need
    // 100 + 921600 = 921700 bytes, 46 more than there are. The magic case turns "BM" into "AM" and
    // puts back bytes 2 and 3, which the four-byte write would otherwise change.
    const struct {
        const char* what;
        std::size_t offset;
        std::uint32_t value;
        const char* reason;
    } cases[] = {
        {"width", 18, 320, "320 x 480 at 24 bits, expected 640 x 480 at 24 bits"},
        {"height", 22, 479, "640 x 479 at 24 bits"},
        {"depth", 28, 32, "640 x 480 at 32 bits"},
        {"compression", 30, 1, "compressed BMP"},
        {"header size", 14, 12, "unsupported BMP header"},
        {"pixel offset past the end", 10, 100, "too short"},
        {"magic", 0, 0x4D41u | (std::uint32_t{good[2]} << 16) | (std::uint32_t{good[3]} << 24), "not a BMP file"},
    };
    for (const auto& c : cases) {
        std::vector<std::uint8_t> file = good;
        putU32(file, c.offset, c.value);
        const std::string path = folder.writeBytes(std::string(c.what) + ".bmp", file);
        EXPECT_FALSE(checkBmpFrame(path, error)) << c.what;
        // A search limited to position 0 tests for a prefix: the message must begin with the path
        // of the refused file.
        EXPECT_EQ(error.rfind(path + ": ", 0), 0u) << c.what << ": " << error;
        EXPECT_NE(error.find(c.reason), std::string::npos) << c.what << ": " << error;
        std::vector<std::uint8_t> frame(kFrameBytes);
        EXPECT_FALSE(readBmpFrame(path, frame.data(), error)) << c.what;
    }
    // One missing byte at the end is enough for a refusal.
    std::vector<std::uint8_t> truncated(good.begin(), good.end() - 1);
    EXPECT_FALSE(checkBmpFrame(folder.writeBytes("truncated.bmp", truncated), error));
    EXPECT_FALSE(checkBmpFrame(folder.writeBytes("tiny.bmp", {'B', 'M'}), error));
    EXPECT_FALSE(checkBmpFrame(folder.file("absent.bmp"), error));
}

TEST_F(BmpFramesTest, FolderReplaysBmpFilesInNameOrder) {
    // The files are written out of order, with seeds that follow the names: a is 1, b is 2, c is
    // 3. Sorted by name, frame i must therefore carry seed i + 1.
    written("b.bmp", 2);
    written("a.BMP", 1);
    written("c.bmp", 3);
    folder.write("notes.txt", "not a frame");
    const std::vector<std::string> files = listBmpFrames(folder.path().string(), error);
    ASSERT_EQ(files.size(), 3u);
    EXPECT_EQ(std::filesystem::path(files[0]).filename(), "a.BMP");
    EXPECT_EQ(std::filesystem::path(files[2]).filename(), "c.bmp");

    const std::unique_ptr<FrameSequence> frames = loadBmpDirectory(folder.path().string(), error);
    ASSERT_TRUE(frames) << error;
    ASSERT_EQ(frames->size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        const auto expected = patternFrame(static_cast<std::uint8_t>(i + 1));
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), frames->frame(i))) << i;
    }
}

TEST(NaturalOrderTest, RunsOfDigitsCompareAsNumbers) {
    struct Case {
        const char* before;
        const char* after;
    };
    // Digit runs compare by value, so 1 comes before 02; for equal values the run with fewer
    // leading zeros comes first. The pair with 20 and 21 digits exceeds a 64-bit integer, so the
    // comparison must not depend on converting the digits to one.
    const Case cases[] = {
        {"frame2.bmp", "frame10.bmp"},   {"frame9.bmp", "frame10.bmp"},  {"frame1.bmp", "frame02.bmp"},
        {"frame2.bmp", "frame02.bmp"},   {"frame02.bmp", "frame002.bmp"}, {"a.bmp", "b.bmp"},
        {"frame.bmp", "frame0.bmp"},     {"f1x2.bmp", "f1x10.bmp"},      {"f99999999999999999999.bmp", "f100000000000000000000.bmp"},
        {"A.bmp", "a.bmp"},
    };
    for (const Case& c : cases) {
        EXPECT_TRUE(naturalLess(c.before, c.after)) << c.before << " < " << c.after;
        EXPECT_FALSE(naturalLess(c.after, c.before)) << c.after << " > " << c.before;
    }
    // Equal names must not come before each other, or the function could not serve as a sort
    // order.
    EXPECT_FALSE(naturalLess("frame7.bmp", "frame7.bmp"));
}

TEST_F(BmpFramesTest, ReplayOrderIsNaturalSoUnpaddedNumbersFollowEachOther) {
    // Plain text order would give 1, 10, 11, 2, 3.
    for (int n : {10, 2, 1, 11, 3}) written("frame" + std::to_string(n) + ".bmp", static_cast<std::uint8_t>(n));
    const std::vector<std::string> files = listBmpFrames(folder.path().string(), error);
    std::vector<std::string> names;
    for (const std::string& file : files) names.push_back(std::filesystem::path(file).filename().string());
    EXPECT_EQ(names, (std::vector<std::string>{"frame1.bmp", "frame2.bmp", "frame3.bmp", "frame10.bmp", "frame11.bmp"}));
}

TEST_F(BmpFramesTest, FolderWithoutFramesIsRefused) {
    EXPECT_TRUE(listBmpFrames(folder.path().string(), error).empty());
    EXPECT_NE(error.find("no .bmp files"), std::string::npos);
    EXPECT_FALSE(checkBmpDirectory(folder.file("absent"), error));
}

}  // namespace
}  // namespace ftreader::sim
