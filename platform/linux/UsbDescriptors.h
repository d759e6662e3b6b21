// The UVC extension units a USB device describes in its sysfs `descriptors`
// file (the device descriptor followed by its configuration descriptors, as
// the device sent them). The bytes come from the device: any content is
// read without reading past its end and without looping.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ftreader::linux_backend {

struct ExtensionUnit {
    std::uint8_t interfaceNumber = 0;  // the VideoControl interface it belongs to
    std::uint8_t unitId = 0;
    std::array<std::uint8_t, 16> guid{};  // as on the wire (the platform GUID byte order)
    std::uint8_t numControls = 0;
    std::vector<std::uint8_t> controlBitmap;  // bmControls, bit n set: selector n + 1 exists
};

// Every extension unit inside a VideoControl interface, in file order. The
// walk stops at the first descriptor that is too short or runs past the end;
// what was found before stays.
std::vector<ExtensionUnit> findExtensionUnits(const std::uint8_t* bytes, std::size_t size);

// The unit with this GUID on this VideoControl interface (any interface when
// none is given); the first in file order when there are several.
std::optional<ExtensionUnit> findExtensionUnit(const std::vector<ExtensionUnit>& units,
                                               const std::array<std::uint8_t, 16>& guid,
                                               std::optional<std::uint8_t> interfaceNumber);

// "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}" of a GUID in the platform byte order.
std::string guidText(const std::array<std::uint8_t, 16>& guid);

}  // namespace ftreader::linux_backend
