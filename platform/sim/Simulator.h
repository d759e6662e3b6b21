// The simulated reader: a backend with readers and cameras that exist only
// in memory, for trying the library without hardware and for tests.
// Selected with FTREADER_SIMULATOR ("default" or a profile path).
//
// This header is the simulator's C++ test API; none of it is exported from
// the shared library.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/Backend.h"

namespace ftreader::sim {

// What the simulated firmware answers to a request: 0 when it carried it
// out, else one of the codes of Firmware.h.
using Result = std::int32_t;

inline constexpr std::size_t kMemorySize = 65536;

// The records kept for tests (vendor requests, camera setting writes) hold
// at least the most recent this many entries each, and never more than twice
// as many: a host that runs against the simulator for days does not grow
// them without end.
inline constexpr std::size_t kRecordLimit = 4096;

// One vendor property request as the firmware decoded it.
struct RequestRecord {
    std::uint32_t id = 0;
    std::uint32_t flags = 0;  // 1 GET, 2 SET
    std::uint32_t value1 = 0, value2 = 0, value3 = 0;
    bool dataAllZero = true;
    bool reservedZero = true;
    Result result = 0;  // what the device answered
};

// How the synthetic finger is pressed and lifted, counted in camera frames
// (only every second frame is processed by the library).
struct SyntheticSchedule {
    std::int32_t placements = 4;   // placements before the schedule starts again
    std::int32_t blankFrames = 8;  // empty sensor before each press
    std::int32_t pressFrames = 3;  // contact growing
    std::int32_t holdFrames = 12;  // full contact
    std::int32_t liftFrames = 2;   // contact shrinking
    std::uint32_t seed = 1;
    // Each placement a little shifted and turned (a few poses in turn);
    // false: every placement the same.
    bool vary = true;
};

struct FrameConfig {
    // none: the stream runs but delivers no frames.
    enum class Kind { none, synthetic, directory } kind = Kind::synthetic;
    std::string directory;  // Kind::directory: 640 x 480 24-bit BMP files, in file-name order
    SyntheticSchedule schedule;
    std::int32_t fps = 0;  // 0: as fast as the sink takes them
};

// USB identifiers of an ordinary camera that no reader uses.
inline constexpr std::uint16_t kCameraVendorId = 0xffff;
inline constexpr std::uint16_t kCameraProductId = 0x0001;

struct DeviceConfig {
    enum class Kind { reader, camera } kind = Kind::reader;
    std::uint16_t vid = 0x0ac8;
    std::uint16_t pid = 0x301b;
    std::string instance = "5&1a2b3c4d&0&1";
    std::string friendlyName = "Fingerprint Reader";  // UTF-8
    // A device path of the system's form ("\\?\usb#vid_xxxx&pid_xxxx#..."):
    // the USB identifiers are then read from it, and a path they cannot be
    // read from lists the device without any.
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

// Faults that tests inject, one per operation of the backend. Every field
// defaults to "no fault".
struct Faults {
    bool refuseThread = false;  // the thread cannot use the backend

    // Vendor requests, counted from 1 over all devices since the last reset
    // of the counter (Simulator::resetRequestCount); 0 disables.
    std::uint64_t failRequestNumber = 0;
    // Every request from this number on fails (an unplugged reader); 0 disables.
    // Once a request has failed this way the reader also stops delivering
    // frames, until a request gets through again.
    std::uint64_t failRequestsFrom = 0;

    bool failDeviceList = false;
    // Per device index: left out of the list, not opened, listed without a name.
    std::vector<std::size_t> unlisted;
    std::vector<std::size_t> failOpenDevice;
    std::vector<std::size_t> failFriendlyName;

    bool failVendorTransport = false;
    bool failCameraSettings = false;
    bool failFrameStream = false;
    bool failGamma = false;
    bool failFrameBytes = false;
    bool failSetSink = false;  // the stream keeps the sink it had
    bool failStart = false;
    bool failStop = false;
};

struct Core;

class Simulator : public platform::Backend {
public:
    Simulator(std::vector<DeviceConfig> devices, SimulatorSettings settings);
    ~Simulator() override;

    // The built-in profile: one calibrated reader with a valid information
    // block, an erased password area and a synthetic finger.
    static std::shared_ptr<Simulator> createDefault();
    // A profile file (INI). Null with a one-line reason naming the file, the
    // line and the key.
    static std::shared_ptr<Simulator> loadProfile(const std::string& path, std::string& error);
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
    // Vendor requests counted so far (the count that the request faults use).
    std::uint64_t requestCount() const;
    // Camera settings written for a device, in write order (at least the
    // last kRecordLimit of them), and the value a name holds now.
    std::vector<std::pair<std::string, std::uint32_t>> cameraSettingWrites(std::size_t device) const;
    std::optional<std::uint32_t> cameraSetting(std::size_t device, std::string_view name) const;
    void clearCameraSettingWrites();
    // Initialisations minus uninitialisations of the calling thread.
    std::int32_t threadInitBalance() const;
    // Frames delivered to a sink so far, per device.
    std::uint64_t framesDelivered(std::size_t device) const;
    // The device path the profile gives a device (display_name, or the one
    // built from vid, pid and instance), UTF-8.
    std::string displayName(std::size_t device) const;
    // Messages shown so far (GBK bytes).
    std::vector<std::string> messages() const;
    // The format of the last stream opened on the device, if any.
    std::optional<platform::FrameFormat> streamFormat(std::size_t device) const;
    // The last manual gamma value set on the device.
    std::optional<std::int32_t> gammaSetting(std::size_t device) const;

    // ---- platform::Backend ----
    bool initializeThread() override;
    void uninitializeThread() override;
    bool listDevices(std::vector<platform::DeviceEntry>& out) override;
    bool openDevice(const platform::DeviceEntry& entry, std::unique_ptr<platform::Device>& out) override;
    std::uint32_t settingsFileInt(std::string_view section, std::string_view key, std::int32_t defaultValue) override;
    void showModalMessage(std::string_view gbkText) override;

private:
    std::shared_ptr<Core> core_;
};

// Loads the simulator that FTREADER_SIMULATOR names: "default" or a profile
// path. Null with a one-line reason in `error`.
std::shared_ptr<Simulator> loadSimulator(std::string_view value, std::string& error);

}  // namespace ftreader::sim
