// Device discovery: the reader at a given index among the video-input
// devices whose USB identifiers are a known reader's.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "device/VendorChannel.h"
#include "platform/Backend.h"

namespace ftreader {

struct UsbId {
    std::uint16_t vendorId;
    std::uint16_t productId;
};

inline constexpr std::array<UsbId, 5> kKnownReaders{
    {{0x0ac8, 0x301b}, {0xc4f7, 0x0908}, {0xc4f7, 0x0909}, {0xc4f7, 0x090a}, {0x0ac8, 0x303b}}};

bool isKnownReader(const platform::DeviceEntry& device);

inline constexpr std::int32_t kMaxReaderIndex = 6;

// What discovery found: the reader, opened, with its channel.
struct FoundReader {
    platform::DeviceEntry entry;
    std::unique_ptr<platform::Device> device;
    std::unique_ptr<VendorChannel> channel;
    // Every listed known reader, the selected one or not.
    std::int32_t readerCount = 0;
};

// True when the reader at `index` was opened and its channel is ready.
bool findReader(platform::Backend& backend, std::int32_t index, FoundReader& found);

}  // namespace ftreader
