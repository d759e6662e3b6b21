// The camera driver's settings in the registry, and the settings file in the
// system directory that some of them come from.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/windows/ComInterfaces.h"

namespace ftreader::platform::windows {

// The settings file: GetSystemDirectoryA with room for 260 characters, then
// "\velinor.ini", in 264 bytes. Empty when the directory cannot be had or
// the path does not fit.
std::string settingsFilePath(com::System& system);

// GetPrivateProfileIntA of the file; `defaultValue` without a file path.
std::uint32_t settingsFileInt(com::System& system, std::string_view path, std::string_view section,
                              std::string_view key, std::int32_t defaultValue);

struct CameraValue {
    std::string_view name;
    std::uint32_t value;
};

// The instance key "SYSTEM\CurrentControlSet\Enum\<instance path>" opened for
// reading, its "driver" text read into 264 bytes and the key closed; then
// "SYSTEM\CurrentControlSet\Control\Class\<driver>\Settings" opened with full
// access and every value written as a REG_DWORD, in order, a failed write not
// stopping the others. False, with nothing written, when the instance path is
// refused, either key does not open, there is no "driver" text, or the
// Settings key path does not fit its 264 bytes.
bool writeCameraSettings(com::System& system, const com::WideString& displayName,
                         std::span<const CameraValue> values);

}  // namespace ftreader::platform::windows
