// The library's result codes (-2, -1, 0, positive) mean different things for
// each call: these turn one call's result into words for a message.
#pragma once

#include <cstdint>
#include <string>

namespace ftscan {

enum class Call {
    closeReader,     // FT_CloseReader
    beginCapture,    // FT_BeginCapture
    stopCapture,     // FT_StopCapture
    modifyPassword,  // FT_ModifyPassword
    readInfoBlock,   // FT_ReadMemory
    setMode,         // FT_CtrlReader 991
    writeInfoBlock,  // FT_CtrlReader 992
    writeGeneral,    // FT_CtrlReader 999
    writeText,       // FT_CtrlReader 1001
    readGeneral,     // FT_CtrlReader 9991
};

// "FT_CtrlReader 992", "FT_BeginCapture", ...
std::string callName(Call call);

// Whether `result` is the call's success value. `expected` is the byte count
// for calls that answer with one (999: the length written).
bool succeeded(Call call, std::int32_t result, std::int32_t expected = 0);

// What went wrong: "the old password is wrong", followed by the call and its
// raw result " (FT_ModifyPassword gave 0)" when verbose messages are on (or
// the result has no words).
std::string resultWords(Call call, std::int32_t result);

// -v/--verbose: library calls and their result codes in messages.
void setVerboseMessages(bool on);
bool verboseMessages();

}  // namespace ftscan
