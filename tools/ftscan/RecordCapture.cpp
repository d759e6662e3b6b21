// What capture adds for records: the options, the record file of an image
// with its quality, and the words for the quality of each image.
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>

#include "CaptureExtension.h"
#include "Failure.h"
#include "Records.h"

namespace ftscan {

// Gives capture its .fir output and its quality threshold. The option values bound here are filled
// in by parsing, checked against the capture mode and copied into a RecordCapture, which capture
// drives through the CaptureExtension interface. For an image, refuse() makes the score and keeps
// it; write(), describe() and addJson() then read that kept score, so they must run for the same
// image before the next refuse(). writeRecordFile() turns pixels, options and score into record
// bytes through libftimage and puts them on disk.
void addCaptureRecordOptions(CLI::App* capture, RecordOptions& options) {
    capture->add_option("--format", options.format, "Record edition of a .fir output file")
        ->check(CLI::IsMember({"iso19794-4:2011", "iso19794-4:2005"}))
        ->capture_default_str();
    capture->add_option("--compression", options.compression,
                        "Image data of a .fir record: none, png or jp2 (lossless JPEG 2000)")
        ->check(CLI::IsMember({"none", "png", "jp2"}))
        ->capture_default_str();
    capture->add_option("--finger", options.finger,
                        "Finger position in the record: 0 unknown, 1 right thumb .. 5 right little, 6 left thumb .. "
                        "10 left little")
        ->check(CLI::Range(0, 10))
        ->capture_default_str();
    capture->add_option("--impression", options.impression,
                        "Impression type in the record: 0 live-scan plain, 1 live-scan rolled, 8 live-scan swipe")
        ->check(CLI::IsMember({0, 1, 8}))
        ->capture_default_str();
    capture->add_option("--min-quality", options.minQuality,
                        "Ask for another placement until an image reaches this quality figure (0 to 100)")
        ->check(CLI::Range(0, 100))
        ->capture_default_str();
}

// A score exists in finished mode alone, since refuse() leaves it empty otherwise; in another mode
// a minimum above 0 would let images through unjudged. A minimum of 0 goes with any mode.
void checkCaptureRecordOptions(const RecordOptions& options, const std::string& mode) {
    if (options.minQuality > 0 && mode != "finished") {
        throw Failure("--min-quality judges finished images: it cannot be used with --mode " + mode, kExitUsage);
    }
}

// Looks at the last four characters alone, so "thumb.FIR" and a bare ".fir" both count. The length
// test comes first because size() - 4 would wrap round for a shorter name.
bool isRecordFile(const std::string& name) {
    if (name.size() < 4) return false;
    std::string extension = name.substr(name.size() - 4);
    for (char& c : extension) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return extension == ".fir";
}

std::optional<FtImageQuality> imageQuality(const GreyImage& image) {
    FtImageQuality quality{};
    if (ftimage_quality(image.pixels.data(), image.width, image.height, image.resolution, &quality) != FTIMAGE_OK) {
        return std::nullopt;
    }
    return quality;
}

// Coverage is held in tenths of a percent and rounded to a whole one: 655 gives (655 + 5) / 10 =
// 66, while 654 gives 65.
std::string qualityText(const FtImageQuality& q) {
    char text[200];
    std::snprintf(text, sizeof text,
                  "quality %d (contact %d%%, mean %d, contrast %d, orientation %d, clarity %d, frequency %d, "
                  "uniformity %d)",
                  q.figure, (q.coverage + 5) / 10, q.mean, q.contrast, q.orientationCertainty, q.localClarity,
                  q.frequencyStrength, q.ridgeValleyUniformity);
    return text;
}

std::string refusalReason(const FtImageQuality& quality) {
    switch (quality.limit) {
        case FTIMAGE_LIMIT_CONTACT: return "too little contact";
        case FTIMAGE_LIMIT_CONTRAST: return "low contrast";
        default: return "unclear ridges";
    }
}

void writeRecordFile(const std::string& path, const GreyImage& image, const RecordOptions& options,
                     const std::optional<FtImageQuality>& quality) {
    const std::int32_t edition = options.format == "iso19794-4:2005" ? FTIMAGE_EDITION_2005 : FTIMAGE_EDITION_2011;
    const std::int32_t payload = options.compression == "png"   ? FTIMAGE_PAYLOAD_PNG
                                 : options.compression == "jp2" ? FTIMAGE_PAYLOAD_JPEG2000
                                                                : FTIMAGE_PAYLOAD_NONE;
    FtImageView view;
    // The defaults go in before the assignments below, which replace some of them.
    ftimage_view_defaults(&view, edition, payload, image.width, image.height);
    view.fingerPosition = options.finger;
    view.impressionType = options.impression;
    view.scanResolutionX = view.scanResolutionY = image.resolution;
    view.imageResolutionX = view.imageResolutionY = image.resolution;
    // The figure goes in twice, as the plain value and as a list of one block: viewFields() prints
    // the former for the 2005 edition and the latter for 2011. Without a score the defaults stand.
    if (quality) {
        view.quality = quality->figure;
        view.qualityCount = 1;
        view.qualityBlocks[0] = {quality->figure, FTIMAGE_QUALITY_VENDOR_ID, FTIMAGE_QUALITY_ALGORITHM_ID};
    }
    // The capture time in UTC, to the millisecond.
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    std::tm utc{};
    // std::tm counts years from 1900 and months from 0, so 124 and 0 become 2024 and 1. If the
    // conversion fails, the time fields keep their defaults and the record is still written.
    if (gmtime_r(&seconds, &utc) != nullptr) {
        view.year = utc.tm_year + 1900;
        view.month = utc.tm_mon + 1;
        view.day = utc.tm_mday;
        view.hour = utc.tm_hour;
        view.minute = utc.tm_min;
        view.second = std::min(utc.tm_sec, 59);  // a leap second reads as :59
        view.millisecond = static_cast<std::int32_t>(
            std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000);
    }
    std::uint8_t* record = nullptr;
    std::size_t size = 0;
    FtImageError error{};
    if (ftimage_write_record(&view, image.pixels.data(), &record, &size, &error) != FTIMAGE_OK) {
        throw Failure("cannot make the record for " + path + ": " + error.message);
    }
    // Frees the library's buffer on the throws below as well as on return.
    const std::unique_ptr<std::uint8_t, void (*)(void*)> owned(record, ftimage_free);
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) throw Failure("cannot write " + path + ": " + std::strerror(errno));
    const bool written = std::fwrite(record, 1, size, file) == size;
    // fclose() flushes what is still buffered, so a full disk may show up only here. It is a
    // statement of its own so that the file is closed after a short write too.
    const bool closed = std::fclose(file) == 0;
    if (!written || !closed) {
        // errno is saved first because remove() may change it. The partial file is deleted so that
        // no cut-off record stays under the requested name.
        const int why = errno;
        std::remove(path.c_str());
        throw Failure("cannot write " + path + ": " + std::strerror(why));
    }
}

