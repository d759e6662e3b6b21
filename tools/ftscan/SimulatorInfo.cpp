#include "SimulatorInfo.h"

#include <cstdio>
#include <cstdlib>

#include "capture/Discovery.h"
#include "platform/sim/Profile.h"

namespace ftscan {

namespace {

std::string usbId(std::uint16_t vid, std::uint16_t pid) {
    char text[16];
    std::snprintf(text, sizeof text, "%04x:%04x", vid, pid);
    return text;
}

// As the library's discovery matches a device's identifier.
bool knownReader(std::uint16_t vid, std::uint16_t pid) {
    char identifier[24];
    std::snprintf(identifier, sizeof identifier, "vid_%04x&pid_%04x", vid, pid);
    for (const std::string_view known : ftreader::KnownReaderIds) {
        std::string lower(known);
        for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        if (lower == identifier) return true;
    }
    return false;
}

}  // namespace

std::optional<std::vector<DeviceFacts>> simulatedDevices() {
    const char* value = std::getenv("FTREADER_SIMULATOR");
    if (value == nullptr || *value == '\0') return std::nullopt;
    if (std::string(value) == "default") {
        // The built-in profile's one reader.
        return std::vector<DeviceFacts>{{true, "0ac8:301b", "5&1a2b3c4d&0&1", "Fingerprint Reader (simulated)", false}};
    }
    std::string error;
    const std::optional<ftreader::sim::Profile> profile = ftreader::sim::parseProfile(value, error);
    if (!profile) return std::nullopt;  // the library reports the profile's fault when it opens
    std::vector<DeviceFacts> devices;
    for (const ftreader::sim::DeviceConfig& device : profile->devices) {
        DeviceFacts facts;
        facts.reader = !device.displayName && knownReader(device.vid, device.pid);
        facts.usbId = usbId(device.vid, device.pid);
        facts.instance = device.instance;
        facts.friendlyName = device.friendlyName;
        facts.persisted = device.persist && !device.memoryPath.empty();
        devices.push_back(std::move(facts));
    }
    return devices;
}

std::optional<DeviceFacts> readerFacts(int readerIndex) {
    const std::optional<std::vector<DeviceFacts>> devices = simulatedDevices();
    if (!devices) return std::nullopt;
    int at = 0;
    for (const DeviceFacts& device : *devices) {
        if (!device.reader) continue;
        if (at++ == readerIndex) return device;
    }
    return std::nullopt;
}

std::optional<std::string> readerInstance(int readerIndex) {
    const std::optional<DeviceFacts> facts = readerFacts(readerIndex);
    if (!facts) return std::nullopt;
    return facts->instance;
}

bool writesEndWithProcess(int readerIndex) {
    const std::optional<DeviceFacts> facts = readerFacts(readerIndex);
    return facts && !facts->persisted;
}

}  // namespace ftscan
