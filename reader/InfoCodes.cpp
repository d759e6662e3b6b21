// FT_GetReaderInfo: the fixed image format, the information block, the
// reader's names and counts.
#include <cstdio>
#include <cstring>

#include "device/DeviceMemory.h"
#include "reader/Reader.h"
#include "reader/ReaderContext.h"

namespace ftreader {

namespace {

// Answers one info code per call by writing into the caller's buffer, whose needed size depends on
// the code: numbers and names go out as terminated text, the information block and the header
// bytes as raw bytes. Some answers come from constants or fields of the handle, others from a
// fresh device read. The result is 1 on every path, so it does not tell whether anything was
// written.
constexpr std::size_t kDecimalBytes = 12;

// The longest value, -2147483648, has 11 characters and with its terminator fills the 12 bytes
// exactly.
void writeDecimal(void* out, std::int32_t value) {
    std::snprintf(static_cast<char*>(out), kDecimalBytes, "%d", static_cast<int>(value));
}

// Writes up to maxLength + 1 bytes, so 80 for the device name and 41 for the device text. The
// source needs no terminator within maxLength.
void writeText(void* out, const char* text, std::size_t maxLength) {
    const std::size_t length = strnlen(text, maxLength);
    std::memcpy(out, text, length);
    static_cast<char*>(out)[length] = '\0';
}

}  // namespace

std::int32_t getReaderInfo(ReaderContext& handle, std::int32_t code, void* out) {
    if (out == nullptr) {
        return 1;
    }
    switch (code) {
        case FT_INFO_IMAGE_WIDTH:
            writeDecimal(out, kFinalWidth);
            break;
        case FT_INFO_IMAGE_HEIGHT:
            writeDecimal(out, kFinalHeight);
            break;
        case FT_INFO_IMAGE_KIND:
            writeDecimal(out, 2);
            break;
        case FT_INFO_RESOLUTION:
            writeDecimal(out, kResolution);
            break;
        case FT_INFO_INFO_BLOCK: {
            // Read into a local block first, so a short or failed read leaves the caller's buffer
            // as it was.
            std::uint8_t block[kInfoBlockBytes];
            if (readInfoBlock(handle, 0, kInfoBlockBytes, block) == kInfoBlockBytes) {
                std::memcpy(out, block, sizeof block);
            }
            break;
        }
        case FT_INFO_DEVICE_NAME:
            writeText(out, handle.deviceName, 79);
            break;
        case FT_INFO_DEVICE_TEXT: {
            auto* text = reinterpret_cast<std::uint8_t*>(handle.deviceText);
            // The text lands in the handle's field first; when nothing is read, `out` stays
            // untouched.
            if (readDeviceMemory(*handle.channel, address::text, 40, text) <= 0) {
                break;
            }
            if (text[0] == 0xFF) {
                text[0] = 0;  // an erased text area is the empty text
            }
            writeText(out, handle.deviceText, 40);
            break;
        }
        case FT_INFO_READER_COUNT:
            writeDecimal(out, handle.readerCount);
            break;
        case FT_INFO_BLOCK_STATUS:
            // The stored status of an earlier read; asking for it does not read the device.
            writeDecimal(out, handle.infoStatus);
            break;
        case FT_INFO_HEADER_BYTES: {
            std::uint8_t bytes[4] = {};
            readDeviceMemory(*handle.channel, address::headerBytes, 4, bytes);  // bytes not delivered stay 0
            std::memcpy(out, bytes, sizeof bytes);
            break;
        }
        default:
            break;
    }
    return 1;
}

}  // namespace ftreader
