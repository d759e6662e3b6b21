/*
 * Builds the path of an INI file in the system directory, reads integers from it, and writes named
 * values to a camera driver's registry key. The write takes two hops: the display name yields an
 * instance path, whose key holds the driver text, and that text locates the Settings key that
 * takes the values. The functions share only the constants below, and the path from the first is
 * meant to be passed to the second, which accepts an empty one.
 */
#include "platform/windows/CameraSettings.h"

#include <cstring>

#include "platform/windows/InstancePath.h"

namespace ftreader::platform::windows {

namespace {

constexpr std::size_t kPathBytes = 264;
constexpr std::string_view kEnumRoot = "SYSTEM\\CurrentControlSet\\Enum\\";
constexpr std::string_view kClassRoot = "SYSTEM\\CurrentControlSet\\Control\\Class\\";
constexpr std::string_view kSettingsSuffix = "\\Settings";
constexpr std::string_view kSettingsFile = "\\velinor.ini";

}  // namespace

std::string settingsFilePath(com::System& system) {
    char directory[260] = {};
    const std::uint32_t length = system.getSystemDirectory(directory, sizeof directory);
    // A length at or above the buffer size is the size needed, so the buffer holds no usable path.
    // The file name adds 12 characters: a directory of 251 gives 263 plus a terminator and passes,
    // 252 is refused.
    if (length == 0 || length >= sizeof directory || length + kSettingsFile.size() >= kPathBytes) {
        return {};
    }
    std::string path(directory, length);
    path += kSettingsFile;
    return path;
}

std::uint32_t settingsFileInt(com::System& system, std::string_view path, std::string_view section,
                              std::string_view key, std::int32_t defaultValue) {
    if (path.empty()) {
        // A negative default wraps in the unsigned result: -1 comes back as 0xFFFFFFFF.
        return static_cast<std::uint32_t>(defaultValue);
    }
    return system.getPrivateProfileInt(section, key, defaultValue, path);
}

bool writeCameraSettings(com::System& system, const com::WideString& displayName,
                         std::span<const CameraValue> values) {
    const auto instance = instancePath(system.toNarrow(displayName));
    if (!instance) {
        return false;
    }

    char driver[kPathBytes] = {};
    {
        com::Ref<com::RegistryKey> instanceKey;
        const std::string instanceKeyPath = std::string(kEnumRoot) + *instance;
        if (system.openMachineKey(instanceKeyPath, com::KeyAccess::read, instanceKey) != com::kOk || !instanceKey) {
            return false;
        }
        std::uint32_t size = sizeof driver;
        if (instanceKey->queryText("driver", driver, &size) != com::kOk) {
            return false;
        }
        driver[sizeof driver - 1] = '\0';  // the stored text need not end in a terminator
    }  // the instance key is closed here

    const std::size_t driverLength = std::strlen(driver);
    // The fixed parts take 39 + 9 characters, so a driver text of up to 215 fits with one byte
    // left for the terminator.
    if (kClassRoot.size() + driverLength + kSettingsSuffix.size() >= kPathBytes) {
        return false;  // the Settings key path does not fit its 264 bytes
    }
    const std::string settingsKeyPath = std::string(kClassRoot) + driver + std::string(kSettingsSuffix);
    com::Ref<com::RegistryKey> settingsKey;
    if (system.openMachineKey(settingsKeyPath, com::KeyAccess::allAccess, settingsKey) != com::kOk || !settingsKey) {
        return false;
    }
    for (const CameraValue& v : values) {
        settingsKey->setDword(v.name, v.value);  // a failed write does not stop the others
    }
    return true;
}

}  // namespace ftreader::platform::windows
