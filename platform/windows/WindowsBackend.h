// The Windows backend: the reader's services made of COM, DirectShow, kernel
// streaming, the registry, the settings file and the message box, on the
// system calls it is given (the real ones, or a test's fake).
#pragma once

#include <memory>

#include "platform/Backend.h"
#include "platform/windows/ComInterfaces.h"

namespace ftreader::platform::windows {

std::shared_ptr<Backend> createWindowsBackend(std::shared_ptr<com::System> system);

// The backend's frame stream from a capture filter that the caller brings,
// as a device's openFrameStream makes it: for tests with a source of their
// own.
bool openWindowsFrameStream(std::shared_ptr<com::System> system, const com::Ref<com::Filter>& source,
                            const FrameFormat& format, std::unique_ptr<FrameStream>& out);

}  // namespace ftreader::platform::windows
