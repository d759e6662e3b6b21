// What the frame path reads for one reader: the image buffers, the sensor
// window, the delivery mode and the geometry that capture start publishes.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>

#include "ftreader.h"
#include "imaging/FingerDetection.h"

namespace ftreader {

inline constexpr std::int32_t kRawFrameBytes = 640 * 480 * 4;
inline constexpr std::int32_t kFinalWidth = 300;
inline constexpr std::int32_t kFinalHeight = 360;
inline constexpr std::int32_t kFinalImageBytes = kFinalWidth * kFinalHeight;
inline constexpr std::int32_t kWorkBufferBytes = 4 * kFinalImageBytes;
inline constexpr std::int32_t kResolution = 500;

using ImageBuffer = std::unique_ptr<std::uint8_t[]>;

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

// What every processed frame becomes.
enum class DeliveryMode : std::uint8_t {
    finished,   // one finished image per placement of a finger
    raw,        // every window image as it is
    corrected,  // every geometrically corrected image
};

// The geometry and thresholds of one capture, handed to the frame path as
// one value while no frame can arrive.
struct FrameSetup {
    std::int32_t infoStatus = 0;  // > 0: the block verified, correction may run
    std::int32_t sensorMode = 0;  // 1: keystone correction, else quadrilateral
    std::int32_t targetWidth = 0;
    std::int32_t outWidth = 0;
    std::int32_t outHeight = 0;
    std::int32_t modelFlag = 0;    // ridges bright: inverted after correction
    std::int32_t rotateImage = 0;  // half turn before correction
    std::int32_t flipOutput = 0;   // mirrored top to bottom on the finished picture
    std::int32_t textureThreshold = 0;
    std::int32_t changeThreshold = 0;
    std::array<std::int32_t, 8> cornerPoints{};
};

struct FrameState {
    // Changes only while the stream is stopped; atomic so that a stop that
    // failed cannot turn the change into a data race.
    std::atomic<DeliveryMode> mode{DeliveryMode::finished};
    AtomicWindow window;
    // Words 4 and 5 of the reader's copy of the information block as the
    // keystone correction reads them for every frame; a failed verification
    // on the host's thread rewrites them while frames may arrive.
    std::atomic<std::uint32_t> keystoneEdges{0};
    FrameSetup setup;
    ImageBuffer rawFrame;
    ImageBuffer correctedImage;
    ImageBuffer workBuffer;
    ImageBuffer finalImage;
    FT_USER_CONTEXT userContext = nullptr;
    // One detector per reader: two readers capturing at once share nothing.
    imaging::DetectorState detector;

    void publishKeystoneEdges(std::uint16_t right, std::uint16_t left) {
        keystoneEdges.store(static_cast<std::uint32_t>(right) | (static_cast<std::uint32_t>(left) << 16),
                            std::memory_order_release);
    }
};

}  // namespace ftreader
