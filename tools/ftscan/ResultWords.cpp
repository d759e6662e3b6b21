#include "ResultWords.h"

#include "ftreader.h"

namespace ftscan {

std::string callName(Call call) {
    switch (call) {
        case Call::closeReader: return "FT_CloseReader";
        case Call::beginCapture: return "FT_BeginCapture";
        case Call::stopCapture: return "FT_StopCapture";
        case Call::modifyPassword: return "FT_ModifyPassword";
        case Call::readInfoBlock: return "FT_ReadMemory";
        case Call::setMode: return "FT_CtrlReader " + std::to_string(FT_CTRL_SET_MODE);
        case Call::writeInfoBlock: return "FT_CtrlReader " + std::to_string(FT_CTRL_WRITE_INFO_BLOCK);
        case Call::writeGeneral: return "FT_CtrlReader " + std::to_string(FT_CTRL_WRITE_MEMORY);
        case Call::writeText: return "FT_CtrlReader " + std::to_string(FT_CTRL_WRITE_TEXT);
        case Call::readGeneral: return "FT_CtrlReader " + std::to_string(FT_CTRL_READ_MEMORY);
    }
    return "the library";
}

bool succeeded(Call call, std::int32_t result, std::int32_t expected) {
    switch (call) {
        case Call::closeReader: return result == 0;
        case Call::beginCapture:
        case Call::stopCapture: return result == 1;
        case Call::modifyPassword: return result == 6;
        case Call::readInfoBlock: return result == 30;
        case Call::setMode: return result == 0;
        case Call::writeInfoBlock: return result == 30;
        case Call::writeGeneral: return result == expected;
        case Call::writeText: return result == 40;
        case Call::readGeneral: return result == 30;  // 30 for any length: every byte was read
    }
    return false;
}

namespace {

// Only the codes a call can give are worded; anything else is reported as it is.
const char* words(Call call, std::int32_t result) {
    if (result == -2) return "the library does not know the reader handle (null or already closed)";
    switch (call) {
        case Call::closeReader:
            if (result == -1) return "the capture graph did not stop, so the reader stays open";
            break;
        case Call::beginCapture:
            if (result == -1) return "the reader refused the password";
            break;
        case Call::stopCapture:
            if (result == -1) return "the capture graph did not stop";
            break;
        case Call::modifyPassword:
            if (result == 0) return "the old password is wrong";
            if (result == -1) {
                return "the change is locked after three wrong old passwords, or writing the new password to the "
                       "reader's memory failed part-way (the reader may hold a mix of old and new characters)";
            }
            break;
        case Call::readInfoBlock:
            if (result == -1) return "the information block could not be read or its checksum does not hold";
            if (result == 0) return "the offset lies outside the 30-byte block";
            break;
        case Call::setMode:
            break;
        case Call::writeInfoBlock:
            if (result == 0) return "the library refused the block: its checksum word (word 14) does not hold";
            if (result == -1) return "writing a byte of the reader's memory failed (the bytes before it were written)";
            break;
        case Call::writeGeneral:
            if (result == 0) return "the library refused the range (below address 200 or past address 65535)";
            if (result == -1) return "writing a byte of the reader's memory failed (the bytes before it were written)";
            break;
        case Call::writeText:
            if (result == -1) return "writing a byte of the reader's memory failed (the bytes before it were written)";
            break;
        case Call::readGeneral:
            if (result == 0) return "the library refused the range (below address 200 or past address 65535)";
            if (result == -1) return "reading a byte of the reader's memory failed";
            break;
    }
    return nullptr;
}

}  // namespace

namespace {
bool verbose = false;
}  // namespace

void setVerboseMessages(bool on) { verbose = on; }
bool verboseMessages() { return verbose; }

std::string resultWords(Call call, std::int32_t result) {
    const char* text = words(call, result);
    const std::string raw = callName(call) + " gave " + std::to_string(result);
    if (text == nullptr) return "unexpected result (" + raw + ")";
    if (!verbose) return text;
    return std::string(text) + " (" + raw + ")";
}

}  // namespace ftscan
