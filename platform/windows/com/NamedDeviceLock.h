// A lock on one device that every process of the machine honours: a named
// mutex whose name is derived from the device's instance path (letter case
// ignored, as the system ignores it). The vendor transport takes it in
// lockAcrossProcesses and lets it go in unlockAcrossProcesses, so that the
// register accesses of two processes on one reader never interleave.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/windows/ComInterfaces.h"

namespace ftreader::platform::windows {

class NamedDeviceLock final : public com::DeviceMutex {
public:
    // Null when the system gives no mutex of that name.
    static std::unique_ptr<NamedDeviceLock> open(std::string_view instance);
    ~NamedDeviceLock() override;
    NamedDeviceLock(const NamedDeviceLock&) = delete;
    NamedDeviceLock& operator=(const NamedDeviceLock&) = delete;

    // Waits for the mutex; one left by a process that ended while holding it
    // counts as had. A thread may take it again while it holds it.
    bool lock() override;
    void unlock() override;

    // The mutex's name for an instance path.
    static std::string nameOf(std::string_view instance);

private:
    explicit NamedDeviceLock(void* mutex) : mutex_(mutex) {}
    void* mutex_;
};

}  // namespace ftreader::platform::windows
