/*
 * Trims a display name at both ends, turns its separators into registry ones, then checks each
 * component before returning the path.
 */
#include "platform/windows/InstancePath.h"

namespace ftreader::platform::windows {

std::optional<std::string> instancePath(std::string_view displayName) {
    std::string path(displayName);
    const auto usb = path.find("usb");
    if (usb != std::string::npos) {
        path.erase(0, usb);
    }
    const auto brace = path.find('{');
    // With brace == 0, brace - 1 would wrap around. The emptied path counts as one empty component
    // and so fails the check below.
    if (brace == std::string::npos || brace == 0) {
        path.clear();
    } else {
        // "x#usb#a#b#{c}" is "usb#a#b#{c}" by now; this cut leaves "usb#a#b", and the loop makes
        // it "usb\a\b".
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

}  // namespace ftreader::platform::windows
