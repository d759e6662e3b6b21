// The frame receiver: the grabber hands it every frame; it processes every
// second one and delivers window, corrected or finished images to the host.
#pragma once

#include <cstdint>

#include "ftreader.h"
#include "platform/Platform.h"

namespace ftreader {

struct FrameState;

class GrabberCallback final : public platform::FrameReceiver {
public:
    // ISampleGrabberCB and IUnknown only; no reference counting: the handle
    // owns the object.
    platform::Result queryInterface(const platform::Guid& interfaceId, void** object) override;
    std::uint32_t addRef() override { return 2; }
    std::uint32_t release() override { return 1; }
    platform::Result sampleCB(double sampleTime, void* sample) override;
    platform::Result bufferCB(double sampleTime, std::uint8_t* buffer, std::int32_t bufferLength) override;

    FrameState* frameState = nullptr;
    std::int32_t frameCounter = 0;
    std::int32_t infoStatus = 0;
    FrameCallback frameCallback = nullptr;

private:
    // Corrects the window image into correctedImage; false when capture start
    // left no corrected image to write.
    bool correctFrame(FrameState& state, std::int32_t width, std::int32_t height);
    void deliver(FrameState& state, std::int32_t width, std::int32_t height, const std::uint8_t* image);
};

}  // namespace ftreader
