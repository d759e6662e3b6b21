// No allocation per processed frame: allocations on the simulated reader's
// streaming thread are counted across 100 frames of a capture, in each
// delivery mode and for each kind of correction.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

#include "memory/AllocationCounter.h"
#include "imaging/framepath/GrabberCallback.h"
#include "reader/ReaderContext.h"
#include "support/SimulatedReader.h"

namespace ftreader {
namespace {

using namespace testsupport;
using namespace std::chrono_literals;

// Stands between the stream and the reader's frame receiver and counts the
// streaming thread's allocations, inside the frame path and between frames.
class CountingReceiver final : public platform::FrameSink {
public:
    explicit CountingReceiver(std::uint64_t frames) : frames_(frames) {}
    // Must be called before the stream delivers to this sink, because onFrame uses inner_ without
    // a null check.
    void forwardTo(platform::FrameSink& inner) { inner_ = &inner; }

    // Takes the thread's allocation count before and after forwarding. The difference is the frame
    // path's share, and the distance from the previous frame's end to this one's start is the
    // share between frames.
    void onFrame(std::uint8_t* buffer, std::int32_t length) override {
        const std::uint64_t before = allocations::threadCount();
        // Decided before forwarding, so that one frame is either counted in full or not at all.
        // Frames after the limit are still forwarded.
        const bool counting = counted_.load() < frames_;
        // The first frame has no predecessor: afterLast_ is still 0, and the difference would take
        // in whatever the thread allocated earlier. 100 frames therefore give 99 gaps.
        if (counting && counted_.load() > 0) between_.fetch_add(before - afterLast_);
        inner_->onFrame(buffer, length);
        afterLast_ = allocations::threadCount();
        if (counting) {
            inFramePath_.fetch_add(afterLast_ - before);
            // Raised last, so that once done() is true both sums already include the final counted
            // frame.
            counted_.fetch_add(1);
        }
    }

    bool done() const { return counted_.load() >= frames_; }
    std::uint64_t inFramePath() const { return inFramePath_.load(); }
    std::uint64_t betweenFrames() const { return between_.load(); }

private:
    platform::FrameSink* inner_ = nullptr;
    const std::uint64_t frames_;
    // Atomic because the test thread polls and reads these while the streaming thread writes them.
    std::atomic<std::uint64_t> counted_{0};
    std::atomic<std::uint64_t> inFramePath_{0};
    std::atomic<std::uint64_t> between_{0};
    std::uint64_t afterLast_ = 0;  // streaming thread only
};

// A host that keeps nothing: its own callback must not allocate either.
struct CountingHost {
    std::atomic<int> images{0};
    std::atomic<int> wrongSize{0};
    // Plain integers, so they have to be set before capture starts; the callback only reads them.
    std::int32_t width = 0, height = 0;
    static std::int32_t FT_CALL callback(FT_USER_CONTEXT userContext, std::int32_t w, std::int32_t h, std::int32_t,
                                         const std::uint8_t*) {
        auto& host = *static_cast<CountingHost*>(userContext);
        if (w != host.width || h != host.height) host.wrongSize.fetch_add(1);
        host.images.fetch_add(1);
        return 0;
    }
};

class FrameAllocationTest : public SimulatorTest {};

TEST_F(FrameAllocationTest, NoAllocationPerProcessedFrameInAnyMode) {
    struct Calibration {
        const char* name;
        std::vector<std::uint16_t> words;
        std::uint8_t sensorMode;
        std::int32_t outWidth;
    };
    auto flagged = calibratedWords();
    // Only bits 12 and 14 are added; the low 12 bits of the word, which hold the target width,
    // stay as they were.
    flagged[12] = static_cast<std::uint16_t>(flagged[12] | (1u << 12) | (1u << 14));  // model flag, half turn
    const Calibration calibrations[] = {
        {"quadrilateral", calibratedWords(), 2, 300},
        {"keystone", {0, 0, 300, 400, 260, 40, 0, 0, 0, 0, 0, 0, 256, 360}, 1, 296},
        {"model flag and half turn", flagged, 2, 300},
    };
    struct Mode {
        const char* name;
        std::intptr_t code;
    };
    const Mode modes[] = {{"finished", FT_MODE_FINISHED}, {"corrected", FT_MODE_CORRECTED}, {"raw", FT_MODE_RAW}};

    // Three calibrations in three modes give nine rounds, each with its own reader, counter and
    // host.
    for (const Calibration& c : calibrations) {
        for (const Mode& m : modes) {
            SCOPED_TRACE(std::string(c.name) + ", " + m.name);
            installReader(readerConfig(readerMemory(infoBlock(c.words), 0x0105, c.sensorMode)));
            CountingReceiver counter(100);  // outlives the reader: the stream holds it until it is released
            CountingHost host;
            {
                // The inner scope ends the reader before counter and host, whose addresses the
                // capture holds.
                OpenReader reader;
                ASSERT_NE(reader.handle, nullptr);
                ASSERT_EQ(FT_CtrlReader(reader.handle, FT_CTRL_SET_MODE, reinterpret_cast<void*>(m.code)), 0);
                const SensorWindow window = context(reader.handle).frameState.window.load();
                // The expected image size depends on the mode: raw gives the sensor window,
                // corrected gives outWidth by 360, and finished gives 300 by 360. It is set before
                // FT_BeginCapture because the callback may run as soon as capture starts.
                host.width = m.code == FT_MODE_RAW ? window.windowWidth : m.code == FT_MODE_CORRECTED ? c.outWidth : 300;
                host.height = m.code == FT_MODE_RAW ? window.windowHeight : 360;
                ASSERT_EQ(FT_BeginCapture(reader.handle, &host, &CountingHost::callback), 1);
                ReaderContext& r = context(reader.handle);
                // The reader's own receiver becomes the inner sink before the counter is put in
                // its place. Frames that arrive between capture start and setSink bypass the
                // counter, so they do not use up any of the 100.
                counter.forwardTo(*r.grabberCallback);
                ASSERT_TRUE(r.capture.stream->setSink(&counter));
                // The deadline only keeps a stalled stream from hanging the test; whether enough
                // frames came is asserted after the loop.
                const auto deadline = std::chrono::steady_clock::now() + 20s;
                while (!counter.done() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
                EXPECT_EQ(FT_StopCapture(reader.handle), 1);
            }
            ASSERT_TRUE(counter.done()) << "fewer than 100 frames arrived";
            EXPECT_EQ(counter.inFramePath(), 0u) << "allocations in the frame path";
            EXPECT_EQ(counter.betweenFrames(), 0u) << "allocations on the streaming thread between frames";
            EXPECT_EQ(host.wrongSize.load(), 0);
            // 100 frames: 50 processed; a placement of the synthetic finger takes 26.
            EXPECT_GE(host.images.load(), m.code == FT_MODE_FINISHED ? 2 : 49);
            std::printf("[ figures  ] %s, %s: 100 frames, %llu allocations, %d images\n", c.name, m.name,
                        static_cast<unsigned long long>(counter.inFramePath() + counter.betweenFrames()),
                        host.images.load());
            // Called by hand so that the next round can install a new reader; the test framework
            // calls it once more after the last round.
            TearDown();
        }
    }
}

}  // namespace
}  // namespace ftreader
