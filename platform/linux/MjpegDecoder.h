// MJPEG frames of cameras that offer nothing else, decoded with libturbojpeg
// straight into the bottom-up BGR layout. Optional at build time
// (FTREADER_HAVE_TURBOJPEG); without it such cameras are not opened.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ftreader::linux_backend {

// Whether this build decodes MJPEG.
bool mjpegSupported();

class MjpegDecoder {
public:
    MjpegDecoder();
    ~MjpegDecoder();
    MjpegDecoder(const MjpegDecoder&) = delete;
    MjpegDecoder& operator=(const MjpegDecoder&) = delete;

    bool ready() const { return handle_ != nullptr; }
    // One JPEG image of exactly width x height into width * height * 3 bytes,
    // B G R, bottom row first. False for a damaged image or another size;
    // `destination` may then hold an incomplete image.
    bool decode(const std::uint8_t* jpeg, std::size_t size, std::uint32_t width, std::uint32_t height,
                std::uint8_t* destination);

private:
    void* handle_ = nullptr;
};

}  // namespace ftreader::linux_backend
