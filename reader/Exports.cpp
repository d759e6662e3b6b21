// The nine exported functions. Each checks its handle and keeps every
// exception inside the library.
#include "ftreader.h"

#include "device/DeviceMemory.h"
#include "reader/HandleRegistry.h"
#include "reader/Reader.h"
#include "reader/ReaderContext.h"

using namespace ftreader;

namespace {

// Each exported function turns a handle into a reader context, runs the matching reader function
// and returns its result unchanged. Seven of them go through withHandle, which enters the call in
// the registry before it takes the call lock. Open works the other way round: the context is built
// first and gets a handle value last. Close repeats the steps of withHandle itself, because
// closeReader needs the HandleCall as well as the lock.
constexpr std::int32_t kNullHandle = -2;
constexpr std::int32_t kFailure = -1;

// Enters a call on the handle and runs `action` with the handle's call lock
// held; `action` takes the handle and the lock.
template <class Action>
std::int32_t withHandle(FT_HANDLE handle, Action action) {
    // Declared before the lock, so it is destroyed after it: the call count drops only once
    // callMutex is unlocked. In the opposite order a waiting close could delete the context while
    // its mutex was still held.
    HandleCall call(handle);
    ReaderContext* context = call.context();
    if (context == nullptr) {
        return kNullHandle;
    }
    try {
        // Inside the try because locking a mutex can throw as well; that too ends as -1.
        CallLock lock(context->callMutex);
        return action(*context, lock);
    } catch (...) {
        return kFailure;
    }
}

}  // namespace

extern "C" {

FT_API FT_HANDLE FT_CALL FT_OpenReader(int32_t index) {
    try {
        ReaderContext* context = openReader(index);
        if (context == nullptr) {
            return nullptr;
        }
        FT_HANDLE handle = registerHandle(context);
        // Without a registry entry nothing else can reach the context, so it is released here.
        if (handle == nullptr) {
            teardownReader(context);
        }
        return handle;
    } catch (...) {
        return nullptr;
    }
}

FT_API int32_t FT_CALL FT_CloseReader(FT_HANDLE handle) {
    HandleCall call(handle);
    if (call.context() == nullptr) {
        return kNullHandle;
    }
    try {
        // On success closeReader has detached this lock from the mutex and cleared the context in
        // `call`, so neither destructor touches the deleted reader.
        CallLock lock(call.context()->callMutex);
        return closeReader(call, lock);
    } catch (...) {
        return kFailure;
    }
}

FT_API int32_t FT_CALL FT_BeginCapture(FT_HANDLE handle, FT_USER_CONTEXT userContext, FrameCallback frameCallback) {
    return withHandle(handle, [&](ReaderContext& context, CallLock& lock) {
        return beginCapture(context, lock, userContext, frameCallback);
    });
}

FT_API int32_t FT_CALL FT_StopCapture(FT_HANDLE handle) {
    return withHandle(handle, [](ReaderContext& context, CallLock& lock) { return stopCapture(context, lock); });
}

FT_API int32_t FT_CALL FT_SetCommPassword(FT_HANDLE handle, const char* password) {
    return withHandle(handle, [&](ReaderContext& context, CallLock&) { return setCommPassword(context, password); });
}

FT_API int32_t FT_CALL FT_ModifyPassword(FT_HANDLE handle, const char* oldPassword, const char* newPassword) {
    return withHandle(handle,
                      [&](ReaderContext& context, CallLock&) { return modifyPassword(context, oldPassword, newPassword); });
}

FT_API int32_t FT_CALL FT_ReadMemory(FT_HANDLE handle, int32_t offset, int32_t length, void* buffer) {
    return withHandle(handle, [&](ReaderContext& context, CallLock&) {
        // A failed checksum also changes the handle: its own copy of the block becomes all 255,
        // whatever range was asked for.
        return readInfoBlock(context, offset, length, static_cast<std::uint8_t*>(buffer));
    });
}

FT_API int32_t FT_CALL FT_CtrlReader(FT_HANDLE handle, int32_t code, void* argument) {
    return withHandle(handle, [&](ReaderContext& context, CallLock& lock) { return ctrlReader(context, lock, code, argument); });
}

FT_API int32_t FT_CALL FT_GetReaderInfo(FT_HANDLE handle, int32_t code, void* out) {
    return withHandle(handle, [&](ReaderContext& context, CallLock&) { return getReaderInfo(context, code, out); });
}

}  // extern "C"
