// The Linux backend: V4L2 capture nodes found in sysfs, the vendor channel
// over the reader's UVC extension unit, the camera settings on V4L2
// controls, "velinor.ini" from FTREADER_SYSTEM_DIR or /etc/ftreader, and the
// one message on standard error.
#pragma once

#include <memory>

#include "platform/Backend.h"
#include "platform/linux/SystemCalls.h"

namespace ftreader::linux_backend {

// The backend over a system-call layer: the real one, or a test's fake.
std::shared_ptr<platform::Backend> createLinuxBackend(std::shared_ptr<SystemCalls> calls);

}  // namespace ftreader::linux_backend
