// The frame receiver: the stream hands it every frame; it processes every
// second one and delivers window, corrected or finished images to the host.
#pragma once

#include <cstdint>

#include "ftreader.h"
#include "imaging/framepath/FrameState.h"
#include "platform/Backend.h"

namespace ftreader {

class GrabberCallback final : public platform::FrameSink {
public:
    explicit GrabberCallback(FrameState& state) : frameState(state) {}

    // Capture start, while no frame can arrive: the geometry of the capture
    // and the host's callback; the count of frames starts again. Whatever is
    // to be prepared once per capture is prepared here.
    void publish(const FrameSetup& setup, FrameCallback callback);

    void onFrame(std::uint8_t* frame, std::int32_t length) override { bufferCB(frame, length); }
    // One frame of the stream; frames shorter than the capture format are
    // skipped and not counted.
    void bufferCB(std::uint8_t* buffer, std::int32_t bufferLength);

    FrameState& frameState;
    std::int32_t frameCounter = 0;
    FrameCallback frameCallback = nullptr;

private:
    // Corrects the window image into correctedImage; false when capture start
    // left no corrected image to write.
    bool correctFrame(FrameState& state, std::int32_t width, std::int32_t height);
    void deliver(FrameState& state, std::int32_t width, std::int32_t height, const std::uint8_t* image);
};

}  // namespace ftreader
