// The channel to the reader's firmware: vendor property requests over the
// device's vendor transport. Byte access to the reader's memory goes through
// readRegister and writeRegister.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "device/DeviceLock.h"
#include "platform/Backend.h"

namespace ftreader {

class VendorChannel {
public:
    // Opens the device's vendor transport; whether the channel can be used
    // is `ready`. `instance` names the device among those attached (the
    // device list's instance): channels on one device share its lock. Null
    // only when there is no memory for the channel.
    static std::unique_ptr<VendorChannel> openChannel(platform::Device& device, const std::string& instance);
    // A channel over a transport already open (null: a channel that is not
    // ready), with the lock of the device named `instance`.
    VendorChannel(std::unique_ptr<platform::VendorTransport> transport, const std::string& instance);
    ~VendorChannel();
    VendorChannel(const VendorChannel&) = delete;
    VendorChannel& operator=(const VendorChannel&) = delete;

    // Closes the transport; runs once.
    void closeChannel();

    bool getProperty(std::uint32_t id, std::uint32_t* value1Out = nullptr, std::uint32_t* value2Out = nullptr,
                     std::uint32_t* value3Out = nullptr, std::uint8_t* dataOut = nullptr);
    bool setProperty(std::uint32_t id, std::uint32_t value1 = 0, std::uint32_t value2 = 0,
                     std::uint32_t value3 = 0, const std::uint8_t* data = nullptr);
    bool readRegister(std::uint16_t address, std::uint32_t* valueOut);
    bool writeRegister(std::uint16_t address, std::uint32_t value);

    bool ready = false;

    // Held around a run of register accesses: while it lives, no other
    // channel on the device, in this process or (where the backend offers a
    // lock for it) in another, sends a request. A thread that holds one may
    // take another. held() is false when the device's lock could not be had;
    // no access is to be made then.
    class Access {
    public:
        explicit Access(VendorChannel& channel);
        ~Access();
        Access(const Access&) = delete;
        Access& operator=(const Access&) = delete;
        bool held() const { return held_; }

    private:
        VendorChannel& channel_;
        bool locked_ = false;
        bool held_ = false;
    };

private:
    std::unique_ptr<platform::VendorTransport> transport_;
    std::shared_ptr<DeviceLock> deviceLock_;
};

}  // namespace ftreader
