/*
 * Turns byte-range reads and writes into single-register requests, each range under one Access so
 * that its bytes are not mixed with another handle's. The verified read sits on top: it clips the
 * asked range, fetches the whole information block, checks it, and only then copies out.
 */
#include "device/DeviceMemory.h"

#include <cstring>

#include "device/ReaderInfoBlock.h"

namespace ftreader {

std::int32_t readDeviceMemory(VendorChannel& channel, std::uint32_t address, std::int32_t length,
                              std::uint8_t* buffer) {
    if (length <= 0) {
        return 30;
    }
    // One access to the device at a time: no other handle's request comes
    // between an address and its data.
    const VendorChannel::Access access(channel);
    if (!access.held()) {
        return -1;
    }
    for (std::int32_t i = 0; i < length; ++i) {
        std::uint32_t value = 0;
        // With address 65535, the byte at i = 1 comes from register 0.
        const auto at = static_cast<std::uint16_t>((address + static_cast<std::uint32_t>(i)) & 0xFFFF);
        // A failure midway leaves the bytes before it in `buffer`.
        if (!channel.readRegister(at, &value)) {
            return -1;
        }
        buffer[i] = static_cast<std::uint8_t>(value & 0xFF);
    }
    return 30;
}

std::int32_t writeDeviceMemory(VendorChannel& channel, std::uint32_t base, std::uint32_t offset,
                               std::int32_t length, const std::uint8_t* data) {
    if (length <= 0) {
        return length;
    }
    const VendorChannel::Access access(channel);
    if (!access.held()) {
        return -1;
    }
    for (std::int32_t i = 0; i < length; ++i) {
        const auto at = static_cast<std::uint16_t>((base + offset + static_cast<std::uint32_t>(i)) & 0xFFFF);
        // Bytes already sent are not rolled back when a later one fails.
        if (!channel.writeRegister(at, data[i])) {
            return -1;
        }
    }
    return length;
}

std::int32_t readMemory(VendorChannel& channel, std::int32_t offset, std::int32_t length, std::uint8_t* buffer,
                        BlockCheck* check) {
    BlockCheck ignored = BlockCheck::notAsked;
    BlockCheck& outcome = check != nullptr ? *check : ignored;
    outcome = BlockCheck::notAsked;
    if (offset > 29 || offset < 0) {
        return 0;
    }
    // Formed in 64 bits: offset + length must not wrap past 30.
    if (static_cast<std::int64_t>(offset) + length > kInfoBlockBytes) {
        // Offset 20 with length 15 would end at 35, so the length becomes 10.
        length = kInfoBlockBytes - offset;
    }
    // A length of 0 passes, with or without a buffer, so a caller can have the block verified
    // without copying.
    if (length < 0 || (length > 0 && buffer == nullptr)) {
        return 0;  // nothing can be copied, so the device is not asked
    }
    std::uint8_t block[kInfoBlockBytes];
    // Even a one-byte request needs all 30 bytes, as the checksum covers the block.
    if (readDeviceMemory(channel, address::infoBlock, kInfoBlockBytes, block) <= 0) {
        outcome = BlockCheck::unreadable;
        return -1;
    }
    if (!infoBlockVerifies(block)) {
        outcome = BlockCheck::failed;
        return -1;
    }
    outcome = BlockCheck::verified;
    if (length > 0) {
        std::memmove(buffer, block + offset, static_cast<std::size_t>(length));
    }
    return length;
}

}  // namespace ftreader
