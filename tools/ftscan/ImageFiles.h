// Files for captured images: 8-bit grey PNG with its resolution, binary PGM,
// and for window images a 640 x 480 24-bit BMP camera frame that the
// simulated reader can replay.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ftscan {

struct GreyImage {
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::int32_t resolution = 0;  // dots per inch
    std::vector<std::uint8_t> pixels;  // width x height, rows top first
};

enum class ImageFormat { png, pgm, bmp };

// From the name's extension (letter case ignored); Failure for any other.
ImageFormat imageFormatOf(const std::string& name);

// The file name of image `number` (counted from 1) of `count`: every "{n}"
// replaced by the number zero-padded to the width of `count`, every "{n:0W}"
// by the number zero-padded to W digits (1 to 9). Failure for another "{n...}".
std::string expandPattern(const std::string& pattern, int number, int count);
bool patternNumbersImages(const std::string& pattern);

// The path "-" is standard output in each of these.
// 8-bit grey, with a pHYs chunk of the image's resolution in pixels per metre.
void writePng(const std::string& path, const GreyImage& image);
// Binary PGM (P5), the resolution in a comment.
void writePgm(const std::string& path, const GreyImage& image);
// A camera frame, bottom row first, B = G = R = grey, black outside the
// window; the window image's top row lands on frame-buffer row
// y + height - 1, as the library reads a window at frame-buffer row y.
void writeCameraFrameBmp(const std::string& path, const GreyImage& window, std::uint32_t x, std::uint32_t y);

inline constexpr std::int32_t kFrameWidth = 640;
inline constexpr std::int32_t kFrameHeight = 480;

// Pixels per metre for a resolution in dots per inch, rounded: 500 gives 19685.
std::uint32_t pixelsPerMetre(std::int32_t dotsPerInch);

}  // namespace ftscan
