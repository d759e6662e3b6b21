/*
 * Enumerates the video-input devices and extracts USB vendor and product ids from their paths.
 * listVideoInputs() walks the system's monikers, narrows each display name into a device path,
 * cuts out its identifier with usbIdentifier() and hands that to parseUsbIdentifier(). A device
 * that has no USB identifier is still listed, with both ids zero.
 */
#include "platform/windows/DeviceList.h"

namespace ftreader::platform::windows {

namespace {

// Builds the value digit by digit: "054c" goes 0, 5, 84, 1356. Empty text would give 0 and true,
// and more than four digits would lose the high ones, so the caller passes exactly four.
bool hexDigits(std::string_view text, std::uint16_t& value) {
    value = 0;
    for (char c : text) {
        int digit = 0;
        if (c >= '0' && c <= '9') {
            digit = c - '0';
        } else if (c >= 'a' && c <= 'f') {
            digit = c - 'a' + 10;
        } else if (c >= 'A' && c <= 'F') {
            digit = c - 'A' + 10;
        } else {
            return false;
        }
        value = static_cast<std::uint16_t>(value * 16 + digit);
    }
    return true;
}

// Folds only A to Z, so the result does not depend on the locale.
bool equalIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) {
            return false;
        }
    }
    return true;
}

}  // namespace

std::string usbIdentifier(std::string_view devicePath) {
    const auto first = devicePath.find('#');
    if (first == std::string_view::npos) {
        return {};
    }
    const auto second = devicePath.find('#', first + 1);
    if (second == std::string_view::npos) {
        return {};
    }
    // For "usb#vid_1234&pid_5678#7&1a" this returns "vid_1234&pid_5678".
    return std::string(devicePath.substr(first + 1, second - first - 1));
}

bool parseUsbIdentifier(std::string_view identifier, std::uint16_t& vendorId, std::uint16_t& productId) {
    // "vid_" 4 digits "&pid_" 4 digits.
    if (identifier.size() != 17 || !equalIgnoringCase(identifier.substr(0, 4), "vid_") ||
        !equalIgnoringCase(identifier.substr(8, 5), "&pid_")) {
        return false;
    }
    // Parsed into locals first, so the caller's ids stay untouched when either half is not
    // hexadecimal.
    std::uint16_t vendor = 0, product = 0;
    if (!hexDigits(identifier.substr(4, 4), vendor) || !hexDigits(identifier.substr(13, 4), product)) {
        return false;
    }
    vendorId = vendor;
    productId = product;
    return true;
}

bool listVideoInputs(com::System& system, std::vector<VideoInput>& out) {
    out.clear();
    com::Ref<com::DeviceEnumerator> deviceEnumerator;
    if (system.createDeviceEnumerator(deviceEnumerator) < 0 || !deviceEnumerator) {
        return false;
    }
    com::Ref<com::MonikerEnumerator> monikers;
    const com::Result category = deviceEnumerator->createVideoInputEnumerator(monikers);
    // Tested before the null check, because an empty category comes without an enumerator and must
    // not count as a failure.
    if (category == com::kFalse) {
        return true;  // the category holds no device
    }
    if (category != com::kOk || !monikers) {
        return false;
    }
    monikers->reset();
    for (;;) {
        com::Ref<com::DeviceMoniker> moniker;
        if (monikers->next(moniker) != com::kOk || !moniker) {
            break;
        }
        com::Ref<com::PropertyBag> storage;
        if (moniker->bindToStorage(storage) < 0 || !storage) {
            continue;
        }
        VideoInput device;
        if (moniker->getDisplayName(device.displayName) < 0) {
            continue;
        }
        device.devicePath = system.toNarrow(device.displayName);
        // The result is ignored on purpose of the listing: on a mismatch the ids keep their
        // initial zeros.
        parseUsbIdentifier(usbIdentifier(device.devicePath), device.vendorId, device.productId);
        com::WideString friendlyName;
        if (storage->readFriendlyName(friendlyName) >= 0) {
            device.friendlyName = system.toNarrow(friendlyName);
        }  // an unreadable name is an empty one
        // The moniker is moved last, after its final use in this pass, and the entry keeps it for
        // binding to the source later.
        device.moniker = std::move(moniker);
        out.push_back(std::move(device));
    }
    return true;
}

}  // namespace ftreader::platform::windows
