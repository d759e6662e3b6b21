// On Linux the native backend is this one, over the C library's calls.
#include "platform/linux/LinuxBackend.h"

namespace ftreader::platform {

std::shared_ptr<Backend> createNativeBackend() {
    return linux_backend::createLinuxBackend(std::make_shared<linux_backend::RealSystemCalls>());
}

}  // namespace ftreader::platform
