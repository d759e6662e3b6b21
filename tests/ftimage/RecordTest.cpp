// Finger image records: fields and pixels written and read back for both
// editions and every payload, the exact bytes of small records, and damaged
// records refused with their reason.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ftimage.h"

namespace ftimage::test {
namespace {

using ::testing::HasSubstr;
using Bytes = std::vector<std::uint8_t>;

// Writes finger image records, reads them back and decodes their pixels, then repeats the reading
// with damaged bytes. A view and its pixels go through ftimage_write_record; ftimage_read_record
// fills a view with offsets into the record, and ftimage_decode_view needs that view together with
// the same bytes. The damage cases patch the two tiny records by byte index, so a change of those
// bytes has to be carried into the cases. Buffers from the library are copied and released here,
// which leaves the pointer passed in dead.
Bytes toBytes(std::uint8_t* data, std::size_t size) {
    Bytes out(data, data + size);
    ftimage_free(data);
    return out;
}

// A failed write is reported without stopping the test and gives an empty vector, so a caller that
// goes on to index the record should check for that first.
Bytes write(const FtImageView& view, const Bytes& pixels) {
    std::uint8_t* data = nullptr;
    std::size_t size = 0;
    FtImageError error{};
    EXPECT_EQ(ftimage_write_record(&view, pixels.data(), &data, &size, &error), FTIMAGE_OK) << error.message;
    return data == nullptr ? Bytes{} : toBytes(data, size);
}

// A view with every field the editions carry set to something other than
// its default.
FtImageView fullView(std::int32_t edition, std::int32_t payload, std::int32_t width, std::int32_t height) {
    FtImageView v;
    // Fills the uninitialised struct, so it has to come before the assignments. Scale units, bit
    // depth and the four resolutions are not set below: the 1, 8 and 500 expected on reading come
    // from here.
    ftimage_view_defaults(&v, edition, payload, width, height);
    v.fingerPosition = 2;
    v.impressionType = 0;
    v.quality = 77;
    // The two bytes differ, so a swapped byte order would read back as 0xBC0A and be noticed. The
    // vendor and type ids below work the same way.
    v.captureDeviceId = 0x0ABC;
    v.acquisitionLevel = 31;
    v.year = 2026;
    v.month = 12;
    v.day = 26;
    v.hour = 6;
    v.minute = 34;
    v.second = 51;
    v.millisecond = 123;
    v.deviceTechnology = 1;
    v.deviceVendorId = 0x1234;
    v.deviceTypeId = 0x5678;
    v.qualityCount = 1;
    // The 2005 checks look at the quality field and the 2011 checks at this block, so both carry
    // 77.
    v.qualityBlocks[0] = {77, FTIMAGE_QUALITY_VENDOR_ID, FTIMAGE_QUALITY_ALGORITHM_ID};
    return v;
}

Bytes pattern(int width, int height) {
    Bytes pixels(static_cast<std::size_t>(width) * height);
    // Neighbours differ by 37 or 38 modulo 256, and in an image 300 wide a pixel differs from the
    // one below it by 134 or 135, so a shift by one pixel or one row shows. At i = 7 the value is
    // 259 + 1 = 260, kept as 4.
    for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<std::uint8_t>((i * 37 + i / 7) & 0xFF);
    return pixels;
}

struct RoundTrip {
    std::int32_t edition;
    std::int32_t payload;
    // The code stored in the record depends on the edition as well as the payload: 5 means PNG in
    // a 2005 record but JPEG 2000 in a 2011 one.
    std::int32_t compressionCode;
};

class RecordRoundTrip : public ::testing::TestWithParam<RoundTrip> {};

// One body serves six combinations. Fields common to both editions are checked first, then those
// that only one edition is expected to return, and last the pixels.
TEST_P(RecordRoundTrip, FieldsAndPixelsReadBackAsWritten) {
    const RoundTrip p = GetParam();
    const FtImageView written = fullView(p.edition, p.payload, 300, 360);
    const Bytes pixels = pattern(300, 360);
    const Bytes record = write(written, pixels);
    ASSERT_FALSE(record.empty());

    FtImageRecordInfo info{};
    FtImageView read{};
    FtImageError error{};
    // The 1 is the number of views that fit in the output, here a single struct.
    ASSERT_EQ(ftimage_read_record(record.data(), record.size(), &info, &read, 1, &error), FTIMAGE_OK) << error.message;
    EXPECT_EQ(info.edition, p.edition);
    EXPECT_EQ(info.recordLength, record.size());
    EXPECT_EQ(info.viewCount, 1);
    EXPECT_EQ(read.edition, p.edition);
    EXPECT_EQ(read.payload, p.payload);
    EXPECT_EQ(read.compressionCode, p.compressionCode);
    EXPECT_EQ(read.fingerPosition, 2);
    EXPECT_EQ(read.impressionType, 0);
    EXPECT_EQ(read.width, 300);
    EXPECT_EQ(read.height, 360);
    EXPECT_EQ(read.bitDepth, 8);
    EXPECT_EQ(read.scaleUnits, 1);
    EXPECT_EQ(read.scanResolutionX, 500);
    EXPECT_EQ(read.scanResolutionY, 500);
    EXPECT_EQ(read.imageResolutionX, 500);
    EXPECT_EQ(read.imageResolutionY, 500);
    // The editions carry different fields, and they count differently: the only view is number 1
    // in a 2005 record, while the only representation is number 0 in a 2011 one.
    if (p.edition == FTIMAGE_EDITION_2005) {
        EXPECT_EQ(read.captureDeviceId, 0x0ABC);
        EXPECT_EQ(read.acquisitionLevel, 31);
        EXPECT_EQ(read.viewCount, 1);
        EXPECT_EQ(read.viewNumber, 1);
        EXPECT_EQ(read.quality, 77);
        // A record header of 32 bytes and a view header of 14.
        EXPECT_EQ(read.dataOffset, 46u);
    } else {
        EXPECT_EQ(info.distinctPositions, 1);
        EXPECT_EQ(info.certificationFlag, 0);
        EXPECT_EQ((std::vector<int>{read.year, read.month, read.day, read.hour, read.minute, read.second,
                                    read.millisecond}),
                  (std::vector<int>{2026, 12, 26, 6, 34, 51, 123}));
        EXPECT_EQ(read.deviceTechnology, 1);
        EXPECT_EQ(read.deviceVendorId, 0x1234);
        EXPECT_EQ(read.deviceTypeId, 0x5678);
        // Stops here on a wrong count, since the checks below read the first block.
        ASSERT_EQ(read.qualityCount, 1);
        EXPECT_EQ(read.qualityBlocks[0].score, 77);
        EXPECT_EQ(read.qualityBlocks[0].vendorId, FTIMAGE_QUALITY_VENDOR_ID);
        EXPECT_EQ(read.qualityBlocks[0].algorithmId, FTIMAGE_QUALITY_ALGORITHM_ID);
        EXPECT_EQ(read.representationNumber, 0);
        EXPECT_EQ(read.extendedDataLength, 0u);
        // The record header, the fixed part of the representation, and 5 bytes for its one quality
        // block. Each further block would move the image data by another 5.
        EXPECT_EQ(read.dataOffset, 16u + 41u + 5u);
    }
    // The image data is the last thing in the record, with no bytes after it.
    EXPECT_EQ(read.dataOffset + read.dataLength, record.size());

    std::uint8_t* decoded = nullptr;
    ASSERT_EQ(ftimage_decode_view(record.data(), record.size(), &read, &decoded, &error), FTIMAGE_OK) << error.message;
    // The decoder returns no size, so the buffer is taken to be width x height bytes at 8 bits a
    // pixel. The comparison is exact, which means the JPEG 2000 payload has to be coded without
    // loss too.
    EXPECT_EQ(toBytes(decoded, pixels.size()), pixels);
}

INSTANTIATE_TEST_SUITE_P(EveryEditionAndPayload, RecordRoundTrip,
                         ::testing::Values(RoundTrip{FTIMAGE_EDITION_2005, FTIMAGE_PAYLOAD_NONE, 0},
                                           RoundTrip{FTIMAGE_EDITION_2005, FTIMAGE_PAYLOAD_PNG, 5},
                                           RoundTrip{FTIMAGE_EDITION_2005, FTIMAGE_PAYLOAD_JPEG2000, 4},
                                           RoundTrip{FTIMAGE_EDITION_2011, FTIMAGE_PAYLOAD_NONE, 0},
                                           RoundTrip{FTIMAGE_EDITION_2011, FTIMAGE_PAYLOAD_PNG, 6},
                                           RoundTrip{FTIMAGE_EDITION_2011, FTIMAGE_PAYLOAD_JPEG2000, 5}));

const Bytes kTinyPixels = {0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17};  // 4 x 2

// Worked out byte by byte from the field tables of each edition.
const Bytes kTiny2005 = {
    'F', 'I', 'R', 0, '0', '1', '0', 0,  // format identifier, version
    0x00, 0x00, 0x00, 0x00, 0x00, 0x36,  // record length 54
    0x0A, 0xBC,                          // capture device id
    0x00, 0x1F,                          // acquisition level 31
    0x01,                                // one finger
    0x01,                                // pixels per inch
    0x01, 0xF4, 0x01, 0xF4,              // scan resolution 500 x 500
    0x01, 0xF4, 0x01, 0xF4,              // image resolution 500 x 500
    0x08, 0x00,                          // 8 bits, uncompressed
    0x00, 0x00,                          // reserved
    0x00, 0x00, 0x00, 0x16,              // view length 22
    0x02, 0x01, 0x01, 0x4D, 0x00,        // right index finger, view 1 of 1, quality 77, live-scan plain
    0x00, 0x04, 0x00, 0x02,              // 4 x 2 pixels
    0x00,                                // reserved
    0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17};

// The 70 bytes are a header of 16 and a representation of 54, itself 41 fixed bytes, 5 of quality
// block and 8 pixels. Counting from 0, the month is at byte 22, the score at 35, compression at
// 52, the width at 54 and 55, and the image data length at 58.
const Bytes kTiny2011 = {
    'F', 'I', 'R', 0, '0', '2', '0', 0,  // format identifier, version
    0x00, 0x00, 0x00, 0x46,              // record length 70
    0x00, 0x01,                          // one representation
    0x00,                                // no certification
    0x01,                                // one distinct finger position
    0x00, 0x00, 0x00, 0x36,              // representation length 54
    0x07, 0xEA, 0x0C, 0x1A, 0x06, 0x22, 0x33, 0x00, 0x7B,  // 2026-12-26 06:34:51.123
    0x01,                                // white light optical TIR
    0x12, 0x34, 0x56, 0x78,              // device vendor and type
    0x01,                                // one quality block:
    0x4D, 0x00, 0x00, 0x46, 0x54,        //   77, vendor unreported, algorithm "FT"
    0x02, 0x00,                          // right index finger, representation 0
    0x01,                                // pixels per inch
    0x01, 0xF4, 0x01, 0xF4, 0x01, 0xF4, 0x01, 0xF4,  // sampling rates 500
    0x08, 0x00, 0x00,                    // 8 bits, uncompressed, live-scan plain
    0x00, 0x04, 0x00, 0x02,              // 4 x 2 pixels
    0x00, 0x00, 0x00, 0x08,              // image data length 8
    0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17};

// A round trip would pass if writer and reader shared the same mistake about the layout; fixed
// bytes would not.
TEST(RecordBytes, ASmallRecordOfEachEditionIsWrittenByteForByte) {
    EXPECT_EQ(write(fullView(FTIMAGE_EDITION_2005, FTIMAGE_PAYLOAD_NONE, 4, 2), kTinyPixels), kTiny2005);
    EXPECT_EQ(write(fullView(FTIMAGE_EDITION_2011, FTIMAGE_PAYLOAD_NONE, 4, 2), kTinyPixels), kTiny2011);
}

struct Damage {
    // Becomes part of the test's name, so it must be unique and made of letters, digits or
    // underscores.
    const char* name;
    const Bytes* record;
    // Edits the copy in place and may also change its size.
    std::function<void(Bytes&)> damage;
    std::int32_t code;
    // A fragment that the error message must contain, often with the numbers the damage produces.
    const char* says;
};

// Overwrites four bytes, most significant first, as the records store them: 0x00010000 becomes 00
// 01 00 00. The vector must already reach at + 3, as nothing here extends it.
void put32(Bytes& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
}

class DamagedRecord : public ::testing::TestWithParam<Damage> {};

TEST_P(DamagedRecord, IsRefusedWithItsReason) {
    const Damage& d = GetParam();
    // A copy, because the tiny records are shared by all the cases.
    Bytes record = *d.record;
    d.damage(record);
    FtImageRecordInfo info{};
    FtImageView view{};
    FtImageError error{};
    EXPECT_EQ(ftimage_read_record(record.data(), record.size(), &info, &view, 1, &error), d.code) << error.message;
    EXPECT_EQ(error.code, d.code);
    EXPECT_THAT(std::string(error.message), HasSubstr(d.says));
    EXPECT_EQ(info.viewCount, 0);  // nothing of a refused record is handed out as read
}

// Each case breaks one rule and keeps the others, so that the intended check is the one that
// answers. TrailingBytes2005 adds a byte and also raises the record length from 54 to 55;
// otherwise the length itself would be wrong. With the width set to 3, the 8 bytes of data no
// longer match 3 x 2 = 6. An image data length of 9 starting at byte 62 would end at 71, one past
// the record's 70.
INSTANTIATE_TEST_SUITE_P(
    Records, DamagedRecord,
    ::testing::Values(
        Damage{"CutInsideTheImage", &kTiny2005, [](Bytes& b) { b.resize(50); }, FTIMAGE_E_TRUNCATED, "only 50"},
        Damage{"CutInsideTheHeader", &kTiny2011, [](Bytes& b) { b.resize(10); }, FTIMAGE_E_TRUNCATED,
               "record length"},
        Damage{"WrongMagic", &kTiny2011, [](Bytes& b) { b[0] = 'G'; }, FTIMAGE_E_FORMAT, "FIR"},
        Damage{"UnknownVersion", &kTiny2005, [](Bytes& b) { b[5] = '3'; }, FTIMAGE_E_FORMAT, "unknown version"},
        Damage{"RecordLengthTooSmall", &kTiny2011, [](Bytes& b) { b[11] = 0x40; }, FTIMAGE_E_LENGTH,
               "says 64 bytes, the record has 70"},
        Damage{"TrailingBytes2005", &kTiny2005, [](Bytes& b) { b.push_back(0); b[13] = 0x37; }, FTIMAGE_E_LENGTH,
               "1 bytes follow the last"},
        Damage{"ViewLengthPastTheEnd", &kTiny2005, [](Bytes& b) { put32(b, 32, 0x00010000); }, FTIMAGE_E_TRUNCATED,
               "gives its length as 65536"},
        Damage{"ViewLengthShorterThanItsHeader", &kTiny2005, [](Bytes& b) { put32(b, 32, 13); }, FTIMAGE_E_LENGTH,
               "header alone takes 14"},
        Damage{"UncompressedDataOfTheWrongSize", &kTiny2005, [](Bytes& b) { b[42] = 3; }, FTIMAGE_E_LENGTH,
               "3 x 2 pixels need 6"},
        Damage{"HugeFingerCount", &kTiny2005, [](Bytes& b) { b[18] = 0xFF; }, FTIMAGE_E_TRUNCATED,
               "finger view length"},
        Damage{"HugeRepresentationCount", &kTiny2011, [](Bytes& b) { b[12] = 0xFF; b[13] = 0xFF; },
               FTIMAGE_E_TRUNCATED, "65535 representations cannot fit"},
        Damage{"RepresentationLengthPastTheEnd", &kTiny2011, [](Bytes& b) { put32(b, 16, 0x7FFFFFFF); },
               FTIMAGE_E_TRUNCATED, "representation 1 at byte 16"},
        Damage{"ImageDataLengthPastTheRepresentation", &kTiny2011, [](Bytes& b) { put32(b, 58, 9); },
               FTIMAGE_E_LENGTH, "runs past the end of representation 1"},
        Damage{"ScaleUnits", &kTiny2005, [](Bytes& b) { b[19] = 3; }, FTIMAGE_E_FIELD, "scale units at byte 19 is 3"},
        Damage{"Compression", &kTiny2011, [](Bytes& b) { b[52] = 9; }, FTIMAGE_E_FIELD, "compression at byte 52 is 9"},
        Damage{"ViewNumberAboveTheViewCount", &kTiny2005, [](Bytes& b) { b[38] = 2; }, FTIMAGE_E_FIELD,
               "view number"},
        Damage{"CaptureMonth", &kTiny2011, [](Bytes& b) { b[22] = 13; }, FTIMAGE_E_FIELD, "capture date and time"},
        Damage{"QualityScore", &kTiny2011, [](Bytes& b) { b[35] = 101; }, FTIMAGE_E_FIELD, "quality score"},
        Damage{"DistinctPositionsAboveTheCount", &kTiny2011, [](Bytes& b) { b[15] = 2; }, FTIMAGE_E_FIELD,
               "distinct position count"},
        Damage{"ZeroWidth", &kTiny2011, [](Bytes& b) { b[55] = 0; }, FTIMAGE_E_FIELD, "horizontal line length"}),
    [](const ::testing::TestParamInfo<Damage>& info) { return std::string(info.param.name); });

// Covers sizes 0 to 53 and 0 to 69. Wherever the cut falls the answer must be the truncation code,
// never a format or field error caused by half-read values.
TEST(DamagedRecord, EveryShorterPrefixOfARecordIsRefused) {
    for (const Bytes* whole : {&kTiny2005, &kTiny2011}) {
        for (std::size_t size = 0; size < whole->size(); ++size) {
            // Exactly `size` bytes on the heap, so that a read past them is caught.
            const std::unique_ptr<std::uint8_t[]> prefix(new std::uint8_t[size]);
            std::copy(whole->begin(), whole->begin() + static_cast<std::ptrdiff_t>(size), prefix.get());
            FtImageRecordInfo info{};
            FtImageError error{};
            // No views are asked for, so a null array goes with a capacity of 0.
            const std::int32_t result = ftimage_read_record(prefix.get(), size, &info, nullptr, 0, &error);
            EXPECT_EQ(result, FTIMAGE_E_TRUNCATED) << size << ": " << error.message;
        }
    }
}

TEST(DamagedRecord, DamagedImageDataIsRefusedWhenDecoded) {
    for (const std::int32_t payload : {FTIMAGE_PAYLOAD_PNG, FTIMAGE_PAYLOAD_JPEG2000}) {
        Bytes record = write(fullView(FTIMAGE_EDITION_2011, payload, 64, 48), pattern(64, 48));
        FtImageRecordInfo info{};
        FtImageView view{};
        // Reading still succeeds after this kind of damage, as the coded image is examined only on
        // decoding. The view is needed first to find where that data starts.
        ASSERT_EQ(ftimage_read_record(record.data(), record.size(), &info, &view, 1, nullptr), FTIMAGE_OK);
        // The image's own header survives; the coded data after it does not.
        for (std::size_t i = view.dataOffset + 60; i < record.size(); ++i) record[i] ^= 0x5A;
        std::uint8_t* pixels = nullptr;
        FtImageError error{};
        const std::int32_t result = ftimage_decode_view(record.data(), record.size(), &view, &pixels, &error);
        EXPECT_EQ(result, FTIMAGE_E_PAYLOAD) << payload << ": " << error.message;
        // A failed decode leaves nothing to free.
        EXPECT_EQ(pixels, nullptr);
        EXPECT_THAT(std::string(error.message), HasSubstr("damaged")) << payload;
    }
}

TEST(DamagedRecord, ImageDataOfAnotherSizeThanItsHeaderIsRefused) {
    Bytes record = write(fullView(FTIMAGE_EDITION_2011, FTIMAGE_PAYLOAD_PNG, 64, 48), pattern(64, 48));
    // Low byte of the two-byte width at 54, which was 64. The PNG data still holds 64 x 48, so the
    // two sizes disagree only once the image is decoded.
    record[55] = 63;  // the header now says 63 pixels wide
    FtImageRecordInfo info{};
    FtImageView view{};
    ASSERT_EQ(ftimage_read_record(record.data(), record.size(), &info, &view, 1, nullptr), FTIMAGE_OK);
    std::uint8_t* pixels = nullptr;
    FtImageError error{};
    EXPECT_EQ(ftimage_decode_view(record.data(), record.size(), &view, &pixels, &error), FTIMAGE_E_PAYLOAD);
    EXPECT_THAT(std::string(error.message), HasSubstr("64 x 48 pixels, the header says 63 x 48"));
}

TEST(RecordWriter, RefusesViewsThatTheRecordCannotHold) {
    struct Case {
        const char* name;
        std::function<void(FtImageView&)> change;
        const char* says;
    };
    // Each change spoils one field of a view that is otherwise accepted. A quality of 300, for
    // instance, is too large for the single byte the 2005 layout gives it.
    const std::vector<Case> cases = {
        {"finger position", [](FtImageView& v) { v.fingerPosition = 16; }, "finger position"},
        {"quality", [](FtImageView& v) { v.quality = 300; }, "quality 300 does not fit"},
        {"edition", [](FtImageView& v) { v.edition = 2008; }, "edition 2008"},
        {"payload", [](FtImageView& v) { v.payload = FTIMAGE_PAYLOAD_OTHER; }, "payload 3"},
        {"depth", [](FtImageView& v) { v.bitDepth = 16; }, "8-bit"},
        {"scale units", [](FtImageView& v) { v.scaleUnits = 0; }, "scale units"},
    };
    const Bytes pixels = pattern(4, 2);
    for (const Case& c : cases) {
        // Built afresh for each case, so that one change does not carry over into the next.
        FtImageView view = fullView(FTIMAGE_EDITION_2005, FTIMAGE_PAYLOAD_NONE, 4, 2);
        c.change(view);
        std::uint8_t* data = nullptr;
        std::size_t size = 0;
        FtImageError error{};
        EXPECT_EQ(ftimage_write_record(&view, pixels.data(), &data, &size, &error), FTIMAGE_E_ARGUMENT) << c.name;
        // A refused view must not hand out a buffer, so there is nothing to release here.
        EXPECT_EQ(data, nullptr) << c.name;
        EXPECT_THAT(std::string(error.message), HasSubstr(c.says)) << c.name;
    }
}

}  // namespace
}  // namespace ftimage::test
