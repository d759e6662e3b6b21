// The reader's frame stream: 640 x 480 frames of 3 bytes a pixel from the
// reader's camera, and the buffer that the open sequence sets aside for one.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/Backend.h"

namespace ftreader {

inline constexpr std::int32_t kCaptureWidth = platform::kStreamWidth;
inline constexpr std::int32_t kCaptureHeight = platform::kStreamHeight;

struct CaptureStream {
    std::unique_ptr<platform::FrameStream> stream;
    std::unique_ptr<std::uint8_t[]> grabberBuffer;
    std::uint32_t grabberBufferSize = 0;
};

bool openCaptureStream(platform::Device& device, CaptureStream& capture);
bool setManualGamma(CaptureStream& capture);

}  // namespace ftreader
