/*
 * Picks the known reader at the given index in listing order, opens it and then its vendor
 * channel, and leaves the results in FoundReader.
 */
#include "capture/Discovery.h"

#include <vector>

namespace ftreader {

bool isKnownReader(const platform::DeviceEntry& device) {
    for (const UsbId& known : kKnownReaders) {
        if (device.vendorId == known.vendorId && device.productId == known.productId) {
            return true;
        }
    }
    return false;
}

bool findReader(platform::Backend& backend, std::int32_t index, FoundReader& found) {
    if (index < 0 || index > kMaxReaderIndex) {
        return false;
    }
    std::vector<platform::DeviceEntry> devices;
    if (!backend.listDevices(devices)) {
        return false;
    }
    const platform::DeviceEntry* selected = nullptr;
    std::int32_t matches = 0;
    for (const platform::DeviceEntry& device : devices) {
        if (!isKnownReader(device)) {
            continue;
        }
        // With a camera, reader A and reader B listed, index 1 selects B: the camera is skipped
        // without being counted. The loop runs on after a hit because readerCount needs every
        // match.
        if (matches == index) {
            selected = &device;
        }
        ++matches;
    }
    found.readerCount = matches;
    if (selected == nullptr || !backend.openDevice(*selected, found.device) || !found.device) {
        found.device.reset();
        return false;
    }
    found.entry = *selected;
    found.channel = VendorChannel::openChannel(*found.device, selected->instance);
    // A channel that is not ready gives false, though the opened device and the channel stay in
    // `found`.
    return found.channel && found.channel->ready;
}

}  // namespace ftreader
