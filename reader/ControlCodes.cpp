// FT_CtrlReader: the window, the delivery mode and the writable areas of the
// reader's memory.
#include <cstdint>
#include <cstring>
#include <mutex>

#include "device/DeviceMemory.h"
#include "reader/Reader.h"
#include "reader/ReaderContext.h"

namespace ftreader {

namespace {

std::uint16_t recordWord(const std::uint8_t* record, int n) {
    return static_cast<std::uint16_t>(record[2 * n] | (record[2 * n + 1] << 8));
}

constexpr std::uint32_t kAddressSpace = 65536;

std::int32_t setWindow(ReaderContext& handle, const std::uint8_t* record) {
    const SensorWindow window{recordWord(record, 0), recordWord(record, 1), recordWord(record, 2),
                              recordWord(record, 3)};
    if (!window.fitsFrame()) {
        return -1;  // the window stays as it was
    }
    handle.frameState.window.store(recordWord(record, 0), recordWord(record, 1), recordWord(record, 2),
                                   recordWord(record, 3));
    return 0;
}

std::int32_t setMode(ReaderContext& handle, CallLock& lock, std::intptr_t mode) {
    // Stopped before the modes change, so no frame sees them change. A stop
    // that the calling thread cannot wait for (the reader's own callback, or
    // one whose reader waits for the caller's) changes nothing.
    if (stopStream(handle, lock) == StopResult::refused) {
        return -1;
    }
    FrameState& state = handle.frameState;
    state.rawMode.store(mode == FT_MODE_RAW ? 1 : 0);
    state.correctedMode.store(mode == FT_MODE_CORRECTED ? 1 : 0);
    return 0;
}

std::int32_t writeInfoBlock(ReaderContext& handle, const std::uint8_t* record) {
    const std::int32_t offset = recordWord(record, 0);
    std::int32_t length = recordWord(record, 1);
    const std::uint8_t* block = record + 4;
    if (length != kInfoBlockBytes || offset > 29) {
        return 0;
    }
    if (offset + length > kInfoBlockBytes) {
        length = kInfoBlockBytes - offset;
    }
    if (!infoBlockVerifies(block)) {
        return 0;
    }
    if (offset == 0) {
        return writeDeviceMemory(handle, address::infoBlock, 0, length, block);
    }
    // From a later offset on, the record's bytes from there replace those of
    // the reader's current block, at their own addresses. The result is
    // written only when it verifies: the reader never keeps a block that
    // does not.
    if (!handle.channel) {
        return -1;
    }
    // The block read and the merged part written under one hold of the
    // reader's lock: no other handle's write comes in between.
    const std::lock_guard access(handle.channel->deviceLock());
    std::uint8_t merged[kInfoBlockBytes];
    if (readDeviceMemory(handle, address::infoBlock, kInfoBlockBytes, merged) <= 0) {
        return -1;
    }
    std::memcpy(merged + offset, block + offset, static_cast<std::size_t>(length));
    if (!infoBlockVerifies(merged)) {
        return 0;
    }
    return writeDeviceMemory(handle, address::infoBlock, static_cast<std::uint32_t>(offset), length, merged + offset);
}

std::int32_t writeGeneralArea(ReaderContext& handle, const std::uint8_t* record) {
    const std::uint32_t start = recordWord(record, 0);
    const std::uint32_t offset = recordWord(record, 1);
    const std::int32_t length = recordWord(record, 2);
    if (start < static_cast<std::uint32_t>(address::generalArea)) {
        return 0;
    }
    // A range past 65535 would wrap into the system's own first addresses.
    if (start + offset + static_cast<std::uint32_t>(length) > kAddressSpace) {
        return 0;
    }
    return writeDeviceMemory(handle, start, offset, length, record + 6);
}

std::int32_t readGeneralArea(ReaderContext& handle, std::uint8_t* record) {
    const std::uint32_t start = recordWord(record, 0);
    const std::int32_t length = recordWord(record, 2);
    if (start < static_cast<std::uint32_t>(address::generalArea)) {
        return 0;
    }
    if (start + static_cast<std::uint32_t>(length) > kAddressSpace) {
        return 0;
    }
    return readDeviceMemory(handle, start, length, record + 6);
}

}  // namespace

std::int32_t ctrlReader(ReaderContext& handle, CallLock& lock, std::int32_t code, void* argument) {
    if (code == FT_CTRL_SET_MODE) {
        return setMode(handle, lock, reinterpret_cast<std::intptr_t>(argument));
    }
    auto* record = static_cast<std::uint8_t*>(argument);
    switch (code) {
        case FT_CTRL_SET_WINDOW:
        case FT_CTRL_WRITE_INFO_BLOCK:
        case FT_CTRL_WRITE_HEADER:
        case FT_CTRL_WRITE_SENSOR_MODE:
        case FT_CTRL_WRITE_MEMORY:
        case FT_CTRL_WRITE_TEXT:
        case FT_CTRL_WRITE_VERSION:
        case FT_CTRL_WRITE_RESERVED:
        case FT_CTRL_READ_MEMORY:
            if (record == nullptr) {
                return 0;  // no record to act on
            }
            break;
        default:
            return 0;
    }
    switch (code) {
        case FT_CTRL_SET_WINDOW:
            return setWindow(handle, record);
        case FT_CTRL_WRITE_INFO_BLOCK:
            return writeInfoBlock(handle, record);
        case FT_CTRL_WRITE_HEADER:
            return writeDeviceMemory(handle, address::header, 0, 10, record);
        case FT_CTRL_WRITE_SENSOR_MODE:
            return writeDeviceMemory(handle, address::sensorMode, 0, 1, record);
        case FT_CTRL_WRITE_MEMORY:
            return writeGeneralArea(handle, record);
        case FT_CTRL_WRITE_TEXT:
            return writeDeviceMemory(handle, address::text, 0, 40, record);
        case FT_CTRL_WRITE_VERSION:
            return writeDeviceMemory(handle, address::firmwareVersion, 0, 2, record);
        case FT_CTRL_WRITE_RESERVED:
            return writeDeviceMemory(handle, address::reserved, 0, 2, record);
        case FT_CTRL_READ_MEMORY:
            return readGeneralArea(handle, record);
        default:
            return 0;
    }
}

}  // namespace ftreader
