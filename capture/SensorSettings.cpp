/*
 * Turns two tables into the camera's settings: the first gives the settings-file keys and each
 * model's fallbacks, the second the names and order to write. File values are gathered into an
 * array, then picked by index as the second table is walked, and the result goes to the device in
 * one call.
 */
#include "capture/SensorSettings.h"

#include <array>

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

// The enumerators index fileValues, so they must keep the order of kFileKeys; `constant` comes
// last and is tested for, never used as an index.
enum FileValue { exposure, brightness, contrast, hue, saturation, rgain, ggain, bgain, flicker, constant };

// constantValue counts only when the source is `constant`; the zeros in the other rows are
// ignored.
struct WrittenValue {
    const char* name;
    FileValue source;
    std::uint32_t constantValue;
};

// Written in this order.
constexpr std::array<WrittenValue, platform::kCameraSettingCount> kWrittenValues{{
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

}  // namespace

platform::CameraSettings sensorSettings(platform::Backend& backend, ReaderModel model) {
    const bool merlin = model == ReaderModel::merlin;
    const char* section = merlin ? "MERLIN" : "OSPREY";
    std::uint32_t fileValues[kFileKeys.size()] = {};
    for (std::size_t k = 0; k < kFileKeys.size(); ++k) {
        const std::int32_t fallback = merlin ? kFileKeys[k].merlinDefault : kFileKeys[k].ospreyDefault;
        fileValues[k] = backend.settingsFileInt(section, kFileKeys[k].name, fallback);
    }
    platform::CameraSettings settings{};
    for (std::size_t i = 0; i < kWrittenValues.size(); ++i) {
        const WrittenValue& value = kWrittenValues[i];
        // For example, the fourth row, Bgain, has source 7 and takes fileValues[7], the eighth key
        // read: 60 on a merlin when the fallback applies. Sharpness is constant and gets 4.
        settings[i] = {value.name, value.source == constant ? value.constantValue : fileValues[value.source]};
    }
    return settings;
}

bool writeSensorSettings(platform::Backend& backend, platform::Device& device, ReaderModel model) {
    return device.writeCameraSettings(sensorSettings(backend, model));
}

}  // namespace ftreader
