// The platform steps of capture start and stop failing, and a reader that is
// unplugged while it captures, with frames streaming from the simulated
// reader's own thread.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <thread>

#include "support/Frames.h"
#include "support/SimulatedReader.h"

namespace ftreader {
namespace {

using namespace testsupport;
using namespace std::chrono_literals;

// Runs `body` on a thread of its own (a host opens and closes a reader on one
// thread) and ends the program when it has not returned in time: a hang is
// reported instead of stalling the suite.
void returnsWithin(std::chrono::seconds limit, const std::function<void()>& body) {
    auto done = std::async(std::launch::async, body);
    if (done.wait_for(limit) != std::future_status::ready) {
        std::fprintf(stderr, "FATAL: still running after %lld s: a call hangs\n",
                     static_cast<long long>(limit.count()));
        std::abort();
    }
    done.get();
}

void setMode(FT_HANDLE handle, std::intptr_t mode) {
    ASSERT_EQ(FT_CtrlReader(handle, FT_CTRL_SET_MODE, reinterpret_cast<void*>(mode)), 0);
}

class CaptureStepTest : public SimulatorTest {};

// The sink registration and the start are not examined: the start reports 1 although no frame
// comes; a stop and a start with the step working again deliver as usual.
TEST_F(CaptureStepTest, AFailingStartStepStillStartsAndTheNextStartDelivers) {
    struct Case {
        const char* name;
        bool sim::Faults::*step;
    };
    for (const Case& k : {Case{"setSink", &sim::Faults::failSetSink}, Case{"start", &sim::Faults::failStart}}) {
        SCOPED_TRACE(k.name);
        installReader();
        FT_HANDLE handle = FT_OpenReader(0);
        ASSERT_NE(handle, nullptr);
        setMode(handle, FT_MODE_RAW);
        Recorder recorder;
        simulator->faults().*k.step = true;
        EXPECT_EQ(FT_BeginCapture(handle, &recorder, &Recorder::callback), 1);
        std::this_thread::sleep_for(50ms);
        EXPECT_EQ(simulator->framesDelivered(0), 0u);
        EXPECT_EQ(FT_StopCapture(handle), 1);

        simulator->faults().*k.step = false;
        EXPECT_EQ(FT_BeginCapture(handle, &recorder, &Recorder::callback), 1);
        EXPECT_TRUE(waitFor([&] { return recorder.count() >= 2; }));
        EXPECT_EQ(FT_StopCapture(handle), 1);
        EXPECT_EQ(FT_CloseReader(handle), 0);
        EXPECT_EQ(simulator->threadInitBalance(), 0);
        TearDown();
    }
}

// A stop that fails leaves the reader capturing and open: frames keep coming,
// the close is refused, code 991 still changes the mode; once the stream stops,
// delivery ends and the reader closes.
TEST_F(CaptureStepTest, AFailingStopLeavesTheReaderCapturingAndOpen) {
    installReader();
    FT_HANDLE handle = FT_OpenReader(0);
    ASSERT_NE(handle, nullptr);
    setMode(handle, FT_MODE_CORRECTED);
    Recorder recorder;
    ASSERT_EQ(FT_BeginCapture(handle, &recorder, &Recorder::callback), 1);
    ASSERT_TRUE(waitFor([&] { return recorder.count() >= 2; }));

    simulator->faults().failStop = true;
    EXPECT_EQ(FT_StopCapture(handle), -1);
    std::size_t seen = recorder.count();
    EXPECT_TRUE(waitFor([&] { return recorder.count() >= seen + 2; })) << "delivery ended without a stop";
    EXPECT_EQ(FT_CloseReader(handle), -1);

    setMode(handle, FT_MODE_RAW);  // the stream did not stop: window images from the next frame on
    EXPECT_TRUE(waitFor([&] {
        const auto d = recorder.deliveries();
        return d.back().width == 300 && d.back().height == 400;
    }));

    simulator->faults().failStop = false;
    EXPECT_EQ(FT_StopCapture(handle), 1);
    seen = recorder.count();
    std::this_thread::sleep_for(30ms);
    EXPECT_EQ(recorder.count(), seen) << "a frame arrived after the stop";
    EXPECT_EQ(FT_CloseReader(handle), 0);
    EXPECT_EQ(simulator->threadInitBalance(), 0);
    for (const auto& d : recorder.deliveries()) {
        const bool corrected = d.width == 300 && d.height == 360;
        const bool window = d.width == 300 && d.height == 400;
        EXPECT_TRUE(corrected || window) << d.width << " x " << d.height;
    }
}

// Unplugged in the middle of a capture, in each delivery mode: the stream
// ends, every device access gives its failure result, and stop and close
// return, whether the host stops first or closes at once.
TEST_F(CaptureStepTest, AReaderUnpluggedWhileCapturingStopsAndCloses) {
    struct Case {
        const char* name;
        std::intptr_t mode;
        bool stopFirst;
    };
    const Case cases[] = {
        {"finished, stop then close", FT_MODE_FINISHED, true},
        {"finished, close", FT_MODE_FINISHED, false},
        {"corrected, stop then close", FT_MODE_CORRECTED, true},
        {"corrected, close", FT_MODE_CORRECTED, false},
        {"raw, stop then close", FT_MODE_RAW, true},
        {"raw, close", FT_MODE_RAW, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        installReader();
        returnsWithin(20s, [&] {
            FT_HANDLE handle = FT_OpenReader(0);
            ASSERT_NE(handle, nullptr);
            setMode(handle, k.mode);
            Recorder recorder;
            ASSERT_EQ(FT_BeginCapture(handle, &recorder, &Recorder::callback), 1);
            ASSERT_TRUE(waitFor([&] { return simulator->framesDelivered(0) >= 6; }));

            simulator->faults().failRequestsFrom = simulator->requestCount() + 1;
            std::uint8_t block[30] = {};
            EXPECT_EQ(FT_ReadMemory(handle, 0, 30, block), -1);
            // At most the frame that was on its way when the reader went. A
            // stream that went on would deliver dozens in this time; the
            // count is taken once the stream's thread has ended, so that a
            // slow machine's late in-flight frame is not taken for one.
            const std::uint64_t gone = simulator->framesDelivered(0);
            std::this_thread::sleep_for(60ms);

            char text[64] = "untouched";
            EXPECT_EQ(FT_GetReaderInfo(handle, FT_INFO_DEVICE_TEXT, text), 1);
            EXPECT_STREQ(text, "untouched");
            std::uint8_t area[40] = {};
            EXPECT_EQ(FT_CtrlReader(handle, FT_CTRL_WRITE_TEXT, area), -1);
            EXPECT_EQ(FT_ModifyPassword(handle, "471352", "NEW456"), -1);
            EXPECT_EQ(FT_BeginCapture(handle, &recorder, &Recorder::callback), 1);  // nothing readable: still starts
            char status[12] = {};
            FT_GetReaderInfo(handle, FT_INFO_BLOCK_STATUS, status);
            EXPECT_STREQ(status, "-1");

            if (k.stopFirst) EXPECT_EQ(FT_StopCapture(handle), 1);
            EXPECT_EQ(FT_CloseReader(handle), 0);
            EXPECT_EQ(simulator->threadInitBalance(), 0);
            EXPECT_LE(simulator->framesDelivered(0), gone + 1) << "frames still arrive from an unplugged reader";
        });
        TearDown();
    }
}

}  // namespace
}  // namespace ftreader
