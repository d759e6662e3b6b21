// Simulator profiles: INI files that describe the simulated machine, one
// [device.N] section per video-input device in the system's order and a
// [settings] section.
//
// [device.N]: kind (reader | camera), vid, pid (four hex digits), instance,
// friendly_name, display_name (replaces the device path built from vid, pid
// and instance), memory (a 65,536-byte image, relative to the profile's
// folder; absent: erased), persist (true: memory writes go to that file as
// they are made, and one process at a time opens the reader), frames
// (synthetic | none | a folder of BMP frames), fps, placements,
// blank_frames, press_frames, hold_frames, lift_frames, seed. [settings]: system_dir (default: the profile's folder).
// A value may end in a comment that starts with a blank and ';'.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/sim/Simulator.h"

namespace ftreader::sim {

struct Profile {
    std::vector<DeviceConfig> devices;
    SimulatorSettings settings;
    // What loads but is likely a mistake, one line each ("FILE:LINE: why"):
    // the simulator prints them on standard error when it loads the profile.
    std::vector<std::string> warnings;
};

// The USB ids that the library's discovery takes as readers; a profile
// reader with another id is not listed as one.
inline constexpr std::uint16_t kReaderUsbIds[5][2] = {
    {0x0ac8, 0x301b}, {0xc4f7, 0x0908}, {0xc4f7, 0x0909}, {0xc4f7, 0x090a}, {0x0ac8, 0x303b}};

// The warning for FTREADER_DEFAULT_PASSWORD when it is set but cannot be
// used (the library then keeps its own default); empty when all is well.
std::string defaultPasswordWarning();

// Null with a one-line reason "FILE:LINE: key 'KEY': why" (or "FILE: why"
// for the file as a whole).
std::optional<Profile> parseProfile(const std::string& path, std::string& error);

// Limits that keep a profile's frames in memory sensible.
inline constexpr std::int32_t kMaxFps = 1000;

}  // namespace ftreader::sim
