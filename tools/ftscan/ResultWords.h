// The library's result codes for the capture calls that ftscan makes itself,
// in words for a message; the other calls go through the C++ layer, whose
// errors carry their own words.
#pragma once

#include <cstdint>
#include <string>

namespace ftscan {

enum class Call {
    beginCapture,  // FT_BeginCapture
    stopCapture,   // FT_StopCapture
};

// "FT_BeginCapture", ...
std::string callName(Call call);

// Whether `result` is the call's success value.
bool succeeded(Call call, std::int32_t result);

// What went wrong: "the reader refused the password", followed by the call
// and its raw result " (FT_BeginCapture gave -1)" when verbose messages are
// on (or the result has no words).
std::string resultWords(Call call, std::int32_t result);

// -v/--verbose: library calls and their result codes in messages.
void setVerboseMessages(bool on);
bool verboseMessages();

}  // namespace ftscan
