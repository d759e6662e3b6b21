#include "capture/SensorSettings.h"

#include <array>
#include <cstring>

#include "reader/ReaderContext.h"

namespace ftreader {

namespace {

struct FileKey {
    const char* name;
    std::int32_t merlinDefault;
    std::int32_t ospreyDefault;
};

// Read in this order.
constexpr std::array<FileKey, 9> kFileKeys{{
    {"Exposure", 36, 6},
    {"Brightness", 4, 16},
    {"Contrast", 28, 20},
    {"Hue", 36, 0},
    {"Saturation", 8, 48},
    {"Rgain", 60, 4},
    {"Ggain", 96, 48},
    {"Bgain", 60, 48},
    {"Flicker", 1, 1},
}};

enum FileValue { exposure, brightness, contrast, hue, saturation, rgain, ggain, bgain, flicker, constant };

struct WrittenValue {
    const char* name;
    FileValue source;
    std::uint32_t constantValue;
};

// Written in this order.
constexpr std::array<WrittenValue, 16> kWrittenValues{{
    {"Vertical", constant, 0},
    {"Mirror", constant, 0},
    {"WhiteBalanceAuto", constant, 0},
    {"Bgain", bgain, 0},
    {"Rgain", rgain, 0},
    {"Ggain", ggain, 0},
    {"Flicker", flicker, 0},
    {"Exposure", exposure, 0},
    {"ExposureAuto", constant, 0},
    {"Brightness", brightness, 0},
    {"Contrast", contrast, 0},
    {"Hue", hue, 0},
    {"ColorEnable", constant, 0},
    {"Saturation", saturation, 0},
    {"BackLight", constant, 0},
    {"Sharpness", constant, 4},
}};

constexpr std::size_t kPathBytes = 264;
constexpr std::string_view kEnumRoot = "SYSTEM\\CurrentControlSet\\Enum\\";
constexpr std::string_view kClassRoot = "SYSTEM\\CurrentControlSet\\Control\\Class\\";
constexpr std::string_view kSettingsFile = "\\velinor.ini";

}  // namespace

std::optional<std::string> instancePath(std::string_view displayName) {
    std::string path(displayName);
    const auto usb = path.find("usb");
    if (usb != std::string::npos) {
        path.erase(0, usb);
    }
    const auto brace = path.find('{');
    if (brace == std::string::npos || brace == 0) {
        path.clear();
    } else {
        path.erase(brace - 1);
    }
    for (char& c : path) {
        if (c == '#') {
            c = '\\';
        }
    }
    // The path comes from the device: it may only name a key below the Enum root.
    std::size_t start = 0;
    for (;;) {
        const auto end = path.find('\\', start);
        const std::string_view component =
            std::string_view(path).substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (component.empty() || component == "." || component == "..") {
            return std::nullopt;
        }
        if (end == std::string::npos) {
            break;
        }
        start = end + 1;
    }
    return path;
}

bool writeSensorSettings(ReaderContext& handle, std::int32_t index) {
    platform::Platform& platform = *handle.platform;

    // The settings file: the system directory and "\velinor.ini", in 264
    // bytes. A directory that cannot be had or does not fit leaves the
    // model's defaults.
    std::string settingsFile;
    char systemDirectory[260] = {};
    const std::uint32_t length = platform.getSystemDirectory(systemDirectory, sizeof systemDirectory);
    if (length > 0 && length < sizeof systemDirectory && length + kSettingsFile.size() < kPathBytes) {
        settingsFile.assign(systemDirectory, length);
        settingsFile += kSettingsFile;
    }

    const bool merlin = handle.frameState.modelFlag == 1;
    const char* section = merlin ? "MERLIN" : "OSPREY";
    std::uint32_t fileValues[kFileKeys.size()] = {};
    for (std::size_t k = 0; k < kFileKeys.size(); ++k) {
        const std::int32_t fallback = merlin ? kFileKeys[k].merlinDefault : kFileKeys[k].ospreyDefault;
        fileValues[k] = settingsFile.empty()
                            ? static_cast<std::uint32_t>(fallback)
                            : platform.getProfileInt(section, kFileKeys[k].name, fallback, settingsFile);
    }

    const auto& entry = handle.deviceList[index];
    if (!entry.displayName) {
        return false;
    }
    const auto instance = instancePath(platform.toNarrow(*entry.displayName));
    if (!instance) {
        return false;
    }

    char driver[kPathBytes] = {};
    {
        platform::Ref<platform::RegistryKey> instanceKey;
        const std::string instanceKeyPath = std::string(kEnumRoot) + *instance;
        if (platform.openMachineKey(instanceKeyPath, platform::KeyAccess::read, instanceKey) != platform::kOk ||
            !instanceKey) {
            return false;
        }
        std::uint32_t size = sizeof driver;
        if (instanceKey->queryText("driver", driver, &size) != platform::kOk) {
            return false;
        }
        driver[sizeof driver - 1] = '\0';  // the stored text need not end in a terminator
    }

    const std::size_t driverLength = std::strlen(driver);
    constexpr std::string_view kSettingsSuffix = "\\Settings";
    if (kClassRoot.size() + driverLength + kSettingsSuffix.size() >= kPathBytes) {
        return false;  // the Settings key path does not fit its 264 bytes
    }
    const std::string settingsKeyPath = std::string(kClassRoot) + driver + std::string(kSettingsSuffix);
    platform::Ref<platform::RegistryKey> settingsKey;
    if (platform.openMachineKey(settingsKeyPath, platform::KeyAccess::allAccess, settingsKey) != platform::kOk ||
        !settingsKey) {
        return false;
    }
    for (const auto& value : kWrittenValues) {
        const std::uint32_t v = value.source == constant ? value.constantValue : fileValues[value.source];
        settingsKey->setDword(value.name, v);  // a failed write does not stop the others
    }
    return true;
}

}  // namespace ftreader
