#include "ImageFiles.h"

#include <png.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

#include "Failure.h"

namespace ftscan {

namespace {

std::string lowerExtension(const std::string& name) {
    const std::size_t slash = name.find_last_of("/\\");
    const std::size_t dot = name.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
    std::string extension = name.substr(dot);
    for (char& c : extension) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return extension;
}

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

File createFile(const std::string& path) {
    File file(std::fopen(path.c_str(), "wb"));
    if (!file) throw Failure("cannot write " + path + ": " + std::strerror(errno));
    return file;
}

// Closes and checks what the stream buffered; a failed file is removed so
// that no half image is left behind.
void finishFile(File file, const std::string& path) {
    const bool written = std::ferror(file.get()) == 0;
    const bool closed = std::fclose(file.release()) == 0;
    if (!written || !closed) {
        const int error = errno;
        std::remove(path.c_str());
        throw Failure("cannot write " + path + ": " + std::strerror(error));
    }
}

void checkImage(const GreyImage& image) {
    if (image.width <= 0 || image.height <= 0 ||
        image.pixels.size() != static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height)) {
        throw Failure("the library delivered an image of " + std::to_string(image.width) + " x " +
                      std::to_string(image.height) + " pixels, which cannot be written");
    }
}

void putLe(std::uint8_t* p, std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) p[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// libpng's own handlers print to standard error; ftscan reports the failure
// in its one line instead.
[[noreturn]] void pngError(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void pngWarning(png_structp, png_const_charp) {}

// libpng reports errors by longjmp; nothing with a destructor lives in the
// function that calls setjmp.
bool encodePng(std::FILE* file, const GreyImage& image, std::uint32_t ppm, const char** why) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, pngError, pngWarning);
    if (png == nullptr) {
        *why = "out of memory";
        return false;
    }
    png_infop info = png_create_info_struct(png);
    if (info == nullptr) {
        png_destroy_write_struct(&png, nullptr);
        *why = "out of memory";
        return false;
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        *why = "the PNG encoder failed";
        return false;
    }
    png_init_io(png, file);
    png_set_IHDR(png, info, static_cast<png_uint_32>(image.width), static_cast<png_uint_32>(image.height), 8,
                 PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (ppm > 0) png_set_pHYs(png, info, ppm, ppm, PNG_RESOLUTION_METER);
    png_write_info(png, info);
    for (std::int32_t row = 0; row < image.height; ++row) {
        png_write_row(png, image.pixels.data() + static_cast<std::size_t>(row) * static_cast<std::size_t>(image.width));
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

}  // namespace

ImageFormat imageFormatOf(const std::string& name) {
    const std::string extension = lowerExtension(name);
    if (extension == ".png") return ImageFormat::png;
    if (extension == ".pgm") return ImageFormat::pgm;
    if (extension == ".bmp") return ImageFormat::bmp;
    throw Failure("cannot tell the image format of '" + name + "': use a name ending in .png, .pgm or .bmp",
                  kExitUsage);
}

std::string expandPattern(const std::string& pattern, int number) {
    std::string name;
    const std::string mark = "{n}";
    std::size_t from = 0;
    for (std::size_t at = pattern.find(mark); at != std::string::npos; at = pattern.find(mark, from)) {
        name += pattern.substr(from, at - from) + std::to_string(number);
        from = at + mark.size();
    }
    return name + pattern.substr(from);
}

bool patternNumbersImages(const std::string& pattern) { return pattern.find("{n}") != std::string::npos; }

std::uint32_t pixelsPerMetre(std::int32_t dotsPerInch) {
    if (dotsPerInch <= 0) return 0;
    return static_cast<std::uint32_t>(std::lround(dotsPerInch / 0.0254));
}

void writePng(const std::string& path, const GreyImage& image) {
    checkImage(image);
    File file = createFile(path);
    const char* why = "";
    if (!encodePng(file.get(), image, pixelsPerMetre(image.resolution), &why)) {
        file.reset();
        std::remove(path.c_str());
        throw Failure("cannot write " + path + ": " + why);
    }
    finishFile(std::move(file), path);
}

void writePgm(const std::string& path, const GreyImage& image) {
    checkImage(image);
    File file = createFile(path);
    std::fprintf(file.get(), "P5\n# %d dpi\n%d %d\n255\n", static_cast<int>(image.resolution),
                 static_cast<int>(image.width), static_cast<int>(image.height));
    std::fwrite(image.pixels.data(), 1, image.pixels.size(), file.get());
    finishFile(std::move(file), path);
}

void writeCameraFrameBmp(const std::string& path, const GreyImage& window, std::uint32_t x, std::uint32_t y) {
    checkImage(window);
    const auto width = static_cast<std::uint32_t>(window.width);
    const auto height = static_cast<std::uint32_t>(window.height);
    if (x + width > kFrameWidth || y + height > kFrameHeight) {
        throw Failure("cannot write " + path + ": a " + std::to_string(width) + " x " + std::to_string(height) +
                      " window image at x " + std::to_string(x) + ", y " + std::to_string(y) +
                      " does not fit a 640 x 480 camera frame");
    }
    constexpr std::size_t kHeaderBytes = 54;
    constexpr std::size_t kRowBytes = kFrameWidth * 3;  // a multiple of 4: no padding
    constexpr std::size_t kPixelBytes = kRowBytes * kFrameHeight;
    std::vector<std::uint8_t> file(kHeaderBytes + kPixelBytes, 0);
    std::uint8_t* header = file.data();
    header[0] = 'B';
    header[1] = 'M';
    putLe(header + 2, static_cast<std::uint32_t>(file.size()), 4);
    putLe(header + 10, kHeaderBytes, 4);
    putLe(header + 14, 40, 4);             // BITMAPINFOHEADER
    putLe(header + 18, kFrameWidth, 4);
    putLe(header + 22, kFrameHeight, 4);   // positive: bottom row first, as the camera delivers
    putLe(header + 26, 1, 2);
    putLe(header + 28, 24, 2);
    putLe(header + 34, static_cast<std::uint32_t>(kPixelBytes), 4);
    putLe(header + 38, pixelsPerMetre(window.resolution), 4);
    putLe(header + 42, pixelsPerMetre(window.resolution), 4);

    std::uint8_t* pixels = file.data() + kHeaderBytes;
    for (std::uint32_t r = 0; r < height; ++r) {
        const std::uint32_t bufferRow = y + height - 1 - r;
        const std::uint8_t* source = window.pixels.data() + static_cast<std::size_t>(r) * width;
        std::uint8_t* target = pixels + bufferRow * kRowBytes + x * 3;
        for (std::uint32_t c = 0; c < width; ++c) {
            target[3 * c] = target[3 * c + 1] = target[3 * c + 2] = source[c];
        }
    }
    File out = createFile(path);
    std::fwrite(file.data(), 1, file.size(), out.get());
    finishFile(std::move(out), path);
}

}  // namespace ftscan
