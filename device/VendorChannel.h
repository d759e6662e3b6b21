// The channel to the reader's firmware: vendor property requests over the
// device's vendor transport. Byte access to the reader's memory goes through
// readRegister and writeRegister.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/Backend.h"

namespace ftreader {

class VendorChannel {
public:
    // Opens the device's vendor transport; whether the channel can be used
    // is `ready`. Null only when there is no memory for the channel.
    static std::unique_ptr<VendorChannel> openChannel(platform::Device& device);
    // A channel over a transport already open (null: a channel that is not ready).
    explicit VendorChannel(std::unique_ptr<platform::VendorTransport> transport);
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

private:
    std::unique_ptr<platform::VendorTransport> transport_;
};

}  // namespace ftreader
