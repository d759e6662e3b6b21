// PNG payloads through libpng. libpng reports errors by longjmp: nothing
// with a destructor lives in the functions that call setjmp, and the memory
// callbacks never let a C++ exception into libpng.
#include <png.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "ftimage/Payload.h"
#include "ftimage/RecordError.h"

namespace ftimage {

namespace {

// A fixed array, so that storing a message needs no allocation and cannot throw. The initial text
// stands if libpng gives none.
struct PngMessage {
    char text[128] = "damaged PNG data";
};

// libpng requires that its error handler not return. The text is copied first, because it must
// outlast the jump back to the setjmp in encodeInto or decodeInto.
[[noreturn]] void onPngError(png_structp png, png_const_charp message) {
    auto* out = static_cast<PngMessage*>(png_get_error_ptr(png));
    if (out != nullptr && message != nullptr) {
        std::strncpy(out->text, message, sizeof out->text - 1);
        // strncpy adds no terminator when the message fills the space, so the last byte is set by
        // hand.
        out->text[sizeof out->text - 1] = '\0';
    }
    png_longjmp(png, 1);
}
void onPngWarning(png_structp, png_const_charp) {}

struct Sink {
    std::vector<std::uint8_t>* out;
};

// libpng writes a PNG strictly from front to back, so appending is enough and no position is kept.
void writeToSink(png_structp png, png_bytep data, png_size_t length) {
    auto* sink = static_cast<Sink*>(png_get_io_ptr(png));
    try {
        sink->out->insert(sink->out->end(), data, data + length);
    } catch (const std::bad_alloc&) {
        png_error(png, "out of memory");
    }
}
// Nothing is buffered here, but the function must exist: given null, libpng would use its default
// flush, which treats the sink as a FILE.
void flushSink(png_structp) {}

struct Source {
    const std::uint8_t* data;
    std::size_t size;
    // Never exceeds size, so the subtraction in readFromSource cannot wrap.
    std::size_t at;
};

// libpng expects exactly length bytes, so a short rest is an error and nothing is copied.
void readFromSource(png_structp png, png_bytep data, png_size_t length) {
    auto* source = static_cast<Source*>(png_get_io_ptr(png));
    if (length > source->size - source->at) png_error(png, "PNG data ends early");
    std::memcpy(data, source->data + source->at, length);
    source->at += length;
}

// Returns false on failure, with libpng's text in message if it gave one. It throws nothing
// itself; encodePng turns false into an exception once the libpng structures are released.
bool encodeInto(const std::uint8_t* pixels, std::uint32_t width, std::uint32_t height, std::uint32_t resolution,
                Sink* sink, PngMessage* message) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, message, onPngError, onPngWarning);
    if (png == nullptr) return false;
    png_infop info = png_create_info_struct(png);
    // setjmp returns 0 at first and nonzero when onPngError jumps back, so a later libpng error
    // ends in this branch as well.
    if (info == nullptr || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, sink, writeToSink, flushSink);
    png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    if (resolution > 0) {
        // Dots per inch to dots per metre, as an inch is 254/10000 m, with 127 added to round: 500
        // gives 5000127 / 254 = 19685. The 64-bit product cannot overflow.
        const png_uint_32 perMetre = static_cast<png_uint_32>((std::uint64_t{resolution} * 10000 + 127) / 254);
        png_set_pHYs(png, info, perMetre, perMetre, PNG_RESOLUTION_METER);
    }
    png_write_info(png, info);
    for (std::uint32_t y = 0; y < height; ++y) {
        png_write_row(png, const_cast<png_bytep>(pixels + std::size_t{y} * width));
    }
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return true;
}

