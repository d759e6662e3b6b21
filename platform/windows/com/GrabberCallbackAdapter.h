// The ISampleGrabberCB that the Sample Grabber calls: a small COM object of
// its own that hands every call to a platform::FrameReceiver.
//
// The adapter counts its own references and deletes itself when the grabber
// lets go of it. Every reference it gains or loses is passed on to the
// receiver's addRef/release, so a receiver that counts stays alive while the
// grabber holds it. A receiver answers queryInterface for the interfaces it
// implements without counting (as ISampleGrabberCB objects of the reader do);
// the adapter then hands out itself and counts the reference.
#pragma once

#include <atomic>

#include <qedit.h>

#include "platform/windows/com/ComSupport.h"

namespace ftreader::platform::windows::com {

class GrabberCallbackAdapter final : public ISampleGrabberCB {
public:
    // Starts with one reference, owned by the caller.
    explicit GrabberCallbackAdapter(FrameReceiver& receiver);

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;
    HRESULT STDMETHODCALLTYPE SampleCB(double sampleTime, IMediaSample* sample) override;
    HRESULT STDMETHODCALLTYPE BufferCB(double sampleTime, BYTE* buffer, long bufferLength) override;

private:
    ~GrabberCallbackAdapter() = default;

    std::atomic<ULONG> references_{1};
    FrameReceiver& receiver_;
};

}  // namespace ftreader::platform::windows::com
