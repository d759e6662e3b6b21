// The platform seam: the reader's services as the operating system offers
// them. A backend (the simulated reader, Windows, Linux, or none) implements
// them in one folder under platform/; the reader, device, capture and frame
// path code sees only what is declared here.
//
// One result vocabulary: every operation that can fail returns bool, true
// when it was done, false when it was not (nothing is to be undone then).
// Backends keep their own error codes to themselves: the library reports
// no error text.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/VendorPropertyRequest.h"

namespace ftreader::platform {

// ---- Device list ----

// Whatever a backend needs to open a listed device again (a moniker, a
// device node); opaque to everyone else.
class DeviceToken {
public:
    virtual ~DeviceToken() = default;
};

// One video-input device as the backend lists it.
struct DeviceEntry {
    // Both 0 when the backend cannot tell the device's USB identifiers.
    std::uint16_t vendorId = 0;
    std::uint16_t productId = 0;
    // Names this attachment of the device among the attached devices, and
    // stays the same while it stays plugged in (a device instance path, a
    // USB port path). Readers that are open at once have different ones.
    std::string instance;
    // In the narrow text of the system (the ANSI code page on Windows,
    // UTF-8 elsewhere); empty when the device has none that can be read.
    std::string friendlyName;
    std::shared_ptr<const DeviceToken> token;
};

// ---- Vendor transport ----

// The reader's vendor property set on an opened device. Closing it (its
// destruction) balances whatever opening it took.
class VendorTransport {
public:
    virtual ~VendorTransport() = default;
    // Sends one request; the device's reply comes back in the same 72 bytes.
    // False: the device did not carry it out (the buffer's contents are then
    // of no meaning).
    virtual bool transfer(VendorPropertyRequest& request) = 0;

    // A register access is an address request and a data request that the
    // device pairs by their order. The library holds a lock of its own per
    // reader around each run of accesses, so that the handles and threads of
    // one process never interleave them; a backend whose system offers a
    // lock that other processes on the same device honour (a named mutex
    // keyed by the device, an advisory lock on its device node) takes it
    // here as well. False: it could not be had, and the accesses are not
    // made. The default has no such lock.
    virtual bool lockAcrossProcesses() { return true; }
    virtual void unlockAcrossProcesses() {}
};

// ---- Frame stream ----

inline constexpr std::int32_t kStreamWidth = 640;
inline constexpr std::int32_t kStreamHeight = 480;
inline constexpr std::int32_t kStreamBytesPerPixel = 3;
inline constexpr std::int32_t kStreamFrameBytes = kStreamWidth * kStreamHeight * kStreamBytesPerPixel;

// The only format a stream is opened with: 640 x 480, 3 bytes a pixel in the
// order blue, green, red, rows of 1,920 bytes, the bottom row first.
struct FrameFormat {
    std::int32_t width = kStreamWidth;
    std::int32_t height = kStreamHeight;
};

// Receives the frames of a stream.
class FrameSink {
public:
    // One frame: `length` bytes, the sink may write into them until it
    // returns. Called on the stream's own thread, one call at a time.
    virtual void onFrame(std::uint8_t* frame, std::int32_t length) = 0;

protected:
    ~FrameSink() = default;
};

class FrameStream {
public:
    // A stream that is destroyed while it runs stops first; from inside its
    // sink's call delivery ends once that call has returned.
    virtual ~FrameStream() = default;

    // The gamma control of the camera, in manual mode.
    virtual bool setManualGamma(std::int32_t value) = 0;
    // The size of one frame as the stream delivers it.
    virtual bool frameBytes(std::uint32_t& bytes) = 0;
    // From the next frame on, frames go to `sink` (null: nowhere). False: the
    // stream keeps the sink it had.
    virtual bool setSink(FrameSink* sink) = 0;
    // Starts delivery; a running stream stays running.
    virtual bool start() = 0;
    // Returns once no further frame can arrive. False: the stream did not
    // stop and may go on delivering (as when asked from inside the sink).
    virtual bool stop() = 0;
};

// ---- Camera settings ----

// The sixteen named 32-bit values that configure the reader's camera, in
// the order they are written.
struct CameraSetting {
    std::string_view name;
    std::uint32_t value = 0;
};
inline constexpr std::size_t kCameraSettingCount = 16;
using CameraSettings = std::array<CameraSetting, kCameraSettingCount>;

// ---- An opened device ----

// The device's transport and stream may outlive this object: each keeps
// what it needs of the device.
class Device {
public:
    virtual ~Device() = default;

    virtual bool openVendorTransport(std::unique_ptr<VendorTransport>& out) = 0;
    // Writes every value, in order, where the camera's driver reads them; a
    // value that cannot be written does not stop the others. False when
    // there is no place to write them.
    virtual bool writeCameraSettings(const CameraSettings& settings) = 0;
    virtual bool openFrameStream(const FrameFormat& format, std::unique_ptr<FrameStream>& out) = 0;
};

// ---- The backend ----

class Backend {
public:
    virtual ~Backend() = default;

    // Per-thread initialisation before a thread uses the backend. True: the
    // thread may, and a later uninitializeThread balances it. False: it may
    // not, and there is nothing to balance.
    virtual bool initializeThread() = 0;
    virtual void uninitializeThread() = 0;

    // The video-input devices attached now, in the system's order. False
    // when the list cannot be had; an empty list is no failure.
    virtual bool listDevices(std::vector<DeviceEntry>& out) = 0;
    virtual bool openDevice(const DeviceEntry& entry, std::unique_ptr<Device>& out) = 0;

    // An integer of the reader settings file: `defaultValue` when the file,
    // the section or the key is missing. Names match without regard to case.
    virtual std::uint32_t settingsFileInt(std::string_view section, std::string_view key,
                                          std::int32_t defaultValue) = 0;

    // A modal message with an OK button; returns when the user closed it.
    // The text is in the GBK code page.
    virtual void showModalMessage(std::string_view gbkText) = 0;
};

// The backend the library uses: the simulated reader when FTREADER_SIMULATOR
// is set (and the build has the simulator), else the native backend. Null
// when the simulator profile cannot be loaded (the reason went to stderr).
std::shared_ptr<Backend> currentBackend();

// Tests and tools in the same process replace the backend; null restores
// the default choice.
void setBackendOverride(std::shared_ptr<Backend> backend);

// The native backend of this build (one folder under platform/ defines it).
std::shared_ptr<Backend> createNativeBackend();

}  // namespace ftreader::platform
