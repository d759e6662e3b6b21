/*
 * Decodes one JPEG image at a time through a TurboJPEG handle that the object creates and
 * destroys. Without the library the same methods exist but report no support, and the handle stays
 * null.
 */
#include "platform/linux/MjpegDecoder.h"

#if defined(FTREADER_HAVE_TURBOJPEG)
#include <turbojpeg.h>
#endif

#include <climits>

namespace ftreader::linux_backend {

#if defined(FTREADER_HAVE_TURBOJPEG)

bool mjpegSupported() { return true; }

MjpegDecoder::MjpegDecoder() : handle_(tjInitDecompress()) {}

MjpegDecoder::~MjpegDecoder() {
    if (handle_ != nullptr) tjDestroy(static_cast<tjhandle>(handle_));
}

bool MjpegDecoder::decode(const std::uint8_t* jpeg, std::size_t size, std::uint32_t width, std::uint32_t height,
                          std::uint8_t* destination) {
    // The width limit keeps the row length w * 3 within an int: INT_MAX / 3 is 715827882.
    if (handle_ == nullptr || jpeg == nullptr || size == 0 || size > ULONG_MAX || width > INT_MAX / 3 ||
        height > INT_MAX) {
        return false;
    }
    auto* h = static_cast<tjhandle>(handle_);
    int w = 0, hh = 0, subsampling = 0, colorspace = 0;
    if (tjDecompressHeader3(h, jpeg, static_cast<unsigned long>(size), &w, &hh, &subsampling, &colorspace) != 0) {
        return false;
    }
    // Checked before decoding, because the destination has room only for the expected size and a
    // larger image would write past its end.
    if (w != static_cast<int>(width) || hh != static_cast<int>(height)) return false;
    return tjDecompress2(h, jpeg, static_cast<unsigned long>(size), destination, w, w * 3, hh, TJPF_BGR,
                         TJFLAG_BOTTOMUP | TJFLAG_NOREALLOC) == 0;
}

#else

bool mjpegSupported() { return false; }
MjpegDecoder::MjpegDecoder() = default;
MjpegDecoder::~MjpegDecoder() = default;
bool MjpegDecoder::decode(const std::uint8_t*, std::size_t, std::uint32_t, std::uint32_t, std::uint8_t*) { return false; }

#endif

}  // namespace ftreader::linux_backend
