// Internals shared by the simulator's parts: the devices with their firmware
// and the state that tests inspect. Not part of the test API.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/Backend.h"
#include "platform/sim/Firmware.h"
#include "platform/sim/FrameSequence.h"
#include "platform/sim/MemoryFile.h"
#include "platform/sim/SettingsStore.h"
#include "platform/sim/Simulator.h"

namespace ftreader::sim {

class SimulatedDevice {
public:
    SimulatedDevice(DeviceConfig config, std::size_t index);

    const DeviceConfig config;
    const std::size_t index;
    const std::string displayName;  // UTF-8
    // What the device list reports.
    const std::uint16_t vendorId;
    const std::uint16_t productId;
    const std::string instance;

    // Guarded by Core::mutex.
    std::unique_ptr<Firmware> firmware;  // readers only: a camera knows no vendor property set
    std::vector<RequestRecord> requestLog;
    int openTransports = 0;  // vendor transports open on the device
    // A persisted reader's memory file, held while openTransports > 0.
    std::unique_ptr<MemoryFile> memoryFile;
    std::optional<platform::FrameFormat> lastFormat;
    std::optional<std::int32_t> gamma;
    // The synthetic frames last drawn for the device and the information
    // block and sensor mode they were drawn for: a later capture of the same
    // calibration starts delivering at once.
    std::shared_ptr<const FrameSequence> drawnFrames;
    std::vector<std::uint8_t> drawnFor;

    // Read by the streaming threads.
    std::atomic<bool> unplugged{false};  // the last request failed as unplugged
    std::atomic<std::uint64_t> framesDelivered{0};
};

struct Core {
    ~Core();

    mutable std::mutex mutex;
    Faults faults;
    std::vector<std::unique_ptr<SimulatedDevice>> devices;
    std::string systemDirectory;
    SettingsStore cameraSettings;
    std::uint64_t requestCount = 0;
    std::vector<std::string> messages;
    const std::uint64_t id = nextId();

    // A persisted reader's memory comes from its file when the reader's
    // first transport opens, and every byte written goes to the file at
    // once, so a write that the file does not take fails. False, with the
    // reason on stderr, when the file cannot be had (e.g. another process
    // holds it). Both with `mutex` held.
    bool holdMemoryFile(SimulatedDevice& device);
    void releaseMemoryFile(SimulatedDevice& device);

private:
    static std::uint64_t nextId();
};

// The device list's token of a device, and the device a token names (none
// when it comes from another backend or another simulator).
std::shared_ptr<const platform::DeviceToken> makeDeviceToken(std::uint64_t simulator, std::size_t index);
std::optional<std::size_t> tokenDevice(const platform::DeviceToken* token, std::uint64_t simulator);

// An opened device and its frame stream.
std::unique_ptr<platform::Device> openSimulatedDevice(std::shared_ptr<Core> core, SimulatedDevice& device);
std::unique_ptr<platform::FrameStream> openSimulatedStream(std::shared_ptr<Core> core, SimulatedDevice& device);

// The device path of a device: \\?\usb#vid_xxxx&pid_xxxx#<instance>#{video class}\global,
// unless the profile gave one.
std::string deviceDisplayName(const DeviceConfig& config);

}  // namespace ftreader::sim
