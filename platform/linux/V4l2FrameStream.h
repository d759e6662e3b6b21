// A capture node streaming into the frame path: plain open, ioctl, mmap and
// poll (no libv4l2, whose own system calls a test's fake cannot see).
//
// Open negotiates the size and re-reads what the driver set; the pixel format
// is the first the device lists of BGR24, RGB24, YUYV (and MJPEG when the
// build has libturbojpeg). Start maps four buffers and starts a thread that
// waits for the device and for an eventfd; every whole frame is turned into
// the bottom-up BGR layout in one pass and handed to the sink. Stop wakes
// the thread, joins it, then turns streaming off, unmaps every buffer and
// frees them, so that no frame can arrive afterwards.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/Backend.h"
#include "platform/linux/PixelFormats.h"
#include "platform/linux/SystemCalls.h"

namespace ftreader::linux_backend {

// What an open found out, for the caller's diagnosis.
struct StreamOpenResult {
    int error = 0;  // errno of the failing step; 0 when the stream opened
    const char* step = "";
};

class V4l2FrameStream final : public platform::FrameStream {
public:
    static StreamOpenResult open(std::shared_ptr<SystemCalls> calls, const std::string& nodePath,
                                 const platform::FrameFormat& format, std::unique_ptr<V4l2FrameStream>& out);
    ~V4l2FrameStream() override;

    bool setManualGamma(std::int32_t value) override;
    bool frameBytes(std::uint32_t& bytes) override;
    bool setSink(platform::FrameSink* sink) override;
    bool start() override;
    bool stop() override;

    PixelFormat pixelFormat() const;
    // True once the device went away (or failed) while streaming; a stream
    // in this state delivers nothing more.
    bool ended() const;

    struct Engine;

private:
    explicit V4l2FrameStream(std::shared_ptr<Engine> engine);
    std::shared_ptr<Engine> engine_;
};

}  // namespace ftreader::linux_backend
