// The simulated reader: a platform backend with readers and cameras that
// exist only in memory, for trying the library without hardware and for
// tests. Selected with FTREADER_SIMULATOR ("default" or a profile path).
//
// This header is the simulator's C++ test API; none of it is exported from
// the shared library.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Platform.h"

namespace ftreader::sim {

using platform::Result;

inline constexpr std::size_t kMemorySize = 65536;

// The records kept for tests (vendor requests, registry writes) hold at least
// the most recent this many entries each, and never more than twice as many:
// a host that runs against the simulator for days does not grow them without
// end.
inline constexpr std::size_t kRecordLimit = 4096;

// One vendor property request as the firmware decoded it.
struct RequestRecord {
    std::uint32_t id = 0;
    std::uint32_t flags = 0;  // 1 GET, 2 SET
    std::uint32_t value1 = 0, value2 = 0, value3 = 0;
    bool dataAllZero = true;
    bool reservedZero = true;
    Result result = platform::kOk;  // what the device answered
};

// How the synthetic finger is pressed and lifted, counted in camera frames
// (only every second frame is processed by the library).
struct SyntheticSchedule {
    std::int32_t placements = 1;   // placements before the schedule starts again
    std::int32_t blankFrames = 8;  // empty sensor before each press
    std::int32_t pressFrames = 3;  // contact growing
    std::int32_t holdFrames = 12;  // full contact
    std::int32_t liftFrames = 2;   // contact shrinking
    std::uint32_t seed = 1;
};

struct FrameConfig {
    // none: the source runs but delivers no frames.
    enum class Kind { none, synthetic, directory } kind = Kind::synthetic;
    std::string directory;  // Kind::directory: 640 x 480 24-bit BMP files, in file-name order
    SyntheticSchedule schedule;
    std::int32_t fps = 0;  // 0: as fast as the receiver takes them
};

struct DeviceConfig {
    enum class Kind { reader, camera } kind = Kind::reader;
    std::uint16_t vid = 0x0ac8;
    std::uint16_t pid = 0x301b;
    std::string instance = "5&1a2b3c4d&0&1";
    std::string friendlyName = "Fingerprint Reader";  // UTF-8
    // Replaces the display name built from vid, pid and instance.
    std::optional<std::string> displayName;
    // 65,536 bytes; empty means erased (every byte 0xFF).
    std::vector<std::uint8_t> memory;
    std::string memoryPath;  // file behind `memory`, for persist
    // Memory writes go through to memoryPath as they are made; the file is
    // read again and locked from the reader's first open to its last close.
    bool persist = false;
    FrameConfig frames;
};

struct SimulatorSettings {
    std::string systemDirectory;  // the folder that holds "velinor.ini"
};

// Faults that tests inject. Every field defaults to "no fault".
struct Faults {
    // Thread initialisation (COM): e.g. platform::kChangedMode.
    Result initializeThread = platform::kOk;

    // Vendor requests, counted from 1 over all devices since the last reset
    // of the counter (Simulator::resetRequestCount); 0 disables.
    std::uint64_t failRequestNumber = 0;
    // Every request from this number on fails (an unplugged reader); 0 disables.
    // Once a request has failed this way the reader also stops delivering
    // frames, until a request gets through again.
    std::uint64_t failRequestsFrom = 0;

    // The channel's open steps.
    Result createBindContext = platform::kOk;
    Result parseDisplayName = platform::kOk;
    Result bindKsObject = platform::kOk;
    bool nullDeviceHandle = false;

    // Enumeration.
    Result createDeviceEnumerator = platform::kOk;
    Result createVideoInputEnumerator = platform::kOk;  // kFalse: empty category
    // Per device index of the device list.
    std::vector<std::size_t> failBindToStorage;
    std::vector<std::size_t> failGetDisplayName;
    std::vector<std::size_t> failBindToSource;
    std::vector<std::size_t> failFriendlyName;

    // Graph.
    Result createFilterGraph = platform::kOk;
    Result queryMediaControl = platform::kOk;
    Result createSampleGrabber = platform::kOk;
    Result querySampleGrabber = platform::kOk;
    Result createCaptureGraphBuilder = platform::kOk;
    bool streamConfigOnlyForVideo = false;  // the interleaved request is refused
    bool noStreamConfig = false;
    Result getFormat = platform::kOk;
    bool refuseFormat = false;  // SetFormat fails
    bool noPreviewStream = false;  // RenderStream fails
    bool noGammaControl = false;
    Result gammaSet = platform::kOk;
    Result getConnectedMediaType = platform::kOk;
    // SetCallback refused: the grabber keeps the receiver it had.
    Result setCallback = platform::kOk;
    Result run = platform::kOk;
    Result stop = platform::kOk;

