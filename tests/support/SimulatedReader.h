// Test support: a simulator installed as the library's backend for the
// length of a test, and builders of reader memory.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "ftreader.h"
#include "platform/Backend.h"
#include "platform/sim/Simulator.h"
#include "reader/Buffers.h"
#include "reader/HandleRegistry.h"
#include "reader/ReaderContext.h"

namespace ftreader::testsupport {

// Fifteen words, word 14 set to the checksum unless told otherwise.
inline std::vector<std::uint8_t> infoBlock(std::vector<std::uint16_t> words, bool validChecksum = true) {
    words.resize(15, 0);
    std::uint32_t sum = 1;
    for (int n = 0; n < 14; ++n) sum += words[n];
    if (validChecksum) words[14] = static_cast<std::uint16_t>(sum);
    std::vector<std::uint8_t> bytes(30);
    for (int n = 0; n < 15; ++n) {
        bytes[2 * n] = static_cast<std::uint8_t>(words[n] & 0xFF);
        bytes[2 * n + 1] = static_cast<std::uint8_t>(words[n] >> 8);
    }
    return bytes;
}

// A calibrated reader: 300 x 400 window at (170, 40), identity trapezoid
// corners, corrected to 300 x 360, modelFlag 0, firmware 0x0105, sensor mode 2.
inline std::vector<std::uint16_t> calibratedWords() {
    return {170, 40, 300, 400, 0, 400, 300, 400, 0, 0, 300, 0, 300, 360};
}

inline std::vector<std::uint8_t> readerMemory(const std::vector<std::uint8_t>& block,
                                              std::uint16_t firmwareVersion = 0x0105, std::uint8_t sensorMode = 2) {
    std::vector<std::uint8_t> memory(sim::kMemorySize, 0xFF);
    std::memcpy(memory.data() + 59, block.data(), block.size());
    memory[152] = static_cast<std::uint8_t>(firmwareVersion & 0xFF);
    memory[153] = static_cast<std::uint8_t>(firmwareVersion >> 8);
    memory[140] = sensorMode;
    return memory;
}

inline sim::DeviceConfig readerConfig(std::vector<std::uint8_t> memory = readerMemory(infoBlock(calibratedWords()))) {
    sim::DeviceConfig config;
    config.memory = std::move(memory);
    config.frames.kind = sim::FrameConfig::Kind::synthetic;
    config.frames.fps = 0;
    return config;
}

// A reader whose source delivers no frames of its own: tests feed the frame
// receiver themselves.
inline sim::DeviceConfig quietReader(std::vector<std::uint8_t> memory = readerMemory(infoBlock(calibratedWords()))) {
    auto config = readerConfig(std::move(memory));
    config.frames.kind = sim::FrameConfig::Kind::none;
    return config;
}

inline sim::DeviceConfig cameraConfig(std::uint16_t vid = sim::kCameraVendorId,
                                     std::uint16_t pid = sim::kCameraProductId) {
    sim::DeviceConfig config;
    config.kind = sim::DeviceConfig::Kind::camera;
    config.vid = vid;
    config.pid = pid;
    config.friendlyName = "USB Webcam";
    config.instance = "6&2b3c4d5e&0&2";
    config.frames.kind = sim::FrameConfig::Kind::none;
    return config;
}

// The record behind a handle, for the reader's own checks of what it keeps.
inline ReaderContext& context(FT_HANDLE handle) { return *ftreader::testing::peekHandle(handle); }

// Polls until the condition holds; false when the limit passed first.
template <class Condition>
bool waitFor(Condition condition, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Installs a simulator for the test's lifetime.
class SimulatorTest : public ::testing::Test {
protected:
    void install(std::vector<sim::DeviceConfig> devices, sim::SimulatorSettings settings = {}) {
        simulator = std::make_shared<sim::Simulator>(std::move(devices), std::move(settings));
        platform::setBackendOverride(simulator);
    }
    void installReader(sim::DeviceConfig config = readerConfig()) { install({std::move(config)}); }

    void TearDown() override {
        platform::setBackendOverride(nullptr);
        ftreader::testing::clearAllocationFaults();
        simulator.reset();
    }

    std::shared_ptr<sim::Simulator> simulator;
};

// Closes a handle at the end of a scope.
struct OpenReader {
    explicit OpenReader(std::int32_t index = 0) : handle(FT_OpenReader(index)) {}
    ~OpenReader() {
        if (handle) FT_CloseReader(handle);
    }
    OpenReader(const OpenReader&) = delete;
    OpenReader& operator=(const OpenReader&) = delete;
    FT_HANDLE handle;
};

}  // namespace ftreader::testsupport
