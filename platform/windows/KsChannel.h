// The vendor property transport: the device object bound from its display
// name, its kernel handle, and one synchronous IOCTL_KS_PROPERTY call per
// request, the 72-byte request as input and output buffer.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/windows/ComInterfaces.h"

namespace ftreader::platform::windows {

class KsChannel {
public:
    static constexpr std::uint32_t kRequestBytes = 72;

    // CoInitialize, CreateBindCtx, MkParseDisplayName, BindToObject for
    // IKsObject, KsGetObjectHandle, in this order; the first result other
    // than exactly 0 ends the steps. Null only when the object cannot be had.
    static std::unique_ptr<KsChannel> open(com::System& system, const com::WideString& displayName);
    ~KsChannel();
    KsChannel(const KsChannel&) = delete;
    KsChannel& operator=(const KsChannel&) = delete;

    // Every step returned 0 and the device handle is not null.
    bool ready() const { return ready_; }
    // Of the last open step or the last request.
    com::Result lastResult() const { return lastResult_; }

    // One request of kRequestBytes, the reply in the same buffer. False on a
    // channel that is not ready (nothing is sent) or when the device call
    // does not return exactly 0.
    bool send(void* request);

    // Releases the moniker, the kernel-streaming object and the bind
    // context, in that order (the device handle belongs to the device object
    // and is not closed), then balances the channel's CoInitialize if it
    // succeeded; runs once.
    void close();

private:
    explicit KsChannel(com::System& system) : system_(system) {}

    com::System& system_;
    bool ready_ = false;
    bool comInitialised_ = false;
    bool closed_ = false;
    com::Result lastResult_ = com::kOk;
    com::Ref<com::BindContext> bindContext_;
    com::Ref<com::ParsedMoniker> moniker_;
    com::Ref<com::KsObject> ksObject_;
    com::DeviceHandle deviceHandle_ = nullptr;
};

}  // namespace ftreader::platform::windows
