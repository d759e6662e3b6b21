// Capture in one delivery mode after another on one handle, with the
// synthetic finger streaming as fast as it is taken.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>

#include "stress/StressSupport.h"
#include "support/Watchdog.h"

namespace ftreader {
namespace {

using namespace testsupport;

class ModeSequenceTest : public SimulatorTest {};

// Every mode followed by every mode on one handle: after a few hundred
// images in the first mode and a stop, the second mode delivers, also a
// finished image after raw or corrected ones.
TEST_F(ModeSequenceTest, EveryModeAfterEveryModeDelivers) {
    const std::intptr_t modes[] = {FT_MODE_RAW, FT_MODE_CORRECTED, FT_MODE_FINISHED};
    const char* names[] = {"raw", "corrected", "finished"};
    installReader(readerConfig());
    Recorder recorder;
    OpenReader reader;  // closed before the recorder goes
    ASSERT_NE(reader.handle, nullptr);
    Watchdog watchdog("every mode after every mode", std::chrono::seconds(240));
    for (int first = 0; first < 3; ++first) {
        for (int second = 0; second < 3; ++second) {
            SCOPED_TRACE(std::string(names[first]) + " then " + names[second]);
            recorder.clear();
            setMode(reader.handle, modes[first]);
            ASSERT_EQ(FT_BeginCapture(reader.handle, &recorder, &Recorder::callback), 1);
            const std::size_t wanted = modes[first] == FT_MODE_FINISHED ? 2 : 300;
            EXPECT_TRUE(waitFor([&] { return recorder.count() >= wanted; }, std::chrono::seconds(20)));
            ASSERT_EQ(FT_StopCapture(reader.handle), 1);
            recorder.clear();
            setMode(reader.handle, modes[second]);
            ASSERT_EQ(FT_BeginCapture(reader.handle, &recorder, &Recorder::callback), 1);
            EXPECT_TRUE(waitFor([&] { return recorder.count() >= 1; }, std::chrono::seconds(10)))
                << "nothing delivered";
            ASSERT_EQ(FT_StopCapture(reader.handle), 1);
        }
    }
}

}  // namespace
}  // namespace ftreader
