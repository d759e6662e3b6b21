// The reader's camera settings: sixteen 32-bit values written under the
// camera driver's "Settings" key at every open, nine of them from the
// settings file's section of the reader's model.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ftreader {

struct ReaderContext;

// The instance path cut from a device path: from "usb" on, up to the '#'
// before the interface class in braces, '#' turned into '\'. Empty when the
// path has no "{". Null when the result would not name a key below the Enum
// root (an empty, "." or ".." component).
std::optional<std::string> instancePath(std::string_view displayName);

bool writeSensorSettings(ReaderContext& handle, std::int32_t index);

}  // namespace ftreader
