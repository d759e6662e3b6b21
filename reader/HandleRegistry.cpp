#include <mutex>
#include <unordered_set>

#include "reader/Reader.h"

namespace ftreader {
namespace {

std::mutex& registryMutex() {
    static std::mutex mutex;
    return mutex;
}

std::unordered_set<const void*>& openHandles() {
    static std::unordered_set<const void*> handles;
    return handles;
}

}  // namespace

bool registerHandle(ReaderContext* handle) {
    std::lock_guard lock(registryMutex());
    try {
        openHandles().insert(handle);
    } catch (...) {
        return false;
    }
    return true;
}

void unregisterHandle(ReaderContext* handle) {
    std::lock_guard lock(registryMutex());
    openHandles().erase(handle);
}

ReaderContext* lookupHandle(FT_HANDLE handle) {
    if (handle == nullptr) {
        return nullptr;
    }
    std::lock_guard lock(registryMutex());
    return openHandles().count(handle) != 0 ? reinterpret_cast<ReaderContext*>(handle) : nullptr;
}

}  // namespace ftreader
