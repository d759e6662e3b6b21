/*
 * Asks the device for a 640 x 480 stream and leaves the pointer set only on success, so that
 * setManualGamma can rely on testing it.
 */
#include "capture/CaptureStream.h"

namespace ftreader {

bool openCaptureStream(platform::Device& device, CaptureStream& capture) {
    const platform::FrameFormat format{kCaptureWidth, kCaptureHeight};
    if (!device.openFrameStream(format, capture.stream) || !capture.stream) {
        capture.stream.reset();
        return false;
    }
    return true;
}

bool setManualGamma(CaptureStream& capture) { return capture.stream && capture.stream->setManualGamma(1); }

}  // namespace ftreader
