/*
 * Dispatches a finger image record to the parser for its edition, and later turns one of its views
 * into 8-bit grey pixels. The two steps share no state: decodeView takes the same record bytes
 * again, with a view that readRecord's parsers described by offset, length, size and payload kind.
 * Failures found here leave as RecordError.
 */
#include "ftimage/RecordReader.h"

#include <cstring>
#include <string>

#include "ftimage/Iso19794_2005.h"
#include "ftimage/Iso19794_2011.h"
#include "ftimage/RecordError.h"

namespace ftimage {

void readRecord(const std::uint8_t* record, std::size_t size, FtImageRecordInfo& info, FtImageView* views,
                std::int32_t capacity) {
    // Both four-byte comparisons below need these 8 bytes, so a shorter or empty record is refused
    // before it is touched.
    if (size < 8) {
        throw RecordError(FTIMAGE_E_TRUNCATED, 0,
                          "record of " + std::to_string(size) + " bytes ends inside its format identifier");
    }
    // The comparison includes the terminating zero byte.
    if (std::memcmp(record, "FIR\0", 4) != 0) {
        throw RecordError(FTIMAGE_E_FORMAT, 0, "not a finger image record (no \"FIR\" format identifier)");
    }
    if (std::memcmp(record + 4, "010\0", 4) == 0) {
        iso2005::read(record, size, info, views, capacity);
    } else if (std::memcmp(record + 4, "020\0", 4) == 0) {
        iso2011::read(record, size, info, views, capacity);
    } else {
        throw RecordError(FTIMAGE_E_FORMAT, 4, "finger image record of an unknown version (not 010 or 020)");
    }
}

GreyPixels decodeView(const std::uint8_t* record, std::size_t size, const FtImageView& view) {
    // The offset is tested first so that the subtraction cannot wrap, and no sum is formed that
    // could overflow. With size 100 and offset 90, a length of 20 exceeds the 10 bytes left and is
    // refused.
    if (view.dataOffset > size || view.dataLength > size - view.dataOffset || view.width <= 0 || view.height <= 0) {
        throw RecordError(FTIMAGE_E_ARGUMENT, 0, "the view does not belong to this record");
    }
    if (view.bitDepth != 8) {
        throw RecordError(FTIMAGE_E_UNSUPPORTED, view.dataOffset,
                          "image of " + std::to_string(view.bitDepth) + " bits a pixel (8 can be decoded)");
    }
    const std::uint8_t* data = record + view.dataOffset;
    const std::size_t length = static_cast<std::size_t>(view.dataLength);
    GreyPixels image;
    try {
        switch (view.payload) {
            case FTIMAGE_PAYLOAD_NONE:
                // One byte a pixel, multiplied in 64 bits: 70000 x 70000 would not fit in 32.
                if (std::uint64_t(view.width) * std::uint64_t(view.height) != length) {
                    throw RecordError(FTIMAGE_E_LENGTH, view.dataOffset, "uncompressed image data of the wrong size");
                }
                image.width = static_cast<std::uint32_t>(view.width);
                image.height = static_cast<std::uint32_t>(view.height);
                image.pixels.assign(data, data + length);
                return image;
            case FTIMAGE_PAYLOAD_PNG: image = decodePng(data, length); break;
            case FTIMAGE_PAYLOAD_JPEG2000: image = decodeJpeg2000(data, length); break;
            default:
                throw RecordError(FTIMAGE_E_UNSUPPORTED, view.dataOffset,
                                  "image data of compression " + std::to_string(view.compressionCode) +
                                      " (none, PNG and lossless JPEG 2000 can be decoded)");
        }
    } catch (const RecordError& e) {
        // Keeps the code and message but replaces the offset, so it points to the view's data
        // within the whole record.
        throw RecordError(e.code(), view.dataOffset, e.what());
    }
    // Compressed data carries its own dimensions, which must match the view's.
    if (image.width != static_cast<std::uint32_t>(view.width) || image.height != static_cast<std::uint32_t>(view.height)) {
        throw RecordError(FTIMAGE_E_PAYLOAD, view.dataOffset,
                          "image data is " + std::to_string(image.width) + " x " + std::to_string(image.height) +
                              " pixels, the header says " + std::to_string(view.width) + " x " +
                              std::to_string(view.height));
    }
    return image;
}

}  // namespace ftimage
