// The video-input devices as the system device enumerator lists them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/windows/ComInterfaces.h"

namespace ftreader::platform::windows {

struct VideoInput {
    com::Ref<com::DeviceMoniker> moniker;
    com::WideString displayName;
    // The narrow display name: the device path, '#'-separated.
    std::string devicePath;
    std::string friendlyName;  // empty when it cannot be read
    std::uint16_t vendorId = 0;
    std::uint16_t productId = 0;
};

// The text between the first and the second '#' of a device path; empty
// when it has fewer than two.
std::string usbIdentifier(std::string_view devicePath);

// The vendor and product ids of an identifier that is exactly
// "vid_hhhh&pid_hhhh" in any letter case; false for any other text (an
// interface suffix, other digits, other names).
bool parseUsbIdentifier(std::string_view identifier, std::uint16_t& vendorId, std::uint16_t& productId);

// CoCreateInstance of the system device enumerator, CreateClassEnumerator of
// the video-input category, Reset, then Next one at a time until it returns
// anything but S_OK. For each device: BindToStorage and GetDisplayName (a
// device where either fails is skipped), then Read of "FriendlyName" from
// its storage. False when the enumerator cannot be created or the category
// gives neither S_OK nor S_FALSE; S_FALSE is an empty list.
bool listVideoInputs(com::System& system, std::vector<VideoInput>& out);

}  // namespace ftreader::platform::windows
