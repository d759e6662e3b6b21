// FT_CtrlReader: the window, the delivery mode and the writable areas of the
// reader's memory.
#include <cstdint>
#include <cstring>

#include "device/DeviceMemory.h"
#include "reader/Reader.h"
#include "reader/ReaderContext.h"

namespace ftreader {

namespace {

std::uint16_t recordWord(const std::uint8_t* record, int n) {
    return static_cast<std::uint16_t>(record[2 * n] | (record[2 * n + 1] << 8));
}

constexpr std::uint32_t kAddressSpace = 65536;

std::int32_t setWindow(ReaderContext& handle, std::uint8_t* record) {
    const SensorWindow window{recordWord(record, 0), recordWord(record, 1), recordWord(record, 2),
                              recordWord(record, 3)};
    if (!window.fitsFrame()) {
        return -1;  // the window stays as it was
    }
    handle.frameState.window.store(recordWord(record, 0), recordWord(record, 1), recordWord(record, 2),
                                   recordWord(record, 3));
    if (handle.grabberCallback) {
        handle.grabberCallback->windowChanged();
    }
    return 0;
}

std::int32_t setMode(ReaderContext& handle, CallLock& lock, std::intptr_t mode) {
    // Stopped before the mode changes, so no frame sees it change. A stream
    // that does not stop still gets the new mode; a stop that the calling
    // thread cannot wait for (the reader's own callback, or one whose reader
    // waits for the caller's) changes nothing.
    if (stopStream(handle, lock) == StopResult::refused) {
        return -1;
    }
    handle.frameState.mode.store(mode == FT_MODE_RAW         ? DeliveryMode::raw
                                 : mode == FT_MODE_CORRECTED ? DeliveryMode::corrected
                                                             : DeliveryMode::finished);
    return 0;
}

std::int32_t writeInfoBlock(ReaderContext& handle, std::uint8_t* record) {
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
    VendorChannel& channel = *handle.channel;
    if (offset == 0) {
        return writeDeviceMemory(channel, address::infoBlock, 0, length, block);
    }
    // From a later offset on, the record's bytes from there replace those of
    // the reader's current block, at their own addresses. The result is
    // written only when it verifies: the reader never keeps a block that
    // does not. The read and the write are one access: no other handle's
    // write comes in between.
    const VendorChannel::Access access(channel);
    if (!access.held()) {
        return -1;
    }
    std::uint8_t merged[kInfoBlockBytes];
    if (readDeviceMemory(channel, address::infoBlock, kInfoBlockBytes, merged) <= 0) {
        return -1;
    }
    std::memcpy(merged + offset, block + offset, static_cast<std::size_t>(length));
    if (!infoBlockVerifies(merged)) {
        return 0;
    }
    return writeDeviceMemory(channel, address::infoBlock, static_cast<std::uint32_t>(offset), length,
                             merged + offset);
}

std::int32_t writeGeneralArea(ReaderContext& handle, std::uint8_t* record) {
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
    return writeDeviceMemory(*handle.channel, start, offset, length, record + 6);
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
    return readDeviceMemory(*handle.channel, start, length, record + 6);
}

// A fixed area written whole from the record.
template <std::uint16_t kAddress, std::int32_t kLength>
std::int32_t writeArea(ReaderContext& handle, std::uint8_t* record) {
    return writeDeviceMemory(*handle.channel, kAddress, 0, kLength, record);
}

struct ControlCode {
    std::int32_t code;
    std::int32_t (*action)(ReaderContext& handle, std::uint8_t* record);
};

// Every code that acts on a record; a null record does nothing (0).
constexpr ControlCode kControlCodes[] = {
    {FT_CTRL_SET_WINDOW, setWindow},
    {FT_CTRL_WRITE_INFO_BLOCK, writeInfoBlock},
    {FT_CTRL_WRITE_HEADER, writeArea<address::header, 10>},
    {FT_CTRL_WRITE_SENSOR_MODE, writeArea<address::sensorMode, 1>},
    {FT_CTRL_WRITE_MEMORY, writeGeneralArea},
    {FT_CTRL_WRITE_TEXT, writeArea<address::text, 40>},
    {FT_CTRL_WRITE_VERSION, writeArea<address::firmwareVersion, 2>},
    {FT_CTRL_WRITE_RESERVED, writeArea<address::reserved, 2>},
    {FT_CTRL_READ_MEMORY, readGeneralArea},
};

}  // namespace

std::int32_t ctrlReader(ReaderContext& handle, CallLock& lock, std::int32_t code, void* argument) {
    if (code == FT_CTRL_SET_MODE) {
        // The argument is the mode itself, not a record.
        return setMode(handle, lock, reinterpret_cast<std::intptr_t>(argument));
    }
    for (const ControlCode& known : kControlCodes) {
        if (known.code == code) {
            auto* record = static_cast<std::uint8_t*>(argument);
            return record == nullptr ? 0 : known.action(handle, record);
        }
    }
    return 0;  // not a control code of the reader
}

}  // namespace ftreader
