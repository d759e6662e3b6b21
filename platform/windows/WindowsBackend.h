// The Windows backend: the reader's services made of COM, DirectShow, kernel
// streaming, the registry, the settings file and the message box, on the
// system calls it is given (the real ones, or a test's fake).
#pragma once

#include <memory>

#include "platform/Backend.h"
#include "platform/windows/ComInterfaces.h"

namespace ftreader::platform::windows {

std::shared_ptr<Backend> createWindowsBackend(std::shared_ptr<com::System> system);

}  // namespace ftreader::platform::windows