    // Settings store.
    bool noInstanceKey = false;
    bool noDriverValue = false;
    bool noSettingsKey = false;
};

class SimulatedDevice;
struct Core;

class Simulator : public platform::Platform, public std::enable_shared_from_this<Simulator> {
public:
    Simulator(std::vector<DeviceConfig> devices, SimulatorSettings settings);
    ~Simulator() override;

    // The built-in profile: one calibrated reader with a valid information
    // block, an erased password area and a synthetic finger.
    static platform::Ref<Simulator> createDefault();
    // A profile file (INI). Null with a one-line reason naming the file, the
    // line and the key.
    static platform::Ref<Simulator> loadProfile(const std::string& path, std::string& error);
    // The built-in reader's memory image.
    static std::vector<std::uint8_t> defaultMemory();

    // ---- test API ----
    Faults& faults();
    std::size_t deviceCount() const;
    // The firmware memory of a device (65,536 bytes).
    std::vector<std::uint8_t> memory(std::size_t device) const;
    void setMemory(std::size_t device, std::size_t address, const std::vector<std::uint8_t>& bytes);
    // Requests that reached the firmware, in order, since the last clear
    // (at least the last kRecordLimit of them).
    std::vector<RequestRecord> requestLog(std::size_t device) const;
    void clearRequestLog();
    void resetRequestCount();
    // Values written to a registry key of the settings store, in write order
    // (at least the last kRecordLimit of them).
    std::vector<std::pair<std::string, std::uint32_t>> registryWrites(std::string_view keyPath) const;
    void clearRegistryWrites();
    // The settings key path of a device ("SYSTEM\\CurrentControlSet\\Control\\Class\\...\\Settings").
    std::string settingsKeyPath(std::size_t device) const;
    // Initialisations minus uninitialisations of the calling thread.
    std::int32_t threadInitBalance() const;
    // Frames delivered to the receiver so far, per device.
    std::uint64_t framesDelivered(std::size_t device) const;
    // The display name of a device as the device list reports it (UTF-8).
    std::string displayName(std::size_t device) const;

    // ---- platform::Platform ----
    Result initializeThread() override;
    void uninitializeThread() override;
    Result createDeviceEnumerator(platform::Ref<platform::DeviceEnumerator>& out) override;
    Result createBindContext(platform::Ref<platform::BindContext>& out) override;
    Result parseDisplayName(platform::BindContext& context, const platform::WideString& displayName,
                            platform::Ref<platform::ParsedMoniker>& out) override;
    Result deviceControl(platform::DeviceHandle device, std::uint32_t ioControlCode, void* buffer,
                         std::uint32_t length, std::uint32_t* bytesReturned) override;
    Result createFilterGraph(platform::Ref<platform::FilterGraph>& out) override;
    Result createSampleGrabber(platform::Ref<platform::Filter>& out) override;
    Result createCaptureGraphBuilder(platform::Ref<platform::CaptureGraphBuilder>& out) override;
    std::uint32_t getSystemDirectory(char* buffer, std::uint32_t size) override;
    std::uint32_t getProfileInt(std::string_view section, std::string_view key, std::int32_t defaultValue,
                                std::string_view path) override;
    Result openMachineKey(std::string_view path, platform::KeyAccess access,
                          platform::Ref<platform::RegistryKey>& out) override;
    void showModalMessage(std::string_view gbkText) override;

    std::string toNarrow(const platform::WideString& text) override;  // UTF-8

    // Messages shown so far (GBK bytes), for tests.
    std::vector<std::string> messages() const;

    // Vendor requests counted so far (the count that the request faults use).
    std::uint64_t requestCount() const;
    // The last format that the device's capture pin accepted, if any.
    std::optional<platform::MediaType> acceptedFormat(std::size_t device) const;
    // The last gamma setting of the device: value and flags.
    std::optional<std::pair<std::int32_t, std::int32_t>> gammaSetting(std::size_t device) const;

private:
    std::shared_ptr<Core> core_;
};

// Loads the simulator that FTREADER_SIMULATOR names: "default" or a profile
// path. Null with a one-line reason in `error`.
platform::Ref<platform::Platform> loadSimulator(std::string_view value, std::string& error);

}  // namespace ftreader::sim
