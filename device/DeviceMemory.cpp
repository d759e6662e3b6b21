#include "device/DeviceMemory.h"

#include <cstring>

#include "reader/ReaderContext.h"

namespace ftreader {

std::int32_t readDeviceMemory(ReaderContext& handle, std::uint32_t address, std::int32_t length,
                              std::uint8_t* buffer) {
    if (length <= 0) {
        return 30;
    }
    if (!handle.channel) {
        return -1;
    }
    const std::lock_guard access(handle.channel->deviceLock());
    for (std::int32_t i = 0; i < length; ++i) {
        std::uint32_t value = 0;
        const auto at = static_cast<std::uint16_t>((address + static_cast<std::uint32_t>(i)) & 0xFFFF);
        if (!handle.channel->readRegister(at, &value)) {
            return -1;
        }
        buffer[i] = static_cast<std::uint8_t>(value & 0xFF);
    }
    return 30;
}

std::int32_t writeDeviceMemory(ReaderContext& handle, std::uint32_t base, std::uint32_t offset,
                               std::int32_t length, const std::uint8_t* data) {
    if (length <= 0) {
        return length;
    }
    if (!handle.channel) {
        return -1;
    }
    const std::lock_guard access(handle.channel->deviceLock());
    for (std::int32_t i = 0; i < length; ++i) {
        const auto at = static_cast<std::uint16_t>((base + offset + static_cast<std::uint32_t>(i)) & 0xFFFF);
        if (!handle.channel->writeRegister(at, data[i])) {
            return -1;
        }
    }
    return length;
}

std::int32_t readMemory(ReaderContext& handle, std::int32_t offset, std::int32_t length, std::uint8_t* buffer) {
    if (offset > 29 || offset < 0) {
        return 0;
    }
    // Formed in 64 bits: offset + length must not wrap past 30.
    if (static_cast<std::int64_t>(offset) + length > kInfoBlockBytes) {
        length = kInfoBlockBytes - offset;
    }
    if (length < 0 || (length > 0 && buffer == nullptr)) {
        return 0;  // nothing can be copied, so the device is not asked
    }
    std::uint8_t block[kInfoBlockBytes];
    if (readDeviceMemory(handle, address::infoBlock, kInfoBlockBytes, block) <= 0) {
        return -1;
    }
    if (infoBlockVerifies(block)) {
        if (length > 0) {
            std::memmove(buffer, block + offset, static_cast<std::size_t>(length));
        }
        return length;
    }
    for (int n = 0; n < kInfoBlockWords; ++n) {
        handle.frameState.infoBlock.setWord(n, 255);
    }
    handle.frameState.publishKeystoneEdges();
    return -1;
}

}  // namespace ftreader
