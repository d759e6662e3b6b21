// Capture start and stop.
#include <cstring>

#include "device/DeviceMemory.h"
#include "imaging/GrabberCallback.h"
#include "reader/Reader.h"
#include "reader/ReaderContext.h"

namespace ftreader {

namespace {

// The corrected width of a sensor-mode-1 reader: the band plus the width the
// wide edge gains, or half of it, or the band alone, whichever fits 300.
std::int32_t keystoneOutWidth(std::int32_t target, std::int32_t windowWidth, std::int32_t right, std::int32_t left) {
    std::int32_t w = target + left + (windowWidth - right);
    if (w > 300) {
        w = (windowWidth - right + left) / 2 + target;
    }
    if (w > 300) {
        w = target;
    }
    return w;
}

std::int32_t signExtend(std::uint16_t word) { return static_cast<std::int16_t>(word); }

}  // namespace

std::int32_t beginCapture(ReaderContext& handle, FT_USER_CONTEXT userContext, FrameCallback frameCallback) {
    // The frame path must never see the geometry or correctedImage being
    // replaced: a running graph is stopped first.
    if (handle.capturing && stopCapture(handle) != 1) {
        return -1;
    }
    readDeviceState(handle);
    GrabberCallback& callback = *handle.grabberCallback;
    callback.frameCallback = frameCallback;

    FrameState& state = handle.frameState;
    state.modelFlag = 1;
    if (handle.infoStatus > 0 && state.rawMode.load() == 0) {
        const ReaderInfoBlock& block = state.infoBlock;
        const std::uint16_t windowWidth = block.word(infoword::windowWidth);
        state.window.store(block.word(infoword::windowX), block.word(infoword::windowY), windowWidth,
                           block.word(infoword::windowHeight));
        state.outHeight = block.word(infoword::outHeight);
        const std::uint16_t flags = block.word(infoword::flagsAndWidth);
        state.modelFlag = (flags & kModelFlagBit) != 0 ? 1 : 0;
        state.targetWidth = flags & kTargetWidthMask;
        state.outWidth = state.sensorMode == 1
                             ? keystoneOutWidth(state.targetWidth, windowWidth, block.word(infoword::keystoneRight),
                                                block.word(infoword::keystoneLeft))
                             : state.targetWidth;
        state.correctedImage.reset();
        for (int i = 0; i < 8; ++i) {
            state.cornerPoints[i] = signExtend(block.word(4 + i));
        }
        // Without a corrected image (no memory, or a size of 0 or less) the
        // reader still captures, and delivers only in raw mode.
        if (state.outWidth > 0 && state.outHeight > 0) {
            state.correctedImage =
                allocateBuffer(BufferKind::correctedImage,
                               static_cast<std::size_t>(state.outWidth) * static_cast<std::size_t>(state.outHeight),
                               false);
        }
    } else if (handle.infoStatus <= 0 && state.window.load().windowWidth == 255) {
        // The window a block that failed its checksum left behind: use the whole frame.
        state.window.store(0, 0, 640, 480);
    }

    callback.frameCounter = 0;
    callback.frameState = &state;
    callback.infoStatus = handle.infoStatus;
    if (handle.sampleGrabber) {
        handle.sampleGrabber->setCallback(&callback, 1);
    }

    const auto fallback = defaultDevicePassword();
    if (std::strcmp(state.devicePassword, fallback.data()) != 0 &&
        std::strcmp(state.devicePassword, state.commPassword) != 0) {
        return -1;
    }
    state.userContext = userContext;
    if (handle.mediaControl) {
        handle.mediaControl->run();
    }
    handle.capturing = true;
    return 1;
}

std::int32_t stopCapture(ReaderContext& handle) {
    if (handle.mediaControl && handle.mediaControl->stop() < 0) {
        return -1;
    }
    handle.capturing = false;
    return 1;
}

std::int32_t setCommPassword(ReaderContext& handle, const char* password) {
    if (password == nullptr) {
        return 0;
    }
    char (&comm)[10] = handle.frameState.commPassword;
    const std::size_t length = strnlen(password, sizeof comm);
    if (length >= sizeof comm) {
        return 0;  // longer than 9 characters: refused, the old one stays
    }
    std::memcpy(comm, password, length + 1);
    return 1;
}

std::int32_t modifyPassword(ReaderContext& handle, const char* oldPassword, const char* newPassword) {
    if (oldPassword == nullptr || newPassword == nullptr) {
        return 0;
    }
    if (handle.passwordFailures > 2) {
        return -1;
    }
    const char* current = handle.frameState.devicePassword;
    // A password that was never read cannot be checked: no change.
    if (current[0] == '\0') {
        return -1;
    }
    if (std::strcmp(oldPassword, current) == 0) {
        return writeDeviceMemory(handle, address::password, 0, 6, reinterpret_cast<const std::uint8_t*>(newPassword));
    }
    ++handle.passwordFailures;
    return 0;
}

}  // namespace ftreader
