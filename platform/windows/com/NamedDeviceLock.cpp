#include "platform/windows/com/NamedDeviceLock.h"

#include <windows.h>

#include <cstdint>
#include <cstdio>

namespace ftreader::platform::windows {

std::string NamedDeviceLock::nameOf(std::string_view instance) {
    // A name may hold no backslash after its namespace and must stay short:
    // the instance path goes in as a hash of its letters in lower case.
    std::uint64_t hash = 14695981039346656037ull;
    for (const char c : instance) {
        const auto letter = static_cast<unsigned char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        hash = (hash ^ letter) * 1099511628211ull;
    }
    char name[64];
    std::snprintf(name, sizeof name, "Global\\ftreader-reader-%016llx", static_cast<unsigned long long>(hash));
    return name;
}

std::unique_ptr<NamedDeviceLock> NamedDeviceLock::open(std::string_view instance) {
    HANDLE mutex = CreateMutexA(nullptr, FALSE, nameOf(instance).c_str());
    if (mutex == nullptr) {
        return nullptr;
    }
    return std::unique_ptr<NamedDeviceLock>(new NamedDeviceLock(mutex));
}

NamedDeviceLock::~NamedDeviceLock() { CloseHandle(static_cast<HANDLE>(mutex_)); }

bool NamedDeviceLock::lock() {
    const DWORD result = WaitForSingleObject(static_cast<HANDLE>(mutex_), INFINITE);
    return result == WAIT_OBJECT_0 || result == WAIT_ABANDONED;
}

void NamedDeviceLock::unlock() { ReleaseMutex(static_cast<HANDLE>(mutex_)); }

}  // namespace ftreader::platform::windows
