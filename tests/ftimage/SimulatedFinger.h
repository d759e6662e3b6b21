// The simulated reader's synthetic finger as a finished image, captured once
// through the library and kept for the whole test program.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "support/Frames.h"
#include "support/SimulatedReader.h"

namespace ftimage::test {

struct Finished {
    std::int32_t width = 0, height = 0, resolution = 0;
    std::vector<std::uint8_t> pixels;
};

inline Finished captureFinger() {
    using namespace ftreader::testsupport;
    auto simulator = std::make_shared<ftreader::sim::Simulator>(
        std::vector<ftreader::sim::DeviceConfig>{readerConfig()}, ftreader::sim::SimulatorSettings{});
    ftreader::platform::setBackendOverride(simulator);
    Finished finished;
    {
        Recorder recorder;
        OpenReader reader;
        if (reader.handle != nullptr && FT_BeginCapture(reader.handle, &recorder, &Recorder::callback) == 1) {
            // The watchdog: a reader that never delivers fails the test, it does not hang it.
            waitFor([&] { return recorder.count() > 0; }, std::chrono::seconds(20));
            FT_StopCapture(reader.handle);
        }
        const auto deliveries = recorder.deliveries();
        if (!deliveries.empty()) {
            finished.width = deliveries[0].width;
            finished.height = deliveries[0].height;
            finished.resolution = deliveries[0].resolution;
            finished.pixels = deliveries[0].image;
        }
    }
    ftreader::platform::setBackendOverride(nullptr);
    return finished;
}

inline const Finished& simulatedFinger() {
    static const Finished finger = captureFinger();
    return finger;
}

}  // namespace ftimage::test
