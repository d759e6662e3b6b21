// The native backend of a Windows build: the Windows backend on the real COM.
#include "platform/windows/WindowsBackend.h"
#include "platform/windows/com/ComSystem.h"

namespace ftreader::platform {

std::shared_ptr<Backend> createNativeBackend() { return windows::createWindowsBackend(windows::com::createComSystem()); }

}  // namespace ftreader::platform
