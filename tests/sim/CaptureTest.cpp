// The simulated camera's frame stream: its format, gamma and frame size,
// and frame delivery on the stream's own thread.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "SimTestSupport.h"
#include "platform/sim/BmpFrames.h"
#include "platform/sim/Simulator.h"

namespace ftreader::sim {
namespace {

using namespace testing;

// Polls every millisecond for at most ten seconds. The condition is tested before the deadline, so
// one that already holds returns true at once. It runs on the test thread while frames arrive on
// another, so it should read only atomics or otherwise synchronised state.
bool waitFor(const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// A frame sink that checks the delivery rules as frames arrive.
class Receiver final : public platform::FrameSink {
public:
    void onFrame(std::uint8_t* buffer, std::int32_t length) override {
        // The previous value is nonzero only if another call has not yet left, which means two
        // frames were delivered at the same time.
        if (inside.fetch_add(1) != 0) overlapping.store(true);
        // The test sets closed once delivery must have ended, so every call that enters afterwards
        // is counted as late.
        if (closed.load()) lateCalls.fetch_add(1);
        if (length != static_cast<std::int32_t>(kFrameBytes)) wrongLength.store(true);
        const std::size_t n = frames.load();
        if (n == 0) firstBuffer.store(buffer);
        if (buffer != firstBuffer.load()) bufferMoved.store(true);
        // Only the first eight frames are noted. The array is not atomic, so a test reads it after
        // stopping the stream.
        if (n < firstBytes.size()) firstBytes[n] = buffer[0];
        // The hook runs before the frame is counted. Whatever it stores is therefore visible to a
        // test that has seen the count rise. It is a plain std::function and has to be set before
        // the stream starts.
        if (onEachFrame) onEachFrame();
        frames.fetch_add(1);
        // Left last, after the count, so a test that needs the call to be finished has to wait for
        // inside to return to 0 and not just for frames to rise.
        inside.fetch_sub(1);
    }

    std::atomic<std::size_t> frames{0};
    std::atomic<int> inside{0}, lateCalls{0};
    std::atomic<bool> overlapping{false}, closed{false}, wrongLength{false}, bufferMoved{false};
    std::atomic<std::uint8_t*> firstBuffer{nullptr};
    std::array<std::uint8_t, 8> firstBytes{};
    std::function<void()> onEachFrame;
};

// A device opened as the open sequence opens it, with its stream.
struct Opened {
    // Members are destroyed in reverse order, so the stream goes before the device it came from.
    std::unique_ptr<platform::Device> device;
    std::unique_ptr<platform::FrameStream> stream;
};

class CaptureTest : public ::testing::Test {
protected:
    static DeviceConfig reader(FrameConfig frames) {
        DeviceConfig d;
        d.frames = std::move(frames);
        return d;
    }
    void makeSimulator(FrameConfig frames = FrameConfig{}) {
        // The machine holds a single reader, which is why the tests ask the simulator about device
        // 0.
        sim = std::make_shared<Simulator>(std::vector<DeviceConfig>{reader(std::move(frames))}, SimulatorSettings{});
    }
    // Returns null when listing or opening fails. The failure is already recorded by then, and
    // callers test the pointer before going on.
    std::unique_ptr<platform::Device> openDevice() {
        std::vector<platform::DeviceEntry> devices;
        EXPECT_TRUE(sim->listDevices(devices));
        std::unique_ptr<platform::Device> device;
        EXPECT_FALSE(devices.empty());
        if (!devices.empty()) EXPECT_TRUE(sim->openDevice(devices[0], device));
        return device;
    }
    Opened build() {
        Opened o;
        o.device = openDevice();
        if (o.device) EXPECT_TRUE(o.device->openFrameStream(platform::FrameFormat{}, o.stream));
        return o;
    }

    std::shared_ptr<Simulator> sim;
    // A test's Opened is a local variable and is destroyed before the fixture's members, so the
    // stream is gone before the sink it calls.
    Receiver receiver;
};

// ---- format, gamma, frame size ----

TEST_F(CaptureTest, AStreamOpensOnlyIn640By480AndTheFormatIsRecorded) {
    makeSimulator();
    auto device = openDevice();
    ASSERT_NE(device, nullptr);
    EXPECT_FALSE(sim->streamFormat(0).has_value());
    std::unique_ptr<platform::FrameStream> stream;
    // 640 x 481 is wrong by a single row, so a check of the width alone would let it through. A
    // refused format must also leave the stream pointer null.
    for (const platform::FrameFormat bad : {platform::FrameFormat{320, 240}, platform::FrameFormat{640, 481},
                                            platform::FrameFormat{0, 0}}) {
        EXPECT_FALSE(device->openFrameStream(bad, stream)) << bad.width << " x " << bad.height;
        EXPECT_EQ(stream, nullptr);
    }
    ASSERT_TRUE(device->openFrameStream(platform::FrameFormat{640, 480}, stream));
    ASSERT_NE(stream, nullptr);
    ASSERT_TRUE(sim->streamFormat(0).has_value());
    EXPECT_EQ(sim->streamFormat(0)->width, 640);
    std::uint32_t bytes = 0;
    ASSERT_TRUE(stream->frameBytes(bytes));
    // 640 * 480 pixels of three bytes each.
    EXPECT_EQ(bytes, 921600u);
}

TEST_F(CaptureTest, StreamFaults) {
    makeSimulator();
    auto device = openDevice();
    ASSERT_NE(device, nullptr);
    std::unique_ptr<platform::FrameStream> stream;
    sim->faults().failFrameStream = true;
    EXPECT_FALSE(device->openFrameStream(platform::FrameFormat{}, stream));
    // Assigning an empty value clears every injected fault at once.
    sim->faults() = {};
    ASSERT_TRUE(device->openFrameStream(platform::FrameFormat{}, stream));
    sim->faults().failFrameBytes = true;
    // The value 7 is a marker: a failing call must leave the caller's variable as it was.
    std::uint32_t bytes = 7;
    EXPECT_FALSE(stream->frameBytes(bytes));
    EXPECT_EQ(bytes, 7u);
}

TEST_F(CaptureTest, GammaControl) {
    makeSimulator();
    Opened o = build();
    ASSERT_NE(o.stream, nullptr);
    EXPECT_FALSE(sim->gammaSetting(0).has_value());
    // Values on both sides of the allowed range. The refused ones must not be recorded, so the
    // setting stays empty until 1 is accepted.
    for (std::int32_t bad : {0, -1, 501}) EXPECT_FALSE(o.stream->setManualGamma(bad)) << bad;
    EXPECT_FALSE(sim->gammaSetting(0).has_value());
    ASSERT_TRUE(o.stream->setManualGamma(1));
    EXPECT_EQ(sim->gammaSetting(0), 1);
    sim->faults().failGamma = true;
    // 2 is refused here because of the injected fault alone, and the earlier setting of 1 has to
    // survive.
    EXPECT_FALSE(o.stream->setManualGamma(2));
    EXPECT_EQ(sim->gammaSetting(0), 1);
}

// ---- delivery ----

TEST_F(CaptureTest, StreamingStartStopAndStartAgain) {
    makeSimulator();
    Opened g = build();
    ASSERT_TRUE(g.stream->setSink(&receiver));
    ASSERT_TRUE(g.stream->start());
    EXPECT_TRUE(g.stream->start());  // running already
    ASSERT_TRUE(waitFor([&] { return receiver.frames.load() >= 5; }));
    ASSERT_TRUE(g.stream->stop());
    // Set only after the stop has returned, so any call entering the receiver from now on counts
    // as late.
    receiver.closed.store(true);
    const std::size_t afterStop = receiver.frames.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(receiver.frames.load(), afterStop);
    EXPECT_EQ(receiver.lateCalls.load(), 0);
    EXPECT_TRUE(g.stream->stop());  // stopping a stopped stream succeeds

    // Without this reset, the frames of the second run would be counted as late calls.
    receiver.closed.store(false);
    ASSERT_TRUE(g.stream->start());
    ASSERT_TRUE(waitFor([&] { return receiver.frames.load() >= afterStop + 5; }));
    ASSERT_TRUE(g.stream->stop());
    // The simulator's count runs on across both starts. It is compared after the stop, when no
    // frame can be between the two counters.
    EXPECT_EQ(sim->framesDelivered(0), receiver.frames.load());

    EXPECT_FALSE(receiver.overlapping.load());
    EXPECT_FALSE(receiver.wrongLength.load());
    EXPECT_FALSE(receiver.bufferMoved.load());  // one buffer for every frame: nothing allocated per frame
}

TEST_F(CaptureTest, FramesComeFromTheStreamingThread) {
    makeSimulator();
    Opened g = build();
    std::atomic<bool> onTestThread{false};
    const auto testThread = std::this_thread::get_id();
    receiver.onEachFrame = [&] {
        // The hook runs on whichever thread delivers the frame, so an equal id would mean that
        // start or setSink called the sink directly.
        if (std::this_thread::get_id() == testThread) onTestThread.store(true);
    };
    g.stream->setSink(&receiver);
    g.stream->start();
    ASSERT_TRUE(waitFor([&] { return receiver.frames.load() >= 2; }));
    g.stream->stop();
    EXPECT_FALSE(onTestThread.load());
}

TEST_F(CaptureTest, NoFramesWithoutASinkAndARefusedSinkKeepsTheOldOne) {
    makeSimulator();
    Opened g = build();
    ASSERT_TRUE(g.stream->start());
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // The stream is running, but without a sink a frame does not count as delivered.
    EXPECT_EQ(sim->framesDelivered(0), 0u);
    // A refused registration must have no effect: the receiver stays without frames although the
    // stream runs.
    sim->faults().failSetSink = true;
    EXPECT_FALSE(g.stream->setSink(&receiver));
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(receiver.frames.load(), 0u);
    sim->faults() = {};

    // Registered while the stream runs: frames start arriving.
    ASSERT_TRUE(g.stream->setSink(&receiver));
    ASSERT_TRUE(waitFor([&] { return receiver.frames.load() >= 1; }));
    sim->faults().failSetSink = true;
    // Removing the sink is refused as well, so the old one has to stay in place. A rising frame
    // count proves it.
    EXPECT_FALSE(g.stream->setSink(nullptr));
    const std::size_t before = receiver.frames.load();
    ASSERT_TRUE(waitFor([&] { return receiver.frames.load() > before; }));  // still the old sink
    sim->faults() = {};
    ASSERT_TRUE(g.stream->setSink(nullptr));
    ASSERT_TRUE(g.stream->stop());
}

// Having no frames is not an error: start and stop both succeed and the sink is never called.
TEST_F(CaptureTest, ADeviceWithoutFramesRunsAndDeliversNothing) {
    FrameConfig frames;
    frames.kind = FrameConfig::Kind::none;
    makeSimulator(frames);
    Opened g = build();
    g.stream->setSink(&receiver);
    ASSERT_TRUE(g.stream->start());
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(g.stream->stop());
    EXPECT_EQ(receiver.frames.load(), 0u);
}

TEST_F(CaptureTest, StopFromTheStreamingThreadIsRefusedWithoutDeadlock) {
    makeSimulator();
    Opened g = build();
    std::atomic<int> inner{0};
    std::atomic<bool> tried{false};
    receiver.onEachFrame = [&] {
        // Only the first frame tries to stop. A stop that joined the streaming thread from that
        // same thread would never return, so it must answer false.
        if (!tried.exchange(true)) inner.store(g.stream->stop() ? 1 : -1);
    };
    g.stream->setSink(&receiver);
    ASSERT_TRUE(g.stream->start());
    // Three frames show that delivery went on after the refused stop in the first one. They also
    // make sure that inner has been set before it is read.
    ASSERT_TRUE(waitFor([&] { return receiver.frames.load() >= 3; }));  // still running
    EXPECT_EQ(inner.load(), -1);
    EXPECT_TRUE(g.stream->stop());
}

TEST_F(CaptureTest, ReleasingTheStreamStopsDelivery) {
    makeSimulator();
    {
        Opened g = build();
        g.stream->setSink(&receiver);
        ASSERT_TRUE(g.stream->start());
        ASSERT_TRUE(waitFor([&] { return receiver.frames.load() >= 2; }));
        // Released in the order of the reader's teardown, without a stop.
        g.stream.reset();
        // Releasing the stream must itself end delivery before it returns. A thread left running
        // would enter the receiver after this point and raise lateCalls.
        receiver.closed.store(true);
        g.device.reset();
    }
    EXPECT_EQ(receiver.lateCalls.load(), 0);
}

// The first frame destroys the stream from inside the stream's own call to the sink. That call
// must still finish, be counted once and be the last.
TEST_F(CaptureTest, AStreamReleasedFromItsOwnSinkEndsAfterThatCall) {
    makeSimulator();
    Opened g = build();
    std::atomic<bool> released{false};
    receiver.onEachFrame = [&] {
        if (!released.exchange(true)) g.stream.reset();
    };
    // The hook empties g.stream on the streaming thread, so the test thread works through this
    // copy instead of reading the owning pointer.
    platform::FrameStream* stream = g.stream.get();
    stream->setSink(&receiver);
    ASSERT_TRUE(stream->start());
    // The sink's call has returned once it has left the receiver.
    ASSERT_TRUE(waitFor([&] { return receiver.frames.load() == 1 && receiver.inside.load() == 0; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // Exactly one: the frame that released the stream is counted after the hook returns, and no
    // other follows.
    EXPECT_EQ(receiver.frames.load(), 1u);
}

TEST_F(CaptureTest, UnpluggedReaderStopsDelivering) {
    makeSimulator();
    Opened g = build();
    g.stream->setSink(&receiver);
    ASSERT_TRUE(g.stream->start());
    ASSERT_TRUE(waitFor([&] { return receiver.frames.load() >= 2; }));

    std::unique_ptr<platform::VendorTransport> transport;
    ASSERT_TRUE(g.device->openVendorTransport(transport));
    // The fault takes effect with a request, so one is sent through the vendor transport. Its
    // failure marks the reader as gone, and the frame stream has to end with it.
    sim->faults().failRequestsFrom = 1;
    VendorPropertyRequest r = asVendorRequest(addressPhase(0));
    EXPECT_FALSE(transport->transfer(r));
    // At most the frame under way still arrives.
    const std::size_t atUnplug = receiver.frames.load();
    // 30 ms leaves time for several frames if the stream were still running, while the limit below
    // allows for one.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_LE(receiver.frames.load(), atUnplug + 1);
    // Stopping succeeds even though the stream has already ended by itself.
    EXPECT_TRUE(g.stream->stop());
}

TEST_F(CaptureTest, StartAndStopFaults) {
    makeSimulator();
    Opened g = build();
    g.stream->setSink(&receiver);
    sim->faults().failStart = true;
    EXPECT_FALSE(g.stream->start());
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(receiver.frames.load(), 0u);
    sim->faults() = {};
    ASSERT_TRUE(g.stream->start());
    ASSERT_TRUE(waitFor([&] { return receiver.frames.load() >= 1; }));
    sim->faults().failStop = true;
    // A failed stop must leave the stream running, which the rising count below confirms. Only
    // after the fault is cleared does the stop take effect.
    EXPECT_FALSE(g.stream->stop());
    const std::size_t before = receiver.frames.load();
    ASSERT_TRUE(waitFor([&] { return receiver.frames.load() > before; }));  // still running
    sim->faults() = {};
    EXPECT_TRUE(g.stream->stop());
}

TEST_F(CaptureTest, RecordedFramesReplayInOrderAndLoop) {
    ScratchFolder folder;
    std::string error;
    for (std::uint8_t i = 0; i < 3; ++i) {
        // Each frame is filled with a single value, 10, 11 or 12, so its first byte is enough to
        // tell which file it came from.
        std::vector<std::uint8_t> frame(kFrameBytes, static_cast<std::uint8_t>(10 + i));
        ASSERT_TRUE(writeBmpFrame(folder.file("f" + std::to_string(i) + ".bmp"), frame.data(), error)) << error;
    }
    FrameConfig frames;
    frames.kind = FrameConfig::Kind::directory;
    frames.directory = folder.path().string();
    makeSimulator(frames);
    Opened g = build();
    g.stream->setSink(&receiver);
    ASSERT_TRUE(g.stream->start());
    ASSERT_TRUE(waitFor([&] { return receiver.frames.load() >= 8; }));
    ASSERT_TRUE(g.stream->stop());
    // Eight frames from three files make two full rounds and the first two files of a third.
    EXPECT_EQ(receiver.firstBytes, (std::array<std::uint8_t, 8>{10, 11, 12, 10, 11, 12, 10, 11}));
}

TEST_F(CaptureTest, SyntheticFramesAreBuiltFromTheReadersBlock) {
    // Built by hand because makeSimulator sets only the frames. Here the frame settings keep their
    // defaults and the reader's memory is filled instead.
    DeviceConfig d;
    d.memory = Simulator::defaultMemory();
    sim = std::make_shared<Simulator>(std::vector<DeviceConfig>{d}, SimulatorSettings{});
    Opened g = build();
    g.stream->setSink(&receiver);
    ASSERT_TRUE(g.stream->start());
    ASSERT_TRUE(waitFor([&] { return receiver.frames.load() >= 3; }));
    EXPECT_TRUE(g.stream->stop());
    EXPECT_FALSE(receiver.wrongLength.load());
}

}  // namespace
}  // namespace ftreader::sim
