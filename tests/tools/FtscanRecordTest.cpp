// ftscan's finger image records and quality figures end to end against the
// simulated reader: capture into records of each edition and payload, show
// and extract them, score files, and refuse damaged ones with the reason.
#include "tools/FtscanRun.h"

#ifdef FTSCAN_PATH

#include <gmock/gmock.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "ftimage.h"

namespace ftscan::test {
namespace {

using ::testing::HasSubstr;

struct Decoded {
    std::int32_t width = 0, height = 0;
    std::vector<std::uint8_t> pixels;
};

Decoded decodePng(const std::vector<std::uint8_t>& bytes) {
    Decoded out;
    std::uint8_t* pixels = nullptr;
    if (ftimage_decode_image(FTIMAGE_PAYLOAD_PNG, bytes.data(), bytes.size(), &pixels, &out.width, &out.height,
                             nullptr) == FTIMAGE_OK) {
        out.pixels.assign(pixels, pixels + static_cast<std::size_t>(out.width) * out.height);
        ftimage_free(pixels);
    }
    return out;
}

struct RecordCase {
    const char* format;
    const char* compression;
    const char* showsFormat;
    const char* showsCompression;
};

class FtscanRecordTest : public FtscanTest, public ::testing::WithParamInterface<RecordCase> {};

TEST_P(FtscanRecordTest, CaptureWritesARecordThatShowsAndExtractsToTheCapturedImage) {
    const RecordCase c = GetParam();
    const RunResult reference = run({"capture", "-o", "finger.png", "--timeout", "20"});
    ASSERT_EQ(reference.exitCode, 0) << reference.err;
    const RunResult captured = run({"capture", "-o", "finger.fir", "--format", c.format, "--compression",
                                    c.compression, "--finger", "7", "--impression", "1", "--timeout", "20"});
    ASSERT_EQ(captured.exitCode, 0) << captured.err;
    EXPECT_THAT(captured.out, HasSubstr("wrote finger.fir (300 x 360, 500 dpi), quality "));

    const RunResult shown = run({"record", "show", "finger.fir", "--json"});
    ASSERT_EQ(shown.exitCode, 0) << shown.err;
    EXPECT_THAT(shown.out, HasSubstr(std::string("\"format\": \"") + c.showsFormat + "\""));
    EXPECT_THAT(shown.out, HasSubstr(std::string("\"compression\": ") + c.showsCompression + ","));
    EXPECT_THAT(shown.out, HasSubstr("\"finger_position\": 7,"));
    EXPECT_THAT(shown.out, HasSubstr("\"impression_type\": 1,"));
    EXPECT_THAT(shown.out, HasSubstr("\"width\": 300, \"height\": 360"));

    const RunResult extracted = run({"record", "extract", "finger.fir", "-o", "back.png"});
    ASSERT_EQ(extracted.exitCode, 0) << extracted.err;
    const Decoded back = decodePng(readFile("back.png"));
    const Decoded original = decodePng(readFile("finger.png"));
    ASSERT_EQ(back.width, 300);
    ASSERT_EQ(back.height, 360);
    EXPECT_EQ(back.pixels, original.pixels);

    // The figure in the record is the one capture showed and quality gives.
    const RunResult scored = run({"quality", "finger.fir", "back.png", "--json"});
    ASSERT_EQ(scored.exitCode, 0) << scored.err;
    const std::string figure = captured.out.substr(captured.out.find("quality ") + 8, 3);
    const int value = std::stoi(figure);
    EXPECT_THAT(scored.out, HasSubstr("{\"file\": \"finger.fir\", \"quality\": " + std::to_string(value) + ","));
    EXPECT_THAT(scored.out, HasSubstr("{\"file\": \"back.png\", \"quality\": " + std::to_string(value) + ","));
    // --json before the command name gives the same lines.
    EXPECT_EQ(run({"--json", "quality", "finger.fir", "back.png"}).out, scored.out);
    EXPECT_EQ(run({"--json", "record", "show", "finger.fir"}).out, shown.out);
    const std::string stored = std::string(c.showsFormat) == "iso19794-4:2005" ? "\"quality\": " : "\"quality_1_score\": ";
    EXPECT_THAT(shown.out, HasSubstr(stored + std::to_string(value) + ","));
}

INSTANTIATE_TEST_SUITE_P(EveryEditionAndPayload, FtscanRecordTest,
                         ::testing::Values(RecordCase{"iso19794-4:2011", "none", "iso19794-4:2011", "0"},
                                           RecordCase{"iso19794-4:2011", "png", "iso19794-4:2011", "6"},
                                           RecordCase{"iso19794-4:2011", "jp2", "iso19794-4:2011", "5"},
                                           RecordCase{"iso19794-4:2005", "none", "iso19794-4:2005", "0"},
                                           RecordCase{"iso19794-4:2005", "png", "iso19794-4:2005", "5"},
                                           RecordCase{"iso19794-4:2005", "jp2", "iso19794-4:2005", "4"}));

TEST_F(FtscanTest, ADamagedRecordIsRefusedWithTheReadersReason) {
    ASSERT_EQ(run({"capture", "-o", "finger.fir", "--timeout", "20"}).exitCode, 0);
    std::vector<std::uint8_t> record = readFile("finger.fir");
    record.resize(record.size() - 1);
    writeFile("cut.fir", record);
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"record", "show", "cut.fir"}, {"record", "extract", "cut.fir"}, {"quality", "cut.fir"}}) {
        const RunResult result = run(args);
        EXPECT_EQ(result.exitCode, 1) << args[0];
        EXPECT_THAT(result.err, HasSubstr("cut.fir: truncated record: record length field says")) << args[0];
    }
}

