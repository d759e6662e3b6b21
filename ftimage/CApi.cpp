// The C functions of include/ftimage.h: arguments checked, library failures
// turned into result codes and messages, nothing thrown past the boundary.
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "ftimage.h"
#include "ftimage/Iso19794_2005.h"
#include "ftimage/Iso19794_2011.h"
#include "ftimage/Payload.h"
#include "ftimage/QualityFigure.h"
#include "ftimage/QualityMeasures.h"
#include "ftimage/RecordError.h"
#include "ftimage/RecordReader.h"

namespace {

using ftimage::RecordError;

// Resets the caller's error record. A null record is accepted, because callers may decline the
// details and use the result code alone.
void clearError(FtImageError* error) {
    if (error == nullptr) return;
    error->code = FTIMAGE_OK;
    error->offset = 0;
    error->message[0] = '\0';
}

// Fills the error record if there is one and returns the code unchanged, so a failing path can end
// in one return statement.
std::int32_t report(FtImageError* error, std::int32_t code, std::uint64_t offset, const char* message) {
    if (error != nullptr) {
        error->code = code;
        error->offset = offset;
        // strncpy adds no terminator when the message fills the space, so the last byte is set by
        // hand and a long message is cut short.
        std::strncpy(error->message, message, sizeof error->message - 1);
        error->message[sizeof error->message - 1] = '\0';
    }
    return code;
}

// Runs `body`, mapping what it throws to a result.
template <class Body>
std::int32_t guarded(FtImageError* error, Body body) {
    // Clearing first means a call that succeeds leaves FTIMAGE_OK and an empty message, not the
    // text of an earlier failure.
    clearError(error);
    try {
        body();
        return FTIMAGE_OK;
    } catch (const RecordError& e) {
        // Handlers are tried in order, so the specific ones must stay ahead of std::exception,
        // which would also take std::bad_alloc.
        return report(error, e.code(), e.offset(), e.what());
    } catch (const std::bad_alloc&) {
        return report(error, FTIMAGE_E_MEMORY, 0, "out of memory");
    } catch (const std::exception& e) {
        return report(error, FTIMAGE_E_MEMORY, 0, e.what());
    }
}

// A malloc'd copy, for ftimage_free.
std::uint8_t* handOut(const std::vector<std::uint8_t>& bytes) {
    // malloc(0) may return null. Asking for one byte when there is nothing to copy keeps null
    // meaning only that memory ran out.
    auto* out = static_cast<std::uint8_t*>(std::malloc(bytes.empty() ? 1 : bytes.size()));
    if (out == nullptr) throw std::bad_alloc();
    if (!bytes.empty()) std::memcpy(out, bytes.data(), bytes.size());
    return out;
}

// Must run before a side is cast to unsigned or multiplied: a width of -1 would become 4294967295
// in encodeData.
void checkImageSize(std::int32_t width, std::int32_t height) {
    if (width < 1 || height < 1 || width > static_cast<std::int32_t>(ftimage::kMaxSide) ||
        height > static_cast<std::int32_t>(ftimage::kMaxSide)) {
        throw RecordError(FTIMAGE_E_ARGUMENT, 0,
                          "image of " + std::to_string(width) + " x " + std::to_string(height) +
                              " pixels (1 to 4096 a side)");
    }
}

void encodeData(std::int32_t payload, const std::uint8_t* pixels, std::int32_t width, std::int32_t height,
                std::int32_t resolution, std::vector<std::uint8_t>& data) {
    // Expects sides that passed checkImageSize. The NONE case widens to size_t before multiplying,
    // as the image takes one byte per pixel.
    const auto w = static_cast<std::uint32_t>(width), h = static_cast<std::uint32_t>(height);
    switch (payload) {
        case FTIMAGE_PAYLOAD_NONE: data.assign(pixels, pixels + std::size_t{w} * h); break;
        case FTIMAGE_PAYLOAD_PNG:
            ftimage::encodePng(pixels, w, h, resolution > 0 ? static_cast<std::uint32_t>(resolution) : 0, data);
            break;
        case FTIMAGE_PAYLOAD_JPEG2000: ftimage::encodeJpeg2000(pixels, w, h, data); break;
        default: throw RecordError(FTIMAGE_E_ARGUMENT, 0, "payload " + std::to_string(payload) + " cannot be written");
    }
}

}  // namespace

