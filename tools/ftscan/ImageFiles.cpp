/*
 * Writes grey images as PNG, PGM or BMP, to a file or to standard output, and builds numbered file
 * names from a pattern. Each writer first checks that the pixel buffer matches the stated size, so
 * a bad image fails before an output file is opened or emptied. The bytes then go through an
 * OutFile, whose finish() is where buffered write errors come to light, so a writer has to end
 * with finish(), or with discard() when encoding failed. Failures reach the caller as Failure,
 * including those that libpng reports by longjmp.
 */
#include "ImageFiles.h"

#include <png.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "Failure.h"

namespace ftscan {

namespace {

// Gives the extension with its dot, or "" when there is none. A dot before the last slash belongs
// to a directory: "shots.v2/finger" has no extension, while "shots.v2/finger.PNG" gives ".png".
std::string lowerExtension(const std::string& name) {
    const std::size_t slash = name.find_last_of("/\\");
    const std::size_t dot = name.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
    std::string extension = name.substr(dot);
    for (char& c : extension) {
        // Only ASCII letters are changed, so the result does not depend on the locale.
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return extension;
}

// A file being written, or standard output for "-".
class OutFile {
public:
    explicit OutFile(const std::string& path) : path_(path) {
        if (path == "-") {
            file_ = stdout;
            return;
        }
        file_ = std::fopen(path.c_str(), "wb");
        if (file_ == nullptr) throw Failure("cannot write " + path + ": " + std::strerror(errno));
    }
    // Reached with an open file only when neither finish() nor discard() ran, for example after an
    // exception. It closes the file without checking for errors and without removing it.
    ~OutFile() {
        if (file_ != nullptr && file_ != stdout) std::fclose(file_);
    }
    OutFile(const OutFile&) = delete;
    OutFile& operator=(const OutFile&) = delete;
    std::FILE* get() const { return file_; }

    // Closes (flushes standard output) and checks what the stream buffered;
    // a failed file is removed so that no half image is left behind.
    void finish() {
        // Taken before file_ is cleared, because the error path below still has to know which kind
        // of stream this was.
        const bool toStdout = file_ == stdout;
        // The stream's error flag stays set once a write has failed, so this one test covers the
        // fwrite and fprintf calls whose results the writers ignore.
        const bool written = std::ferror(file_) == 0;
        const bool closed = toStdout ? std::fflush(file_) == 0 : std::fclose(file_) == 0;
        // Saved at once, since std::remove below may change errno.
        const int error = errno;
        // The stream is closed or no longer needed from here on, even on failure. Clearing the
        // pointer keeps the destructor from closing it again when the throw unwinds.
        file_ = nullptr;
        if (!written || !closed) {
            if (!toStdout) std::remove(path_.c_str());
            throw Failure("cannot write " + (toStdout ? std::string("to standard output") : path_) + ": " +
                          std::strerror(error));
        }
    }
    // After a failed encoding: nothing of the file is kept.
    void discard() {
        if (file_ != nullptr && file_ != stdout) {
            std::fclose(file_);
            std::remove(path_.c_str());
        }
        file_ = nullptr;
    }

private:
    std::string path_;
    std::FILE* file_ = nullptr;
};

// Precondition of the three writers, which index pixels by width and height without further
// checks. The sides are tested first and widened before multiplying, so a negative side cannot
// turn into a huge size and the product is not computed in 32 bits.
void checkImage(const GreyImage& image) {
    if (image.width <= 0 || image.height <= 0 ||
        image.pixels.size() != static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height)) {
        throw Failure("the library delivered an image of " + std::to_string(image.width) + " x " +
                      std::to_string(image.height) + " pixels, which cannot be written");
    }
}

// Stores the low `bytes` bytes of value, lowest first, as BMP headers need on any host. For
// example 640 (0x280) in 4 bytes becomes 80 02 00 00. `bytes` may be at most 4.
void putLe(std::uint8_t* p, std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) p[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// libpng's own handlers print to standard error; ftscan reports the failure
// in its one line instead.
[[noreturn]] void pngError(png_structp png, png_const_charp) { png_longjmp(png, 1); }
// Has to exist although it does nothing: with a null handler libpng would print its warnings
// itself.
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
    // Errors raised by the libpng calls below come back here through pngError. png and info are
    // not changed after this point, so their values are still valid after the jump and both
    // structures can be freed.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        *why = "the PNG encoder failed";
        return false;
    }
    png_init_io(png, file);
    png_set_IHDR(png, info, static_cast<png_uint_32>(image.width), static_cast<png_uint_32>(image.height), 8,
                 PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // At 0 the resolution is unknown and the chunk is left out.
    if (ppm > 0) png_set_pHYs(png, info, ppm, ppm, PNG_RESOLUTION_METER);
    png_write_info(png, info);
    for (std::int32_t row = 0; row < image.height; ++row) {
        // One byte per pixel and no padding between rows, so row r starts at r * width.
        png_write_row(png, image.pixels.data() + static_cast<std::size_t>(row) * static_cast<std::size_t>(image.width));
    }
    // Completes the PNG, but bytes may still sit in the stdio buffer; OutFile::finish() finds out
    // whether they were written.
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

}  // namespace

// Looks only at the name, so "-" has no format here and ends in the usage failure; a caller
// writing to standard output must choose the format in another way.
ImageFormat imageFormatOf(const std::string& name) {
    const std::string extension = lowerExtension(name);
    if (extension == ".png") return ImageFormat::png;
    if (extension == ".pgm") return ImageFormat::pgm;
    if (extension == ".bmp") return ImageFormat::bmp;
    throw Failure("cannot tell the image format of '" + name + "': use a name ending in .png, .pgm or .bmp",
                  kExitUsage);
}

namespace {

// Decimal digits of a count, such as 1 for 9 and 3 for 100; anything below 10 gives 1.
int digitsOf(int value) {
    int digits = 1;
    for (; value >= 10; value /= 10) ++digits;
    return digits;
}

}  // namespace

// Copies the text between placeholders and puts the padded number in place of each. With number 7
// and count 12, "finger{n}.png" gives "finger07.png" and "finger{n:03}.png" gives "finger007.png".
// A pattern without a placeholder comes back unchanged, so every number gives the same name.
std::string expandPattern(const std::string& pattern, int number, int count) {
    std::string name;
    std::size_t from = 0;
    for (std::size_t at = pattern.find("{n"); at != std::string::npos; at = pattern.find("{n", from)) {
        name += pattern.substr(from, at - from);
        int width = digitsOf(count);
        std::size_t end = at + 2;
        // compare() stops at the end of the pattern, so a pattern cut short, such as "a{n", simply
        // does not match and ends in the failure below.
        if (pattern.compare(at, 3, "{n}") == 0) {
            end = at + 3;
        } else if (pattern.compare(at, 4, "{n:0") == 0 && at + 5 < pattern.size() && pattern[at + 4] >= '1' &&
                   pattern[at + 4] <= '9' && pattern[at + 5] == '}') {
            width = pattern[at + 4] - '0';
            end = at + 6;
        } else {
            throw Failure("-o " + pattern + ": write the image number as {n} or {n:0W} with W from 1 to 9",
                          kExitUsage);
        }
        std::string digits = std::to_string(number);
        // The width is a minimum: number 12 with {n:01} stays "12", so numbers are never cut and
        // cannot collide.
        if (static_cast<int>(digits.size()) < width) digits.insert(0, static_cast<std::size_t>(width) - digits.size(), '0');
        name += digits;
        from = end;
    }
    return name + pattern.substr(from);
}

// Looks for the opening "{n" only, so it is also true for a malformed placeholder, which
// expandPattern then refuses.
bool patternNumbersImages(const std::string& pattern) { return pattern.find("{n") != std::string::npos; }

// An inch is 0.0254 m. A resolution of zero or less gives 0, which writePng and the BMP header use
// for "not known".
std::uint32_t pixelsPerMetre(std::int32_t dotsPerInch) {
    if (dotsPerInch <= 0) return 0;
    return static_cast<std::uint32_t>(std::lround(dotsPerInch / 0.0254));
}

void writePng(const std::string& path, const GreyImage& image) {
    checkImage(image);
    OutFile file(path);
    const char* why = "";
    if (!encodePng(file.get(), image, pixelsPerMetre(image.resolution), &why)) {
        // A stream that failed under the encoder is reported by its own error.
        const int error = std::ferror(file.get()) != 0 ? errno : 0;
        file.discard();
        throw Failure("cannot write " + (path == "-" ? std::string("to standard output") : path) + ": " +
                      (error != 0 ? std::strerror(error) : why));
    }
    file.finish();
}

void writePgm(const std::string& path, const GreyImage& image) {
    checkImage(image);
    OutFile file(path);
    // Exactly one newline may follow 255, because the pixel bytes start right after it. A maximum
    // of 255 also means one byte per pixel, so the buffer can be written as it is.
    std::fprintf(file.get(), "P5\n# %d dpi\n%d %d\n255\n", static_cast<int>(image.resolution),
                 static_cast<int>(image.width), static_cast<int>(image.height));
    std::fwrite(image.pixels.data(), 1, image.pixels.size(), file.get());
    file.finish();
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
    // Zero filling makes everything outside the window black and also sets the header fields not
    // written below, among them the compression field, where 0 means uncompressed.
    std::vector<std::uint8_t> file(kHeaderBytes + kPixelBytes, 0);
    std::uint8_t* header = file.data();
    header[0] = 'B';
    header[1] = 'M';
    putLe(header + 2, static_cast<std::uint32_t>(file.size()), 4);
    // Offset of the pixels: 14 bytes of file header plus 40 of info header.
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
        // Turns the image upside down, since its rows run top first and the frame's bottom first.
        // With y 100 and height 300, image row 0 goes to frame row 399 and row 299 to frame row
        // 100.
        const std::uint32_t bufferRow = y + height - 1 - r;
        const std::uint8_t* source = window.pixels.data() + static_cast<std::size_t>(r) * width;
        std::uint8_t* target = pixels + bufferRow * kRowBytes + x * 3;
        for (std::uint32_t c = 0; c < width; ++c) {
            target[3 * c] = target[3 * c + 1] = target[3 * c + 2] = source[c];
        }
    }
    // Opened only now that the frame is complete, so a window that does not fit leaves an existing
    // file untouched.
    OutFile out(path);
    std::fwrite(file.data(), 1, file.size(), out.get());
    out.finish();
}

}  // namespace ftscan
