// Lossless JPEG 2000 payloads through OpenJPEG, on memory streams.
#include <openjpeg.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "ftimage/Payload.h"
#include "ftimage/RecordError.h"

namespace ftimage {

namespace {

// Holds the last error text OpenJPEG reported. The codec keeps a plain pointer to it, so a
// Messages must outlive the codec it is registered with.
struct Messages {
    std::string last;
};

// Runs inside OpenJPEG's C code, which no exception may cross, so a failed string copy is
// swallowed here. A later error replaces an earlier one.
void onError(const char* message, void* data) {
    auto* messages = static_cast<Messages*>(data);
    try {
        messages->last = message != nullptr ? message : "";
        // Line ends are stripped because fail() puts this text at the end of an exception message.
        while (!messages->last.empty() && (messages->last.back() == '\n' || messages->last.back() == '\r')) {
            messages->last.pop_back();
        }
    } catch (...) {  // a lost message loses nothing else
    }
}
void onQuiet(const char*, void*) {}

// Has to follow the creation of the codec directly: errors reported before the handlers are set
// would not reach messages.
void quieten(opj_codec_t* codec, Messages* messages) {
    opj_set_error_handler(codec, onError, messages);
    opj_set_warning_handler(codec, onQuiet, nullptr);
    opj_set_info_handler(codec, onQuiet, nullptr);
}

struct CodecCloser {
    void operator()(opj_codec_t* codec) const { opj_destroy_codec(codec); }
};
struct StreamCloser {
    void operator()(opj_stream_t* stream) const { opj_stream_destroy(stream); }
};
struct ImageCloser {
    void operator()(opj_image_t* image) const { opj_image_destroy(image); }
};
using Codec = std::unique_ptr<opj_codec_t, CodecCloser>;
using Stream = std::unique_ptr<opj_stream_t, StreamCloser>;
using Image = std::unique_ptr<opj_image_t, ImageCloser>;

// The output buffer grows as OpenJPEG writes; seeks move within it.
struct OutBuffer {
    // Borrowed from the caller of encodeJpeg2000.
    std::vector<std::uint8_t>* bytes;
    // The next write position. It may lie before the end of bytes after a seek back, or past it
    // after a skip.
    std::size_t at = 0;
    // Set when growing failed, so that encodeJpeg2000 can tell lack of memory from other encoder
    // errors; the callback itself can only return -1.
    bool failed = false;
};

// Writes at the current position and grows the buffer only past its end: with 100 bytes and at =
// 40, a write of 20 replaces bytes 40 to 59 and the size stays 100. The encoder relies on this
// when it goes back to fill in a box length.
OPJ_SIZE_T writeOut(void* buffer, OPJ_SIZE_T count, void* data) {
    auto* out = static_cast<OutBuffer*>(data);
    try {
        if (out->at + count > out->bytes->size()) out->bytes->resize(out->at + count);
    } catch (const std::bad_alloc&) {
        out->failed = true;
        return static_cast<OPJ_SIZE_T>(-1);
    }
    std::memcpy(out->bytes->data() + out->at, buffer, count);
    out->at += count;
    return count;
}
// Moves the position without touching the bytes. A skip past the end leaves a gap that the next
// writeOut fills with zeros through resize; a skip to before the start is refused.
OPJ_OFF_T skipOut(OPJ_OFF_T count, void* data) {
    auto* out = static_cast<OutBuffer*>(data);
    if (count < 0 && static_cast<std::uint64_t>(-count) > out->at) return -1;
    out->at = static_cast<std::size_t>(static_cast<OPJ_OFF_T>(out->at) + count);
    return count;
}
OPJ_BOOL seekOut(OPJ_OFF_T position, void* data) {
    auto* out = static_cast<OutBuffer*>(data);
    if (position < 0) return OPJ_FALSE;
    out->at = static_cast<std::size_t>(position);
    return OPJ_TRUE;
}

struct InBuffer {
    const std::uint8_t* data;
    std::size_t size;
    std::size_t at = 0;
};

// Gives what is left when less than count remains: with size 10 and at = 8, a request for 4
// returns 2, and the next one returns -1, OpenJPEG's sign for the end of the stream.
OPJ_SIZE_T readIn(void* buffer, OPJ_SIZE_T count, void* data) {
    auto* in = static_cast<InBuffer*>(data);
    if (in->at >= in->size) return static_cast<OPJ_SIZE_T>(-1);
    const std::size_t n = std::min<std::size_t>(count, in->size - in->at);
    std::memcpy(buffer, in->data + in->at, n);
    in->at += n;
    return n;
}
// Returns the distance really moved. Forward skips stop at the end, so with 5 bytes left a skip of
// 8 returns 5; backward skips to before the start fail and leave the position alone.
OPJ_OFF_T skipIn(OPJ_OFF_T count, void* data) {
    auto* in = static_cast<InBuffer*>(data);
    if (count < 0) {
        if (static_cast<std::uint64_t>(-count) > in->at) return -1;
        in->at -= static_cast<std::size_t>(-count);
        return count;
    }
    const std::size_t n = std::min<std::size_t>(static_cast<std::uint64_t>(count), in->size - in->at);
    in->at += n;
    return static_cast<OPJ_OFF_T>(n);
}
// A position equal to size is allowed: it is the end of the data, where readIn reports the end of
// the stream.
OPJ_BOOL seekIn(OPJ_OFF_T position, void* data) {
    auto* in = static_cast<InBuffer*>(data);
    if (position < 0 || static_cast<std::uint64_t>(position) > in->size) return OPJ_FALSE;
    in->at = static_cast<std::size_t>(position);
    return OPJ_TRUE;
}

[[noreturn]] void fail(std::int32_t code, const std::string& what, const Messages& messages) {
    throw RecordError(code, 0, messages.last.empty() ? what : what + ": " + messages.last);
}

}  // namespace

// Expects width * height bytes, row after row without padding. The pixels are copied into an
// OpenJPEG image, and the codec writes the file through the OutBuffer callbacks into out. On
// failure a RecordError is thrown, and out may already be cleared or partly written.
void encodeJpeg2000(const std::uint8_t* pixels, std::uint32_t width, std::uint32_t height,
                    std::vector<std::uint8_t>& out) {
    // Declared before the codec, so that it is destroyed after it.
    Messages messages;
    opj_image_cmptparm_t component{};
    component.dx = component.dy = 1;
    component.w = width;
    component.h = height;
    component.prec = 8;
    component.sgnd = 0;
    Image image(opj_image_create(1, &component, OPJ_CLRSPC_GRAY));
    if (!image) fail(FTIMAGE_E_MEMORY, "out of memory encoding JPEG 2000", messages);
    // opj_image_create sizes only the component; the image area must be set separately and must
    // agree with it, as the sampling step is 1.
    image->x0 = image->y0 = 0;
    image->x1 = width;
    image->y1 = height;
    OPJ_INT32* samples = image->comps[0].data;
    // OpenJPEG keeps samples as 32-bit integers, so each byte is widened rather than copied as a
    // block.
    for (std::size_t i = 0, n = std::size_t{width} * height; i < n; ++i) samples[i] = pixels[i];

    opj_cparameters_t parameters;
    opj_set_default_encoder_parameters(&parameters);
    parameters.tcp_numlayers = 1;
    parameters.tcp_rates[0] = 0;  // no rate limit: every bit kept
    parameters.cp_disto_alloc = 1;
    parameters.irreversible = 0;  // the reversible 5/3 wavelet
    // Each resolution level halves the image; the smallest side bounds them.
    int levels = 1;
    // A smallest side of 300 goes 300, 150, 75, 37, 18 and stops at the cap of 6; a side of 5
    // gives 3 levels, and a side of 1 gives 1.
    for (std::uint32_t side = std::min(width, height); side >= 2 && levels < 6; side /= 2) ++levels;
    parameters.numresolution = levels;

    Codec codec(opj_create_compress(OPJ_CODEC_JP2));
    if (!codec) fail(FTIMAGE_E_MEMORY, "out of memory encoding JPEG 2000", messages);
    quieten(codec.get(), &messages);
    if (!opj_setup_encoder(codec.get(), &parameters, image.get())) {
        fail(FTIMAGE_E_ARGUMENT, "cannot set up the JPEG 2000 encoder", messages);
    }
    out.clear();
    OutBuffer buffer{&out};
    Stream stream(opj_stream_create(OPJ_J2K_STREAM_CHUNK_SIZE, OPJ_FALSE));
    if (!stream) fail(FTIMAGE_E_MEMORY, "out of memory encoding JPEG 2000", messages);
    // No free function is passed: the stream only borrows the buffer, which is still needed after
    // the stream is gone.
    opj_stream_set_user_data(stream.get(), &buffer, nullptr);
    opj_stream_set_write_function(stream.get(), writeOut);
    opj_stream_set_skip_function(stream.get(), skipOut);
    opj_stream_set_seek_function(stream.get(), seekOut);
    // The three stages must run in this order, and the first failure skips the rest.
    const bool done = opj_start_compress(codec.get(), image.get(), stream.get()) &&
                      opj_encode(codec.get(), stream.get()) && opj_end_compress(codec.get(), stream.get());
    stream.reset();  // flushes what the stream still holds
    if (!done || buffer.failed) {
        fail(buffer.failed ? FTIMAGE_E_MEMORY : FTIMAGE_E_ARGUMENT, "cannot encode JPEG 2000", messages);
    }
    // The file ends where the encoder left the write position, so the vector is set to exactly
    // that length.
    out.resize(buffer.at);
}

// The signature selects the codec. The header is then read and checked before opj_decode produces
// any pixels, so unsupported or oversized images are refused early.
GreyPixels decodeJpeg2000(const std::uint8_t* data, std::size_t size) {
    static const std::uint8_t kJp2[12] = {0, 0, 0, 0x0C, 'j', 'P', ' ', ' ', 0x0D, 0x0A, 0x87, 0x0A};
    static const std::uint8_t kJ2k[4] = {0xFF, 0x4F, 0xFF, 0x51};
    OPJ_CODEC_FORMAT format;
    if (size >= 12 && std::memcmp(data, kJp2, 12) == 0) {
        format = OPJ_CODEC_JP2;
    } else if (size >= 4 && std::memcmp(data, kJ2k, 4) == 0) {
        format = OPJ_CODEC_J2K;
    } else {
        throw RecordError(FTIMAGE_E_PAYLOAD, 0, "image data is not JPEG 2000 (no JP2 or J2K signature)");
    }
    Messages messages;
    Codec codec(opj_create_decompress(format));
    if (!codec) fail(FTIMAGE_E_MEMORY, "out of memory decoding JPEG 2000", messages);
    quieten(codec.get(), &messages);
    opj_dparameters_t parameters;
    opj_set_default_decoder_parameters(&parameters);
    if (!opj_setup_decoder(codec.get(), &parameters)) fail(FTIMAGE_E_PAYLOAD, "cannot decode JPEG 2000", messages);
    // In strict mode a truncated code stream is an error instead of a partly decoded image.
    opj_decoder_set_strict_mode(codec.get(), OPJ_TRUE);

    InBuffer buffer{data, size};
    Stream stream(opj_stream_create(OPJ_J2K_STREAM_CHUNK_SIZE, OPJ_TRUE));
    if (!stream) fail(FTIMAGE_E_MEMORY, "out of memory decoding JPEG 2000", messages);
    opj_stream_set_user_data(stream.get(), &buffer, nullptr);
    // The callbacks reveal the end only on reaching it; OpenJPEG needs the total length to check
    // skips against it beforehand.
    opj_stream_set_user_data_length(stream.get(), size);
    opj_stream_set_read_function(stream.get(), readIn);
    opj_stream_set_skip_function(stream.get(), skipIn);
    opj_stream_set_seek_function(stream.get(), seekIn);

    opj_image_t* header = nullptr;
    if (!opj_read_header(stream.get(), codec.get(), &header)) {
        // No Image owns the header yet, so it is released by hand; opj_image_destroy accepts null.
        opj_image_destroy(header);
        fail(FTIMAGE_E_PAYLOAD, "damaged JPEG 2000 header", messages);
    }
    Image image(header);
    // Must come before comps[0] is used, which exists only if there is a component.
    if (image->numcomps != 1) {
        throw RecordError(FTIMAGE_E_UNSUPPORTED, 0,
                          "JPEG 2000 image has " + std::to_string(image->numcomps) + " components, not one grey");
    }
    const opj_image_comp_t& c = image->comps[0];
    if (c.prec != 8 || c.sgnd != 0 || c.dx != 1 || c.dy != 1) {
        throw RecordError(FTIMAGE_E_UNSUPPORTED, 0, "JPEG 2000 image is not 8-bit unsigned grey");
    }
    // The area need not start at 0: x0 = 16 and x1 = 528 give a width of 512. If x1 is below x0
    // the unsigned difference wraps, hence the separate comparisons below.
    const std::uint64_t width = std::uint64_t{image->x1} - image->x0;
    const std::uint64_t height = std::uint64_t{image->y1} - image->y0;
    if (image->x1 < image->x0 || image->y1 < image->y0 || width == 0 || height == 0 || width > kMaxSide ||
        height > kMaxSide) {
        throw RecordError(FTIMAGE_E_UNSUPPORTED, 0, "JPEG 2000 image is empty or larger than 4096 pixels a side");
    }
    if (!opj_decode(codec.get(), stream.get(), image.get()) || !opj_end_decompress(codec.get(), stream.get())) {
        fail(FTIMAGE_E_PAYLOAD, "damaged JPEG 2000 data", messages);
    }
    const opj_image_comp_t& decoded = image->comps[0];
    // The copy below indexes data by width * height, so the decoded component must have exactly
    // that size.
    if (decoded.data == nullptr || decoded.w != width || decoded.h != height) {
        fail(FTIMAGE_E_PAYLOAD, "JPEG 2000 data decodes to another size than its header", messages);
    }
    GreyPixels out;
    out.width = static_cast<std::uint32_t>(width);
    out.height = static_cast<std::uint32_t>(height);
    out.pixels.resize(static_cast<std::size_t>(width * height));
    for (std::size_t i = 0; i < out.pixels.size(); ++i) {
        // The clamp keeps an out-of-range sample from wrapping in the cast: 260 becomes 255, not
        // 4.
        out.pixels[i] = static_cast<std::uint8_t>(std::clamp<OPJ_INT32>(decoded.data[i], 0, 255));
    }
    return out;
}

}  // namespace ftimage
