/*
 * Extracts the extension units from a raw block of USB descriptors and looks one up by GUID. The
 * walk remembers the latest interface record, because a unit record does not say which interface
 * it belongs to. Returned units hold copies, so the input bytes may go afterwards.
 */
#include "platform/linux/UsbDescriptors.h"

#include <algorithm>
#include <cstdio>

namespace ftreader::linux_backend {

namespace {

constexpr std::uint8_t kInterfaceDescriptor = 0x04;
constexpr std::uint8_t kClassSpecificInterface = 0x24;
constexpr std::uint8_t kVideoClass = 0x0E;
constexpr std::uint8_t kVideoControlSubclass = 0x01;
constexpr std::uint8_t kExtensionUnitSubtype = 0x06;
// bLength, bDescriptorType, bDescriptorSubtype, bUnitID, guid[16],
// bNumControls, bNrInPins: the fixed head before baSourceID.
constexpr std::size_t kExtensionUnitHead = 22;

}  // namespace

std::vector<ExtensionUnit> findExtensionUnits(const std::uint8_t* bytes, std::size_t size) {
    std::vector<ExtensionUnit> units;
    if (bytes == nullptr) return units;
    bool inVideoControl = false;
    std::uint8_t interfaceNumber = 0;
    std::size_t at = 0;
    // Every step moves on by at least two bytes, so the walk ends.
    while (size - at >= 2) {
        const std::size_t length = bytes[at];
        const std::uint8_t type = bytes[at + 1];
        // Comparing with the remainder avoids an addition that could overflow; at never exceeds
        // size, so the subtraction cannot wrap.
        if (length < 2 || length > size - at) break;
        const std::uint8_t* d = bytes + at;
        if (type == kInterfaceDescriptor && length >= 9) {
            interfaceNumber = d[2];
            // Under a VideoStreaming interface the same type with subtype 6 is an MJPEG format, so
            // the subclass has to match too.
            inVideoControl = d[5] == kVideoClass && d[6] == kVideoControlSubclass;
        } else if (type == kInterfaceDescriptor) {
            // An interface record too short to hold its class ends the previous interface's scope;
            // later units are not credited to it.
            inVideoControl = false;
        } else if (inVideoControl && type == kClassSpecificInterface && length >= 3 &&
                   d[2] == kExtensionUnitSubtype && length >= kExtensionUnitHead) {
            // After the head: baSourceID[bNrInPins], bControlSize, bmControls[bControlSize], iExtension.
            const std::size_t pins = d[21];
            // Both variable lengths are checked before use. With one pin, bControlSize is at d[23]
            // and the bitmap at 24; a control size of 2 then needs length to be at least 26.
            if (kExtensionUnitHead + pins + 1 <= length) {
                const std::size_t controlSize = d[kExtensionUnitHead + pins];
                const std::size_t bitmapAt = kExtensionUnitHead + pins + 1;
                if (bitmapAt + controlSize <= length) {
                    ExtensionUnit unit;
                    unit.interfaceNumber = interfaceNumber;
                    unit.unitId = d[3];
                    std::copy(d + 4, d + 20, unit.guid.begin());
                    unit.numControls = d[20];
                    unit.controlBitmap.assign(d + bitmapAt, d + bitmapAt + controlSize);
                    units.push_back(std::move(unit));
                }
            }
        }
        at += length;
    }
    return units;
}

std::optional<ExtensionUnit> findExtensionUnit(const std::vector<ExtensionUnit>& units,
                                               const std::array<std::uint8_t, 16>& guid,
                                               std::optional<std::uint8_t> interfaceNumber) {
    for (const ExtensionUnit& unit : units) {
        if (unit.guid == guid && (!interfaceNumber || unit.interfaceNumber == *interfaceNumber)) return unit;
    }
    return std::nullopt;
}

std::string guidText(const std::array<std::uint8_t, 16>& g) {
    char text[40];
    // The first three groups are little-endian on the wire: 5a 7c 75 9c prints as 9c757c5a. The
    // last eight bytes print in order.
    std::snprintf(text, sizeof text, "{%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x}", g[3], g[2],
                  g[1], g[0], g[5], g[4], g[7], g[6], g[8], g[9], g[10], g[11], g[12], g[13], g[14], g[15]);
    return text;
}

}  // namespace ftreader::linux_backend