namespace {

// The quality is made once per image, by refuse(), which capture calls first.
class RecordCapture final : public CaptureExtension {
public:
    RecordCapture(const RecordOptions& options, bool finished) : options_(options), finished_(finished) {}

    bool writes(const std::string& pattern) const override { return isRecordFile(pattern); }
    void write(const std::string& name, const GreyImage& image) override {
        writeRecordFile(name, image, options_, quality_);
    }
    // An empty string means the image is kept. With a minimum of 60, a figure of 59 is refused and
    // 60 passes; an image without a score passes whatever the minimum.
    std::string refuse(const GreyImage& image) override {
        quality_ = finished_ ? imageQuality(image) : std::nullopt;
        if (options_.minQuality > 0 && quality_ && quality_->figure < options_.minQuality) {
            return "quality " + std::to_string(quality_->figure) + " below " + std::to_string(options_.minQuality) +
                   " (" + refusalReason(*quality_) + ")";
        }
        return "";
    }
    std::string describe(const GreyImage&) const override { return quality_ ? qualityText(*quality_) : ""; }
    void addJson(JsonObject& line, const GreyImage&) const override {
        if (quality_) line.addMembers(qualityJsonFields(*quality_));
    }

private:
    RecordOptions options_;
    bool finished_;
    std::optional<FtImageQuality> quality_;
};

}  // namespace

// Call this after parsing: the options are checked and copied here, so values set later have no
// effect.
std::shared_ptr<CaptureExtension> recordCaptureExtension(const RecordOptions& options, const std::string& mode) {
    checkCaptureRecordOptions(options, mode);
    return std::make_shared<RecordCapture>(options, mode == "finished");
}

}  // namespace ftscan
