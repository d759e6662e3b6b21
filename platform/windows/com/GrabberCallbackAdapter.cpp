/*
 * Presents a FrameReceiver to the sample grabber as its COM callback object. Interface queries and
 * both callbacks are forwarded to the receiver, and references taken or dropped here are mirrored
 * on it, so it stays referenced while the grabber holds the adapter.
 */
#include "platform/windows/com/GrabberCallbackAdapter.h"

namespace ftreader::platform::windows::com {

GrabberCallbackAdapter::GrabberCallbackAdapter(FrameReceiver& receiver) : receiver_(receiver) {
    receiver_.addRef();
}

HRESULT STDMETHODCALLTYPE GrabberCallbackAdapter::QueryInterface(REFIID riid, void** object) {
    if (!object) return E_POINTER;
    *object = nullptr;
    void* answered = nullptr;
    const Result result = receiver_.queryInterface(fromNative(riid), &answered);
    // The receiver only decides whether the interface is supported; the caller gets the adapter's
    // own pointer. A non-negative result other than kOk, such as 1, becomes E_NOINTERFACE.
    if (result != kOk || !answered) return result < 0 ? result : E_NOINTERFACE;
    *object = static_cast<ISampleGrabberCB*>(this);
    AddRef();
    return S_OK;
}

ULONG STDMETHODCALLTYPE GrabberCallbackAdapter::AddRef() {
    receiver_.addRef();
    return ++references_;
}

ULONG STDMETHODCALLTYPE GrabberCallbackAdapter::Release() {
    receiver_.release();
    // Kept in a local because references_ is gone after delete this.
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
}

HRESULT STDMETHODCALLTYPE GrabberCallbackAdapter::SampleCB(double sampleTime, IMediaSample* sample) {
    return receiver_.sampleCB(sampleTime, sample);
}

HRESULT STDMETHODCALLTYPE GrabberCallbackAdapter::BufferCB(double sampleTime, BYTE* buffer, long bufferLength) {
    return receiver_.bufferCB(sampleTime, buffer, bufferLength);
}

}  // namespace ftreader::platform::windows::com
