/*
 * Turns named camera settings into V4L2 control writes, and separately saves them as a text file.
 * Applying looks up each name in one constant table, asks the driver for the control's range, fits
 * the value to it and writes it. For saving, the caller gets a folder and a file name from two
 * helpers and passes both to the writer. No state is kept between calls.
 */
#include "platform/linux/CameraControls.h"

#include <linux/videodev2.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <system_error>

namespace ftreader::linux_backend {

namespace {

// Values above INT32_MAX turn negative, so 0xFFFFFFFF becomes -1 before it is clamped.
std::int32_t asIs(std::uint32_t value) { return static_cast<std::int32_t>(value); }

// 0 is "manual", anything else the automatic mode UVC cameras offer.
std::int32_t exposureMode(std::uint32_t value) {
    return value == 0 ? V4L2_EXPOSURE_MANUAL : V4L2_EXPOSURE_APERTURE_PRIORITY;
}

constexpr ControlMapping kMappings[] = {
    {"Vertical", V4L2_CID_VFLIP, false, asIs},
    {"Mirror", V4L2_CID_HFLIP, false, asIs},
    {"WhiteBalanceAuto", V4L2_CID_AUTO_WHITE_BALANCE, true, asIs},
    {"Bgain", V4L2_CID_BLUE_BALANCE, false, asIs},
    {"Rgain", V4L2_CID_RED_BALANCE, false, asIs},
    {"Ggain", V4L2_CID_GAIN, false, asIs},
    {"Flicker", V4L2_CID_POWER_LINE_FREQUENCY, false, asIs},
    {"Exposure", V4L2_CID_EXPOSURE_ABSOLUTE, false, asIs},
    {"ExposureAuto", V4L2_CID_EXPOSURE_AUTO, true, exposureMode},
    {"Brightness", V4L2_CID_BRIGHTNESS, false, asIs},
    {"Contrast", V4L2_CID_CONTRAST, false, asIs},
    {"Hue", V4L2_CID_HUE, false, asIs},
    {"ColorEnable", 0, false, asIs},
    {"Saturation", V4L2_CID_SATURATION, false, asIs},
    {"BackLight", V4L2_CID_BACKLIGHT_COMPENSATION, false, asIs},
    {"Sharpness", V4L2_CID_SHARPNESS, false, asIs},
};

// The value inside the control's range, on its step grid.
std::int32_t clampToControl(std::int64_t value, const v4l2_queryctrl& q) {
    // std::clamp needs low <= high, so a maximum below the minimum is raised to it. The 64-bit
    // type keeps value - low from overflowing.
    const std::int64_t low = q.minimum, high = std::max<std::int64_t>(q.minimum, q.maximum);
    value = std::clamp(value, low, high);
    // The grid starts at the minimum and rounds down: minimum 1, step 4 and value 11 give 1 + 10 /
    // 4 * 4 = 9.
    if (q.step > 1) value = low + (value - low) / q.step * q.step;
    return static_cast<std::int32_t>(value);
}

AppliedControl applyOne(SystemCalls& calls, int fd, const ControlMapping& mapping, std::uint32_t value) {
    AppliedControl applied{mapping.setting};
    v4l2_queryctrl query{};
    query.id = mapping.controlId;
    if (retryIoctl(calls, fd, VIDIOC_QUERYCTRL, &query) != 0) return applied;
    if ((query.flags & (V4L2_CTRL_FLAG_DISABLED | V4L2_CTRL_FLAG_READ_ONLY)) != 0) return applied;
    applied.present = true;
    // Set before the write, so it holds the clamped value even when the driver refuses it and
    // written stays false.
    applied.value = clampToControl(mapping.translate(value), query);
    v4l2_control control{};
    control.id = mapping.controlId;
    control.value = applied.value;
    applied.written = retryIoctl(calls, fd, VIDIOC_S_CTRL, &control) == 0;
    return applied;
}

}  // namespace

const ControlMapping* findControlMapping(std::string_view setting) {
    for (const ControlMapping& mapping : kMappings) {
        if (mapping.setting == setting) return &mapping;
    }
    return nullptr;
}

// Settings without a counterpart leave no entry, so the result can be shorter than the settings.
// Each entry's name views the table's literal and does not depend on the caller's strings.
std::vector<AppliedControl> applyCameraSettings(SystemCalls& calls, int fd, const platform::CameraSettings& settings) {
    std::vector<AppliedControl> applied;
    // With "Exposure" listed before "ExposureAuto", the first pass still writes the mode before
    // the time, which a camera on automatic exposure may refuse.
    for (const bool modePass : {true, false}) {
        for (const platform::CameraSetting& setting : settings) {
            const ControlMapping* mapping = findControlMapping(setting.name);
            if (mapping == nullptr || mapping->controlId == 0 || mapping->modeSwitch != modePass) continue;
            applied.push_back(applyOne(calls, fd, *mapping, setting.value));
        }
    }
    return applied;
}

// An empty variable counts as unset. The two fallbacks must also be absolute paths, while
// FTREADER_STATE_DIR is taken as it stands.
std::optional<std::string> stateDirectory() {
    if (const char* dir = std::getenv("FTREADER_STATE_DIR"); dir != nullptr && *dir != '\0') return std::string(dir);
    if (const char* dir = std::getenv("XDG_STATE_HOME"); dir != nullptr && *dir == '/') {
        return std::string(dir) + "/ftreader";
    }
    if (const char* home = std::getenv("HOME"); home != nullptr && *home == '/') {
        return std::string(home) + "/.local/state/ftreader";
    }
    return std::nullopt;
}

std::string stateFileName(std::uint16_t vendorId, std::uint16_t productId, const std::string& instance) {
    char ids[16];
    std::snprintf(ids, sizeof ids, "%04x-%04x-", vendorId, productId);
    std::string name = ids;
    // Other bytes become '_', so "usb/1:2" gives "usb_1_2" and no slash can lead into another
    // folder.
    for (char c : instance.substr(0, 64)) {
        const bool plain = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' ||
                           c == '.' || c == '_';
        name += plain ? c : '_';
    }
    return name + ".conf";
}

bool writeStateFile(const std::string& directory, const std::string& fileName, const platform::CameraSettings& settings) {
    std::error_code error;
    std::filesystem::create_directories(directory, error);
    if (error) return false;
    const std::string path = directory + "/" + fileName;
    const std::string temporary = path + ".new";
    {
        // The temporary file lies beside its target, so the rename stays in one directory. The
        // inner block closes the stream before that rename.
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        if (!out) return false;
        out << "# The camera settings ftreader wrote at the last open of this reader.\n";
        for (const platform::CameraSetting& setting : settings) {
            out << setting.name << '=' << setting.value << '\n';
        }
        // A full disk may show only when the buffer is written out, so flush before testing the
        // stream.
        out.flush();
        if (!out) {
            out.close();
            std::filesystem::remove(temporary, error);
            return false;
        }
    }
    std::filesystem::rename(temporary, path, error);
    if (error) {
        std::filesystem::remove(temporary, error);
        return false;
    }
    return true;
}

}  // namespace ftreader::linux_backend
