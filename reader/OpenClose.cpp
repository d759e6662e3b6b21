// Opening and closing a reader: the open sequence, the device-state read that
// capture start repeats, and the teardown.
#include <cstring>
#include <new>
#include <string>

#include "capture/CaptureStream.h"
#include "capture/Discovery.h"
#include "capture/SensorSettings.h"
#include "device/DeviceMemory.h"
#include "reader/Buffers.h"
#include "reader/Reader.h"
#include "reader/HandleRegistry.h"
#include "reader/ReaderContext.h"
#include "reader/StreamingThreads.h"

namespace ftreader {

namespace {

// "Memory Not Enough" and the full-width exclamation mark U+FF01 in GBK.
constexpr char kOutOfMemoryMessage[] = "Memory Not Enough\xA3\xA1";

// At most 79 bytes and the terminator; a cut never splits a UTF-8 sequence.
void storeDeviceName(char (&field)[80], const std::string& name) {
    std::size_t length = name.size() < 79 ? name.size() : 79;
    if (length < name.size()) {
        while (length > 0 && (static_cast<unsigned char>(name[length]) & 0xC0) == 0x80) {
            --length;
        }
    }
    std::memcpy(field, name.data(), length);
    field[length] = '\0';
}

// The buffer of one connected frame; `allocationFailed` tells the open
// sequence to show its out-of-memory message.
bool prepareGrabberBuffer(CaptureStream& capture, bool& allocationFailed) {
    allocationFailed = false;
    std::uint32_t bytes = 0;
    if (!capture.stream || !capture.stream->frameBytes(bytes)) {
        return false;
    }
    capture.grabberBuffer = allocateBuffer(BufferKind::grabberBuffer, bytes, false);
    if (!capture.grabberBuffer) {
        allocationFailed = true;
        return false;
    }
    capture.grabberBufferSize = bytes;
    return true;
}

}  // namespace

std::int32_t readInfoBlock(ReaderContext& handle, std::int32_t offset, std::int32_t length, std::uint8_t* buffer) {
    BlockCheck check = BlockCheck::notAsked;
    const std::int32_t result = readMemory(*handle.channel, offset, length, buffer, &check);
    if (check == BlockCheck::failed) {
        for (int n = 0; n < kInfoBlockWords; ++n) {
            handle.infoBlock.setWord(n, 255);
        }
        handle.frameState.publishKeystoneEdges(255, 255);
    }
    return result;
}

void readDeviceState(ReaderContext& handle) {
    VendorChannel& channel = *handle.channel;
    std::uint8_t version[2] = {};
    if (readDeviceMemory(channel, address::firmwareVersion, 2, version) > 0) {
        handle.firmwareVersion = static_cast<std::uint16_t>(version[0] | (version[1] << 8));
    } else {
        handle.firmwareVersion = 0xFFFF;
    }

    if (handle.firmwareVersion <= 3) {
        handle.sensorMode = 1;
    } else {
        std::uint8_t mode = 0;
        handle.sensorMode = readDeviceMemory(channel, address::sensorMode, 1, &mode) > 0 ? mode : 1;
    }

    handle.infoStatus = readInfoBlock(handle, 0, kInfoBlockBytes, handle.infoBlock.bytes.data());
    handle.frameState.publishKeystoneEdges(handle.infoBlock.word(infoword::keystoneRight),
                                           handle.infoBlock.word(infoword::keystoneLeft));
}

void teardownReader(ReaderContext* handle) {
    if (handle == nullptr) {
        return;
    }
    // The backend outlives the handle's objects and balances the thread
    // initialisation at the end.
    const std::shared_ptr<platform::Backend> platform = handle->platform;

    // A stream that is released stops first: no frame reaches the buffers below.
    handle->capture.stream.reset();
    handle->device.reset();

    FrameState& state = handle->frameState;
    handle->capture.grabberBuffer.reset();
    state.rawFrame.reset();
    state.correctedImage.reset();
    state.finalImage.reset();
    state.workBuffer.reset();

    if (handle->channel) {
        handle->channel->closeChannel();
        handle->channel.reset();
    }
    handle->grabberCallback.reset();
    delete handle;
    if (platform) {
        platform->uninitializeThread();
    }
}

ReaderContext* openReader(std::int32_t index) {
    std::shared_ptr<platform::Backend> platform = platform::currentBackend();
    if (!platform) {
        return nullptr;
    }
    if (!platform->initializeThread()) {
        return nullptr;
    }
    ReaderContext* handle =
        allocationShouldFail(BufferKind::readerContext) ? nullptr : new (std::nothrow) ReaderContext();
    if (handle == nullptr) {
        platform->uninitializeThread();
        return nullptr;
    }
    handle->platform = platform;

    FoundReader found;
    const bool foundReader = findReader(*platform, index, found);
    handle->readerCount = found.readerCount;
    handle->device = std::move(found.device);
    handle->channel = std::move(found.channel);
    handle->deviceEntry = std::move(found.entry);
    if (!foundReader) {
        teardownReader(handle);
        return nullptr;
    }
    storeDeviceName(handle->deviceName, handle->deviceEntry.friendlyName);
    readDeviceState(*handle);

    const ReaderInfoBlock& block = handle->infoBlock;
    const InfoBlockGeometry geometry = decodeInfoBlock(block, handle->sensorMode);
    FrameSetup& setup = handle->setup;
    // Whatever infoStatus is: 255 each after a checksum failure, 0 after a failed read.
    handle->frameState.window.store(geometry.windowX, geometry.windowY, geometry.windowWidth,
                                    geometry.windowHeight);
    setup.flipOutput = 1;
    setup.modelFlag = 1;

    if (handle->infoStatus > 0) {
        // The whole word until a capture start keeps its low 12 bits.
        setup.targetWidth = block.word(infoword::flagsAndWidth);
        setup.outHeight = geometry.outHeight;
        setup.modelFlag = geometry.invert ? 1 : 0;
        setup.rotateImage = geometry.halfTurn ? 1 : 0;
        std::uint8_t password[6] = {};
        readDeviceMemory(*handle->channel, address::password, 6, password);  // bytes not delivered stay 0
        if (password[0] == 0xFF) {
            std::memcpy(password, defaultDevicePassword().data(), 6);
        }
        std::memcpy(handle->devicePassword, password, 6);
        handle->devicePassword[6] = '\0';
        setup.textureThreshold = kTextureThreshold;
        setup.changeThreshold = kChangeThreshold;
    }

    const ReaderModel model = setup.modelFlag == 1 ? ReaderModel::merlin : ReaderModel::osprey;
    if (!writeSensorSettings(*platform, *handle->device, model) ||
        !openCaptureStream(*handle->device, handle->capture) || !setManualGamma(handle->capture)) {
        teardownReader(handle);
        return nullptr;
    }
    bool allocationFailed = false;
    if (!prepareGrabberBuffer(handle->capture, allocationFailed)) {
        if (allocationFailed) {
            platform->showModalMessage(kOutOfMemoryMessage);
        }
        teardownReader(handle);
        return nullptr;
    }

    if (!allocationShouldFail(BufferKind::grabberCallback)) {
        handle->grabberCallback.reset(new (std::nothrow) GrabberCallback(handle->frameState));
    }
    if (!handle->grabberCallback) {
        teardownReader(handle);
        return nullptr;
    }
    FrameState& state = handle->frameState;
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
    if (handle.state == ReaderState::capturing && stopCapture(handle, lock) == -1) {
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
