// Internals shared by the simulator's platform objects: the devices with
// their firmware and the state that tests inspect. Not part of the test API.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/Platform.h"
#include "platform/sim/Firmware.h"
#include "platform/sim/MemoryFile.h"
#include "platform/sim/SettingsStore.h"
#include "platform/sim/Simulator.h"

namespace ftreader::sim {

// Codes of the capture framework that the simulated graph answers with.
namespace answers {
inline constexpr Result kParseFailed = static_cast<Result>(0x800401E4u);       // no such device path
inline constexpr Result kInvalidMediaType = static_cast<Result>(0x80040200u);  // format refused
inline constexpr Result kNotConnected = static_cast<Result>(0x80040209u);
inline constexpr Result kAlreadyConnected = static_cast<Result>(0x80040204u);
inline constexpr Result kCannotConnect = static_cast<Result>(0x80040217u);
inline constexpr Result kWrongState = static_cast<Result>(0x80040227u);  // e.g. a stop from the streaming thread
inline constexpr Result kUnexpected = static_cast<Result>(0x8000FFFFu);
inline constexpr Result kSharingViolation = static_cast<Result>(0x80070020u);  // the memory file is held elsewhere
}  // namespace answers

class SimulatedDevice {
public:
    SimulatedDevice(DeviceConfig config, std::size_t index);

    const DeviceConfig config;
    const std::size_t index;
    const std::string displayName;  // UTF-8
    const std::string instanceKeyPath;
    const std::string driverText;
    const std::string settingsKeyPath;

    // Guarded by Core::mutex.
    std::unique_ptr<Firmware> firmware;  // readers only: a camera knows no vendor property set
    std::vector<RequestRecord> requestLog;
    int openHandles = 0;  // kernel-streaming objects alive; their handle is valid meanwhile
    // A persisted reader's memory file, held while openHandles > 0.
    std::unique_ptr<MemoryFile> memoryFile;
    std::optional<platform::MediaType> lastFormat;
    std::optional<std::pair<std::int32_t, std::int32_t>> gamma;  // value, flags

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
    SettingsStore registry;
    std::uint64_t requestCount = 0;
    std::vector<std::string> messages;
    const std::uint64_t id = nextId();

    // A persisted reader's memory comes from its file when the reader is
    // first opened, and every byte written goes to the file at once, so a
    // write that the file does not take fails. False, with the reason on
    // stderr, when the file cannot be had (e.g. another process holds it).
    // Both with `mutex` held.
    bool holdMemoryFile(SimulatedDevice& device);
    void releaseMemoryFile(SimulatedDevice& device);

private:
    static std::uint64_t nextId();
};

// The platform objects, created by the Simulator's operations.
platform::Ref<platform::DeviceEnumerator> makeDeviceEnumerator(std::shared_ptr<Core> core);
Result parseDeviceName(const std::shared_ptr<Core>& core, const platform::WideString& displayName,
                       platform::Ref<platform::ParsedMoniker>& out);
platform::Ref<platform::Filter> makeSourceFilter(std::shared_ptr<Core> core, SimulatedDevice& device);
platform::Ref<platform::Filter> makeGrabberFilter(std::shared_ptr<Core> core);
platform::Ref<platform::FilterGraph> makeFilterGraph(std::shared_ptr<Core> core);
platform::Ref<platform::CaptureGraphBuilder> makeCaptureGraphBuilder();

// The device's display name: \\?\usb#vid_xxxx&pid_xxxx#<instance>#{video class}\global.
std::string deviceDisplayName(const DeviceConfig& config);

}  // namespace ftreader::sim