TEST_F(FtscanTest, QualityScoresEveryFileItCanAndNamesTheOthers) {
    ASSERT_EQ(run({"capture", "-o", "finger.pgm", "--timeout", "20"}).exitCode, 0);
    writeFile("notes.txt", {'h', 'i'});
    const RunResult result = run({"quality", "finger.pgm", "notes.txt"});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_THAT(result.out, HasSubstr("finger.pgm: quality "));
    EXPECT_THAT(result.err, HasSubstr("notes.txt: not a PNG, binary PGM or finger image record"));
}

TEST_F(FtscanTest, MinQualityJudgesOnlyFinishedImages) {
    const RunResult result = run({"capture", "--mode", "raw", "-o", "window.png", "--min-quality", "50"});
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_THAT(result.err, HasSubstr("--min-quality judges finished images"));
}

TEST_F(FtscanTest, MinQualityKeepsAnImageThatReachesIt) {
    const RunResult result = run({"capture", "-o", "finger.png", "--min-quality", "60", "--timeout", "20"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_THAT(result.err, ::testing::Not(HasSubstr("refused")));
    EXPECT_THAT(result.out, HasSubstr("wrote finger.png (300 x 360, 500 dpi), quality "));
}

// Camera frames of the simulated finger replayed with part of the finger
// cut away: each finished image shows too little contact to reach the
// figure asked for, so capture keeps asking and says why when it gives up.
TEST_F(FtscanTest, MinQualityRefusesImagesBelowItAndSaysWhy) {
    std::filesystem::create_directory(dir() / "raw");
    std::filesystem::create_directory(dir() / "frames");
    const RunResult raw = run({"capture", "--mode", "raw", "-n", "30", "-o", "raw/{n}.bmp", "--timeout", "20"});
    ASSERT_EQ(raw.exitCode, 0) << raw.err;
    // The first frames show the empty platen; its grey fills the cut part.
    // Numbered 01 to 30: {n} is padded to the width of the count.
    const std::uint8_t platen = readFile("raw/01.bmp").at(54 + (200 * 640 + 320) * 3);
    for (int n = 1; n <= 30; ++n) {
        std::vector<std::uint8_t> frame = readFile("raw/" + std::string(n < 10 ? "0" : "") + std::to_string(n) + ".bmp");
        ASSERT_EQ(frame.size(), 54u + 640 * 480 * 3);
        // Rows are stored bottom first, as the library reads them: the window's
        // rows 40 to 439 hold the image, and the first 160 of them are cut.
        std::fill(frame.begin() + 54, frame.begin() + 54 + 200 * 640 * 3, platen);
        // Replayed in name order: 01.bmp to 30.bmp.
        writeFile("frames/" + std::string(n < 10 ? "0" : "") + std::to_string(n) + ".bmp", frame);
    }
    const std::string profile = writeProfile("strip.ini",
                                             "[device.0]\nkind = reader\nmemory = memory.bin\nframes = frames\n"
                                             "fps = 50\n");
    const RunResult result = runWith(profile, {"capture", "-o", "finger.png", "--min-quality", "75", "--timeout", "3"});
    EXPECT_EQ(result.exitCode, 3) << result.out << result.err;
    EXPECT_THAT(result.err, HasSubstr("image refused: quality "));
    EXPECT_THAT(result.err, HasSubstr("below 75 (too little contact); place the finger again"));
    EXPECT_THAT(result.err, HasSubstr("the last image was refused: quality "));
}

}  // namespace
}  // namespace ftscan::test

#endif  // FTSCAN_PATH
