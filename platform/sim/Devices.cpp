// The simulated machine's devices: how the device list shows them, an opened
// device with its camera settings, and the vendor transport to a reader's
// firmware.
#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>

#include "platform/sim/Core.h"
#include "platform/sim/Text.h"

namespace ftreader::sim {
namespace {

struct UsbIds {
    std::uint16_t vendorId = 0;
    std::uint16_t productId = 0;
};

// Accepts exactly four hex digits: "0a1F" gives 0x0A1F, while "12G4" fails because parsing stops
// at the G, before the end of the text.
std::optional<std::uint16_t> hexWord(std::string_view text) {
    unsigned value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
    if (text.size() != 4 || ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return static_cast<std::uint16_t>(value);
}

// The identifiers of a device path: "vid_xxxx&pid_xxxx" between its first
// and second '#', letter case ignored; none when it has no such part.
UsbIds usbIdsOf(std::string_view path) {
    const auto first = path.find('#');
    const auto second = first == std::string_view::npos ? first : path.find('#', first + 1);
    if (second == std::string_view::npos) return {};
    const std::string_view ids = path.substr(first + 1, second - first - 1);
    // Offsets within the 17 characters: "vid_" at 0, its digits at 4, '&' at 8, "pid_" at 9, its
    // digits at 13. The length is tested first, so the accesses after it stay in range.
    if (ids.size() != 17 || !equalsIgnoreCase(ids.substr(0, 4), "vid_") || ids[8] != '&' ||
        !equalsIgnoreCase(ids.substr(9, 4), "pid_")) {
        return {};
    }
    const auto vid = hexWord(ids.substr(4, 4));
    const auto pid = hexWord(ids.substr(13, 4));
    if (!vid || !pid) return {};
    return {*vid, *pid};
}

// A display name from the profile decides alone: config.vid and config.pid are then ignored, even
// when the name holds no identifiers and the result is zeros.
UsbIds idsOf(const DeviceConfig& config) {
    return config.displayName ? usbIdsOf(*config.displayName) : UsbIds{config.vid, config.pid};
}

// A given display name serves whole, lower-cased so that spellings differing only in ASCII case
// give one instance. Otherwise vid 0x1234, pid 0xAB and instance x give 1234:00ab/x.
std::string instanceOf(const DeviceConfig& config) {
    if (config.displayName) return toLowerAscii(*config.displayName);
    char ids[16];
    std::snprintf(ids, sizeof ids, "%04x:%04x/", static_cast<unsigned>(config.vid),
                  static_cast<unsigned>(config.pid));
    return ids + config.instance;
}

// The vendor transport: its requests go to the firmware under the core's
// lock. The first one of a reader takes a persisted memory's file, closing
// the last one lets it go.
class Transport final : public platform::VendorTransport {
public:
    // The caller has counted the transport in openTransports.
    Transport(std::shared_ptr<Core> core, SimulatedDevice& device) : core_(std::move(core)), device_(device) {}
    ~Transport() override {
        std::lock_guard lock(core_->mutex);
        if (--device_.openTransports == 0) core_->releaseMemoryFile(device_);
    }

    bool transfer(VendorPropertyRequest& request) override {
        std::lock_guard lock(core_->mutex);
        // Numbers run across all devices of the simulator and start at 1, which leaves 0 free to
        // mean "off" in the two fault fields.
        const std::uint64_t number = ++core_->requestCount;
        auto* bytes = reinterpret_cast<std::uint8_t*>(&request);
        // Decoded before the firmware runs, because a successful read overwrites the value fields
        // in this same buffer and the log has to show what was sent.
        RequestRecord record = decodeRequest(bytes, kRequestBytes);
        const Faults& faults = core_->faults;
        const bool unplugged = faults.failRequestsFrom != 0 && number >= faults.failRequestsFrom;
        // Stored anew on each request, so the flag clears with the next request once the fault is
        // withdrawn.
        device_.unplugged.store(unplugged);
        // With failRequestsFrom at 5, requests 5 and up fail; failRequestNumber hits a single one.
        // Neither kind reaches the firmware, so an address pending there survives the failure.
        if (unplugged) {
            record.result = answers::kNotConnected;
        } else if (faults.failRequestNumber != 0 && number == faults.failRequestNumber) {
            record.result = answers::kInjectedFailure;
        } else if (!device_.firmware) {
            record.result = answers::kSetNotFound;
        } else {
            record.result = device_.firmware->handle(bytes, kRequestBytes);
        }
        // With a limit of L the log grows to 2L records and then drops the oldest L at once. The
        // costly shift of the vector thus comes once in L requests, and at least the newest L
        // records remain.
        if (device_.requestLog.size() >= 2 * kRecordLimit) {
            device_.requestLog.erase(device_.requestLog.begin(), device_.requestLog.end() - kRecordLimit);
        }
        device_.requestLog.push_back(record);
        return record.result == answers::kOk;
    }

private:
    std::shared_ptr<Core> core_;
    SimulatedDevice& device_;
};

class OpenedDevice final : public platform::Device {
public:
    OpenedDevice(std::shared_ptr<Core> core, SimulatedDevice& device) : core_(std::move(core)), device_(device) {}

    bool openVendorTransport(std::unique_ptr<platform::VendorTransport>& out) override {
        if (core_->faults.failVendorTransport) return false;
        {
            std::lock_guard lock(core_->mutex);
            if (device_.openTransports == 0 && !core_->holdMemoryFile(device_)) return false;
            ++device_.openTransports;
        }
        // Done outside the lock, because replacing a transport already in out runs its destructor,
        // which locks the same mutex. When the allocation fails there is no transport to give the
        // count back, so it is undone here and the caller sees false, not an exception.
        try {
            out = std::make_unique<Transport>(core_, device_);
        } catch (...) {
            std::lock_guard lock(core_->mutex);
            if (--device_.openTransports == 0) core_->releaseMemoryFile(device_);
            return false;
        }
        return true;
    }

    bool writeCameraSettings(const platform::CameraSettings& settings) override {
        if (core_->faults.failCameraSettings) return false;
        // One lock spans the whole list, so code that takes the mutex does not meet it half
        // written. The values lie in the core under the device's index and so outlast this opened
        // device. An empty list succeeds.
        std::lock_guard lock(core_->mutex);
        for (const platform::CameraSetting& setting : settings) {
            core_->cameraSettings.write(device_.index, setting.name, setting.value);
        }
        return true;
    }

    bool openFrameStream(const platform::FrameFormat& format, std::unique_ptr<platform::FrameStream>& out) override {
        if (core_->faults.failFrameStream) return false;
        // Only one frame size is accepted, and a refused format is not recorded. An accepted one
        // is recorded before the stream opens, so lastFormat keeps it even if opening then fails.
        if (format.width != platform::kStreamWidth || format.height != platform::kStreamHeight) return false;
        {
            std::lock_guard lock(core_->mutex);
            device_.lastFormat = format;
        }
        out = openSimulatedStream(core_, device_);
        return out != nullptr;
    }

private:
    std::shared_ptr<Core> core_;
    SimulatedDevice& device_;
};

}  // namespace

// What the device list hands out: the simulator and the device's index.
struct DeviceTokenImpl final : platform::DeviceToken {
    DeviceTokenImpl(std::uint64_t simulatorId, std::size_t deviceIndex) : simulator(simulatorId), index(deviceIndex) {}
    const std::uint64_t simulator;
    const std::size_t index;
};

std::shared_ptr<const platform::DeviceToken> makeDeviceToken(std::uint64_t simulator, std::size_t index) {
    return std::make_shared<DeviceTokenImpl>(simulator, index);
}

// dynamic_cast gives null for a null token as well as for another backend's type; the id
// comparison then turns away tokens of this type that another simulator made.
std::optional<std::size_t> tokenDevice(const platform::DeviceToken* token, std::uint64_t simulator) {
    const auto* ours = dynamic_cast<const DeviceTokenImpl*>(token);
    if (ours == nullptr || ours->simulator != simulator) return std::nullopt;
    return ours->index;
}

std::string deviceDisplayName(const DeviceConfig& config) {
    if (config.displayName) return *config.displayName;
    char ids[32];
    std::snprintf(ids, sizeof ids, "vid_%04x&pid_%04x", static_cast<unsigned>(config.vid),
                  static_cast<unsigned>(config.pid));
    return std::string("\\\\?\\usb#") + ids + "#" + config.instance +
           "#{65e8773d-8f56-11d0-a3b9-00a0c9223196}\\global";
}

SimulatedDevice::SimulatedDevice(DeviceConfig configIn, std::size_t indexIn)
    : config(std::move(configIn)),
      index(indexIn),
      displayName(deviceDisplayName(config)),
      vendorId(idsOf(config).vendorId),
      productId(idsOf(config).productId),
      instance(instanceOf(config)) {
    // A camera keeps a null firmware, which transfer() answers with kSetNotFound.
    if (config.kind == DeviceConfig::Kind::reader) firmware = std::make_unique<Firmware>(config.memory);
}

std::unique_ptr<platform::Device> openSimulatedDevice(std::shared_ptr<Core> core, SimulatedDevice& device) {
    return std::make_unique<OpenedDevice>(std::move(core), device);
}

}  // namespace ftreader::sim
