// What ftscan can tell about the video-input devices beyond the nine
// library functions (USB id, instance, other cameras, whether writes are
// kept). Only the simulator describes its devices to a host, through its
// profile; on other platforms these facts are not known to ftscan.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace ftscan {

struct DeviceFacts {
    bool reader = false;       // a known reader's USB id: the library counts it
    std::string usbId;         // "0ac8:301b"
    std::string instance;
    std::string friendlyName;
    bool persisted = false;    // memory writes are saved back to a file
    bool describedAsReader = false;  // the profile calls it a reader, whatever its USB id
};

// The simulated devices in the system's order, when FTREADER_SIMULATOR
// selects the simulator and its profile reads; nothing otherwise.
std::optional<std::vector<DeviceFacts>> simulatedDevices();

// The facts of the index-th reader, when known.
std::optional<DeviceFacts> readerFacts(int readerIndex);
std::optional<std::string> readerInstance(int readerIndex);

// Whether memory writes to the index-th reader end with the process: a
// simulated reader without persist.
bool writesEndWithProcess(int readerIndex);

}  // namespace ftscan
