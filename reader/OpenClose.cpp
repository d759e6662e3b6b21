// Opening and closing a reader: the open sequence, the device-state read that
// capture start repeats, and the teardown.
#include <cstring>
#include <new>

#include "capture/CaptureGraph.h"
#include "capture/Discovery.h"
#include "capture/SensorSettings.h"
#include "device/DeviceMemory.h"
#include "imaging/GrabberCallback.h"
#include "reader/Reader.h"
#include "reader/HandleRegistry.h"
#include "reader/ReaderContext.h"
#include "reader/StreamingThreads.h"

namespace ftreader {

namespace {

// "Memory Not Enough" and the full-width exclamation mark U+FF01 in GBK.
constexpr char kOutOfMemoryMessage[] = "Memory Not Enough\xA3\xA1";

}  // namespace

void readDeviceState(ReaderContext& handle) {
    std::uint8_t version[2] = {};
    if (readDeviceMemory(handle, address::firmwareVersion, 2, version) > 0) {
        handle.firmwareVersion = static_cast<std::uint16_t>(version[0] | (version[1] << 8));
    } else {
        handle.firmwareVersion = 0xFFFF;
    }

    FrameState& state = handle.frameState;
    if (handle.firmwareVersion <= 3) {
        state.sensorMode = 1;
    } else {
        std::uint8_t mode = 0;
        state.sensorMode = readDeviceMemory(handle, address::sensorMode, 1, &mode) > 0 ? mode : 1;
    }

    handle.infoStatus = readMemory(handle, 0, kInfoBlockBytes, state.infoBlock.bytes.data());
    state.publishKeystoneEdges();
}

void teardownReader(ReaderContext* handle) {
    if (handle == nullptr) {
        return;
    }
    // The platform outlives the handle's objects and balances the thread
    // initialisation at the end.
    const platform::Ref<platform::Platform> platform = handle->platform;

    handle->mediaControl.reset();
    handle->graph.reset();
    handle->captureBuilder.reset();
    handle->sampleGrabber.reset();
    handle->grabberFilter.reset();
    handle->sourceFilter.reset();

    FrameState& state = handle->frameState;
    state.grabberBuffer.reset();
    state.rawFrame.reset();
    state.correctedImage.reset();
    state.finalImage.reset();
    state.workBuffer.reset();

    if (handle->channel) {
        handle->channel->closeChannel();
        handle->channel.reset();
    }
    // After the graph: the grabber may hold the callback until it is released.
    handle->grabberCallback.reset();
    freeDeviceList(handle->deviceList, kDeviceListEntries);
    delete handle;
    if (platform) {
        platform->uninitializeThread();
    }
}

ReaderContext* openReader(std::int32_t index) {
    platform::Ref<platform::Platform> platform = platform::currentPlatform();
    if (!platform) {
        return nullptr;
    }
    if (platform->initializeThread() < 0) {
        return nullptr;
    }
    ReaderContext* handle =
        allocationShouldFail(BufferKind::readerContext) ? nullptr : new (std::nothrow) ReaderContext();
    if (handle == nullptr) {
        platform->uninitializeThread();
        return nullptr;
    }
    handle->platform = platform;

    if (!findReader(*handle, index)) {
        teardownReader(handle);
        return nullptr;
    }
    readDeviceState(*handle);

    FrameState& state = handle->frameState;
    const ReaderInfoBlock& block = state.infoBlock;
    // Whatever infoStatus is: 255 each after a checksum failure, 0 after a failed read.
    state.window.store(block.word(infoword::windowX), block.word(infoword::windowY),
                       block.word(infoword::windowWidth), block.word(infoword::windowHeight));
    state.flipOutput = 1;
    state.modelFlag = 1;

    if (handle->infoStatus > 0) {
        const std::uint16_t flags = block.word(infoword::flagsAndWidth);
        state.targetWidth = flags;
        state.outHeight = block.word(infoword::outHeight);
        state.modelFlag = (flags & kModelFlagBit) != 0 ? 1 : 0;
        state.rotateImage = (flags & kHalfTurnBit) != 0 ? 1 : 0;
        std::uint8_t password[6] = {};
        readDeviceMemory(*handle, address::password, 6, password);  // bytes not delivered stay 0
        if (password[0] == 0xFF) {
            std::memcpy(password, defaultDevicePassword().data(), 6);
        }
        std::memcpy(state.devicePassword, password, 6);
        state.devicePassword[6] = '\0';
        state.textureThreshold = kTextureThreshold;
        state.changeThreshold = kChangeThreshold;
    }

    if (!writeSensorSettings(*handle, index) || !buildCaptureGraph(*handle) ||
        !setCaptureFormat(*handle, kCaptureWidth, kCaptureHeight) || !connectGrabber(*handle) ||
        !setManualGamma(*handle)) {
        teardownReader(handle);
        return nullptr;
    }
    bool allocationFailed = false;
    if (!prepareGrabberBuffer(*handle, allocationFailed)) {
        if (allocationFailed) {
            platform->showModalMessage(kOutOfMemoryMessage);
        }
        teardownReader(handle);
        return nullptr;
    }

    if (!allocationShouldFail(BufferKind::grabberCallback)) {
        handle->grabberCallback.reset(new (std::nothrow) GrabberCallback());
    }
    if (!handle->grabberCallback) {
        teardownReader(handle);
        return nullptr;
    }
    state.finalImage = allocateBuffer(BufferKind::finalImage, kFinalImageBytes, false);
    if (state.finalImage) {
        state.rawFrame = allocateBuffer(BufferKind::rawFrame, kRawFrameBytes, true);
    }
    if (state.rawFrame) {
        state.workBuffer = allocateBuffer(BufferKind::workBuffer, kWorkBufferBytes, false);
    }
    if (!state.finalImage || !state.rawFrame || !state.workBuffer) {
        teardownReader(handle);
        return nullptr;
    }
    return handle;
}

std::int32_t closeReader(HandleCall& call, CallLock& lock) {
    ReaderContext& handle = *call.context();
    if (stopCapture(handle, lock) == -1) {
        return -1;  // nothing released; the handle stays open
    }
    lock.unlock();
    if (!call.beginClose()) {
        return -2;  // another close of this handle is under way
    }
    {
        // Calls still inside end first; their memory is the handle's. A
        // streaming thread may wait for them only where the stop could.
        const StreamWait wait(&handle.frameState);
        if (!wait.admitted()) {
            call.cancelClose();
            lock.lock();
            return -1;
        }
        call.waitUntilAlone();
    }
    lock.lock();
    // A call that was inside may have started capture again.
    if (handle.capturing && stopCapture(handle, lock) == -1) {
        call.cancelClose();
        return -1;
    }
    lock.unlock();
    lock.release();
    call.finishClose();
    teardownReader(&handle);
    return 0;
}

}  // namespace ftreader
