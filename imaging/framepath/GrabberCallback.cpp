/*
 * Turns the buffers of a running capture into the images the host receives. Capture start
 * publishes geometry and callback; each buffer is then thinned out, cut to the sensor window and,
 * depending on the delivery mode, checked for a finger, corrected, framed and whitened before the
 * host is called on the same thread. Correction uses a prepared plan when it matches the frame and
 * computes directly otherwise. The stages share the reader's image buffers, so one frame must
 * finish before the next starts.
 */
#include "imaging/framepath/GrabberCallback.h"

#include <cstring>

#include "imaging/BackgroundWhitening.h"
#include "imaging/ExtractWindow.h"
#include "imaging/FingerDetection.h"
#include "imaging/GeometricCorrection.h"
#include "imaging/InvertPixels.h"
#include "imaging/KeystoneCorrection.h"
#include "imaging/OutputFraming.h"
#include "imaging/QuarterTurn.h"
#include "imaging/framepath/Delivering.h"

namespace ftreader {

void GrabberCallback::publish(const FrameSetup& setup, FrameCallback callback) {
    // Stored before the plan is replaced, because correctionInputs reads the geometry back from
    // frameState.
    frameState.setup = setup;
    frameCallback = callback;
    // From zero, the first whole frame of a capture is dropped and the second is the first one
    // processed.
    frameCounter = 0;
    // Only a verified block lets frames be corrected.
    if (setup.infoStatus > 0) {
        const SensorWindow window = frameState.window.load();
        plan_.replace(correctionInputs(window.windowWidth, window.windowHeight));
    }
}

void GrabberCallback::windowChanged() {
    const SensorWindow window = frameState.window.load();
    plan_.resize(window.windowWidth, window.windowHeight);
}

// What the correction of a window of this size takes, as the frame path
// passes it: the capture's geometry and the keystone edges as they stand.
imaging::CorrectionInputs GrabberCallback::correctionInputs(std::int32_t width, std::int32_t height) const {
    const FrameSetup& setup = frameState.setup;
    imaging::CorrectionInputs in;
    in.sensorMode = setup.sensorMode == 1 ? 1 : 0;
    in.srcWidth = width;
    in.srcHeight = height;
    in.outWidth = setup.outWidth;
    in.outHeight = setup.outHeight;
    in.modelFlag = setup.modelFlag;
    if (in.sensorMode == 1) {
        // One load gives a matching pair: right 600 and left 40 are held as 40 * 65536 + 600 =
        // 2622040 and split again here.
        const std::uint32_t edges = frameState.keystoneEdges.load(std::memory_order_acquire);
        in.targetWidth = setup.targetWidth;
        in.keystoneRight = static_cast<std::int32_t>(edges & 0xFFFF);
        in.keystoneLeft = static_cast<std::int32_t>(edges >> 16);
    } else {
        for (std::size_t i = 0; i < 8; ++i) in.cornerPoints[i] = setup.cornerPoints[i];
    }
    return in;
}

void GrabberCallback::deliver(FrameState& state, std::int32_t width, std::int32_t height,
                              const std::uint8_t* image) {
    if (frameCallback == nullptr) {
        return;
    }
    // The host's return value is ignored.
    frameCallback(state.userContext, width, height, kResolution, image);
}

bool GrabberCallback::correctFrame(FrameState& state, std::int32_t width, std::int32_t height) {
    const FrameSetup& setup = state.setup;
    if (!state.correctedImage || setup.outWidth <= 0 || setup.outHeight <= 0) {
        return false;
    }
    std::uint8_t* window = state.rawFrame.get();
    if (setup.rotateImage != 0) {
        imaging::halfTurn(window, width, height);
    }
    const imaging::CorrectionInputs inputs = correctionInputs(width, height);
    const imaging::CorrectionPlan* plan = plan_.acquire();
    // The window or the keystone edges may have changed since the plan was made, so it serves only
    // when its inputs equal this frame's.
    if (plan != nullptr && plan->inputs() == inputs) {
        plan->apply(window, state.correctedImage.get());
    } else if (inputs.sensorMode == 1) {
        imaging::correctKeystone(width, height, window, inputs.targetWidth, inputs.outWidth, inputs.outHeight,
                                 state.correctedImage.get(), inputs.keystoneLeft, inputs.keystoneRight,
                                 inputs.modelFlag);
    } else {
        imaging::correctGeometry(window, state.correctedImage.get(), inputs.outWidth, inputs.outHeight, width,
                                 height, inputs.cornerPoints);
        // correctKeystone is given modelFlag itself; correctGeometry takes no such flag, so the
        // inversion follows here.
        if (inputs.modelFlag != 0) {
            imaging::invertPixels(state.correctedImage.get(), inputs.outWidth, inputs.outHeight);
        }
    }
    plan_.release();
    return true;
}

void GrabberCallback::bufferCB(std::uint8_t* buffer, std::int32_t bufferLength) {
    if (buffer == nullptr || bufferLength < imaging::kFrameBytes) {
        return;  // not a whole frame of the capture format: skipped, not counted
    }
    // Every second whole buffer is processed; one skipped later because of its window has still
    // used its turn.
    if (++frameCounter < 2) {
        return;
    }
    frameCounter = 0;

    FrameState& state = frameState;
    // Calls that the host's callback makes know which reader's thread they run on.
    const DeliveryScope delivering(&state);
    const FrameSetup& setup = state.setup;
    // One consistent window per frame; control code 990 may change it meanwhile.
    const SensorWindow window = state.window.load();
    // A window at x 400 with width 300 would end at column 700 of 640, so the frame is dropped
    // before anything is extracted.
    if (!window.fitsFrame()) {
        return;
    }
    const std::int32_t width = window.windowWidth;
    const std::int32_t height = window.windowHeight;
    std::uint8_t* rawFrame = state.rawFrame.get();
    imaging::extractWindow(buffer, rawFrame, window.windowX, window.windowY, width, height);

    const DeliveryMode mode = state.mode.load(std::memory_order_relaxed);
    const bool verified = setup.infoStatus > 0;

    if (verified && mode == DeliveryMode::finished) {
        // Detection sees the window before any half turn, since correctFrame rotates rawFrame in
        // place afterwards. With a result other than 1, finished mode delivers nothing.
        if (imaging::detectFinger(state.detector, rawFrame, width, height, setup.textureThreshold,
                                  setup.changeThreshold, setup.modelFlag) == 1) {
            if (correctFrame(state, width, height)) {
                std::uint8_t* finalImage = state.finalImage.get();
                // fitToOutput writes only the overlapping area, so the white must come first: a
                // corrected image 260 pixels wide leaves 20 columns untouched on each side.
                std::memset(finalImage, 255, kFinalImageBytes);
                imaging::fitToOutput(state.correctedImage.get(), finalImage, setup.outWidth, setup.outHeight,
                                     kFinalWidth, kFinalHeight, setup.flipOutput);
                // A negative result drops the picture without calling the host.
                if (imaging::whitenBackground(finalImage, state.workBuffer.get(), kFinalWidth, kFinalHeight,
                                              setup.modelFlag) >= 0) {
                    deliver(state, kFinalWidth, kFinalHeight, finalImage);
                }
            }
            return;
        }
    }
    if (verified && mode == DeliveryMode::corrected) {
        if (correctFrame(state, width, height)) {
            deliver(state, setup.outWidth, setup.outHeight, state.correctedImage.get());
        }
        return;
    }
    // Raw delivery needs no verified block; the other two modes deliver nothing without one.
    if (mode == DeliveryMode::raw) {
        deliver(state, width, height, rawFrame);
    }
}

}  // namespace ftreader
