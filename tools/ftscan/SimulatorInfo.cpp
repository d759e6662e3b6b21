/*
 * Turns the simulator profile that FTREADER_SIMULATOR selects into a list of device facts, and
 * answers questions about a single reader from it. readerInstance and writesEndWithProcess go
 * through readerFacts, which takes its list from simulatedDevices. Nothing is cached, so each
 * question reads the environment variable and the profile afresh. In a build without
 * FTSCAN_SIMULATOR the list is nullopt, and the questions then give nullopt or false.
 */
#include "SimulatorInfo.h"

#include <cstdio>
#include <cstdlib>

#if defined(FTSCAN_SIMULATOR)
#include "capture/Discovery.h"
#include "platform/sim/Profile.h"
#endif

namespace ftscan {

namespace {

std::string usbId(std::uint16_t vid, std::uint16_t pid) {
    char text[16];
    std::snprintf(text, sizeof text, "%04x:%04x", vid, pid);
    return text;
}

#if defined(FTSCAN_SIMULATOR)
// "vid_0ac8&pid_301b" inside a device path, in any letter case.
bool idsFromPath(const std::string& path, std::uint16_t& vid, std::uint16_t& pid) {
    std::string lower = path;
    for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    const std::size_t at = lower.find("vid_");
    if (at == std::string::npos || lower.compare(at + 8, 5, "&pid_") != 0 || at + 17 > lower.size()) return false;
    const auto hex = [&](std::size_t from, std::uint16_t& out) {
        unsigned value = 0;
        for (std::size_t i = from; i < from + 4; ++i) {
            const char c = lower[i];
            const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
            if (digit < 0) return false;
            value = value * 16 + static_cast<unsigned>(digit);
        }
        out = static_cast<std::uint16_t>(value);
        return true;
    };
    // With "vid_" at 0 in "vid_0ac8&pid_301b", the two groups of four digits start at 4 and 13.
    // vid may already be overwritten when the second group fails, so on false the caller must use
    // neither value.
    return hex(at + 4, vid) && hex(at + 13, pid);
}

// As the library's discovery knows readers.
bool knownReader(std::uint16_t vid, std::uint16_t pid) {
    for (const ftreader::UsbId& known : ftreader::kKnownReaders) {
        if (known.vendorId == vid && known.productId == pid) return true;
    }
    return false;
}
#endif

}  // namespace

#if !defined(FTSCAN_SIMULATOR)

std::optional<std::vector<DeviceFacts>> simulatedDevices() { return std::nullopt; }

#else

std::optional<std::vector<DeviceFacts>> simulatedDevices() {
    const char* value = std::getenv("FTREADER_SIMULATOR");
    if (value == nullptr || *value == '\0') return std::nullopt;
    if (std::string(value) == "default") {
        // The built-in profile's one reader.
        return std::vector<DeviceFacts>{{true, "0ac8:301b", "5&1a2b3c4d&0&1", "Fingerprint Reader (simulated)", false, true}};
    }
    std::string error;
    const std::optional<ftreader::sim::Profile> profile = ftreader::sim::parseProfile(value, error);
    if (!profile) return std::nullopt;  // the library reports the profile's fault when it opens
    std::vector<DeviceFacts> devices;
    for (const ftreader::sim::DeviceConfig& device : profile->devices) {
        DeviceFacts facts;
        std::uint16_t vid = device.vid, pid = device.pid;
        // A displayName overrides the configured ids. If it holds no ids, both become 0, which
        // also drops a vid that was read before the pid failed.
        if (device.displayName && !idsFromPath(*device.displayName, vid, pid)) vid = pid = 0;
        facts.reader = knownReader(vid, pid);
        facts.usbId = usbId(vid, pid);
        facts.instance = device.instance;
        facts.friendlyName = device.friendlyName;
        // The persist setting counts only together with a memory path, since without one there is
        // no file to save to.
        facts.persisted = device.persist && !device.memoryPath.empty();
        facts.describedAsReader = device.kind == ftreader::sim::DeviceConfig::Kind::reader;
        devices.push_back(std::move(facts));
    }
    return devices;
}

#endif

std::optional<DeviceFacts> readerFacts(int readerIndex) {
    const std::optional<std::vector<DeviceFacts>> devices = simulatedDevices();
    if (!devices) return std::nullopt;
    int at = 0;
    for (const DeviceFacts& device : *devices) {
        if (!device.reader) continue;
        // The index counts readers only: with a camera, a reader and a reader, index 1 is the
        // third device. A negative index or one past the last reader ends in nullopt.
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
    // False also when nothing is known about the reader, so false alone does not prove that writes
    // are kept.
    return facts && !facts->persisted;
}

}  // namespace ftscan
