// The reader handle: everything the library keeps for one opened reader.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "ftreader.h"
#include "device/ReaderInfoBlock.h"
#include "device/VendorChannel.h"
#include "imaging/FingerDetection.h"
#include "platform/Platform.h"
#include "reader/Buffers.h"

namespace ftreader {

class GrabberCallback;

inline constexpr std::int32_t kRawFrameBytes = 640 * 480 * 4;
inline constexpr std::int32_t kFinalWidth = 300;
inline constexpr std::int32_t kFinalHeight = 360;
inline constexpr std::int32_t kFinalImageBytes = kFinalWidth * kFinalHeight;
inline constexpr std::int32_t kWorkBufferBytes = 4 * kFinalImageBytes;
inline constexpr std::int32_t kResolution = 500;
inline constexpr std::int32_t kTextureThreshold = 11520;
inline constexpr std::int32_t kChangeThreshold = 10080;

struct SensorWindow {
    std::int32_t windowX = 0;
    std::int32_t windowY = 0;
    std::int32_t windowWidth = 0;
    std::int32_t windowHeight = 0;

    // Inside the 640 x 480 frame with no zero side.
    bool fitsFrame() const {
        return windowX >= 0 && windowY >= 0 && windowWidth > 0 && windowHeight > 0 &&
               windowX + windowWidth <= 640 && windowY + windowHeight <= 480;
    }
};

// The window as one word, so that the frame path reads one consistent set
// while control code 990 may rewrite it from the host's thread. Every value
// the window takes (information block words, control-code words, the whole
// frame) is an unsigned 16-bit number.
class AtomicWindow {
public:
    SensorWindow load() const {
        const std::uint64_t v = packed_.load(std::memory_order_acquire);
        return {static_cast<std::int32_t>(v & 0xFFFF), static_cast<std::int32_t>((v >> 16) & 0xFFFF),
                static_cast<std::int32_t>((v >> 32) & 0xFFFF), static_cast<std::int32_t>((v >> 48) & 0xFFFF)};
    }
    void store(std::uint16_t x, std::uint16_t y, std::uint16_t width, std::uint16_t height) {
        packed_.store(static_cast<std::uint64_t>(x) | (static_cast<std::uint64_t>(y) << 16) |
                          (static_cast<std::uint64_t>(width) << 32) | (static_cast<std::uint64_t>(height) << 48),
                      std::memory_order_release);
    }

private:
    std::atomic<std::uint64_t> packed_{0};
};

// The part of the handle that the frame path reaches.
struct FrameState {
    // The delivery modes change only while the graph is stopped; atomic so
    // that a stop that failed cannot turn the change into a data race.
    std::atomic<std::uint8_t> rawMode{0};
    AtomicWindow window;
    std::int32_t targetWidth = 0;
    std::int32_t outWidth = 0;
    std::int32_t outHeight = 0;
    std::int32_t flipOutput = 0;
    ReaderInfoBlock infoBlock;
    // Words 4 and 5 of infoBlock as the keystone correction reads them for
    // every frame; a failed verification on the host's thread rewrites them.
    std::atomic<std::uint32_t> keystoneEdges{0};
    Buffer grabberBuffer;
    std::uint32_t grabberBufferSize = 0;
    Buffer rawFrame;
    Buffer correctedImage;
    Buffer workBuffer;
    Buffer finalImage;
    platform::BitmapInfoHeader bitmapHeader;
    std::int32_t modelFlag = 0;
    std::int32_t rotateImage = 0;
    std::int32_t sensorMode = 0;
    char devicePassword[10] = {};
    char commPassword[10] = {};
    FT_USER_CONTEXT userContext = nullptr;
    std::int32_t cornerPoints[8] = {};
    std::atomic<std::uint8_t> correctedMode{0};
    std::int32_t textureThreshold = 0;
    std::int32_t changeThreshold = 0;
    // One detector per reader: two readers capturing at once share nothing.
    imaging::DetectorState detector;

    // Publishes words 4 and 5 of infoBlock to the frame path.
    void publishKeystoneEdges() {
        keystoneEdges.store(static_cast<std::uint32_t>(infoBlock.word(infoword::keystoneRight)) |
                                (static_cast<std::uint32_t>(infoBlock.word(infoword::keystoneLeft)) << 16),
                            std::memory_order_release);
    }
};

struct DeviceListEntry {
    std::optional<platform::WideString> displayName;
    std::optional<platform::WideString> friendlyName;
};

inline constexpr int kDeviceListEntries = 8;
inline constexpr std::int32_t kMaxReaderIndex = 6;

struct ReaderContext {
    // Keeps the backend alive for as long as the handle uses its objects.
    platform::Ref<platform::Platform> platform;

    platform::Ref<platform::FilterGraph> graph;
    platform::Ref<platform::MediaControl> mediaControl;
    platform::Ref<platform::CaptureGraphBuilder> captureBuilder;
    platform::Ref<platform::Filter> grabberFilter;
    platform::Ref<platform::SampleGrabber> sampleGrabber;
    // The reader's capture source. The handle keeps its reference until the
    // teardown has released the graph, so that a graph that did not take the
    // filter, or an open that fails before the graph is built, neither leaves
    // a dangling source nor leaks one.
    platform::Ref<platform::Filter> sourceFilter;
    std::unique_ptr<GrabberCallback> grabberCallback;
    std::unique_ptr<VendorChannel> channel;
    char deviceName[80] = {};
    char deviceText[80] = {};
    std::int32_t infoStatus = 0;
    FrameState frameState;
    std::int32_t readerCount = 0;
    DeviceListEntry deviceList[kDeviceListEntries];
    std::int32_t passwordFailures = 0;
    std::uint16_t firmwareVersion = 0;

    // One exported call at a time works on the handle; a stop releases it
    // while it waits for the stream, so that the reader's own callback can
    // still call in.
    std::mutex callMutex;
    // Guarded by callMutex. capturing: true from a graph run until a
    // successful stop; stopping: a stop is waiting for the stream, and
    // stopDone is signalled when it has returned, with lastStopFailed set
    // when the stream did not stop.
    bool capturing = false;
    bool stopping = false;
    bool lastStopFailed = false;
    std::condition_variable stopDone;
};

}  // namespace ftreader
