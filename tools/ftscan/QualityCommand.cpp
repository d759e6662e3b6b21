// ftscan quality: the quality figure and its measures for image files of
// any origin: 8-bit grey PNG, binary PGM or finger image records.
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <sstream>

#include "Failure.h"
#include "Records.h"

namespace ftscan {

namespace {

// Binary PGM (P5) of 8-bit grey; a "# N dpi" comment, as ftscan writes it,
// gives the resolution, 500 dpi otherwise.
GreyImage parsePgm(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    // Starts behind the two magic bytes "P5", which loadImage has already compared, so the bytes
    // must number at least two.
    std::size_t at = 2;
    GreyImage image;
    image.resolution = 500;
    long fields[3] = {0, 0, 0};
    // The header holds three decimal numbers: width, height and greatest grey value. White space
    // and comments are skipped before each of them but not after the last, because the pixels
    // follow it and a pixel byte equal to '#' or a space must not be taken for header text.
    for (long& field : fields) {
        for (;;) {
            while (at < bytes.size() && std::strchr(" \t\r\n", bytes[at]) != nullptr) ++at;
            if (at < bytes.size() && bytes[at] == '#') {
                int dpi = 0;
                // The copy is cut at 64 bytes: enough for the dpi comment, and it gives sscanf a
                // terminated string instead of the raw file bytes.
                const std::size_t end = std::min(bytes.size(), at + 64);
                const std::string comment(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                                          bytes.begin() + static_cast<std::ptrdiff_t>(end));
                // Other comments simply fail to match and are skipped. If several give a
                // resolution, the last one counts.
                if (std::sscanf(comment.c_str(), "# %d dpi", &dpi) == 1 && dpi > 0 && dpi < 100000) {
                    image.resolution = dpi;
                }
                while (at < bytes.size() && bytes[at] != '\n') ++at;
                continue;
            }
            break;
        }
        if (at >= bytes.size() || bytes[at] < '0' || bytes[at] > '9') throw Failure(path + ": damaged PGM header");
        // The size limit stops the loop before the number can overflow a 32-bit long: the largest
        // value reached is 9999999. Digits left over would be read as the next field, but a field
        // that large is refused by the checks below anyway.
        while (at < bytes.size() && bytes[at] >= '0' && bytes[at] <= '9' && field < 1000000) {
            field = field * 10 + (bytes[at++] - '0');
        }
    }
    // The test of `at` also guarantees one byte after the header, so that the step past it cannot
    // leave `at` beyond the end and make the subtraction below wrap around.
    if (at >= bytes.size() || fields[0] < 1 || fields[1] < 1 || fields[0] > 4096 || fields[1] > 4096) {
        throw Failure(path + ": damaged PGM header or an image over 4096 pixels a side");
    }
    if (fields[2] != 255) throw Failure(path + ": not an 8-bit PGM (maximum grey " + std::to_string(fields[2]) + ")");
    ++at;  // the one white space byte before the pixels
    const std::size_t pixels = static_cast<std::size_t>(fields[0]) * static_cast<std::size_t>(fields[1]);
    // Bytes after the last pixel are accepted and ignored; only too few are an error.
    if (bytes.size() - at < pixels) throw Failure(path + ": PGM ends inside its pixels");
    image.width = static_cast<std::int32_t>(fields[0]);
    image.height = static_cast<std::int32_t>(fields[1]);
    image.pixels.assign(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                        bytes.begin() + static_cast<std::ptrdiff_t>(at + pixels));
    return image;
}

// The pHYs chunk of a PNG in dots per inch; 500 when it has none in metres.
std::int32_t pngResolution(const std::vector<std::uint8_t>& bytes) {
    // Walks the chunks after the 8-byte PNG signature. Each has 4 bytes of length, 4 of type, its
    // data and 4 of CRC, so 12 bytes besides the data.
    for (std::size_t at = 8; at + 12 <= bytes.size();) {
        const std::uint32_t length = std::uint32_t(bytes[at]) << 24 | std::uint32_t(bytes[at + 1]) << 16 |
                                     std::uint32_t(bytes[at + 2]) << 8 | bytes[at + 3];
        // Compared by subtraction, which the loop condition keeps from going below zero. A chunk
        // that claims more data than the file holds ends the search, and 500 is returned.
        if (length > bytes.size() - at - 12) break;
        // The data starts at at + 8: horizontal density, vertical density (4 bytes each, high byte
        // first) and the unit at at + 16, where 1 means metre. Only the horizontal density is
        // used.
        if (std::memcmp(&bytes[at + 4], "pHYs", 4) == 0 && length == 9 && bytes[at + 16] == 1) {
            const std::uint32_t perMetre = std::uint32_t(bytes[at + 8]) << 24 | std::uint32_t(bytes[at + 9]) << 16 |
                                           std::uint32_t(bytes[at + 10]) << 8 | bytes[at + 11];
            // An inch is 0.0254 m, so dpi = perMetre * 254 / 10000, and the 5000 rounds to
            // nearest: 19685 per metre gives 5004990 / 10000 = 500, 11811 gives 300. The product
            // needs 64 bits; the quotient stays below 110 million and fits the return type.
            return static_cast<std::int32_t>((std::uint64_t{perMetre} * 254 + 5000) / 10000);
        }
        // PNG requires pHYs to come before the image data, so there is nothing to look for from
        // here on.
        if (std::memcmp(&bytes[at + 4], "IDAT", 4) == 0) break;
        at += 12 + length;
    }
    return 500;
}

// Builds one object on one line, so that the output for several files can be read line by line.
std::string qualityJson(const std::string& path, const FtImageQuality& q) {
    std::ostringstream out;
    out << "{\"file\": \"";
    for (const char c : path) {
        // Quotes and backslashes are escaped, and control characters are dropped, not escaped. A
        // path that contains them is therefore shown without them; other bytes pass unchanged.
        if (c == '"' || c == '\\') out << '\\';
        if (static_cast<unsigned char>(c) >= 0x20) out << c;
    }
    out << "\", " << qualityJsonFields(q) << "}";
    return out.str();
}

}  // namespace

// Gives the fields without braces, so that a caller can set them among its own, as qualityJson
// does after "file".
std::string qualityJsonFields(const FtImageQuality& q) {
    static const char* const kLimits[] = {"none", "contact", "contrast", "ridges"};
    std::ostringstream out;
    // The mask keeps the index inside the four names whatever value `limit` has.
    out << "\"quality\": " << q.figure << ", \"limit\": \"" << kLimits[q.limit & 3]
        << "\", \"coverage_permille\": " << q.coverage << ", \"mean\": " << q.mean << ", \"contrast\": " << q.contrast
        << ", \"orientation_certainty\": " << q.orientationCertainty << ", \"local_clarity\": " << q.localClarity
        << ", \"frequency_strength\": " << q.frequencyStrength
        << ", \"ridge_valley_uniformity\": " << q.ridgeValleyUniformity << ", \"ridge_period_tenths\": "
        << q.ridgePeriod;
    return out.str();
}

// Chooses the format by the first bytes, not by the file name. Each length test comes before its
// comparison, so a short or empty file falls through to the Failure at the end.
GreyImage loadImage(const std::string& path) {
    const std::vector<std::uint8_t> bytes = readWholeFile(path);
    // Four bytes are compared, so the terminating NUL of "FIR" has to be in the file too.
    if (bytes.size() >= 4 && std::memcmp(bytes.data(), "FIR", 4) == 0) return recordImage(path, bytes);
    if (bytes.size() >= 2 && bytes[0] == 'P' && bytes[1] == '5') return parsePgm(path, bytes);
    if (bytes.size() >= 8 && std::memcmp(bytes.data(), "\x89PNG", 4) == 0) {
        std::uint8_t* pixels = nullptr;
        std::int32_t width = 0, height = 0;
        FtImageError error{};
        if (ftimage_decode_image(FTIMAGE_PAYLOAD_PNG, bytes.data(), bytes.size(), &pixels, &width, &height, &error) !=
            FTIMAGE_OK) {
            throw Failure(path + ": " + error.message);
        }
        // Frees the decoder's buffer with the library's own function on every way out, also when
        // the copy into image.pixels throws.
        const std::unique_ptr<std::uint8_t, void (*)(void*)> owned(pixels, ftimage_free);
        GreyImage image;
        image.width = width;
        image.height = height;
        image.resolution = pngResolution(bytes);
        image.pixels.assign(pixels, pixels + static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
        return image;
    }
    throw Failure(path + ": not a PNG, binary PGM or finger image record");
}

// Scores each file by itself: a Failure is reported on stderr and counted, and the loop goes on.
// The exit code is a failure if even one file failed, although the other figures have been
// printed.
int scoreImageFiles(const std::vector<std::string>& files, bool json) {
    int failures = 0;
    for (const std::string& path : files) {
        try {
            const GreyImage image = loadImage(path);
            FtImageQuality quality{};
            const std::int32_t result =
                ftimage_quality(image.pixels.data(), image.width, image.height, image.resolution, &quality);
            if (result != FTIMAGE_OK) {
                throw Failure(path + ": cannot score a " + std::to_string(image.width) + " x " +
                              std::to_string(image.height) + " image at " + std::to_string(image.resolution) +
                              " dpi (the figure is made for 500 dpi, 40 to 4096 pixels a side)");
            }
            // Only a warning: the figure is still printed. It goes to stderr so that stdout holds
            // nothing but results.
            if (image.width != 300 || image.height != 360) {
                std::fprintf(stderr, "ftscan: %s: %d x %d pixels, not the 300 x 360 the figure is made for\n",
                             path.c_str(), image.width, image.height);
            }
            std::cout << (json ? qualityJson(path, quality) : path + ": " + qualityText(quality)) << "\n";
        } catch (const Failure& failure) {
            // One bad file does not hide the others' figures.
            std::cout.flush();
            std::fprintf(stderr, "ftscan: %s\n", failure.what());
            ++failures;
        }
    }
    std::cout.flush();
    return failures == 0 ? kExitOk : kExitFailure;
}

}  // namespace ftscan
