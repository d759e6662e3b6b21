// The reader handle: everything the library keeps for one opened reader. It
// composes the reader's parts and hands each the piece it needs.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

#include "capture/CaptureStream.h"
#include "device/ReaderInfoBlock.h"
#include "device/VendorChannel.h"
#include "imaging/framepath/FrameState.h"
#include "imaging/framepath/GrabberCallback.h"
#include "platform/Backend.h"

namespace ftreader {

inline constexpr std::int32_t kTextureThreshold = 11520;
inline constexpr std::int32_t kChangeThreshold = 10080;

// Whether the reader's stream runs: capturing from a start until a stop
// succeeds.
enum class ReaderState { open, capturing };

struct ReaderContext {
    // Keeps the backend alive for as long as the handle uses its objects.
    std::shared_ptr<platform::Backend> platform;

    // The reader as discovery listed it (its instance names it while it
    // stays attached) and opened it.
    platform::DeviceEntry deviceEntry;
    std::unique_ptr<platform::Device> device;
    std::unique_ptr<VendorChannel> channel;
    CaptureStream capture;
    std::unique_ptr<GrabberCallback> grabberCallback;

    char deviceName[80] = {};
    char deviceText[80] = {};
    std::uint16_t firmwareVersion = 0;
    std::int32_t sensorMode = 0;
    // The handle's copy of the information block and how its last read ended.
    ReaderInfoBlock infoBlock;
    std::int32_t infoStatus = 0;
    // What the next capture start publishes to the frame path: the fields of
    // the open, then those of the last start.
    FrameSetup setup;
    char devicePassword[10] = {};
    char commPassword[10] = {};
    std::int32_t passwordFailures = 0;
    std::int32_t readerCount = 0;

    FrameState frameState;

    // One exported call at a time works on the handle; a stop releases it
    // while it waits for the stream, so that the reader's own callback can
    // still call in.
    std::mutex callMutex;
    // Guarded by callMutex. stopping: a stop is waiting for the stream, and
    // stopDone is signalled when it has returned, with lastStopFailed set
    // when the stream did not stop.
    ReaderState state = ReaderState::open;
    bool stopping = false;
    bool lastStopFailed = false;
    std::condition_variable stopDone;
};

}  // namespace ftreader
