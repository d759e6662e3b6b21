// The reader's sixteen camera settings on Linux: kept per device in a small
// state file (every open rewrites all sixteen), and applied to the V4L2
// controls that have a counterpart, each clamped to the control's range.
//
// ASSUMPTION (not confirmed on a reader): each value means on the V4L2
// control what it means to the camera's own driver on Windows, number for
// number (exposure in the driver's units, the gains as the red and blue
// balance and the gain, "Flicker" 1 as the 50 Hz power-line setting);
// "ColorEnable" has no counterpart and is only kept in the state file.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Backend.h"
#include "platform/linux/SystemCalls.h"

namespace ftreader::linux_backend {

struct ControlMapping {
    std::string_view setting;  // the value's name
    std::uint32_t controlId;   // 0: no counterpart
    // Switches a mode that governs other controls (automatic exposure or
    // white balance): applied before the values it governs.
    bool modeSwitch;
    // The control's value for the setting's value.
    std::int32_t (*translate)(std::uint32_t value);
};

// The one table: setting name -> V4L2 control.
const ControlMapping* findControlMapping(std::string_view setting);

// What happened to one setting on the device.
struct AppliedControl {
    std::string_view setting;
    bool present = false;  // the device has the control
    bool written = false;
    std::int32_t value = 0;  // as written, after clamping
};

// Applies every setting that has a counterpart: the mode switches first, then
// the others, each in the settings' order. A control that is missing or
// refuses its value does not stop the others.
std::vector<AppliedControl> applyCameraSettings(SystemCalls& calls, int fd, const platform::CameraSettings& settings);

// The folder of the state files: FTREADER_STATE_DIR, else
// $XDG_STATE_HOME/ftreader, else $HOME/.local/state/ftreader; nullopt when
// none of them is set.
std::optional<std::string> stateDirectory();

// The state file of one device ("0ac8-301b-<instance>.conf", the instance
// made safe for a file name).
std::string stateFileName(std::uint16_t vendorId, std::uint16_t productId, const std::string& instance);

// Writes "name=value" lines for all sixteen values, replacing the file as a
// whole (a new file renamed over the old one). False when it cannot.
bool writeStateFile(const std::string& directory, const std::string& fileName, const platform::CameraSettings& settings);

}  // namespace ftreader::linux_backend
