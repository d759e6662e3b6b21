#include "platform/windows/KsChannel.h"

#include <new>

namespace ftreader::platform::windows {

using com::kOk;

std::unique_ptr<KsChannel> KsChannel::open(com::System& system, const com::WideString& displayName) {
    std::unique_ptr<KsChannel> channel(new (std::nothrow) KsChannel(system));
    if (!channel) {
        return nullptr;
    }
    // The result is not examined; only a successful initialisation is
    // balanced at close, so a refused one does not unbalance the thread.
    channel->comInitialised_ = system.coInitialize() >= 0;

    KsChannel& c = *channel;
    c.lastResult_ = system.createBindContext(c.bindContext_);
    if (c.lastResult_ == kOk && c.bindContext_) {
        c.lastResult_ = system.parseDisplayName(*c.bindContext_, displayName, c.moniker_);
        if (c.lastResult_ == kOk && c.moniker_) {
            c.lastResult_ = c.moniker_->bindToKsObject(c.ksObject_);
            if (c.lastResult_ == kOk && c.ksObject_) {
                c.deviceHandle_ = c.ksObject_->getObjectHandle();
                c.ready_ = c.deviceHandle_ != nullptr;
            }
        }
    }
    // Every result other than exactly 0 counts as failure, success codes included.
    if (c.lastResult_ != kOk) {
        c.ready_ = false;
    }
    return channel;
}

KsChannel::~KsChannel() { close(); }

void KsChannel::close() {
    if (closed_) {
        return;
    }
    closed_ = true;
    ready_ = false;
    moniker_.reset();
    ksObject_.reset();
    deviceHandle_ = nullptr;
    bindContext_.reset();
    if (comInitialised_) {
        system_.coUninitialize();
        comInitialised_ = false;
    }
}

bool KsChannel::send(void* request) {
    if (!ready_) {
        return false;
    }
    std::uint32_t returned = 0;  // not examined
    lastResult_ = system_.deviceControl(deviceHandle_, com::kIoctlKsProperty, request, kRequestBytes, &returned);
    return lastResult_ == kOk;
}

}  // namespace ftreader::platform::windows
