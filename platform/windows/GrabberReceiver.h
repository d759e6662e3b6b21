// The ISampleGrabberCB that the Sample Grabber calls: every frame goes to
// the stream's current sink.
#pragma once

#include <atomic>

#include "platform/Backend.h"
#include "platform/windows/ComInterfaces.h"

namespace ftreader::platform::windows {

class GrabberReceiver final : public com::FrameReceiver {
public:
    // ISampleGrabberCB and IUnknown, without counting: the stream owns the
    // receiver and releases the graph before it.
    com::Result queryInterface(const com::Guid& interfaceId, void** object) override;
    std::uint32_t addRef() override { return 2; }
    std::uint32_t release() override { return 1; }
    com::Result sampleCB(double sampleTime, void* sample) override;
    com::Result bufferCB(double sampleTime, std::uint8_t* buffer, std::int32_t bufferLength) override;

    void setSink(FrameSink* sink) { sink_.store(sink, std::memory_order_release); }
    // True on the thread that is inside a call of the sink.
    static bool insideSink();

private:
    std::atomic<FrameSink*> sink_{nullptr};
};

}  // namespace ftreader::platform::windows
