// The reader's memory, one byte at a time over the vendor channel, and the
// verified read of its information block.
#pragma once

#include <cstdint>

#include "device/VendorChannel.h"

namespace ftreader {

// Device memory map.
namespace address {
inline constexpr std::uint16_t header = 0;        // 10 bytes, written whole by control code 994
inline constexpr std::uint16_t headerBytes = 3;   // bytes 3 to 6, information code 1921
inline constexpr std::uint16_t infoBlock = 59;    // 30 bytes
inline constexpr std::uint16_t text = 99;         // 40 bytes
inline constexpr std::uint16_t sensorMode = 140;  // 1 byte
inline constexpr std::uint16_t password = 141;    // 6 bytes
inline constexpr std::uint16_t firmwareVersion = 152;  // 2 bytes, low byte first
inline constexpr std::uint16_t reserved = 154;    // 2 bytes, never read
inline constexpr std::int32_t generalArea = 200;  // up to 65535, the host's
}  // namespace address

// Reads `length` bytes from `address` on (wrapping at 65536). 30 when every
// byte was read, whatever `length` is; -1 at the first failing byte.
std::int32_t readDeviceMemory(VendorChannel& channel, std::uint32_t address, std::int32_t length,
                              std::uint8_t* buffer);

// Writes `length` bytes to `base` + `offset` on (wrapping). `length` when
// every byte was written; -1 at the first failing byte.
std::int32_t writeDeviceMemory(VendorChannel& channel, std::uint32_t base, std::uint32_t offset,
                               std::int32_t length, const std::uint8_t* data);

// How a read of the information block ended.
enum class BlockCheck { notAsked, unreadable, verified, failed };

// Reads and verifies the information block and copies `length` of its bytes
// from byte `offset` on: the number of bytes copied, 0 when nothing can be
// copied (the device is not asked), -1 when the block could not be read or
// failed its checksum. `check`, when given, tells which.
std::int32_t readMemory(VendorChannel& channel, std::int32_t offset, std::int32_t length, std::uint8_t* buffer,
                        BlockCheck* check = nullptr);

}  // namespace ftreader
