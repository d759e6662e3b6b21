/*
 * Turns the result codes of two capture calls into message text. A caller tests a result with
 * succeeded() first and asks resultWords() about failures, since a success value has no words
 * there. The verbose flag is shared by the whole process and affects messages made after it is
 * set.
 */
#include "ResultWords.h"

namespace ftscan {

namespace {

bool verbose = false;

// Only the codes a call can give are worded; anything else is reported as it is.
const char* words(Call call, std::int32_t result) {
    if (result == -2) return "the library does not know the reader handle (null or already closed)";
    switch (call) {
        case Call::beginCapture:
            if (result == -1) return "the reader refused the password";
            break;
        case Call::stopCapture:
            if (result == -1) return "the capture graph did not stop";
            break;
    }
    return nullptr;
}

}  // namespace

std::string callName(Call call) {
    switch (call) {
        case Call::beginCapture: return "FT_BeginCapture";
        case Call::stopCapture: return "FT_StopCapture";
    }
    return "the library";
}

bool succeeded(Call, std::int32_t result) { return result == 1; }

void setVerboseMessages(bool on) { verbose = on; }
bool verboseMessages() { return verbose; }

std::string resultWords(Call call, std::int32_t result) {
    const char* text = words(call, result);
    const std::string raw = callName(call) + " gave " + std::to_string(result);
    // The raw value is shown even without verbose, as nothing else would identify the result:
    // "unexpected result (FT_StopCapture gave 0)".
    if (text == nullptr) return "unexpected result (" + raw + ")";
    if (!verbose) return text;
    return std::string(text) + " (" + raw + ")";
}

}  // namespace ftscan
