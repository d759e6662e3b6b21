#include "device/VendorChannel.h"

#include <cstring>

#include "platform/VendorPropertyRequest.h"

namespace ftreader {

using platform::kOk;

std::unique_ptr<VendorChannel> VendorChannel::openChannel(platform::Platform& platform,
                                                          const platform::WideString& displayName) {
    std::unique_ptr<VendorChannel> channel(new (std::nothrow) VendorChannel(platform));
    if (!channel) {
        return nullptr;
    }
    // The result is not examined; only a successful initialisation is
    // balanced at close, so a refused one does not unbalance the thread.
    channel->threadInitialised_ = platform.initializeThread() >= 0;

    channel->lastResult = platform.createBindContext(channel->bindContext);
    if (channel->lastResult == kOk && channel->bindContext) {
        channel->lastResult = platform.parseDisplayName(*channel->bindContext, displayName, channel->moniker);
        if (channel->lastResult == kOk && channel->moniker) {
            channel->lastResult = channel->moniker->bindToKsObject(channel->ksObject);
            if (channel->lastResult == kOk && channel->ksObject) {
                channel->deviceHandle = channel->ksObject->getObjectHandle();
                if (channel->deviceHandle != nullptr) {
                    channel->ready = true;
                }
            }
        }
    }
    // Every result other than exactly 0 counts as failure, success codes included.
    if (channel->lastResult != kOk) {
        channel->ready = false;
    }
    return channel;
}

VendorChannel::~VendorChannel() { closeChannel(); }

void VendorChannel::closeChannel() {
    if (closed_) {
        return;
    }
    closed_ = true;
    ready = false;
    moniker.reset();
    ksObject.reset();
    deviceHandle = nullptr;  // belongs to the device object; never closed here
    bindContext.reset();
    if (threadInitialised_) {
        platform_.uninitializeThread();
        threadInitialised_ = false;
    }
}

bool VendorChannel::send(void* request) {
    std::uint32_t returned = 0;
    lastResult = platform_.deviceControl(deviceHandle, platform::kIoctlKsProperty, request,
                                         sizeof(VendorPropertyRequest), &returned);
    return lastResult == kOk;
}

bool VendorChannel::getProperty(std::uint32_t id, std::uint32_t* value1Out, std::uint32_t* value2Out,
                                std::uint32_t* value3Out, std::uint8_t* dataOut) {
    if (!ready) {
        return false;
    }
    VendorPropertyRequest request;
    request.set = kVendorPropertySet;
    request.id = id;
    request.flags = kPropertyTypeGet;
    if (!send(&request)) {
        return false;
    }
    if (value1Out) *value1Out = request.value1;
    if (value2Out) *value2Out = request.value2;
    if (value3Out) *value3Out = request.value3;
    if (dataOut) std::memcpy(dataOut, request.data.data(), request.data.size());
    return true;
}

bool VendorChannel::setProperty(std::uint32_t id, std::uint32_t value1, std::uint32_t value2,
                                std::uint32_t value3, const std::uint8_t* data) {
    if (!ready) {
        return false;
    }
    VendorPropertyRequest request;
    request.set = kVendorPropertySet;
    request.id = id;
    request.flags = kPropertyTypeSet;
    request.value1 = value1;
    request.value2 = value2;
    request.value3 = value3;
    if (data) {
        std::memcpy(request.data.data(), data, request.data.size());
    }
    return send(&request);
}

bool VendorChannel::readRegister(std::uint16_t address, std::uint32_t* valueOut) {
    if (!setProperty(kRegisterProperty, address, 0, 2)) {
        return false;
    }
    return getProperty(kRegisterProperty, valueOut);
}

bool VendorChannel::writeRegister(std::uint16_t address, std::uint32_t value) {
    if (!setProperty(kRegisterProperty, address, 0, 2)) {
        return false;
    }
    return setProperty(kRegisterProperty, value, 1, 0);
}

}  // namespace ftreader
