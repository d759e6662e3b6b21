// The reader interface behind the exported functions.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>

#include "ftreader.h"

namespace ftreader {

struct ReaderContext;
enum class ReaderState;

// The password that stands in for an erased password area and lets capture
// start without a comm password: FTREADER_DEFAULT_PASSWORD when it holds
// exactly six characters, else "471352".
std::array<char, 7> defaultDevicePassword();

class HandleCall;

// The call lock of the handle (its callMutex), held by every exported call
// while it works on the handle.
using CallLock = std::unique_lock<std::mutex>;

ReaderContext* openReader(std::int32_t index);
// `call` is the close's own call on the handle; on 0 the handle is gone.
std::int32_t closeReader(HandleCall& call, CallLock& lock);
void readDeviceState(ReaderContext& handle);
void teardownReader(ReaderContext* handle);

// Reads and verifies the information block (see readMemory); a block that
// fails its checksum sets the handle's copy to fifteen words of 255.
std::int32_t readInfoBlock(ReaderContext& handle, std::int32_t offset, std::int32_t length, std::uint8_t* buffer);

// The one place that moves the reader between open and capturing. Into
// capturing it runs the stream (its result is not examined). Into open it
// stops it (the stream is asked even when nothing runs), with `lock`
// released while it waits: failed means the stream did not stop and the
// state stays; refused means the calling thread cannot wait for this
// reader's stream (it is the reader's own streaming thread, or one that
// this reader's thread waits for in turn), and nothing changed.
enum class StopResult { stopped, failed, refused };
void startStream(ReaderContext& handle);
StopResult stopStream(ReaderContext& handle, CallLock& lock);

// Calls that may wait for the stream release `lock` meanwhile and hold it
// again when they return.
std::int32_t beginCapture(ReaderContext& handle, CallLock& lock, FT_USER_CONTEXT userContext,
                          FrameCallback frameCallback);
std::int32_t stopCapture(ReaderContext& handle, CallLock& lock);
std::int32_t setCommPassword(ReaderContext& handle, const char* password);
std::int32_t modifyPassword(ReaderContext& handle, const char* oldPassword, const char* newPassword);

std::int32_t ctrlReader(ReaderContext& handle, CallLock& lock, std::int32_t code, void* argument);
std::int32_t getReaderInfo(ReaderContext& handle, std::int32_t code, void* out);

}  // namespace ftreader
