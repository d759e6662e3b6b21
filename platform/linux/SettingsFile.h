// The reader settings file, "velinor.ini", in FTREADER_SYSTEM_DIR or else
// /etc/ftreader, read at every open and never written. Values are read as
// the Windows profile functions read them: leading blanks, an optional sign,
// the leading decimal digits (none: 0), the rest ignored, modulo 2^32; the
// default when the file, the section or the key is missing or the value is
// empty. Section and key names match without regard to letter case; the
// first of several equal names counts.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/linux/SystemCalls.h"

namespace ftreader::linux_backend {

std::string settingsFilePath();

std::uint32_t settingsInt(std::string_view text, std::string_view section, std::string_view key,
                          std::int32_t defaultValue);

std::uint32_t settingsFileInt(SystemCalls& calls, const std::string& path, std::string_view section,
                              std::string_view key, std::int32_t defaultValue);

}  // namespace ftreader::linux_backend
