// The open sequence's out-of-memory message on a system without a display:
// the message box returns at once instead of waiting for a user.

#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "WindowsTestSupport.h"

namespace ftreader::wintest {
namespace {

TEST(ModalMessage, ReturnsWithoutADisplay) {
    auto backend = nativeBackend();
    // "Memory Not Enough" and the full-width exclamation mark in GBK.
    auto shown = std::async(std::launch::async, [backend] { backend->showModalMessage("Memory Not Enough\xA3\xA1"); });
    if (shown.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
        ADD_FAILURE() << "the message box waits for a user";
        std::fflush(nullptr);
        TerminateProcess(GetCurrentProcess(), 1);  // the box would hold the program forever
    }
}

}  // namespace
}  // namespace ftreader::wintest
