// Capture started and stopped over and over while frames stream at full
// speed, and hosts whose callback is slow or returns odd values.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

#include "stress/StressSupport.h"

namespace ftreader {
namespace {

using namespace testsupport;

class CaptureCyclesTest : public SimulatorTest {};

// One host for all cycles; each cycle passes its own userContext, so a frame
// delivered to the wrong capture, or after its stop, shows.
struct CycleHost;
struct Cycle {
    CycleHost* host = nullptr;
    std::atomic<int> deliveries{0};
};
struct CycleHost {
    PositionCode code;
    std::atomic<const Cycle*> current{nullptr};  // null between a stop and the next start
    std::atomic<int> wrongCapture{0};
    std::atomic<int> wrongImage{0};
    std::atomic<std::uint64_t> deliveries{0};

    static std::int32_t FT_CALL callback(FT_USER_CONTEXT userContext, std::int32_t width, std::int32_t height,
                                         std::int32_t, const std::uint8_t* image) {
        auto* cycle = static_cast<Cycle*>(userContext);
        CycleHost& host = *cycle->host;
        if (host.current.load() != cycle) host.wrongCapture.fetch_add(1);
        // The calibrated reader's window, 300 x 400 at (170, 40).
        if (width != 300 || height != 400 || !host.code.isWindow(image, 170, 40, 300, 400)) {
            host.wrongImage.fetch_add(1);
        }
        cycle->deliveries.fetch_add(1);
        host.deliveries.fetch_add(1);
        return 0;
    }
};

TEST_F(CaptureCyclesTest, AThousandStartStopCyclesWhileFramesStream) {
    CycleHost host;
    const FrameFolder folder({host.code.frame()});
    installReader(replayingReader(folder));  // as fast as the frames are taken
    OpenReader reader;
    ASSERT_NE(reader.handle, nullptr);
    setMode(reader.handle, FT_MODE_RAW);

    constexpr int kCycles = 1000;
    std::vector<Cycle> cycles(kCycles);
    const auto start = std::chrono::steady_clock::now();
    for (int k = 0; k < kCycles; ++k) {
        Cycle& cycle = cycles[k];
        cycle.host = &host;
        host.current.store(&cycle);
        ASSERT_EQ(FT_BeginCapture(reader.handle, &cycle, &CycleHost::callback), 1) << "cycle " << k;
        // Most stops come while the stream starts or a frame is on its way;
        // every twentieth capture runs until it has delivered.
        if (k % 20 == 0) {
            ASSERT_TRUE(waitFor([&] { return cycle.deliveries.load() > 0; })) << "cycle " << k;
        }
        ASSERT_EQ(FT_StopCapture(reader.handle), 1) << "cycle " << k;
        host.current.store(nullptr);
    }
    const double seconds = secondsSince(start);
    EXPECT_EQ(host.wrongCapture.load(), 0) << "images reached a capture that was not running";
    EXPECT_EQ(host.wrongImage.load(), 0);
    int cyclesThatDelivered = 0;
    for (const Cycle& c : cycles) cyclesThatDelivered += c.deliveries.load() > 0 ? 1 : 0;

    const std::uint64_t frames = simulator->framesDelivered(0);
    std::printf("[ figures  ] %d start/stop cycles in %.2f s (%.0f cycles/s); %llu frames streamed, "
                "%llu images delivered, in %d of the cycles\n",
                kCycles, seconds, kCycles / seconds, static_cast<unsigned long long>(frames),
                static_cast<unsigned long long>(host.deliveries.load()), cyclesThatDelivered);
    RecordProperty("cyclesPerSecond", static_cast<int>(kCycles / seconds));
    RecordProperty("framesStreamed", static_cast<int>(frames));
}

// A host whose callback sleeps or returns values the library must ignore:
// window images keep the order of the frames (every second one), and a stop
// or a close that comes while the callback sleeps waits for it and returns.
struct OrderHost {
    std::chrono::milliseconds sleep{0};
    std::int32_t returns = 0;
    std::atomic<bool> inside{false};
    std::atomic<bool> stopped{false};
    std::atomic<int> afterStop{0};
    std::atomic<int> count{0};
    std::atomic<int> notUniform{0};
    std::mutex mutex;
    std::vector<int> frames;  // index of the frame each image came from

    static std::int32_t FT_CALL callback(FT_USER_CONTEXT userContext, std::int32_t width, std::int32_t height,
                                         std::int32_t, const std::uint8_t* image) {
        auto& host = *static_cast<OrderHost*>(userContext);
        host.inside.store(true);
        if (host.stopped.load()) host.afterStop.fetch_add(1);
        const std::size_t last = static_cast<std::size_t>(width) * static_cast<std::size_t>(height) - 1;
        if (image[last] != image[0]) host.notUniform.fetch_add(1);
        {
            std::lock_guard lock(host.mutex);
            host.frames.push_back((image[0] - 20) / 30);
        }
        host.count.fetch_add(1);
        std::this_thread::sleep_for(host.sleep);
        host.inside.store(false);
        return host.returns;
    }
};

TEST_F(CaptureCyclesTest, ASlowOrOddCallbackKeepsTheOrderAndStopAndCloseStillReturn) {
    // Seven frames, an odd count, so that every second frame visits them all.
    constexpr int kFrames = 7;
    std::vector<Frame> frames;
    for (int i = 0; i < kFrames; ++i) frames.push_back(uniformFrame(static_cast<std::uint8_t>(20 + 30 * i)));
    const FrameFolder folder(frames);

    struct Case {
        const char* name;
        std::chrono::milliseconds sleep;
        std::int32_t returns;
        int images;  // per capture
    };
    const Case cases[] = {
        {"returns INT32_MIN", 0ms, INT32_MIN, 20},
        {"returns INT32_MAX", 0ms, INT32_MAX, 20},
        {"returns -1 after 2 ms", 2ms, -1, 10},
        {"sleeps 60 ms", 60ms, 0, 4},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        installReader(replayingReader(folder));
        OpenReader reader;
        ASSERT_NE(reader.handle, nullptr);
        setMode(reader.handle, FT_MODE_RAW);
        for (int capture = 0; capture < 2; ++capture) {
            SCOPED_TRACE("capture " + std::to_string(capture));
            OrderHost host;
            host.sleep = k.sleep;
            host.returns = k.returns;
            ASSERT_EQ(FT_BeginCapture(reader.handle, &host, &OrderHost::callback), 1);
            // A slow callback is stopped while it sleeps.
            ASSERT_TRUE(waitFor([&] {
                return host.count.load() >= k.images && (k.sleep == 0ms || host.inside.load());
            }));
            // The first capture is stopped, the second ends with the close.
            const auto stopAt = std::chrono::steady_clock::now();
            if (capture == 0) {
                EXPECT_EQ(FT_StopCapture(reader.handle), 1);
            } else {
                EXPECT_EQ(FT_CloseReader(reader.handle), 0);
                reader.handle = nullptr;
            }
            EXPECT_LT(secondsSince(stopAt), 3.0);
            host.stopped.store(true);
            std::this_thread::sleep_for(20ms);
            EXPECT_EQ(host.afterStop.load(), 0) << "an image arrived after the stop";
            EXPECT_EQ(host.notUniform.load(), 0);

            std::lock_guard lock(host.mutex);
            ASSERT_GE(host.frames.size(), static_cast<std::size_t>(k.images));
            for (std::size_t i = 1; i < host.frames.size(); ++i) {
                ASSERT_EQ(host.frames[i], (host.frames[i - 1] + 2) % kFrames) << "image " << i;
            }
        }
        TearDown();
    }
}

}  // namespace
}  // namespace ftreader
