// ftscan end to end against the simulated reader: images, the information
// block, the general area, the password and the failures a user meets.
#include "tools/FtscanRun.h"

#ifdef FTSCAN_PATH

#include <gmock/gmock.h>
#include <png.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <thread>

#include "platform/sim/Simulator.h"

namespace ftscan::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Each test runs ftscan as a child process through the fixture and judges it by its exit code, the
// text on its two output streams and the files it leaves in the temporary folder. The simulated
// reader's memory is one of those files, so steps within a test build on each other: a block, text
// or password written by one run is what the next run finds. The helpers below decode the PNG and
// PGM images and cut the information block out of the memory image. Refusal tests walk a table of
// bad arguments or input, and several compare the whole memory with a copy taken beforehand to
// show that nothing was written.
struct PngFile {
    bool read = false;
    png_uint_32 width = 0, height = 0;
    int bitDepth = 0, colorType = 0;
    bool hasPhys = false;
    png_uint_32 xPerUnit = 0, yPerUnit = 0;
    // Neither of libpng's two unit values (0 unknown, 1 metre), so a missing pHYs chunk cannot
    // pass for one of them.
    int unit = -1;
    // One byte per pixel, rows joined without padding. It stays empty when the image is not 8-bit
    // grey or a side exceeds 4096.
    std::vector<std::uint8_t> pixels;
};

// Nothing with a destructor lives across the setjmp.
bool readPngInto(std::FILE* file, PngFile& png, std::vector<png_bytep>& rows) {
    // With null handlers libpng keeps its own error handling: it prints the message and jumps to
    // the setjmp point below.
    png_structp reader = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(reader);
    // Returns 0 when first reached and comes back nonzero if one of the libpng calls below fails.
    // The pixels and row pointers belong to the caller, which frees them as usual after such a
    // jump.
    if (setjmp(png_jmpbuf(reader))) {
        png_destroy_read_struct(&reader, &info, nullptr);
        return false;
    }
    png_init_io(reader, file);
    png_read_info(reader, info);
    png_get_IHDR(reader, info, &png.width, &png.height, &png.bitDepth, &png.colorType, nullptr, nullptr, nullptr);
    // Without a pHYs chunk the call returns 0 and leaves the three fields at their defaults.
    png.hasPhys = png_get_pHYs(reader, info, &png.xPerUnit, &png.yPerUnit, &png.unit) != 0;
    // The buffer has room for one byte per pixel only, so any deeper or coloured format would
    // overrun it. Such a file still counts as read, with no pixels, which is why the tests check
    // depth and colour type themselves.
    if (png.bitDepth == 8 && png.colorType == PNG_COLOR_TYPE_GRAY && png.width <= 4096 && png.height <= 4096) {
        png.pixels.resize(static_cast<std::size_t>(png.width) * png.height);
        rows.resize(png.height);
        // libpng fills an image through one pointer per row. All of them point into the single
        // pixel block, which must have its full size before the first pointer is taken, since a
        // later resize could move it.
        for (png_uint_32 y = 0; y < png.height; ++y) rows[y] = png.pixels.data() + static_cast<std::size_t>(y) * png.width;
        png_read_image(reader, rows.data());
    }
    png_destroy_read_struct(&reader, &info, nullptr);
    return true;
}

// A file that cannot be opened or decoded comes back with read false, so callers assert that flag
// before they look at the other fields.
PngFile readPng(const std::string& path) {
    PngFile png;
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return png;
    // Lives here and not in readPngInto, so that an error jump there cannot skip its destructor.
    std::vector<png_bytep> rows;
    png.read = readPngInto(file, png, rows);
    std::fclose(file);
    return png;
}

// Width and height stay 0 when the header is not accepted, and then fail any comparison with a
// real size.
struct Pgm {
    int width = 0, height = 0;
    std::vector<std::uint8_t> pixels;
};

// Collects the four header fields, split at white space and with comment lines skipped, and takes
// all that follows as pixels. For "P5\n300 360\n255\n" the scan stops at offset 14, the line break
// after 255, and the pixels start at 15. The pixel count is not compared with the header; the
// callers do that.
Pgm parsePgm(const std::vector<std::uint8_t>& bytes) {
    Pgm pgm;
    std::string text(bytes.begin(), bytes.end());
    std::size_t at = 0;
    std::vector<std::string> fields;
    while (fields.size() < 4 && at < text.size()) {
        if (text[at] == '#') {
            // Stops on the line break, which the next round skips as white space. A comment
            // without one gives npos, which ends the loop.
            at = text.find('\n', at);
        } else if (std::isspace(static_cast<unsigned char>(text[at]))) {
            ++at;
        } else {
            const std::size_t end = text.find_first_of(" \t\r\n", at);
            fields.push_back(text.substr(at, end - at));
            at = end;
        }
    }
    // P5 is the binary grey form, and a maximum of 255 means one byte per sample; larger maxima
    // would take two.
    if (fields.size() != 4 || fields[0] != "P5" || fields[3] != "255") return pgm;
    pgm.width = std::stoi(fields[1]);
    pgm.height = std::stoi(fields[2]);
    // Exactly one white space byte parts the header from the pixels. Skipping more would swallow
    // leading pixels whose value happens to be 10 or 32.
    pgm.pixels.assign(bytes.begin() + static_cast<std::ptrdiff_t>(at + 1), bytes.end());
    return pgm;
}

