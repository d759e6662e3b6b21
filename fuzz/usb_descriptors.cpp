// The UVC extension units of a USB device's `descriptors` file, and the sysfs
// text attributes beside it: whatever a device presents is read without a
// crash, a loop or a read past its end.
//
// Input: the file's bytes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/VendorPropertyRequest.h"
#include "platform/linux/SysfsAttributes.h"
#include "platform/linux/UsbDescriptors.h"

using namespace ftreader;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // A copy of exactly `size` bytes, so that a read past the end is caught.
    const std::vector<std::uint8_t> bytes(data, data + size);
    const auto units = linux_backend::findExtensionUnits(bytes.empty() ? nullptr : bytes.data(), bytes.size());
    for (const auto& unit : units) {
        if (unit.controlBitmap.size() > 255) __builtin_trap();  // bControlSize is one byte
        (void)linux_backend::guidText(unit.guid);
    }
    (void)linux_backend::findExtensionUnit(units, kVendorPropertySet, std::nullopt);
    if (const auto text = linux_backend::textAttributeOf(bytes)) {
        (void)linux_backend::idOf(*text);
        (void)linux_backend::hexOf(*text);
        (void)linux_backend::decimalOf(*text);
    }
    return 0;
}
