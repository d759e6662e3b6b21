// Capture start and stop.
#include <cstring>
#include <optional>

#include "device/DeviceMemory.h"
#include "reader/Buffers.h"
#include "reader/Reader.h"
#include "reader/ReaderContext.h"
#include "reader/StreamingThreads.h"

namespace ftreader {

void startStream(ReaderContext& handle) {
    if (platform::FrameStream* stream = handle.capture.stream.get()) {
        stream->start();
    }
    handle.state = ReaderState::capturing;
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
    if (handle.state == ReaderState::capturing) {
        wait.emplace(reader);
        if (!wait->admitted()) {
            return StopResult::refused;
        }
    }
    handle.stopping = true;
    lock.unlock();
    bool stopped = true;
    try {
        platform::FrameStream* stream = handle.capture.stream.get();
        stopped = stream == nullptr || stream->stop();
    } catch (...) {
        stopped = false;
    }
    lock.lock();
    handle.stopping = false;
    handle.lastStopFailed = !stopped;
    if (stopped) {
        handle.state = ReaderState::open;
    }
    handle.stopDone.notify_all();
    return stopped ? StopResult::stopped : StopResult::failed;
}

std::int32_t beginCapture(ReaderContext& handle, CallLock& lock, FT_USER_CONTEXT userContext,
                          FrameCallback frameCallback) {
    // The frame path must never see the geometry or correctedImage being
    // replaced: a running stream is stopped first. Its own callback cannot
    // wait for that.
    if (deliveringReader() == &handle.frameState) {
        return -1;
    }
    // Until nothing runs; a stop waits with the lock released, so another
    // call may have started capture again meanwhile.
    while (handle.stopping || handle.state == ReaderState::capturing) {
        if (stopStream(handle, lock) != StopResult::stopped) {
            return -1;
        }
    }
    readDeviceState(handle);

    FrameState& state = handle.frameState;
    FrameSetup& setup = handle.setup;
    setup.modelFlag = 1;
    if (handle.infoStatus > 0 && state.mode.load() != DeliveryMode::raw) {
        const InfoBlockGeometry geometry = decodeInfoBlock(handle.infoBlock, handle.sensorMode);
        state.window.store(geometry.windowX, geometry.windowY, geometry.windowWidth, geometry.windowHeight);
        setup.outHeight = geometry.outHeight;
        setup.modelFlag = geometry.invert ? 1 : 0;
        setup.targetWidth = geometry.targetWidth;
        setup.outWidth = geometry.outWidth;
        setup.cornerPoints = geometry.cornerPoints;
        state.correctedImage.reset();
        // Without a corrected image (no memory, or a size of 0 or less) the
        // reader still captures, and delivers only in raw mode.
        if (setup.outWidth > 0 && setup.outHeight > 0) {
            state.correctedImage =
                allocateBuffer(BufferKind::correctedImage,
                               static_cast<std::size_t>(setup.outWidth) * static_cast<std::size_t>(setup.outHeight),
                               false);
        }
    } else if (handle.infoStatus <= 0 && state.window.load().windowWidth == 255) {
        // The window a block that failed its checksum left behind: use the whole frame.
        state.window.store(0, 0, 640, 480);
    }

    setup.infoStatus = handle.infoStatus;
    setup.sensorMode = handle.sensorMode;
    GrabberCallback& callback = *handle.grabberCallback;
    callback.publish(setup, frameCallback);
    handle.capture.stream->setSink(&callback);  // not examined: a refused sink only means no frames

    const auto fallback = defaultDevicePassword();
    if (std::strcmp(handle.devicePassword, fallback.data()) != 0 &&
        std::strcmp(handle.devicePassword, handle.commPassword) != 0) {
        return -1;
    }
    state.userContext = userContext;
    startStream(handle);
    return 1;
}

std::int32_t stopCapture(ReaderContext& handle, CallLock& lock) {
    return stopStream(handle, lock) == StopResult::stopped ? 1 : -1;
}

std::int32_t setCommPassword(ReaderContext& handle, const char* password) {
    if (password == nullptr) {
        return 0;
    }
    char (&comm)[10] = handle.commPassword;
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
    const char* current = handle.devicePassword;
    // A password that was never read cannot be checked: no change.
    if (current[0] == '\0') {
        return -1;
    }
    if (std::strcmp(oldPassword, current) == 0) {
        return writeDeviceMemory(*handle.channel, address::password, 0, 6,
                                 reinterpret_cast<const std::uint8_t*>(newPassword));
    }
    ++handle.passwordFailures;
    return 0;
}

}  // namespace ftreader