extern "C" {

// Stores the edition, payload and size unchecked; they are judged when the record is written.
// Members not set here stay zero, among them the quality block count and the finger position,
// where 0 stands for unknown.
FTIMAGE_API void FTIMAGE_CALL ftimage_view_defaults(FtImageView* view, std::int32_t edition, std::int32_t payload,
                                                    std::int32_t width, std::int32_t height) {
    if (view == nullptr) return;
    *view = FtImageView{};
    view->edition = edition;
    view->payload = payload;
    view->width = width;
    view->height = height;
    view->bitDepth = 8;
    view->scaleUnits = 1;
    view->scanResolutionX = view->scanResolutionY = 500;
    view->imageResolutionX = view->imageResolutionY = 500;
    view->acquisitionLevel = 30;  // 500 ppi, 256 grey levels
    view->viewCount = view->viewNumber = 1;
    view->quality = FTIMAGE_QUALITY_NONE;
    // The seven time members belong together: all bits set in all of them is what the 2011 reader
    // takes as unreported. A caller who sets the year but leaves the month at 255 has the view
    // refused.
    view->year = 0xFFFF;
    view->month = view->day = view->hour = view->minute = view->second = 0xFF;
    view->millisecond = 0xFFFF;
}

// Codes the pixels if asked to, builds the edition's header in front of them, then reads the
// result back before handing it over. The caller owns *record and releases it with ftimage_free.
FTIMAGE_API std::int32_t FTIMAGE_CALL ftimage_write_record(const FtImageView* view, const std::uint8_t* pixels,
                                                           std::uint8_t** record, std::size_t* size,
                                                           FtImageError* error) {
    // The outputs are reset before any check, so after a failure the caller holds null and 0 and
    // not a stale pointer.
    if (record != nullptr) *record = nullptr;
    if (size != nullptr) *size = 0;
    if (view == nullptr || pixels == nullptr || record == nullptr || size == nullptr) {
        clearError(error);
        return report(error, FTIMAGE_E_ARGUMENT, 0, "null view, pixels or output");
    }
    return guarded(error, [&] {
        checkImageSize(view->width, view->height);
        // The pixels are taken as one byte each, here and in the length below, so another depth
        // would misread the caller's buffer.
        if (view->bitDepth != 8) throw RecordError(FTIMAGE_E_ARGUMENT, 0, "only 8-bit grey images are written");
        // Uncompressed pixels go straight into the record; coded ones first
        // into their own buffer.
        std::vector<std::uint8_t> coded;
        // The resolution is passed on only when scale unit 1, pixels per inch, is set; otherwise
        // the encoder gets 0.
        if (view->payload != FTIMAGE_PAYLOAD_NONE) {
            encodeData(view->payload, pixels, view->width, view->height,
                       view->scaleUnits == 1 ? view->imageResolutionX : 0, coded);
        }
        // Points into the caller's pixels or into coded, without a copy. coded must therefore stay
        // alive and unchanged until the memcpy below.
        const std::uint8_t* data = view->payload == FTIMAGE_PAYLOAD_NONE ? pixels : coded.data();
        const std::size_t dataLength = view->payload == FTIMAGE_PAYLOAD_NONE
                                           ? std::size_t(view->width) * std::size_t(view->height)
                                           : coded.size();
        std::vector<std::uint8_t> header;
        // Enough for either edition without growing: 46 bytes for 2005, and at most 97 for 2011
        // (16 general, 41 fixed, 8 quality blocks of 5).
        header.reserve(128);
        if (view->edition == FTIMAGE_EDITION_2005) {
            ftimage::iso2005::writeHeader(*view, dataLength, header);
        } else if (view->edition == FTIMAGE_EDITION_2011) {
            ftimage::iso2011::writeHeader(*view, dataLength, header);
        } else {
            throw RecordError(FTIMAGE_E_ARGUMENT, 0, "edition " + std::to_string(view->edition) + " (2005 or 2011)");
        }
        const std::size_t total = header.size() + dataLength;
        // malloc pairs with the free in ftimage_free. The smart pointer releases the buffer if the
        // read-back throws; release() passes it to the caller only after that check.
        std::unique_ptr<std::uint8_t, decltype(&std::free)> out(static_cast<std::uint8_t*>(std::malloc(total)), std::free);
        if (!out) throw std::bad_alloc();
        std::memcpy(out.get(), header.data(), header.size());
        std::memcpy(out.get() + header.size(), data, dataLength);
        // What is written must read back: a field out of its range is the caller's.
        FtImageRecordInfo info{};
        try {
            // Null views with capacity 0 ask for the checks alone. They catch values that fit
            // their field but break its rule: impression type 20 fits 8 bits, yet neither edition
            // allows it.
            ftimage::readRecord(out.get(), total, info, nullptr, 0);
        } catch (const RecordError& e) {
            // The offset is reported as 0 because the byte position belongs to a buffer the caller
            // never receives.
            throw RecordError(FTIMAGE_E_ARGUMENT, 0, std::string("cannot write the view: ") + e.what());
        }
        *record = out.release();
        *size = total;
    });
}

// A caller can pass capacity 0 to learn info->viewCount, then call again with an array of that
// size. The count covers the whole record even when fewer views were stored.
FTIMAGE_API std::int32_t FTIMAGE_CALL ftimage_read_record(const std::uint8_t* record, std::size_t size,
                                                          FtImageRecordInfo* info, FtImageView* views,
                                                          std::int32_t capacity, FtImageError* error) {
    if (record == nullptr || info == nullptr || capacity < 0 || (capacity > 0 && views == nullptr)) {
        clearError(error);
        return report(error, FTIMAGE_E_ARGUMENT, 0, "null record, info or views");
    }
    *info = FtImageRecordInfo{};
    return guarded(error, [&] {
        // Read into a local first, so that *info stays zeroed if the record is refused halfway.
        FtImageRecordInfo read{};
        ftimage::readRecord(record, size, read, views, capacity);
        *info = read;
    });
}

// The view's dataOffset counts from the first byte of the record, so record must hold the same
// bytes the view was read from. The caller frees *pixels with ftimage_free.
FTIMAGE_API std::int32_t FTIMAGE_CALL ftimage_decode_view(const std::uint8_t* record, std::size_t size,
                                                          const FtImageView* view, std::uint8_t** pixels,
                                                          FtImageError* error) {
    if (pixels != nullptr) *pixels = nullptr;
    if (record == nullptr || view == nullptr || pixels == nullptr) {
        clearError(error);
        return report(error, FTIMAGE_E_ARGUMENT, 0, "null record, view or output");
    }
    return guarded(error, [&] {
        const ftimage::GreyPixels image = ftimage::decodeView(record, size, *view);
        *pixels = handOut(image.pixels);
    });
}

FTIMAGE_API std::int32_t FTIMAGE_CALL ftimage_encode_image(std::int32_t payload, const std::uint8_t* pixels,
                                                           std::int32_t width, std::int32_t height,
                                                           std::int32_t resolution, std::uint8_t** data,
                                                           std::size_t* size, FtImageError* error) {
    if (data != nullptr) *data = nullptr;
    if (size != nullptr) *size = 0;
    if (pixels == nullptr || data == nullptr || size == nullptr) {
        clearError(error);
        return report(error, FTIMAGE_E_ARGUMENT, 0, "null pixels or output");
    }
    return guarded(error, [&] {
        checkImageSize(width, height);
        // Uncompressed output is refused here, although encodeData could copy it, since this
        // function is for coded images only.
        if (payload != FTIMAGE_PAYLOAD_PNG && payload != FTIMAGE_PAYLOAD_JPEG2000) {
            throw RecordError(FTIMAGE_E_ARGUMENT, 0, "payload " + std::to_string(payload) + " (PNG or JPEG 2000)");
        }
        std::vector<std::uint8_t> out;
        encodeData(payload, pixels, width, height, resolution, out);
        *data = handOut(out);
        *size = out.size();
    });
}

FTIMAGE_API std::int32_t FTIMAGE_CALL ftimage_decode_image(std::int32_t payload, const std::uint8_t* data,
                                                           std::size_t size, std::uint8_t** pixels,
                                                           std::int32_t* width, std::int32_t* height,
                                                           FtImageError* error) {
    if (pixels != nullptr) *pixels = nullptr;
    if (width != nullptr) *width = 0;
    if (height != nullptr) *height = 0;
    if (data == nullptr || pixels == nullptr || width == nullptr || height == nullptr) {
        clearError(error);
        return report(error, FTIMAGE_E_ARGUMENT, 0, "null data or output");
    }
    // The image size comes from the coded data, not from the caller. The three outputs are set
    // only after decoding and copying succeed, so a failure leaves null, 0 and 0.
    return guarded(error, [&] {
        ftimage::GreyPixels image;
        if (payload == FTIMAGE_PAYLOAD_PNG) {
            image = ftimage::decodePng(data, size);
        } else if (payload == FTIMAGE_PAYLOAD_JPEG2000) {
            image = ftimage::decodeJpeg2000(data, size);
        } else {
            throw RecordError(FTIMAGE_E_ARGUMENT, 0, "payload " + std::to_string(payload) + " (PNG or JPEG 2000)");
        }
        *pixels = handOut(image.pixels);
        *width = static_cast<std::int32_t>(image.width);
        *height = static_cast<std::int32_t>(image.height);
    });
}

// Buffers must come back through here because the caller's program may use another C runtime with
// its own heap. Null is allowed, as it is for free.
FTIMAGE_API void FTIMAGE_CALL ftimage_free(void* buffer) { std::free(buffer); }

// Has no error record, so it reports by code alone and does not go through guarded. *quality is
// zeroed first and stays so on failure.
FTIMAGE_API std::int32_t FTIMAGE_CALL ftimage_quality(const std::uint8_t* pixels, std::int32_t width,
                                                      std::int32_t height, std::int32_t resolution,
                                                      FtImageQuality* quality) {
    if (quality != nullptr) *quality = FtImageQuality{};
    if (pixels == nullptr || quality == nullptr || width < 40 || height < 40 || width > 4096 || height > 4096) {
        return FTIMAGE_E_ARGUMENT;
    }
    // Accepts 500 ppi give or take 10, both ends included: 490 passes, 489 does not. Bad pixels or
    // sides are reported ahead of a bad resolution.
    if (resolution < 490 || resolution > 510) return FTIMAGE_E_UNSUPPORTED;
    try {
        *quality = ftimage::qualityFigure(ftimage::measure(pixels, width, height));
    } catch (const std::bad_alloc&) {
        return FTIMAGE_E_MEMORY;
    }
    return FTIMAGE_OK;
}

// Returns string literals, which live as long as the library and must not be freed. An unknown
// code gets a text too, not null.
FTIMAGE_API const char* FTIMAGE_CALL ftimage_result_text(std::int32_t code) {
    switch (code) {
        case FTIMAGE_OK: return "done";
        case FTIMAGE_E_ARGUMENT: return "bad argument";
        case FTIMAGE_E_TRUNCATED: return "truncated record";
        case FTIMAGE_E_FORMAT: return "not a finger image record";
        case FTIMAGE_E_LENGTH: return "wrong length field";
        case FTIMAGE_E_FIELD: return "field out of range";
        case FTIMAGE_E_UNSUPPORTED: return "unsupported image data";
        case FTIMAGE_E_PAYLOAD: return "damaged image data";
        case FTIMAGE_E_MEMORY: return "out of memory";
        default: return "unknown result";
    }
}

}  // extern "C"
