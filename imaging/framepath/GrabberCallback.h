// The frame receiver: the stream hands it every frame; it processes every
// second one and delivers window, corrected or finished images to the host.
#pragma once

#include <cstdint>

#include "ftreader.h"
#include "imaging/framepath/FrameState.h"
#include "imaging/framepath/PublishedPlan.h"
#include "platform/Backend.h"

namespace ftreader {

class GrabberCallback final : public platform::FrameSink {
public:
    explicit GrabberCallback(FrameState& state) : frameState(state) {}

    // Capture start, while no frame can arrive: the geometry of the capture
    // and the host's callback; the count of frames starts again. Whatever is
    // to be prepared once per capture is prepared here.
    void publish(const FrameSetup& setup, FrameCallback callback);

    // The host's thread, after control code 990 changed the window: the
    // correction is worked out again for the new window size, while frames
    // may arrive. A frame that sees a window the plan was not made for
    // corrects step by step, with the same bytes.
    void windowChanged();

    // Memory the correction's tables take, in bytes.
    std::size_t correctionTableBytes() const { return plan_.tableBytes(); }
    // The window size the correction was last worked out for.
    std::pair<std::int32_t, std::int32_t> correctionWindow() const { return plan_.windowSize(); }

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
    imaging::CorrectionInputs correctionInputs(std::int32_t width, std::int32_t height) const;

    PublishedPlan plan_;
};

}  // namespace ftreader
