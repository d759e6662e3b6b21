// Test support for the Linux backend: a fake system with a reader on it.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

#include "FakeDevices.h"
#include "platform/linux/LinuxBackend.h"
#include "platform/sim/Simulator.h"

namespace ftreader::linux_test {

// Polls until the condition holds; false when the limit passed first (a
// watchdog: a test never hangs on it).
template <class Condition>
bool waitUntil(Condition condition, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

inline FakeNodeConfig readerNode(std::vector<std::uint8_t> memory = {}) {
    FakeNodeConfig config;
    config.card = "Fingerprint Reader: Camera";
    config.firmware = std::make_shared<sim::Firmware>(std::move(memory));
    return config;
}

}  // namespace ftreader::linux_test
