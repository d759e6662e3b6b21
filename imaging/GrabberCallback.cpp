#include "imaging/GrabberCallback.h"

#include <cstring>

#include "imaging/BackgroundWhitening.h"
#include "imaging/ExtractWindow.h"
#include "imaging/FingerDetection.h"
#include "imaging/GeometricCorrection.h"
#include "imaging/InvertPixels.h"
#include "imaging/KeystoneCorrection.h"
#include "imaging/OutputFraming.h"
#include "imaging/QuarterTurn.h"
#include "reader/ReaderContext.h"
#include "reader/StreamingThreads.h"

namespace ftreader {

using platform::kOk;

platform::Result GrabberCallback::queryInterface(const platform::Guid& interfaceId, void** object) {
    if (object == nullptr) {
        return platform::kPointer;
    }
    if (interfaceId == platform::ids::kSampleGrabberCallbackInterface ||
        interfaceId == platform::ids::kUnknownInterface) {
        *object = this;
        return kOk;
    }
    *object = nullptr;
    return platform::kNoInterface;
}

platform::Result GrabberCallback::sampleCB(double, void*) { return kOk; }

void GrabberCallback::deliver(FrameState& state, std::int32_t width, std::int32_t height,
                              const std::uint8_t* image) {
    if (frameCallback == nullptr) {
        return;
    }
    // The host's return value is ignored.
    frameCallback(state.userContext, width, height, kResolution, image);
}

bool GrabberCallback::correctFrame(FrameState& state, std::int32_t width, std::int32_t height) {
    if (!state.correctedImage || state.outWidth <= 0 || state.outHeight <= 0) {
        return false;
    }
    std::uint8_t* window = state.rawFrame.get();
    if (state.rotateImage != 0) {
        imaging::halfTurn(window, width, height);
    }
    if (state.sensorMode == 1) {
        const std::uint32_t edges = state.keystoneEdges.load(std::memory_order_acquire);
        const auto right = static_cast<std::int32_t>(edges & 0xFFFF);
        const auto left = static_cast<std::int32_t>(edges >> 16);
        imaging::correctKeystone(width, height, window, state.targetWidth, state.outWidth, state.outHeight,
                                 state.correctedImage.get(), left, right, state.modelFlag);
    } else {
        imaging::correctGeometry(window, state.correctedImage.get(), state.outWidth, state.outHeight, width,
                                 height, state.cornerPoints);
        if (state.modelFlag != 0) {
            imaging::invertPixels(state.correctedImage.get(), state.outWidth, state.outHeight);
        }
    }
    return true;
}

platform::Result GrabberCallback::bufferCB(double, std::uint8_t* buffer, std::int32_t bufferLength) {
    if (buffer == nullptr) {
        return platform::kPointer;
    }
    if (frameState == nullptr || bufferLength < imaging::kFrameBytes) {
        return kOk;  // not a whole frame of the capture format: skipped, not counted
    }
    if (++frameCounter < 2) {
        return kOk;
    }
    frameCounter = 0;

    FrameState& state = *frameState;
    // Calls that the host's callback makes know which reader's thread they run on.
    const DeliveryScope delivering(&state);
    // One consistent window per frame; control code 990 may change it meanwhile.
    const SensorWindow window = state.window.load();
    if (!window.fitsFrame()) {
        return kOk;
    }
    const std::int32_t width = window.windowWidth;
    const std::int32_t height = window.windowHeight;
    std::uint8_t* rawFrame = state.rawFrame.get();
    imaging::extractWindow(buffer, rawFrame, window.windowX, window.windowY, width, height);

    const bool rawMode = state.rawMode.load(std::memory_order_relaxed) != 0;
    const bool correctedMode = state.correctedMode.load(std::memory_order_relaxed) != 0;

    if (infoStatus > 0 && !rawMode && !correctedMode) {
        if (imaging::detectFinger(state.detector, rawFrame, width, height, state.textureThreshold,
                                  state.changeThreshold, state.modelFlag) == 1) {
            if (correctFrame(state, width, height)) {
                std::uint8_t* finalImage = state.finalImage.get();
                std::memset(finalImage, 255, kFinalImageBytes);
                imaging::fitToOutput(state.correctedImage.get(), finalImage, state.outWidth, state.outHeight,
                                     kFinalWidth, kFinalHeight, state.flipOutput);
                if (imaging::whitenBackground(finalImage, state.workBuffer.get(), kFinalWidth, kFinalHeight,
                                              state.modelFlag) >= 0) {
                    deliver(state, kFinalWidth, kFinalHeight, finalImage);
                }
            }
            return kOk;
        }
    }
    if (infoStatus > 0 && correctedMode) {
        if (correctFrame(state, width, height)) {
            deliver(state, state.outWidth, state.outHeight, state.correctedImage.get());
        }
        return kOk;
    }
    if (rawMode) {
        deliver(state, width, height, rawFrame);
    }
    return kOk;
}

}  // namespace ftreader