// 0 done, 1 damaged, 2 not 8-bit grey, 3 too large, 4 out of memory.
int decodeInto(Source* source, std::uint8_t** pixels, std::uint32_t* width, std::uint32_t* height,
               PngMessage* message) {
    // *pixels must be null on entry, since the error branch frees it. Only result 0 hands the
    // caller a buffer, to be released with free, and sets width and height.
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, message, onPngError, onPngWarning);
    if (png == nullptr) return 4;
    png_infop info = png_create_info_struct(png);
    if (info == nullptr || setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        // The pointer is kept in the caller's variable: a local changed after setjmp would have no
        // reliable value after the jump.
        std::free(*pixels);
        *pixels = nullptr;
        return 1;
    }
    png_set_read_fn(png, source, readFromSource);
    // Both limits must be set before png_read_info, which already reads chunks. The second caps
    // the memory for a single chunk at 1 MiB.
    png_set_user_limits(png, kMaxSide, kMaxSide);
    png_set_chunk_malloc_max(png, 1u << 20);
    png_read_info(png, info);
    png_uint_32 w = 0, h = 0;
    int depth = 0, colour = 0, interlace = 0;
    png_get_IHDR(png, info, &w, &h, &depth, &colour, &interlace, nullptr, nullptr);
    // Other formats are refused rather than converted, so a row is exactly w bytes, which the
    // buffer size below relies on.
    if (depth != 8 || colour != PNG_COLOR_TYPE_GRAY) {
        png_destroy_read_struct(&png, &info, nullptr);
        return 2;
    }
    if (w == 0 || h == 0 || w > kMaxSide || h > kMaxSide) {
        png_destroy_read_struct(&png, &info, nullptr);
        return 3;
    }
    // Gives 7 passes for an interlaced image and 1 otherwise, and must precede
    // png_read_update_info. Each pass visits every row and adds its pixels to the same buffer.
    const int passes = png_set_interlace_handling(png);
    png_read_update_info(png, info);
    *pixels = static_cast<std::uint8_t*>(std::malloc(std::size_t{w} * h));
    if (*pixels == nullptr) {
        png_destroy_read_struct(&png, &info, nullptr);
        return 4;
    }
    for (int pass = 0; pass < passes; ++pass) {
        for (png_uint_32 y = 0; y < h; ++y) png_read_row(png, *pixels + std::size_t{y} * w, nullptr);
    }
    // Reads on to the end of the file, so damage after the last row also counts as a failure and
    // the pixels are dropped.
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    *width = w;
    *height = h;
    return 0;
}

}  // namespace

// Replaces the contents of out; after an exception it may hold the start of a file.
void encodePng(const std::uint8_t* pixels, std::uint32_t width, std::uint32_t height, std::uint32_t resolution,
               std::vector<std::uint8_t>& out) {
    out.clear();
    Sink sink{&out};
    PngMessage message;
    if (!encodeInto(pixels, width, height, resolution, &sink, &message)) {
        throw RecordError(FTIMAGE_E_MEMORY, 0, std::string("cannot encode PNG: ") + message.text);
    }
}

GreyPixels decodePng(const std::uint8_t* data, std::size_t size) {
    static const std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (size < 8 || std::memcmp(data, kSignature, 8) != 0) {
        throw RecordError(FTIMAGE_E_PAYLOAD, 0, "image data is not PNG (no PNG signature)");
    }
    // Starts at 0 although the signature was checked above, because libpng reads it again itself.
    Source source{data, size, 0};
    PngMessage message;
    std::uint8_t* pixels = nullptr;
    std::uint32_t width = 0, height = 0;
    switch (decodeInto(&source, &pixels, &width, &height, &message)) {
        case 0: break;
        case 2: throw RecordError(FTIMAGE_E_UNSUPPORTED, 0, "PNG image is not 8-bit grey");
        case 3: throw RecordError(FTIMAGE_E_UNSUPPORTED, 0, "PNG image is larger than 4096 pixels a side");
        case 4: throw RecordError(FTIMAGE_E_MEMORY, 0, "out of memory decoding PNG");
        default: throw RecordError(FTIMAGE_E_PAYLOAD, 0, std::string("damaged PNG data: ") + message.text);
    }
    GreyPixels out;
    out.width = width;
    out.height = height;
    try {
        // The assignment can throw, and the malloc buffer has no owner that would release it, so
        // it is freed on both paths.
        out.pixels.assign(pixels, pixels + std::size_t{width} * height);
    } catch (...) {
        std::free(pixels);
        throw;
    }
    std::free(pixels);
    return out;
}

}  // namespace ftimage
