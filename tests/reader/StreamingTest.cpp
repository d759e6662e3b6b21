// Capture with frames streaming from the simulated reader's own thread.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "imaging/framepath/GrabberCallback.h"
#include "platform/sim/FrameSequence.h"
#include "reader/ReaderContext.h"
#include "support/Frames.h"
#include "support/SimulatedReader.h"

namespace ftreader {
namespace {

using namespace testsupport;
using namespace std::chrono_literals;

class StreamingTest : public SimulatorTest {};

// Five start and stop cycles run on one handle. Each must bring at least three new frames, none
// may arrive once the stop has returned, and the capture must keep its stream object throughout.
TEST_F(StreamingTest, StopEndsDeliveryAndAStartStreamsAgainOnTheSameStream) {
    installReader();
    OpenReader reader;
    ASSERT_NE(reader.handle, nullptr);
    FT_CtrlReader(reader.handle, FT_CTRL_SET_MODE, reinterpret_cast<void*>(FT_MODE_RAW));
    Recorder recorder;
    // Kept only to compare addresses at the end. A restart that built a new stream would show up
    // as a different pointer.
    const void* stream = context(reader.handle).capture.stream.get();
    for (int cycle = 0; cycle < 5; ++cycle) {
        const std::size_t before = recorder.count();
        ASSERT_EQ(FT_BeginCapture(reader.handle, &recorder, &Recorder::callback), 1);
        ASSERT_TRUE(waitFor([&] { return recorder.count() >= before + 3; }));
        ASSERT_EQ(FT_StopCapture(reader.handle), 1);
        // The count is read after the stop has returned, so even a frame already under way has to
        // be included. The 20 ms pause then gives a thread that is still delivering the time to
        // show itself.
        const std::size_t stopped = recorder.count();
        std::this_thread::sleep_for(20ms);
        EXPECT_EQ(recorder.count(), stopped) << "a frame arrived after the stop";
    }
    EXPECT_EQ(context(reader.handle).capture.stream.get(), stream);
    for (const auto& d : recorder.deliveries()) {
        EXPECT_EQ(d.width, 300);
        EXPECT_EQ(d.height, 400);
    }
}

// The callback runs on the streaming thread, so a stop that waited for that thread to end would
// wait for itself. The call has to return -1 instead, and a later stop from the test thread has to
// succeed.
TEST_F(StreamingTest, AHostStoppingInsideItsCallbackGetsAFailureNotADeadlock) {
    installReader();
    OpenReader reader;
    ASSERT_NE(reader.handle, nullptr);
    FT_CtrlReader(reader.handle, FT_CTRL_SET_MODE, reinterpret_cast<void*>(FT_MODE_RAW));
    struct Host {
        FT_HANDLE handle;
        std::atomic<int> stopResult{0};
        static std::int32_t FT_CALL callback(FT_USER_CONTEXT ctx, std::int32_t, std::int32_t, std::int32_t,
                                             const std::uint8_t*) {
            auto* host = static_cast<Host*>(ctx);
            int expected = 0;
            if (host->stopResult.load() == 0) {
                // The stop is called first, and its result is stored only while stopResult is
                // still 0. The first nonzero answer therefore stays, and later frames skip the
                // call.
                host->stopResult.compare_exchange_strong(expected, FT_StopCapture(host->handle));
            }
            return 0;
        }
    } host{reader.handle};
    ASSERT_EQ(FT_BeginCapture(reader.handle, &host, &Host::callback), 1);
    ASSERT_TRUE(waitFor([&] { return host.stopResult.load() != 0; }));
    EXPECT_EQ(host.stopResult.load(), -1);
    // Host is declared after the reader and so is destroyed before it. The stream has to end here,
    // while the callback's context still exists.
    EXPECT_EQ(FT_StopCapture(reader.handle), 1);
}

// A plain handle is used instead of OpenReader because the result of closing is itself checked: 0
// for FT_CloseReader, where begin and stop answer 1.
TEST_F(StreamingTest, AnUnpluggedReaderStillStopsAndCloses) {
    installReader();
    FT_HANDLE handle = FT_OpenReader(0);
    ASSERT_NE(handle, nullptr);
    FT_CtrlReader(handle, FT_CTRL_SET_MODE, reinterpret_cast<void*>(FT_MODE_RAW));
    Recorder recorder;
    ASSERT_EQ(FT_BeginCapture(handle, &recorder, &Recorder::callback), 1);
    ASSERT_TRUE(waitFor([&] { return recorder.count() >= 2; }));
    simulator->faults().failRequestsFrom = 1;  // every further request fails, the stream ends
    EXPECT_EQ(FT_BeginCapture(handle, &recorder, &Recorder::callback), 1);  // block unreadable: raw still starts
    EXPECT_EQ(FT_StopCapture(handle), 1);
    EXPECT_EQ(FT_CloseReader(handle), 0);
}

// The synthetic finger of the built-in reader, through the whole frame path:
// one finished image per placement.
TEST_F(StreamingTest, TheSyntheticFingerGivesOneFinishedImagePerPlacement) {
    const auto memory = sim::Simulator::defaultMemory();
    auto config = readerConfig(memory);
    // With no frames of its own, the simulated stream cannot mix into the count. Only the frames
    // handed over by the loop below reach the recorder.
    config.frames.kind = sim::FrameConfig::Kind::none;
    installReader(config);
    OpenReader reader;
    ASSERT_NE(reader.handle, nullptr);
    Recorder recorder;
    ASSERT_EQ(FT_BeginCapture(reader.handle, &recorder, &Recorder::callback), 1);

    sim::SyntheticSchedule schedule;
    schedule.placements = 3;
    // Bytes 152 and 153 form a 16-bit number, low byte first. With 4 and 0 it is 4, above 3, so
    // the mode is taken from byte 140; with 3 and 0 the mode is 1.
    const std::int32_t sensorMode = (memory[152] | (memory[153] << 8)) > 3 ? memory[140] : 1;
    const auto frames = sim::makeSyntheticFinger(memory.data() + 59, sensorMode, schedule);
    ASSERT_NE(frames, nullptr);
    GrabberCallback& receiver = *context(reader.handle).grabberCallback;
    std::vector<std::uint8_t> buffer(sim::kFrameBytes);
    for (std::size_t i = 0; i < frames->size(); ++i) {
        // onFrame takes a writable buffer, so each frame is copied and the sequence keeps its
        // original bytes.
        std::memcpy(buffer.data(), frames->frame(i), buffer.size());
        receiver.onFrame(buffer.data(), static_cast<std::int32_t>(buffer.size()));
    }
    // The frames were passed in on the test's own thread, so the count can be compared exactly
    // without waiting.
    EXPECT_EQ(recorder.count(), 3u);
    for (const auto& d : recorder.deliveries()) {
        EXPECT_EQ(d.width, 300);
        EXPECT_EQ(d.height, 360);
        EXPECT_EQ(d.resolution, 500);
    }
}

TEST_F(StreamingTest, TheBuiltInProfileDeliversAFinishedImage) {
    auto simulator = sim::Simulator::createDefault();
    platform::setBackendOverride(simulator);
    OpenReader reader;
    ASSERT_NE(reader.handle, nullptr);
    Recorder recorder;
    ASSERT_EQ(FT_BeginCapture(reader.handle, &recorder, &Recorder::callback), 1);
    // An expectation rather than an assertion, so that the stop below still runs when no image
    // arrives within the 20 seconds.
    EXPECT_TRUE(waitFor([&] { return recorder.count() >= 1; }, 20s));
    EXPECT_EQ(FT_StopCapture(reader.handle), 1);
}

}  // namespace
}  // namespace ftreader