// Darkest and brightest pixel. An empty image gives {0, 0}, because minmax_element would return
// end iterators that must not be dereferenced; the contrast checks then fail as they should.
std::pair<int, int> range(const std::vector<std::uint8_t>& pixels) {
    if (pixels.empty()) return {0, 0};
    const auto [low, high] = std::minmax_element(pixels.begin(), pixels.end());
    return {*low, *high};
}

// Whether the process has a handler for `signal` (it catches Ctrl-C only
// while capture runs), by the SigCgt mask of /proc/PID/status; at most 10 s.
bool waitUntilCatching(pid_t pid, int signal) {
    // The steady clock keeps the limit at 10 s even if the system time is changed meanwhile.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < giveUp) {
        // Opened anew in each round because the kernel produces the text when it is read. If the
        // process has already ended the file does not open, and the loop runs on to its deadline.
        std::ifstream status("/proc/" + std::to_string(pid) + "/status");
        std::string line;
        while (std::getline(status, line)) {
            if (line.rfind("SigCgt:", 0) == 0) {
                // Drops the seven characters of "SigCgt:"; stoull skips the tab after them and
                // reads the rest as hexadecimal.
                const unsigned long long mask = std::stoull(line.substr(7), nullptr, 16);
                // Signal n has bit n - 1: SIGINT is 2, so a process catching only that shows the
                // mask 2.
                if ((mask >> (signal - 1)) & 1u) return true;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// The block is 30 bytes, addresses 59 to 88: fifteen words of two bytes, low byte first. The image
// must hold at least 89 bytes, as the iterators are not checked.
std::vector<std::uint8_t> blockOf(const std::vector<std::uint8_t>& memory) {
    return {memory.begin() + 59, memory.begin() + 89};
}

// The default reader's block with word 14 off by one: it does not verify.
std::vector<std::uint8_t> memoryWithBrokenChecksum() {
    std::vector<std::uint8_t> memory = ftreader::sim::Simulator::defaultMemory();
    // Word 14 starts at byte 28 of the block, address 87 of the memory. Only its low byte changes,
    // and even a wrap from 255 to 0 would leave it wrong.
    memory[59 + 28] = static_cast<std::uint8_t>(memory[59 + 28] + 1);
    return memory;
}

// ---- capture ----

TEST_F(FtscanTest, CaptureWritesAGreyPngOfTheFinishedImageAt500Dpi) {
    const RunResult result = run({"capture", "-o", "finger.png", "--timeout", "20"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_THAT(result.out, HasSubstr("finger.png (300 x 360, 500 dpi)"));

    const PngFile png = readPng(path("finger.png"));
    ASSERT_TRUE(png.read);
    EXPECT_EQ(png.width, 300u);
    EXPECT_EQ(png.height, 360u);
    EXPECT_EQ(png.bitDepth, 8);
    EXPECT_EQ(png.colorType, PNG_COLOR_TYPE_GRAY);
    ASSERT_TRUE(png.hasPhys);
    EXPECT_EQ(png.unit, PNG_RESOLUTION_METER);
    // 500 pixels per inch divided by 0.0254 m per inch is 19685.04, and pHYs stores whole numbers.
    EXPECT_EQ(png.xPerUnit, 19685u);
    EXPECT_EQ(png.yPerUnit, 19685u);
    // A finger on a whitened background: dark ridges and white margins.
    const auto [low, high] = range(png.pixels);
    EXPECT_LT(low, 128);
    EXPECT_EQ(high, 255);
}

// The mode doubles as the ending of the test's name, so it must be unique in the list and consist
// of letters, digits or underscores.
struct PgmCase {
    const char* mode;
    int width, height;
};

class CaptureModeTest : public FtscanTest, public ::testing::WithParamInterface<PgmCase> {};

TEST_P(CaptureModeTest, WritesEachImageOfItsModeAsPgm) {
    const PgmCase& c = GetParam();
    // {n} becomes the image's number, counted from 1.
    const RunResult result = run({"capture", "--mode", c.mode, "--count", "3", "-o", "image{n}.pgm", "--timeout", "20"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    for (const char* name : {"image1.pgm", "image2.pgm", "image3.pgm"}) {
        const Pgm pgm = parsePgm(readFile(name));
        EXPECT_EQ(pgm.width, c.width) << name;
        EXPECT_EQ(pgm.height, c.height) << name;
        // Needed beside the two sizes, because parsePgm accepts any number of bytes after the
        // header.
        EXPECT_EQ(pgm.pixels.size(), static_cast<std::size_t>(c.width) * c.height) << name;
    }
    // Three images were asked for, so a fourth file would mean that the capture ran past its
    // count.
    EXPECT_TRUE(readFile("image4.pgm").empty());
}

// The built-in reader: a 300 x 400 window, corrected to 300 x 360.
INSTANTIATE_TEST_SUITE_P(Modes, CaptureModeTest,
                         ::testing::Values(PgmCase{"finished", 300, 360}, PgmCase{"corrected", 300, 360},
                                           PgmCase{"raw", 300, 400}),
                         [](const auto& info) { return std::string(info.param.mode); });

TEST_F(FtscanTest, RawCaptureToBmpReplaysAsTheSameWindowImage) {
    // Frame 8 of the raw captures lies in the synthetic finger's hold.
    RunResult result = run({"capture", "--mode", "raw", "--count", "8", "-o", "frame{n}.bmp", "--timeout", "20"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    std::filesystem::create_directory(dir() / "replay");
    // The copy is the only file in the replay folder, so every replayed frame is the same picture
    // and it does not matter which one the capture takes.
    std::filesystem::copy_file(dir() / "frame8.bmp", dir() / "replay" / "frame.bmp");
    // The replay reader gets a memory file of its own with the default block, and so the same
    // window as the reader that took the frame.
    writeFile("replay-memory.bin", ftreader::sim::Simulator::defaultMemory());
    const std::string replay = writeProfile("replay.ini",
                                            "[device.0]\n"
                                            "memory = replay-memory.bin\n"
                                            "frames = replay\n"
                                            "fps = 0\n");

    result = runWith(replay, {"capture", "--mode", "raw", "-o", "replayed.pgm", "--timeout", "20"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    const Pgm window = parsePgm(readFile("replayed.pgm"));
    ASSERT_EQ(window.width, 300);
    ASSERT_EQ(window.height, 400);
    const auto [low, high] = range(window.pixels);
    // On an evenly grey frame the pixel comparison below would pass even if the window were cut
    // from the wrong place.
    EXPECT_GT(high - low, 50) << "the frame should show the finger";

    // The frame file itself: bottom row first, B = G = R; the window (170, 40)
    // of frame-buffer rows 40 to 439 holds the window image, top row last.
    const std::vector<std::uint8_t> frame = readFile("frame8.bmp");
    // A header of 54 bytes and 640 x 480 pixels of 3 bytes. A row is 1920 bytes, a multiple of 4,
    // so BMP adds no padding to it.
    ASSERT_EQ(frame.size(), 54u + 921600u);
    // Counted and checked once after the loops, since a wrong offset could otherwise report up to
    // 120000 separate failures.
    int mismatches = 0;
    for (int r = 0; r < 400; ++r) {
        for (int c = 0; c < 300; ++c) {
            // Turns window row r into a file row: r = 0 lies in row 439 and r = 399 in row 40. The
            // first window pixel is thus at 54 + (439 * 640 + 170) * 3 = 843444.
            const std::size_t at = 54 + (static_cast<std::size_t>(40 + 399 - r) * 640 + 170 + c) * 3;
            const std::uint8_t grey = window.pixels[static_cast<std::size_t>(r) * 300 + c];
            if (frame[at] != grey || frame[at + 1] != grey || frame[at + 2] != grey) ++mismatches;
        }
    }
    EXPECT_EQ(mismatches, 0);

    // Written again as a frame, the replayed image gives the same file.
    result = runWith(replay, {"capture", "--mode", "raw", "-o", "again.bmp", "--timeout", "20"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    // Compares the whole file, and with it the header and the pixels outside the window, which the
    // loop above did not look at.
    EXPECT_TRUE(readFile("again.bmp") == frame);
}

TEST_F(FtscanTest, CaptureTimesOutWithoutAFingerAndEndsOnCtrlC) {
    // A folder with one empty frame: the sensor never shows a finger.
    std::vector<std::uint8_t> empty(54 + 921600, 200);
    // A BMP header with its numbers low byte first: file size 0x0E1036 = 921654, pixels from byte
    // 54, an info header of 40 bytes, width 0x280 = 640, height 0x1E0 = 480, one plane, 24 bits.
    // The elements not listed are 0. A positive height means that the bottom row comes first.
    const std::uint8_t header[54] = {'B', 'M', 0x36, 0x10, 0x0E, 0, 0, 0, 0, 0, 54, 0, 0, 0, 40, 0, 0, 0,
                                     0x80, 2, 0, 0, 0xE0, 1, 0, 0, 1, 0, 24, 0};
    // Replaces just the first 54 bytes; all pixels keep the value 200, so the frame has no
    // contrast at all.
    std::copy(std::begin(header), std::end(header), empty.begin());
    std::filesystem::create_directory(dir() / "empty");
    writeFile("empty/frame.bmp", empty);
    const std::string profile = writeProfile("empty.ini",
                                             "[device.0]\n"
                                             "memory = memory.bin\n"
                                             "frames = empty\n"
                                             "fps = 100\n");

    RunResult result = runWith(profile, {"capture", "--timeout", "0.5"});
    // A timeout has an exit code of its own, apart from 1 and 2, which the other failures in these
    // tests give.
    EXPECT_EQ(result.exitCode, 3);
    EXPECT_THAT(result.err, HasSubstr("ftscan: timed out after 0.5 s waiting for image 1 of 1 from reader 0"));
    // No -o was given, so this is the default name; a capture that timed out must not leave a file
    // there.
    EXPECT_TRUE(readFile("finger.png").empty());

    // The run has to go on until the signal arrives, so 0 must mean no limit here and not a
    // timeout at once.
    const Started started = start(profile, {"capture", "--timeout", "0"});
    // A SIGINT sent before the handler is installed would kill the process by the default action,
    // without the message expected below.
    EXPECT_TRUE(waitUntilCatching(started.pid, SIGINT));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_EQ(kill(started.pid, SIGINT), 0);
    result = finish(started);
    // A process killed by SIGINT would be reported as 128 + 2 = 130 as well. Only the message
    // checked next proves that ftscan caught the signal and ended by itself.
    EXPECT_EQ(result.exitCode, 130);
    EXPECT_EQ(result.err, "ftscan: interrupted: 0 of 1 images captured\n");
}

TEST_F(FtscanTest, CaptureRefusesNamesItCannotWrite) {
    struct Case {
        std::vector<std::string> args;
        const char* message;
    };
    // In turn: two images under one name would overwrite each other; the ending names no format
    // ftscan writes; a BMP holds a whole sensor frame, which only raw mode delivers; and the mode
    // does not exist.
    const Case cases[] = {
        {{"capture", "--count", "2", "-o", "finger.png"}, "needs {n}"},
        {{"capture", "-o", "finger.jpg"}, "cannot tell the image format"},
        {{"capture", "-o", "frame.bmp"}, "use --mode raw"},
        {{"capture", "--mode", "sharp"}, "--mode"},
    };
    for (const Case& c : cases) {
        const RunResult result = run(c.args);
        EXPECT_EQ(result.exitCode, 2) << c.message;
        EXPECT_THAT(result.err, HasSubstr(c.message));
        // One line break in total: the refusal is a single line, with no usage text after it.
        EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
    }
}

// ---- information block ----

TEST_F(FtscanTest, BlockSetIsReadBackByInfo) {
    // Words that are not named keep their stored values; the window, for example, stays 300 x 400.
    RunResult result = run({"block", "set", "x=160", "y=30", "p1x=310", "target-width=290", "model-flag=1",
                            "half-turn=1", "out-height=350"});
    ASSERT_EQ(result.exitCode, 0) << result.err;

    // wordAt takes a byte offset, so word n is read at 2 * n: offset 12 is word 6 and offset 24 is
    // word 12.
    const std::vector<std::uint8_t> block = blockOf(memory());
    EXPECT_EQ(wordAt(block, 0), 160);
    EXPECT_EQ(wordAt(block, 2), 30);
    EXPECT_EQ(wordAt(block, 12), 310);
    // Word 12 packs three settings: the half-turn flag in bit 14, the model flag in bit 12 and the
    // target width in the low 12 bits. Here that makes 0x5122.
    EXPECT_EQ(wordAt(block, 24), 0x4000 | 0x1000 | 290);
    EXPECT_EQ(wordAt(block, 26), 350);
    // The checksum is 1 plus words 0 to 13. The default block gives 2971; the settings above
    // change that to 23421, mostly through the two flags in word 12. Summed in 32 bits, a total
    // beyond 65535 shows as a mismatch and does not wrap round.
    std::uint32_t sum = 1;
    for (std::size_t n = 0; n < 14; ++n) sum += wordAt(block, 2 * n);
    EXPECT_EQ(wordAt(block, 28), sum);

    result = run({"info"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_THAT(result.out, HasSubstr("information block: verified"));
    EXPECT_THAT(result.out, HasSubstr("window: x 160, y 30, 300 x 400"));
    EXPECT_THAT(result.out, HasSubstr("P1 (310, 20)"));
    EXPECT_THAT(result.out, HasSubstr("keystone edges: right 0, left 20"));
    EXPECT_THAT(result.out, HasSubstr("target width: 290\n"));
    EXPECT_THAT(result.out, HasSubstr("model flag: 1\n"));
    EXPECT_THAT(result.out, HasSubstr("half-turn flag: 1\n"));
    EXPECT_THAT(result.out, HasSubstr("output height: 350\n"));
    EXPECT_THAT(result.out, HasSubstr("checksum: " + std::to_string(sum) + " (holds)"));
    EXPECT_THAT(result.out, HasSubstr("text: \"Simulated fingerprint reader\""));
    EXPECT_THAT(result.out, HasSubstr("attached readers: 1"));
    EXPECT_THAT(result.out, HasSubstr("bytes 3-6: ff ff ff ff"));

    // Bits 13 and 15 of word 12 belong to no name; they stay as w12 set them.
    ASSERT_EQ(run({"block", "set", "w12=0xa000"}).exitCode, 0);
    ASSERT_EQ(run({"block", "set", "target-width=300", "half-turn=1"}).exitCode, 0);
    // w12 replaced the whole word and so cleared the model flag set earlier. The two named
    // settings then touch only their own bits: 300 is 0x12c, which makes 0xe12c.
    EXPECT_EQ(wordAt(blockOf(memory()), 24), 0xa000 | 0x4000 | 300);
}

TEST_F(FtscanTest, BlockSetRefusesWordsThatWouldNotMakeAValidBlock) {
    struct Case {
        std::vector<std::string> settings;
        const char* message;
    };
    // The window must fit: x = 400 plus a width of 300 is 700, beyond 640. A total above 65535
    // cannot be stored in word 14: with w13 = 65000 it would be 2971 - 360 + 65000 = 67611. A
    // target width of 4096 would need bit 12, the model flag. Word 14 is computed and never set by
    // hand, and two settings may not claim the same bits, whether by name or by number.
    const Case cases[] = {
        {{"x=400"}, "does not lie inside the 640 x 480 frame"},
        {{"height=0"}, "does not lie inside"},
        {{"p0x=-1"}, "can never verify"},
        {{"w13=65000"}, "can never verify"},
        {{"target-width=4096"}, "outside 0 to 4095"},
        {{"model-flag=2"}, "outside 0 to 1"},
        {{"w14=0"}, "w14 is the checksum"},
        {{"x=1", "w0=2"}, "set twice"},
        {{"target-width=1", "w12=5"}, "set twice"},
        {{"colour=3"}, "unknown word 'colour'"},
        {{"x=abc"}, "not a number"},
        {{"x"}, "not WORD=VALUE"},
    };
    const std::vector<std::uint8_t> before = memory();
    for (const Case& c : cases) {
        std::vector<std::string> args{"block", "set"};
        args.insert(args.end(), c.settings.begin(), c.settings.end());
        const RunResult result = run(args);
        EXPECT_EQ(result.exitCode, 2) << c.settings.front();
        EXPECT_THAT(result.err, HasSubstr(c.message)) << c.settings.front();
    }
    // Compares the whole image once after all cases, so a write by any one of them would show.
    EXPECT_TRUE(memory() == before);
}

TEST_F(FtscanTest, BlockWriteTakesAValidFileAndReportsARefusedChecksum) {
    RunResult result = run({"block", "read", "-o", "block.bin"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    std::vector<std::uint8_t> block = readFile("block.bin");
    ASSERT_TRUE(block == blockOf(memory()));

    // The low byte of word 0 goes from 170 to 150, so the words add up to 2951 while word 14 still
    // says 2971.
    block[0] = 150;  // window x: the checksum no longer holds
    writeFile("wrong.bin", block);
    result = run({"block", "write", "wrong.bin"});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.err, "ftscan: wrong.bin does not verify: word 14 (the checksum) is 2971, words 0 to 13 give 2951\n");
    // block.bin still holds the bytes read at the start, so the refused write left the reader as
    // it was.
    EXPECT_TRUE(blockOf(memory()) == readFile("block.bin"));

    // Lowers the stored sum from 2971 to 2951. The low byte goes from 155 to 135 without a borrow,
    // so the high byte can stay.
    block[28] = static_cast<std::uint8_t>(block[28] - 20);  // 170 - 150
    writeFile("right.bin", block);
    result = run({"block", "write", "right.bin"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_TRUE(blockOf(memory()) == block);

    // One byte short, though otherwise the block just accepted: the length alone must be enough
    // for a refusal.
    writeFile("short.bin", std::vector<std::uint8_t>(block.begin(), block.end() - 1));
    result = run({"block", "write", "short.bin"});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_THAT(result.err, HasSubstr("short.bin holds 29 bytes; an information block is exactly 30"));
}

TEST_F(FtscanTest, ABlockThatDoesNotVerifyIsReportedAndCanBeRewrittenFromZero) {
    setMemory(memoryWithBrokenChecksum());
    RunResult result = run({"info"});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_THAT(result.out, HasSubstr("information block: does not verify: the information block could not be "
                                      "read or its checksum does not hold\n"));
    // With -v the same report adds the result of the library call and the status found at open.
    EXPECT_THAT(run({"-v", "info"}).out, HasSubstr("does not hold (FT_ReadMemory gave -1); status at open: -1\n"));
    EXPECT_THAT(result.out, HasSubstr("text: \"Simulated fingerprint reader\""));
    EXPECT_EQ(result.err, "ftscan: the information block of reader 0 does not verify\n");

    // Setting one word starts from the stored block, and a block that does not verify is not
    // accepted as a start; the message points to the option that begins with zeros.
    result = run({"block", "set", "x=170"});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_THAT(result.err, HasSubstr("--from-zero"));

    // Every word not named stays 0. That suits p0x and p2x, which are 0 in the default block, and
    // the checksum is computed as always, so the result can equal the default block byte for byte.
    result = run({"block", "set", "--from-zero", "x=170", "y=40", "width=300", "height=400", "p0y=20", "p1x=300",
                  "p1y=20", "p2y=380", "p3x=300", "p3y=380", "target-width=300", "out-height=360"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_TRUE(blockOf(memory()) == blockOf(ftreader::sim::Simulator::defaultMemory()));
    EXPECT_EQ(run({"info"}).exitCode, 0);
}

// ---- text and general area ----

TEST_F(FtscanTest, TextSetPadsWithNulsAndRefusesMoreThan40Bytes) {
    RunResult result = run({"text", "set", "left hand"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    const std::vector<std::uint8_t> mem = memory();
    std::vector<std::uint8_t> expected(40, 0);
    std::copy_n("left hand", 9, expected.begin());
    // The text field is 40 bytes at addresses 99 to 138. The padding matters: the text before it
    // was longer, and without the 31 NULs the result would read "left hand fingerprint reader".
    EXPECT_TRUE(std::vector<std::uint8_t>(mem.begin() + 99, mem.begin() + 139) == expected);
    EXPECT_THAT(run({"info"}).out, HasSubstr("text: \"left hand\"\n"));

    // One byte above the limit, the shortest text that must be refused.
    result = run({"text", "set", std::string(41, 'a')});
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_THAT(result.err, HasSubstr("41 bytes long; at most 40 fit"));
}

TEST_F(FtscanTest, MemoryWriteAndReadRoundTrip) {
    // The hex digits may be spread over several arguments and parted by colons; together they are
    // four bytes, 01 ab ff 10.
    RunResult result = run({"memory", "write", "300", "01ab:ff", "10"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    const std::vector<std::uint8_t> mem = memory();
    // The fifth byte is still erased (ff), which shows that the write stopped after its four
    // bytes.
    EXPECT_TRUE(std::vector<std::uint8_t>(mem.begin() + 300, mem.begin() + 305) ==
                (std::vector<std::uint8_t>{0x01, 0xab, 0xff, 0x10, 0xff}));

    // 0x12c is 300: addresses are taken in decimal or hexadecimal.
    result = run({"memory", "read", "0x12c", "5"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_THAT(result.out, HasSubstr("012c  01 ab ff 10 ff"));

    // Larger than one request: the bytes go and come back in chunks.
    std::vector<std::uint8_t> bytes(3000);
    // i * 7 alone repeats every 256 bytes. Adding i / 256 shifts each stretch of 256 by one (byte
    // 0 is 0, byte 256 is 1), so chunks that are swapped or written twice show up.
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + i / 256);
    writeFile("bytes.bin", bytes);
    result = run({"memory", "write", "62000", "--from", "bytes.bin"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    result = run({"memory", "read", "62000", "3000", "-o", "back.bin"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_TRUE(readFile("back.bin") == bytes);
    // Looks at the memory file itself, because a mistake made alike in writing and reading would
    // cancel out in the round trip.
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), memory().begin() + 62000));
}

TEST_F(FtscanTest, MemoryRefusesRangesOutsideTheGeneralArea) {
    struct Case {
        std::vector<std::string> args;
        const char* message;
    };
    // The general area runs from 200 to 65535, both included. The cases sit on its edges: 199 is
    // just below, 65535 takes one byte but not two, and 65536 is no address at all. The rest are
    // an empty range, an odd number of digits and a write without data.
    const Case cases[] = {
        {{"memory", "read", "199", "1"}, "lies below 200"},
        {{"memory", "write", "0", "00"}, "lies below 200"},
        {{"memory", "read", "65535", "2"}, "run past address 65535 (at most 1 fit)"},
        {{"memory", "write", "65535", "0102"}, "run past address 65535"},
        {{"memory", "read", "65536", "1"}, "not an address"},
        {{"memory", "read", "300", "0"}, "the length is 0"},
        {{"memory", "write", "300", "abc"}, "pairs of digits"},
        {{"memory", "write", "300"}, "needs HEX bytes or --from FILE"},
    };
    const std::vector<std::uint8_t> before = memory();
    for (const Case& c : cases) {
        const RunResult result = run(c.args);
        EXPECT_EQ(result.exitCode, 2) << c.message;
        EXPECT_THAT(result.err, HasSubstr(c.message));
    }
    EXPECT_TRUE(memory() == before);
}

// ---- password ----

TEST_F(FtscanTest, PasswordChangeFromStdinThenCaptureNeedsTheNewPassword) {
    // The erased password area stands for the library's default password.
    RunResult result = run({"password", "change", "--password-stdin"}, "471352\nQ7x-2a\n");
    ASSERT_EQ(result.exitCode, 0) << result.err;
    const std::vector<std::uint8_t> mem = memory();
    // The password is stored as its six plain characters at addresses 141 to 146.
    EXPECT_EQ(std::string(mem.begin() + 141, mem.begin() + 147), "Q7x-2a");
    // Both streams are searched for both passwords, so neither may be echoed, whether in a report
    // or in an error.
    EXPECT_THAT(result.out + result.err, Not(HasSubstr("Q7x-2a")));
    EXPECT_THAT(result.out + result.err, Not(HasSubstr("471352")));

    // Without a password option the capture must fail, since the memory file now holds a password
    // other than the default.
    result = run({"capture", "--timeout", "20"});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_THAT(result.err, HasSubstr("cannot start capture on reader 0: the reader refused the password"));

    result = run({"capture", "--password-stdin", "--timeout", "20"}, "Q7x-2a\n");
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(readPng(path("finger.png")).width, 300u);

    // Differs from the stored password only in the case of its first letter, so the comparison
    // must be case-sensitive.
    result = run({"password", "set", "--password-stdin"}, "q7x-2a\n");
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.err, "ftscan: reader 0 refused the password\n");
    result = run({"password", "set", "--password-stdin"}, "Q7x-2a\n");
    EXPECT_EQ(result.exitCode, 0) << result.err;
}

TEST_F(FtscanTest, PasswordChangeRefusals) {
    struct Case {
        const char* input;
        int exitCode;
        const char* message;
    };
    // The input is the old password on the first line and the new one on the second. A new
    // password of the wrong length gives exit code 2; a wrong old password or input that ends
    // early gives 1.
    const Case cases[] = {
        {"wrong1\nABCDEF\n", 1, "the old password is wrong"},
        {"471352\nABCDE\n", 2, "exactly 6 characters"},
        {"471352\nABCDEFG\n", 2, "exactly 6 characters"},
        {"471352\n", 1, "standard input ended before the new password"},
    };
    const std::vector<std::uint8_t> before = memory();
    for (const Case& c : cases) {
        const RunResult result = run({"password", "change", "--password-stdin"}, c.input);
        EXPECT_EQ(result.exitCode, c.exitCode) << c.message;
        EXPECT_THAT(result.err, HasSubstr(c.message));
    }
    EXPECT_TRUE(memory() == before);

    // Without --password-stdin the passwords come only from a terminal.
    const RunResult result = run({"password", "change"}, "471352\nABCDEF\n");
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_THAT(result.err, HasSubstr("not a terminal"));
    EXPECT_TRUE(memory() == before);
}

// ---- readers ----

TEST_F(FtscanTest, MissingReaderIsOneClearLine) {
    const std::string camera = writeProfile("camera.ini", "[device.0]\nkind = camera\n");
    struct Case {
        std::string profile;
        std::vector<std::string> args;
        const char* line;
    };
    // The first two cases have only a camera attached, which does not count as a reader. The other
    // two have one reader, number 0, and ask for numbers that do not exist.
    const Case cases[] = {
        {camera, {"info"}, "ftscan: cannot open reader 0: no reader attached or it could not be opened\n"},
        {camera, {"capture"}, "ftscan: cannot open reader 0: no reader attached or it could not be opened\n"},

        {readerProfile_, {"info", "--reader", "3"},
         "ftscan: cannot open reader 3: no reader attached or it could not be opened\n"},
        {readerProfile_, {"memory", "read", "--reader", "1", "300", "4"},
         "ftscan: cannot open reader 1: no reader attached or it could not be opened\n"},
    };
    for (const Case& c : cases) {
        const RunResult result = runWith(c.profile, c.args);
        EXPECT_EQ(result.exitCode, 1) << c.line;
        EXPECT_EQ(result.err, c.line);
        // Standard output stays empty, so a script that reads it gets no half-finished report.
        EXPECT_EQ(result.out, "");
    }
}

TEST_F(FtscanTest, ListShowsTheCamerasAsSuchAndFailsWithoutAReader) {
    const std::string camera = writeProfile("camera.ini", "[device.0]\nkind = camera\n");
    const RunResult result = runWith(camera, {"list"});
    // The camera is still listed, but a list without a single reader counts as a failure.
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.out, "-  USB Camera (simulated)  ffff:0001  5&1a2b3c4d&0&1  camera, not a reader\n");
    EXPECT_EQ(result.err, "ftscan: no reader attached, or none could be opened\n");
}

TEST_F(FtscanTest, ListShowsEachReaderWithItsIdsBlockAndPassword) {
    writeFile("second.bin", ftreader::sim::Simulator::defaultMemory());
    const std::string profile = writeProfile("two.ini",
                                             "[device.0]\nkind = camera\n"
                                             "[device.1]\nmemory = memory.bin\nfriendly_name = Left Reader\n"
                                             "[device.2]\nmemory = second.bin\npersist = true\nfriendly_name = Right Reader\n"
                                             "pid = 303b\ninstance = 7&abc&0&9\n");
    // Cameras get no number, so reader 1 is [device.2]. Its profile has persist = true, and the
    // list runs below, which are new processes, must find the password in second.bin.
    ASSERT_EQ(runWith(profile, {"password", "change", "--reader", "1", "--password-stdin"}, "471352\nQ7x-2a\n").exitCode,
              0);
    RunResult result = runWith(profile, {"list"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.out,
              "-  USB Camera (simulated)  ffff:0001  5&1a2b3c4d&0&1  camera, not a reader\n"
              "0  Left Reader  0ac8:301b  5&1a2b3c4d&0&2  block verifies, no password\n"
              "1  Right Reader  0ac8:303b  7&abc&0&9  block verifies, password set\n");

    result = runWith(profile, {"--json", "list"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    // One JSON object per line. The camera's has neither an index nor the block and password
    // fields.
    EXPECT_EQ(result.out,
              "{\"kind\":\"camera\",\"friendly_name\":\"USB Camera (simulated)\",\"usb_id\":\"ffff:0001\","
              "\"instance\":\"5&1a2b3c4d&0&1\"}\n"
              "{\"kind\":\"reader\",\"index\":0,\"friendly_name\":\"Left Reader\",\"usb_id\":\"0ac8:301b\","
              "\"instance\":\"5&1a2b3c4d&0&2\",\"block_verifies\":true,\"password_set\":false}\n"
              "{\"kind\":\"reader\",\"index\":1,\"friendly_name\":\"Right Reader\",\"usb_id\":\"0ac8:303b\","
              "\"instance\":\"7&abc&0&9\",\"block_verifies\":true,\"password_set\":true}\n");

    // --reader by friendly name or instance, before or after the command.
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"--reader", "right reader", "info"}, {"info", "-r", "7&ABC&0&9"}, {"-r", "1", "info"}}) {
        result = runWith(profile, args);
        EXPECT_EQ(result.exitCode, 0) << result.err;
        // The first two cases write the name and the instance in another letter case than the
        // profile, so the match must ignore case; all three must lead to the same reader.
        EXPECT_THAT(result.out, HasSubstr("reader 1: Right Reader\nUSB id: 0ac8:303b, instance 7&abc&0&9\n"))
            << args.front();
    }
    // A name that matches nothing must not fall back to the first reader; the message lists the
    // names that would have worked.
    result = runWith(profile, {"--reader", "Middle Reader", "info"});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.err,
              "ftscan: no attached reader is named 'Middle Reader' (attached: 0 'Left Reader', 1 'Right Reader')\n");
}

}  // namespace
}  // namespace ftscan::test

#endif  // FTSCAN_PATH
