/*
 * Passes each non-empty frame from the Sample Grabber to the current sink, and marks the calling
 * thread for as long as the sink runs.
 */
#include "platform/windows/GrabberReceiver.h"

namespace ftreader::platform::windows {

namespace {

// One flag per thread, so insideSink() is true only for code called from onFrame() on that same
// thread.
thread_local bool tInsideSink = false;

}  // namespace

com::Result GrabberReceiver::queryInterface(const com::Guid& interfaceId, void** object) {
    if (object == nullptr) {
        return com::kPointer;
    }
    if (interfaceId == com::ids::kSampleGrabberCallbackInterface || interfaceId == com::ids::kUnknownInterface) {
        *object = this;
        return com::kOk;
    }
    *object = nullptr;
    return com::kNoInterface;
}

com::Result GrabberReceiver::sampleCB(double, void*) { return com::kOk; }

com::Result GrabberReceiver::bufferCB(double, std::uint8_t* buffer, std::int32_t bufferLength) {
    if (buffer == nullptr) {
        return com::kPointer;
    }
    // Loaded once, so the null test and the call use the same sink even if setSink() runs in
    // between.
    FrameSink* sink = sink_.load(std::memory_order_acquire);
    if (sink == nullptr || bufferLength <= 0) {
        return com::kOk;
    }
    tInsideSink = true;
    sink->onFrame(buffer, bufferLength);
    tInsideSink = false;
    return com::kOk;
}

bool GrabberReceiver::insideSink() { return tInsideSink; }

}  // namespace ftreader::platform::windows
