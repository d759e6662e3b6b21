/*
 * Writes the headers of a one-view record in the 2005 layout and checks and reads records of one
 * or more views. The writer appends fields in record order, and the reader takes them in that same
 * order, so a change to one side needs the same change to the other. General header values are
 * gathered once and copied into each view, since this edition stores them only once per record.
 * Lengths are compared with the bytes present before image data is passed over, and the
 * record-level results are filled in only after the whole record has passed.
 */
#include "ftimage/Iso19794_2005.h"

#include <cstring>
#include <string>

#include "ftimage/Bytes.h"
#include "ftimage/Fields.h"

namespace ftimage::iso2005 {

namespace {

constexpr std::uint8_t kMagic[4] = {'F', 'I', 'R', 0};
constexpr std::uint8_t kVersion[4] = {'0', '1', '0', 0};

// Only payloads the library can produce have a code. FTIMAGE_PAYLOAD_OTHER, which a read view may
// carry, throws here and so cannot be written back.
std::uint32_t compressionCode(std::int32_t payload) {
    switch (payload) {
        case FTIMAGE_PAYLOAD_NONE: return 0;
        case FTIMAGE_PAYLOAD_JPEG2000: return 4;
        case FTIMAGE_PAYLOAD_PNG: return 5;
        default: throw RecordError(FTIMAGE_E_ARGUMENT, 0, "payload " + std::to_string(payload) + " cannot be written");
    }
}

// The reverse of compressionCode, but it never throws: a record with another compression can still
// be read and its fields shown. JPEG 2000 is 4 here and 5 in the 2011 edition, so the two tables
// can't be shared.
std::int32_t payloadOf(std::uint32_t code) {
    switch (code) {
        case 0: return FTIMAGE_PAYLOAD_NONE;
        case 4: return FTIMAGE_PAYLOAD_JPEG2000;
        case 5: return FTIMAGE_PAYLOAD_PNG;
        default: return FTIMAGE_PAYLOAD_OTHER;  // 1 bit-packed, 2 WSQ, 3 JPEG
    }
}

bool acquisitionLevelAllowed(std::uint32_t level) {
    return level == 10 || level == 20 || level == 30 || level == 31 || level == 40 || level == 41;
}

}  // namespace

// For 300 x 400 uncompressed pixels the view length is 14 + 120000 = 120014 and the record length
// 120046. Both count their own headers, and the caller must append exactly dataLength bytes.
void writeHeader(const FtImageView& view, std::uint64_t dataLength, std::vector<std::uint8_t>& out) {
    const std::uint64_t viewLength = kViewHeaderBytes + dataLength;
    const std::uint64_t recordLength = kGeneralHeaderBytes + viewLength;
    // The view length has a 32-bit field while the record length has 48 bits, so the view length
    // is the one that can overflow.
    if (viewLength > 0xFFFFFFFFu) throw RecordError(FTIMAGE_E_ARGUMENT, 0, "image data too large for a 2005 view");
    // The caller takes out.size() as the header length, so nothing from before may remain in it.
    out.clear();
    ByteWriter w(out);
    w.bytes(kMagic, 4);
    w.bytes(kVersion, 4);
    w.u48(recordLength);
    // ByteWriter keeps only the low bytes of a value. fit refuses what would be cut: 70000 needs
    // more than 16 bits and throws instead of being stored as 4464.
    w.u16(fit(view.captureDeviceId, 16, "capture device id"));
    w.u16(fit(view.acquisitionLevel, 16, "acquisition level"));
    w.u8(1);  // one finger view
    w.u8(fit(view.scaleUnits, 8, "scale units"));
    w.u16(fit(view.scanResolutionX, 16, "horizontal scan resolution"));
    w.u16(fit(view.scanResolutionY, 16, "vertical scan resolution"));
    w.u16(fit(view.imageResolutionX, 16, "horizontal image resolution"));
    w.u16(fit(view.imageResolutionY, 16, "vertical image resolution"));
    w.u8(fit(view.bitDepth, 8, "pixel depth"));
    w.u8(compressionCode(view.payload));
    w.u16(0);  // reserved
    w.u32(viewLength);
    w.u8(fit(view.fingerPosition, 8, "finger position"));
    // Written as 1 of 1 whatever the view's own viewCount and viewNumber say, because the record
    // holds a single view.
    w.u8(1);  // view count
    w.u8(1);  // view number
    w.u8(fit(view.quality, 8, "quality"));
    w.u8(fit(view.impressionType, 8, "impression type"));
    w.u16(fit(view.width, 16, "horizontal line length"));
    w.u16(fit(view.height, 16, "vertical line length"));
    w.u8(0);  // reserved
}

// Throughout, at is taken just before a field is read, so that an error names the field's first
// byte and not the byte after it.
void read(const std::uint8_t* record, std::size_t size, FtImageRecordInfo& info, FtImageView* views,
          std::int32_t capacity) {
    ByteReader r(record, size);
    r.skip(8, "general header");  // magic and version, checked by the caller
    const std::size_t lengthAt = r.at();
    const std::uint64_t recordLength = r.u48("record length");
    // Used only to throw. At this point 14 bytes are consumed, so with a size below 32 fewer than
    // 18 are left and skipping 32 must fail as truncated.
    if (size < kGeneralHeaderBytes) r.skip(kGeneralHeaderBytes, "general header");
    // A record shorter than it claims is reported as truncated; one with bytes beyond its claimed
    // length gets the length error below. Past both checks, size and recordLength are equal.
    if (recordLength > size) {
        throw RecordError(FTIMAGE_E_TRUNCATED, lengthAt,
                          "record length field says " + std::to_string(recordLength) + " bytes, only " +
                              std::to_string(size) + " are there");
    }
    if (recordLength != size) {
        throw RecordError(FTIMAGE_E_LENGTH, lengthAt,
                          "record length field says " + std::to_string(recordLength) + " bytes, the record has " +
                              std::to_string(size));
    }
    FtImageView common{};
    common.edition = FTIMAGE_EDITION_2005;
    common.captureDeviceId = static_cast<std::int32_t>(r.u16("capture device id"));
    std::size_t at = r.at();
    const std::uint32_t level = r.u16("acquisition level");
    if (!acquisitionLevelAllowed(level)) badField(at, "acquisition level", level, "10, 20, 30, 31, 40 or 41");
    common.acquisitionLevel = static_cast<std::int32_t>(level);
    at = r.at();
    const std::uint32_t fingers = r.u8("finger count");
    if (fingers == 0) badField(at, "finger count", fingers, "at least 1");
    at = r.at();
    const std::uint32_t units = r.u8("scale units");
    if (units != 1 && units != 2) badField(at, "scale units", units, "1 or 2");
    common.scaleUnits = static_cast<std::int32_t>(units);
    // The four resolutions lie next to each other in the record, so the order of these pointers,
    // and of the names, must match the record's order.
    std::int32_t* resolutions[4] = {&common.scanResolutionX, &common.scanResolutionY, &common.imageResolutionX,
                                    &common.imageResolutionY};
    const char* resolutionNames[4] = {"horizontal scan resolution", "vertical scan resolution",
                                      "horizontal image resolution", "vertical image resolution"};
    for (int i = 0; i < 4; ++i) {
        at = r.at();
        const std::uint32_t value = r.u16(resolutionNames[i]);
        if (value == 0) badField(at, resolutionNames[i], value, "at least 1");
        *resolutions[i] = static_cast<std::int32_t>(value);
    }
    at = r.at();
    const std::uint32_t depth = r.u8("pixel depth");
    if (depth < 1 || depth > 16) badField(at, "pixel depth", depth, "1 to 16");
    common.bitDepth = static_cast<std::int32_t>(depth);
    at = r.at();
    const std::uint32_t compression = r.u8("compression");
    // Codes 1 to 3 are valid in a record even though they map to FTIMAGE_PAYLOAD_OTHER; the raw
    // code is kept beside the payload.
    if (compression > 5) badField(at, "compression", compression, "0 to 5");
    common.compressionCode = static_cast<std::int32_t>(compression);
    common.payload = payloadOf(compression);
    r.skip(2, "reserved bytes");  // reserved, not interpreted

    for (std::uint32_t index = 0; index < fingers; ++index) {
        FtImageView view = common;
        const std::size_t viewAt = r.at();
        const std::uint64_t viewLength = r.u32("finger view length");
        // The view length counts from its own first byte. A length of 10 is a wrong length, one
        // beyond the record's end a truncation. Passing this keeps the later subtraction of 14
        // from wrapping and the data skip inside the record.
        if (viewLength < kViewHeaderBytes || viewLength > size - viewAt) {
            throw RecordError(viewLength > size - viewAt ? FTIMAGE_E_TRUNCATED : FTIMAGE_E_LENGTH, viewAt,
                              "finger view " + std::to_string(index + 1) + " at byte " + std::to_string(viewAt) +
                                  " gives its length as " + std::to_string(viewLength) + " bytes; " +
                                  std::to_string(size - viewAt) + " are left and the header alone takes 14");
        }
        at = r.at();
        const std::uint32_t position = r.u8("finger position");
        if (!fingerPositionAllowed(position, false)) badField(at, "finger position", position, "0 to 15 or 20 to 38");
        view.fingerPosition = static_cast<std::int32_t>(position);
        at = r.at();
        const std::uint32_t viewCount = r.u8("view count");
        if (viewCount == 0) badField(at, "view count", viewCount, "at least 1");
        at = r.at();
        const std::uint32_t viewNumber = r.u8("view number");
        // Numbering is checked within one view only, so view 3 of 2 is refused, but repeated
        // numbers across views are not noticed.
        if (viewNumber == 0 || viewNumber > viewCount) badField(at, "view number", viewNumber, "1 to the view count");
        view.viewCount = static_cast<std::int32_t>(viewCount);
        view.viewNumber = static_cast<std::int32_t>(viewNumber);
        at = r.at();
        const std::uint32_t quality = r.u8("quality");
        if (!qualityAllowed(quality)) badField(at, "quality", quality, "0 to 100, 254 or 255");
        view.quality = static_cast<std::int32_t>(quality);
        at = r.at();
        const std::uint32_t impression = r.u8("impression type");
        if (!impressionTypeAllowed(impression, false)) badField(at, "impression type", impression, "0 to 15");
        view.impressionType = static_cast<std::int32_t>(impression);
        at = r.at();
        const std::uint32_t width = r.u16("horizontal line length");
        if (width == 0) badField(at, "horizontal line length", width, "at least 1");
        at = r.at();
        const std::uint32_t height = r.u16("vertical line length");
        if (height == 0) badField(at, "vertical line length", height, "at least 1");
        view.width = static_cast<std::int32_t>(width);
        view.height = static_cast<std::int32_t>(height);
        r.skip(1, "reserved byte");
        // Counted from the start of the record: 46 for the first view, after 32 + 14 header bytes.
        view.dataOffset = r.at();
        // This edition has no field for the image data length, so it is whatever the view length
        // leaves after the header.
        view.dataLength = viewLength - kViewHeaderBytes;
        // Only uncompressed data has a size that can be worked out from the header. 300 x 400
        // pixels need 120000 bytes at 8 bits and 240000 at 12, as a depth above 8 takes two bytes.
        if (compression == 0 && view.dataLength != uncompressedBytes(width, height, depth)) {
            throw RecordError(FTIMAGE_E_LENGTH, viewAt,
                              "finger view " + std::to_string(index + 1) + " holds " +
                                  std::to_string(view.dataLength) + " bytes of uncompressed image data; " +
                                  std::to_string(width) + " x " + std::to_string(height) + " pixels need " +
                                  std::to_string(uncompressedBytes(width, height, depth)));
        }
        r.skip(static_cast<std::size_t>(view.dataLength), "image data");
        // Views beyond capacity are still fully checked, just not stored. With capacity 0 the
        // array is never touched and may be null.
        if (static_cast<std::int32_t>(index) < capacity) views[index] = view;
    }
    if (r.left() != 0) {
        throw RecordError(FTIMAGE_E_LENGTH, r.at(),
                          std::to_string(r.left()) + " bytes follow the last of " + std::to_string(fingers) +
                              " finger views (finger count too small, or a view length too short)");
    }
    // These come last so that a refused record leaves info alone. The two zeros stand for fields
    // this edition does not have.
    info.edition = FTIMAGE_EDITION_2005;
    info.recordLength = recordLength;
    info.viewCount = static_cast<std::int32_t>(fingers);
    info.certificationFlag = 0;
    info.distinctPositions = 0;
}

}  // namespace ftimage::iso2005
