// Capture start and stop.
#include <cstring>
#include <optional>

#include "device/DeviceMemory.h"
#include "imaging/GrabberCallback.h"
#include "reader/Reader.h"
#include "reader/ReaderContext.h"
#include "reader/StreamingThreads.h"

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

std::int32_t beginCapture(ReaderContext& handle, CallLock& lock, FT_USER_CONTEXT userContext,
                          FrameCallback frameCallback) {
    // The frame path must never see the geometry or correctedImage being
    // replaced: a running graph is stopped first. Its own callback cannot
    // wait for that.
    if (deliveringReader() == &handle.frameState) {
        return -1;
    }
    // Until nothing runs; a stop waits with the lock released, so another
    // call may have started capture again meanwhile.
    while (handle.stopping || handle.capturing) {
        if (stopStream(handle, lock) != StopResult::stopped) {
            return -1;
        }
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

StopResult stopStream(ReaderContext& handle, CallLock& lock) {
    const void* reader = &handle.frameState;
    if (deliveringReader() == reader) {
        return StopResult::refused;  // the stream cannot wait for the thread the call runs on
    }
    if (handle.stopping) {
        // Another thread's stop is waiting for the stream: wait for it to return.
        const StreamWait wait(reader);
        if (!wait.admitted()) {
            return StopResult::refused;
        }
        handle.stopDone.wait(lock, [&] { return !handle.stopping; });
        return handle.lastStopFailed ? StopResult::failed : StopResult::stopped;
    }
    // Only a running stream makes the stop wait for its thread.
    std::optional<StreamWait> wait;
    if (handle.capturing) {
        wait.emplace(reader);
    }
    if (wait && !wait->admitted()) {
        return StopResult::refused;
    }
    handle.stopping = true;
    lock.unlock();
    bool stopped = true;
    try {
        stopped = !handle.mediaControl || handle.mediaControl->stop() >= 0;
    } catch (...) {
        stopped = false;
    }
    lock.lock();
    handle.stopping = false;
    handle.lastStopFailed = !stopped;
    if (stopped) {
        handle.capturing = false;
    }
    handle.stopDone.notify_all();
    return stopped ? StopResult::stopped : StopResult::failed;
}

std::int32_t stopCapture(ReaderContext& handle, CallLock& lock) {
    return stopStream(handle, lock) == StopResult::stopped ? 1 : -1;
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
