// ftscan's finger image records and quality figures end to end against the
// simulated reader: capture into records of each edition and payload, show
// and extract them, score files, and refuse damaged ones with the reason.
#include "tools/FtscanRun.h"

#ifdef FTSCAN_PATH

#include <gmock/gmock.h>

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

TEST_F(FtscanTest, MinQualityKeepsAnImageThatReachesIt) {
    const RunResult result = run({"capture", "-o", "finger.png", "--min-quality", "60", "--timeout", "20"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_THAT(result.err, ::testing::Not(HasSubstr("refused")));
    EXPECT_THAT(result.out, HasSubstr("wrote finger.png (300 x 360, 500 dpi), quality "));
}

}  // namespace
}  // namespace ftscan::test

#endif  // FTSCAN_PATH
