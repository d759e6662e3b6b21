/*
 * ftimage.hpp: a header-only C++17 layer over include/ftimage.h.
 *
 *     ft::Image image = *reader.capture(std::chrono::seconds(5));   // ftreader.hpp
 *     ft::image::Quality q = ft::image::quality(image);
 *     std::vector<std::uint8_t> fir = ft::image::writeRecord(image, {ft::image::Edition::iso2011,
 *                                                                   ft::image::Payload::jpeg2000});
 *
 * Images are anything with width, height, dpi and pixels members (as
 * ft::Image of ftreader.hpp), or a pointer and a size. Failures throw
 * ft::image::Error with the library's code and message.
 */
#ifndef FTIMAGE_HPP
#define FTIMAGE_HPP

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "ftimage.h"

namespace ft::image {

class Error : public std::runtime_error {
public:
    Error(std::int32_t code, const std::string& what, std::uint64_t offset = 0)
        : std::runtime_error(what), code_(code), offset_(offset) {}
    // FTIMAGE_E_*.
    std::int32_t code() const noexcept { return code_; }
    // Byte offset in the record of the field at fault.
    std::uint64_t offset() const noexcept { return offset_; }

private:
    std::int32_t code_;
    std::uint64_t offset_;
};

enum class Edition { iso2005 = FTIMAGE_EDITION_2005, iso2011 = FTIMAGE_EDITION_2011 };
enum class Payload { none = FTIMAGE_PAYLOAD_NONE, png = FTIMAGE_PAYLOAD_PNG, jpeg2000 = FTIMAGE_PAYLOAD_JPEG2000 };
enum class Limit { none = FTIMAGE_LIMIT_NONE, contact = FTIMAGE_LIMIT_CONTACT, contrast = FTIMAGE_LIMIT_CONTRAST,
                   ridges = FTIMAGE_LIMIT_RIDGES };

// The quality figure (0 to 100) and its measures; see include/ftimage.h.
struct Quality {
    int figure = 0;
    Limit limit = Limit::none;
    int coverage = 0;  // per mille
    int mean = 0;
    int contrast = 0;
    int orientationCertainty = 0;  // per mille, as the three below
    int localClarity = 0;
    int frequencyStrength = 0;
    int ridgeValleyUniformity = 0;
    int ridgePeriod = 0;  // tenths of a pixel
};

inline Quality quality(const std::uint8_t* pixels, std::int32_t width, std::int32_t height, std::int32_t dpi = 500) {
    FtImageQuality q{};
    const std::int32_t result = ftimage_quality(pixels, width, height, dpi, &q);
    if (result != FTIMAGE_OK) {
        throw Error(result, std::string("cannot score a ") + std::to_string(width) + " x " + std::to_string(height) +
                                " image at " + std::to_string(dpi) + " dpi: " + ftimage_result_text(result));
    }
    return {q.figure, static_cast<Limit>(q.limit), q.coverage, q.mean, q.contrast, q.orientationCertainty,
            q.localClarity, q.frequencyStrength, q.ridgeValleyUniformity, q.ridgePeriod};
}

template <class ImageLike>
Quality quality(const ImageLike& image) {
    if (image.pixels.size() != static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height)) {
        throw Error(FTIMAGE_E_ARGUMENT, "image pixels do not match its size");
    }
    return quality(image.pixels.data(), image.width, image.height, image.dpi);
}

struct RecordOptions {
    Edition edition = Edition::iso2011;
    Payload payload = Payload::none;
    int fingerPosition = 0;   // 0 unknown, 1 right thumb .. 10 left little
    int impressionType = 0;   // 0 live-scan plain
    bool withQuality = true;  // the figure in the view's quality byte or quality block
};

namespace detail {
struct Freer {
    void operator()(void* p) const noexcept { ftimage_free(p); }
};
[[noreturn]] inline void raise(std::int32_t code, const FtImageError& error) {
    throw Error(code, error.message[0] != '\0' ? error.message : ftimage_result_text(code), error.offset);
}
}  // namespace detail

// A record of one view; the view's fields from ftimage_view_defaults, the
// options and the image's resolution. Callers wanting every field set
// their own FtImageView and call ftimage_write_record.
inline std::vector<std::uint8_t> writeRecord(const std::uint8_t* pixels, std::int32_t width, std::int32_t height,
                                             std::int32_t dpi, const RecordOptions& options = {}) {
    FtImageView view;
    ftimage_view_defaults(&view, static_cast<std::int32_t>(options.edition), static_cast<std::int32_t>(options.payload),
                          width, height);
    view.fingerPosition = options.fingerPosition;
    view.impressionType = options.impressionType;
    view.scanResolutionX = view.scanResolutionY = view.imageResolutionX = view.imageResolutionY = dpi;
    if (options.withQuality) {
        FtImageQuality q{};
        if (ftimage_quality(pixels, width, height, dpi, &q) == FTIMAGE_OK) {
            view.quality = q.figure;
            view.qualityCount = 1;
            view.qualityBlocks[0] = {q.figure, FTIMAGE_QUALITY_VENDOR_ID, FTIMAGE_QUALITY_ALGORITHM_ID};
        }
    }
    std::uint8_t* data = nullptr;
    std::size_t size = 0;
    FtImageError error{};
    const std::int32_t result = ftimage_write_record(&view, pixels, &data, &size, &error);
    if (result != FTIMAGE_OK) detail::raise(result, error);
    const std::unique_ptr<std::uint8_t, detail::Freer> owned(data);
    return std::vector<std::uint8_t>(data, data + size);
}

template <class ImageLike>
std::vector<std::uint8_t> writeRecord(const ImageLike& image, const RecordOptions& options = {}) {
    if (image.pixels.size() != static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height)) {
        throw Error(FTIMAGE_E_ARGUMENT, "image pixels do not match its size");
    }
    return writeRecord(image.pixels.data(), image.width, image.height, image.dpi, options);
}

// A record read and checked whole.
struct Record {
    FtImageRecordInfo info{};
    std::vector<FtImageView> views;
};

inline Record readRecord(const std::uint8_t* data, std::size_t size) {
    Record record;
    FtImageError error{};
    std::int32_t result = ftimage_read_record(data, size, &record.info, nullptr, 0, &error);
    if (result != FTIMAGE_OK) detail::raise(result, error);
    record.views.resize(static_cast<std::size_t>(record.info.viewCount));
    result = ftimage_read_record(data, size, &record.info, record.views.data(), record.info.viewCount, &error);
    if (result != FTIMAGE_OK) detail::raise(result, error);
    return record;
}
inline Record readRecord(const std::vector<std::uint8_t>& bytes) { return readRecord(bytes.data(), bytes.size()); }

// The pixels of one view of the record it was read from.
inline std::vector<std::uint8_t> decodeView(const std::vector<std::uint8_t>& bytes, const FtImageView& view) {
    std::uint8_t* pixels = nullptr;
    FtImageError error{};
    const std::int32_t result = ftimage_decode_view(bytes.data(), bytes.size(), &view, &pixels, &error);
    if (result != FTIMAGE_OK) detail::raise(result, error);
    const std::unique_ptr<std::uint8_t, detail::Freer> owned(pixels);
    return std::vector<std::uint8_t>(pixels, pixels + static_cast<std::size_t>(view.width) * view.height);
}

}  // namespace ft::image

#endif  // FTIMAGE_HPP
