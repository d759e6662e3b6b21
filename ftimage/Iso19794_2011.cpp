/*
 * Writes the headers of a one-representation record in the 2011 layout and checks and reads
 * records with one or more. Unlike in the 2005 layout, a representation carries its own
 * resolutions, depth, compression, capture time and quality blocks, so each view is built from
 * scratch. The reader uses two cursors: one steps from representation to representation, the other
 * reads fields and cannot leave the current one. Finger positions are collected on the way and
 * compared at the end with the count in the general header. The writer's field order and the
 * reader's must stay the same.
 */
#include "ftimage/Iso19794_2011.h"

#include <algorithm>
#include <bitset>
#include <string>

#include "ftimage/Bytes.h"
#include "ftimage/Fields.h"

namespace ftimage::iso2011 {

namespace {

constexpr std::uint8_t kMagic[4] = {'F', 'I', 'R', 0};
constexpr std::uint8_t kVersion[4] = {'0', '2', '0', 0};

// Code 4 also means JPEG 2000 in this edition, but lossy. The writer uses 5, and payloadOf accepts
// only 5 as a payload it can name.
std::uint32_t compressionCode(std::int32_t payload) {
    switch (payload) {
        case FTIMAGE_PAYLOAD_NONE: return 0;
        case FTIMAGE_PAYLOAD_JPEG2000: return 5;  // lossless
        case FTIMAGE_PAYLOAD_PNG: return 6;
        default: throw RecordError(FTIMAGE_E_ARGUMENT, 0, "payload " + std::to_string(payload) + " cannot be written");
    }
}

std::int32_t payloadOf(std::uint32_t code) {
    switch (code) {
        case 0: return FTIMAGE_PAYLOAD_NONE;
        case 5: return FTIMAGE_PAYLOAD_JPEG2000;
        case 6: return FTIMAGE_PAYLOAD_PNG;
        default: return FTIMAGE_PAYLOAD_OTHER;  // 1 bit-packed, 2 WSQ, 3 JPEG, 4 lossy JPEG 2000
    }
}

// A capture time is either wholly unreported (every byte 0xFF) or a valid
// time of day on a valid calendar day.
void checkCaptureTime(const FtImageView& v, std::size_t at) {
    if (v.year == 0xFFFF && v.month == 0xFF && v.day == 0xFF && v.hour == 0xFF && v.minute == 0xFF &&
        v.second == 0xFF && v.millisecond == 0xFFFF) {
        return;
    }
    // A half-reported time fails here, since the unreported filler is out of range: a real year
    // with month 0xFF is refused because 255 is above 12.
    if (v.month < 1 || v.month > 12 || v.day < 1 || v.day > 31 || v.hour > 23 || v.minute > 59 || v.second > 59 ||
        v.millisecond > 999) {
        // The offset is that of the first of the nine time bytes, as the members are judged
        // together and not one by one.
        throw RecordError(FTIMAGE_E_FIELD, at,
                          "capture date and time at byte " + std::to_string(at) + " is not a valid UTC time (" +
                              std::to_string(v.year) + "-" + std::to_string(v.month) + "-" + std::to_string(v.day) +
                              " " + std::to_string(v.hour) + ":" + std::to_string(v.minute) + ":" +
                              std::to_string(v.second) + "." + std::to_string(v.millisecond) + ")");
    }
}

}  // namespace

// Covers the 16-byte general header and the fields up to the image data, which the caller must
// append at exactly dataLength bytes.
void writeHeader(const FtImageView& view, std::uint64_t dataLength, std::vector<std::uint8_t>& out) {
    // Must come before the count is used. A negative one would turn huge in the unsigned length
    // below, and one above the limit would read past the end of qualityBlocks.
    if (view.qualityCount < 0 || view.qualityCount > FTIMAGE_MAX_QUALITY_BLOCKS) {
        throw RecordError(FTIMAGE_E_ARGUMENT, 0,
                          "quality count " + std::to_string(view.qualityCount) + " (0 to 8 can be written)");
    }
    // A quality block takes 5 bytes: score 1, vendor 2, algorithm 2. With two blocks and 120000
    // data bytes this gives 41 + 10 + 120000 = 120051, and the record length is 120067. Adding a
    // field below means changing the fixed size too.
    const std::uint64_t representationLength =
        kFixedRepresentationBytes + 5 * std::uint64_t(view.qualityCount) + dataLength;
    const std::uint64_t recordLength = kGeneralHeaderBytes + representationLength;
    // The record length field has 32 bits here, against 48 in the 2005 edition. The representation
    // and data lengths are smaller, so this one check covers them as well.
    if (recordLength > 0xFFFFFFFFu) throw RecordError(FTIMAGE_E_ARGUMENT, 0, "image data too large for a 2011 record");
    out.clear();
    ByteWriter w(out);
    w.bytes(kMagic, 4);
    w.bytes(kVersion, 4);
    w.u32(recordLength);
    w.u16(1);  // one representation
    // With this flag at 0 a representation has no certification count byte. Setting it to 1 would
    // need that byte written after the quality blocks, where the reader expects it.
    w.u8(0);   // no certification blocks
    w.u8(1);   // one distinct finger position
    w.u32(representationLength);
    w.u16(fit(view.year, 16, "capture year"));
    w.u8(fit(view.month, 8, "capture month"));
    w.u8(fit(view.day, 8, "capture day"));
    w.u8(fit(view.hour, 8, "capture hour"));
    w.u8(fit(view.minute, 8, "capture minute"));
    w.u8(fit(view.second, 8, "capture second"));
    w.u16(fit(view.millisecond, 16, "capture millisecond"));
    w.u8(fit(view.deviceTechnology, 8, "capture device technology"));
    w.u16(fit(view.deviceVendorId, 16, "capture device vendor id"));
    w.u16(fit(view.deviceTypeId, 16, "capture device type id"));
    w.u8(static_cast<std::uint32_t>(view.qualityCount));
    // The count byte just written tells the reader how many of these to expect, so both must use
    // the same qualityCount.
    for (std::int32_t i = 0; i < view.qualityCount; ++i) {
        w.u8(fit(view.qualityBlocks[i].score, 8, "quality score"));
        w.u16(fit(view.qualityBlocks[i].vendorId, 16, "quality vendor id"));
        w.u16(fit(view.qualityBlocks[i].algorithmId, 16, "quality algorithm id"));
    }
    w.u8(fit(view.fingerPosition, 8, "finger position"));
    // fit lets through values up to 255, while the reader accepts only 0 to 15;
    // ftimage_write_record finds the difference when it reads the record back.
    w.u8(fit(view.representationNumber, 8, "representation number"));
    w.u8(fit(view.scaleUnits, 8, "scale units"));
    w.u16(fit(view.scanResolutionX, 16, "horizontal scan sampling rate"));
    w.u16(fit(view.scanResolutionY, 16, "vertical scan sampling rate"));
    w.u16(fit(view.imageResolutionX, 16, "horizontal image sampling rate"));
    w.u16(fit(view.imageResolutionY, 16, "vertical image sampling rate"));
    w.u8(fit(view.bitDepth, 8, "bit depth"));
    w.u8(compressionCode(view.payload));
    w.u8(fit(view.impressionType, 8, "impression type"));
    w.u16(fit(view.width, 16, "horizontal line length"));
    w.u16(fit(view.height, 16, "vertical line length"));
    w.u32(dataLength);
}

// Stores views as it goes but fills info only after the last check. If it throws, info is
// unchanged, while views may already hold the representations that passed.
void read(const std::uint8_t* record, std::size_t size, FtImageRecordInfo& info, FtImageView* views,
          std::int32_t capacity) {
    ByteReader r(record, size);
    r.skip(8, "general header");
    std::size_t at = r.at();
    const std::uint64_t recordLength = r.u32("record length");
    // Used only to throw: 12 bytes are consumed, so a size below 16 leaves fewer than the 4 asked
    // for.
    if (size < kGeneralHeaderBytes) r.skip(kGeneralHeaderBytes - r.at(), "general header");
    // Too few bytes for the stated length is a truncation, too many a length error. After both
    // checks the record ends exactly at size.
    if (recordLength > size) {
        throw RecordError(FTIMAGE_E_TRUNCATED, at,
                          "record length field says " + std::to_string(recordLength) + " bytes, only " +
                              std::to_string(size) + " are there");
    }
    if (recordLength != size) {
        throw RecordError(FTIMAGE_E_LENGTH, at,
                          "record length field says " + std::to_string(recordLength) + " bytes, the record has " +
                              std::to_string(size));
    }
    at = r.at();
    const std::uint32_t count = r.u16("representation count");
    if (count == 0) badField(at, "representation count", count, "at least 1");
    at = r.at();
    const std::uint32_t certification = r.u8("certification flag");
    if (certification > 1) badField(at, "certification flag", certification, "0 or 1");
    // Kept for the end of the function, where the count can at last be compared with the positions
    // found.
    const std::size_t distinctAt = r.at();
    const std::uint32_t distinct = r.u8("distinct position count");
    // There can't be more distinct positions than representations, so 3 positions in 2
    // representations are refused before the loop starts.
    if (distinct == 0 || distinct > count) {
        badField(distinctAt, "distinct position count", distinct, "1 to the representation count");
    }
    // Every representation needs its fixed fields: a count larger than the
    // record can hold is refused before any of them is read.
    if (std::uint64_t{count} * kFixedRepresentationBytes > size - kGeneralHeaderBytes) {
        // The offset, 16 - 4 = 12, is that of the representation count, the field at fault. A
        // count of 65535 would need 2686935 bytes at 41 each.
        throw RecordError(FTIMAGE_E_TRUNCATED, kGeneralHeaderBytes - 4,
                          std::to_string(count) + " representations cannot fit the " +
                              std::to_string(size - kGeneralHeaderBytes) + " bytes after the general header");
    }
    // A position is read from one byte, so 256 bits cover any index it can give.
    std::bitset<256> positions;

    for (std::uint32_t index = 0; index < count; ++index) {
        FtImageView view{};
        view.edition = FTIMAGE_EDITION_2011;
        const std::size_t start = r.at();
        const std::uint64_t length = r.u32("representation length");
        const std::uint64_t minimum = kFixedRepresentationBytes;
        // The length includes its own four bytes. This bound must hold before rr is made below,
        // because rr trusts start + length as its end.
        if (length < minimum || length > size - start) {
            throw RecordError(length > size - start ? FTIMAGE_E_TRUNCATED : FTIMAGE_E_LENGTH, start,
                              "representation " + std::to_string(index + 1) + " at byte " + std::to_string(start) +
                                  " gives its length as " + std::to_string(length) + " bytes; " +
                                  std::to_string(size - start) + " are left and its fixed fields take " +
                                  std::to_string(minimum));
        }
        // Fields of this representation are read within its own length.
        ByteReader rr(record, static_cast<std::size_t>(start + length), r.at());
        // rr continues just behind the length field that r has read, and its offsets also count
        // from the start of the record, so both give positions that can go straight into errors.
        const std::size_t timeAt = rr.at();
        view.year = static_cast<std::int32_t>(rr.u16("capture year"));
        view.month = static_cast<std::int32_t>(rr.u8("capture month"));
        view.day = static_cast<std::int32_t>(rr.u8("capture day"));
        view.hour = static_cast<std::int32_t>(rr.u8("capture hour"));
        view.minute = static_cast<std::int32_t>(rr.u8("capture minute"));
        view.second = static_cast<std::int32_t>(rr.u8("capture second"));
        view.millisecond = static_cast<std::int32_t>(rr.u16("capture millisecond"));
        checkCaptureTime(view, timeAt);
        at = rr.at();
        const std::uint32_t technology = rr.u8("capture device technology");
        if (technology > 19) badField(at, "capture device technology", technology, "0 to 19");
        view.deviceTechnology = static_cast<std::int32_t>(technology);
        view.deviceVendorId = static_cast<std::int32_t>(rr.u16("capture device vendor id"));
        view.deviceTypeId = static_cast<std::int32_t>(rr.u16("capture device type id"));
        // Holds the record's count, up to 255, though at most FTIMAGE_MAX_QUALITY_BLOCKS blocks
        // are stored. Code that walks qualityBlocks must stop at the smaller of the two.
        const std::uint32_t qualities = rr.u8("quality block count");
        view.qualityCount = static_cast<std::int32_t>(qualities);
        for (std::uint32_t q = 0; q < qualities; ++q) {
            at = rr.at();
            const std::uint32_t score = rr.u8("quality block");
            // Stricter than the 2005 quality byte: 254 is allowed there but not here.
            if (score > 100 && score != 255) badField(at, "quality score", score, "0 to 100 or 255");
            const std::uint32_t vendor = rr.u16("quality block");
            const std::uint32_t algorithm = rr.u16("quality block");
            // Blocks past the array are read and checked but not kept. Leaving the loop early
            // instead would put the cursor in the middle of them, and the finger position would be
            // read from a quality block.
            if (q < FTIMAGE_MAX_QUALITY_BLOCKS) {
                view.qualityBlocks[q] = {static_cast<std::int32_t>(score), static_cast<std::int32_t>(vendor),
                                         static_cast<std::int32_t>(algorithm)};
            }
        }
        // The count byte exists only when the general header's flag is set. Blocks take three
        // bytes each, so a count of 2 passes over 6; their content is not kept.
        if (certification == 1) {
            const std::uint32_t certificates = rr.u8("certification block count");
            rr.skip(std::size_t{certificates} * 3, "certification blocks");
        }
        at = rr.at();
        const std::uint32_t position = rr.u8("finger position");
        if (!fingerPositionAllowed(position, true)) {
            badField(at, "finger position", position, "0 to 15, 20 to 38 or 40 to 50");
        }
        view.fingerPosition = static_cast<std::int32_t>(position);
        // A repeated position sets the same bit again, so the bitset counts distinct positions and
        // not representations.
        positions.set(position);
        at = rr.at();
        const std::uint32_t number = rr.u8("representation number");
        if (number > 15) badField(at, "representation number", number, "0 to 15");
        view.representationNumber = static_cast<std::int32_t>(number);
        at = rr.at();
        const std::uint32_t units = rr.u8("scale units");
        if (units != 1 && units != 2) badField(at, "scale units", units, "1 or 2");
        view.scaleUnits = static_cast<std::int32_t>(units);
        // The pointers and names follow the order of the fields in the record: scan before image,
        // horizontal before vertical.
        std::int32_t* rates[4] = {&view.scanResolutionX, &view.scanResolutionY, &view.imageResolutionX,
                                  &view.imageResolutionY};
        const char* rateNames[4] = {"horizontal scan sampling rate", "vertical scan sampling rate",
                                    "horizontal image sampling rate", "vertical image sampling rate"};
        for (int i = 0; i < 4; ++i) {
            at = rr.at();
            const std::uint32_t value = rr.u16(rateNames[i]);
            if (value == 0) badField(at, rateNames[i], value, "at least 1");
            *rates[i] = static_cast<std::int32_t>(value);
        }
        at = rr.at();
        const std::uint32_t depth = rr.u8("bit depth");
        if (depth < 1 || depth > 16) badField(at, "bit depth", depth, "1 to 16");
        view.bitDepth = static_cast<std::int32_t>(depth);
        at = rr.at();
        const std::uint32_t compression = rr.u8("compression");
        if (compression > 6) badField(at, "compression", compression, "0 to 6");
        view.compressionCode = static_cast<std::int32_t>(compression);
        view.payload = payloadOf(compression);
        at = rr.at();
        const std::uint32_t impression = rr.u8("impression type");
        if (!impressionTypeAllowed(impression, true)) badField(at, "impression type", impression, "0 to 15 or 24 to 29");
        view.impressionType = static_cast<std::int32_t>(impression);
        at = rr.at();
        const std::uint32_t width = rr.u16("horizontal line length");
        if (width == 0) badField(at, "horizontal line length", width, "at least 1");
        at = rr.at();
        const std::uint32_t height = rr.u16("vertical line length");
        if (height == 0) badField(at, "vertical line length", height, "at least 1");
        view.width = static_cast<std::int32_t>(width);
        view.height = static_cast<std::int32_t>(height);
        at = rr.at();
        const std::uint64_t dataLength = rr.u32("image data length");
        // Measured against the representation, not the record, so data can't run into the next
        // one. It is a length error and not a truncation because the representation itself is
        // known to be complete.
        if (dataLength > rr.left()) {
            throw RecordError(FTIMAGE_E_LENGTH, at,
                              "image data length " + std::to_string(dataLength) + " at byte " + std::to_string(at) +
                                  " runs past the end of representation " + std::to_string(index + 1) + " (" +
                                  std::to_string(rr.left()) + " bytes left in it)");
        }
        // The length is stated twice for uncompressed data, by its field and by the image size,
        // and both must agree. For coded data only the bound above applies.
        if (compression == 0 && dataLength != uncompressedBytes(width, height, depth)) {
            throw RecordError(FTIMAGE_E_LENGTH, at,
                              "representation " + std::to_string(index + 1) + " holds " + std::to_string(dataLength) +
                                  " bytes of uncompressed image data; " + std::to_string(width) + " x " +
                                  std::to_string(height) + " pixels need " +
                                  std::to_string(uncompressedBytes(width, height, depth)));
        }
        // Counted from the start of the record. In a first representation with no quality or
        // certification blocks it is 16 + 41 = 57.
        view.dataOffset = rr.at();
        view.dataLength = dataLength;
        rr.skip(static_cast<std::size_t>(dataLength), "image data");
        // Whatever lies between the image data and the end of the representation. With a length of
        // 120151, 41 fixed bytes and 120000 of data, 110 remain.
        view.extendedDataLength = rr.left();  // extended data blocks, kept as they are
        // r has read only the four length bytes, so this skips length - 4 and lands on the next
        // representation, whatever rr has consumed.
        r.skip(static_cast<std::size_t>(length) - (r.at() - start), "representation");
        // Representations beyond capacity pass through the same checks and are then dropped, so
        // the result does not depend on how much room the caller gave.
        if (static_cast<std::int32_t>(index) < capacity) views[index] = view;
    }
    if (r.left() != 0) {
        throw RecordError(FTIMAGE_E_LENGTH, r.at(),
                          std::to_string(r.left()) + " bytes follow the last of " + std::to_string(count) +
                              " representations");
    }
    // Two representations of the same finger give one distinct position, so a header that says 2
    // is refused. This has to wait until the loop has seen them all.
    if (positions.count() != distinct) {
        throw RecordError(FTIMAGE_E_FIELD, distinctAt,
                          "distinct position count says " + std::to_string(distinct) + ", the representations show " +
                              std::to_string(positions.count()));
    }
    // viewCount is the number in the record, not the number stored, so a caller can tell when its
    // array was too small.
    info.edition = FTIMAGE_EDITION_2011;
    info.recordLength = recordLength;
    info.viewCount = static_cast<std::int32_t>(count);
    info.certificationFlag = static_cast<std::int32_t>(certification);
    info.distinctPositions = static_cast<std::int32_t>(distinct);
}

}  // namespace ftimage::iso2011
