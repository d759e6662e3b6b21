// The channel to the reader's firmware: binds to the device object by its
// display name and sends vendor property requests as synchronous device
// control calls. Byte access to the reader's memory goes through
// readRegister and writeRegister.
#pragma once

#include <cstdint>
#include <memory>

#include "device/DeviceLock.h"
#include "platform/Platform.h"

namespace ftreader {

class VendorChannel {
public:
    // Runs the open steps; whether the channel can be used is `ready`.
    static std::unique_ptr<VendorChannel> openChannel(platform::Platform& platform,
                                                      const platform::WideString& displayName);
    ~VendorChannel();
    VendorChannel(const VendorChannel&) = delete;
    VendorChannel& operator=(const VendorChannel&) = delete;

    // Releases the platform objects and balances the channel's thread
    // initialisation; runs once.
    void closeChannel();

    bool getProperty(std::uint32_t id, std::uint32_t* value1Out = nullptr, std::uint32_t* value2Out = nullptr,
                     std::uint32_t* value3Out = nullptr, std::uint8_t* dataOut = nullptr);
    bool setProperty(std::uint32_t id, std::uint32_t value1 = 0, std::uint32_t value2 = 0,
                     std::uint32_t value3 = 0, const std::uint8_t* data = nullptr);
    bool readRegister(std::uint16_t address, std::uint32_t* valueOut);
    bool writeRegister(std::uint16_t address, std::uint32_t value);

    // The reader's lock, shared with every other channel open on it; held
    // by the memory accesses around their register accesses.
    DeviceLock& deviceLock() { return *deviceLock_; }

    bool ready = false;
    platform::Result lastResult = platform::kOk;
    platform::Ref<platform::ParsedMoniker> moniker;
    platform::Ref<platform::KsObject> ksObject;
    platform::DeviceHandle deviceHandle = nullptr;
    platform::Ref<platform::BindContext> bindContext;

private:
    explicit VendorChannel(platform::Platform& platform) : platform_(platform) {}
    bool send(void* request);

    platform::Platform& platform_;
    std::shared_ptr<DeviceLock> deviceLock_;
    bool threadInitialised_ = false;
    bool closed_ = false;
};

}  // namespace ftreader
