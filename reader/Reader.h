// The reader interface behind the exported functions.
#pragma once

#include <array>
#include <cstdint>

#include "ftreader.h"

namespace ftreader {

struct ReaderContext;
enum class ReaderState;

// The password that stands in for an erased password area and lets capture
// start without a comm password: FTREADER_DEFAULT_PASSWORD when it holds
// exactly six characters, else "471352".
std::array<char, 7> defaultDevicePassword();

ReaderContext* openReader(std::int32_t index);
std::int32_t closeReader(ReaderContext& handle);
void readDeviceState(ReaderContext& handle);
void teardownReader(ReaderContext* handle);

// Reads and verifies the information block (see readMemory); a block that
// fails its checksum sets the handle's copy to fifteen words of 255.
std::int32_t readInfoBlock(ReaderContext& handle, std::int32_t offset, std::int32_t length, std::uint8_t* buffer);

// The one place that moves the reader between open and capturing. Into
// capturing it runs the stream (its result is not examined); into open it
// stops it, and false means the stream did not stop and the state stays.
bool changeState(ReaderContext& handle, ReaderState target);

std::int32_t beginCapture(ReaderContext& handle, FT_USER_CONTEXT userContext, FrameCallback frameCallback);
std::int32_t stopCapture(ReaderContext& handle);
std::int32_t setCommPassword(ReaderContext& handle, const char* password);
std::int32_t modifyPassword(ReaderContext& handle, const char* oldPassword, const char* newPassword);

std::int32_t ctrlReader(ReaderContext& handle, std::int32_t code, void* argument);
std::int32_t getReaderInfo(ReaderContext& handle, std::int32_t code, void* out);

// Handles that are open: a handle that was closed or never opened is
// answered like a null one instead of being dereferenced.
bool registerHandle(ReaderContext* handle);  // false when it could not be recorded
void unregisterHandle(ReaderContext* handle);
ReaderContext* lookupHandle(FT_HANDLE handle);

}  // namespace ftreader
