// The device's instance path, cut from its display name, names the device's
// key below the registry's Enum root.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace ftreader::platform::windows {

// From the first "usb" on (letter case must match; without one nothing is
// dropped), up to the '#' before the interface class in braces, every '#'
// turned into '\'. Null when there is no "{", or when the result would not
// name a key below the Enum root (an empty, "." or ".." component).
std::optional<std::string> instancePath(std::string_view displayName);

}  // namespace ftreader::platform::windows
