// Simulator profiles: INI files that describe the simulated machine, one
// [device.N] section per video-input device in the system's order and a
// [settings] section.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/sim/Simulator.h"

namespace ftreader::sim {

struct Profile {
    std::vector<DeviceSpec> devices;
    SettingsSpec settings;
};

// Null with a one-line reason "FILE:LINE: key 'KEY': why" (or "FILE: why"
// for the file as a whole).
std::optional<Profile> parseProfile(const std::string& path, std::string& error);

// Limits that keep a profile's frames in memory sensible.
inline constexpr std::int32_t kMaxFps = 1000;

}  // namespace ftreader::sim
