/*
 * Runs a V4l2FrameStream against a FakeSystem and checks both what reaches the sink and what the
 * stream leaves behind on the node. Test bodies usually follow one path: configure a node, open
 * the stream, give the node a frame source, set the sink, start, wait for a count, stop. Frames
 * arrive on the streaming thread while the test thread polls counters, so recorded data is read
 * under a lock or through atomics. Sources hand over top-down device images; the sink must see
 * bottom-up BGR. Tests that need several configurations replace the whole fake system for each
 * case.
 */
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <mutex>

#include "LinuxTestSupport.h"
#include "memory/AllocationCounter.h"
#include "platform/linux/V4l2FrameStream.h"

#if defined(FTREADER_HAVE_TURBOJPEG)
#include <turbojpeg.h>
#endif

namespace ftreader::linux_test {
namespace {

using linux_backend::V4l2FrameStream;

constexpr std::uint32_t kWidth = 640, kHeight = 480;
// 640 * 480 * 3 = 921600 bytes, in rows of 1920 bytes without padding; the literal 1920 further
// down is this row length.
constexpr std::size_t kFrameBytes = kWidth * kHeight * 3;

// Keeps a copy of the latest frame and a count, both guarded by the mutex because the streaming
// thread writes them while the test thread reads.
class RecordingSink final : public platform::FrameSink {
public:
    void onFrame(std::uint8_t* frame, std::int32_t length) override {
        std::lock_guard lock(mutex);
        ++count;
        last.assign(frame, frame + length);
        // Runs with the mutex held, so a callback must read `count` directly; calling frames() or
        // lastFrame() here would lock a non-recursive mutex twice.
        if (onEach) onEach();
    }
    std::size_t frames() {
        std::lock_guard lock(mutex);
        return count;
    }
    std::vector<std::uint8_t> lastFrame() {
        std::lock_guard lock(mutex);
        return last;
    }
    std::function<void()> onEach;
    std::mutex mutex;
    std::size_t count = 0;
    std::vector<std::uint8_t> last;
};

// A bottom-up BGR frame whose every byte says where it is.
std::vector<std::uint8_t> patternFrame(std::uint8_t salt = 0) {
    std::vector<std::uint8_t> frame(kFrameBytes);
    // The row term matters: 1920 * 7 is 128 modulo 256, so without it row r and row r + 2 would be
    // identical. With it, row r starts at r * 129 modulo 256 (0, 129, 2, ...), and a misplaced row
    // shows. Neighbouring bytes differ by 7, so swapped colour channels show too.
    for (std::size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<std::uint8_t>(i * 7 + i / 1920 + salt);
    return frame;
}

// Delivers the list round and round, with a frame ready at every call. The list must not be empty,
// since its size is the divisor below.
FrameSource repeat(std::vector<DeviceFrame> frames) {
    auto shared = std::make_shared<std::vector<DeviceFrame>>(std::move(frames));
    auto next = std::make_shared<std::size_t>(0);
    // Copies of a std::function copy its captures; the shared pointers keep one position for them
    // all. With four frames, the fifth call (index 4) gives frame 0 again.
    return [shared, next](DeviceFrame& frame) {
        frame = (*shared)[(*next)++ % shared->size()];
        return true;
    };
}

class FrameStreamTest : public ::testing::Test {
protected:
    std::shared_ptr<FakeSystem> system = std::make_shared<FakeSystem>();

    // The node belongs to the current FakeSystem, so the reference is good only as long as that
    // system lives.
    FakeNode& addCamera(FakeNodeConfig config = readerNode()) { return system->addUsbCamera("video0", {}, config); }

    // Gives null on failure and puts the errno-style code in `error` if the caller asked for it.
    std::unique_ptr<V4l2FrameStream> open(int* error = nullptr) {
        std::unique_ptr<V4l2FrameStream> stream;
        const auto result = V4l2FrameStream::open(system, "/fake-dev/video0", platform::FrameFormat{}, stream);
        if (error != nullptr) *error = result.error;
        return stream;
    }

    // Expects a stopped stream to have switched streaming off, unmapped its buffers and freed them
    // in the driver. The descriptor may stay open, as the stream can start again.
    void expectReleased(FakeNode& node) {
        EXPECT_FALSE(node.streaming());
        EXPECT_EQ(node.mappedBuffers(), 0u);
        EXPECT_EQ(node.allocatedBuffers(), 0u);
    }

    // Runs after the test body's locals are destroyed, so a stream held there has already closed
    // its descriptors. It sees the last system only; earlier ones have to be checked inside the
    // loops.
    void TearDown() override { EXPECT_EQ(system->openDescriptors(), 0u); }
};

TEST_F(FrameStreamTest, EachFormatArrivesAsTheSameBottomUpFrame) {
    const auto expected = patternFrame();
    struct Case {
        std::vector<std::uint32_t> offered;
        std::uint32_t chosen;
        std::uint32_t padding;
    };
    // The offered order must not decide: BGR24 wins in the first case though listed last, and
    // RGB24 wins over both MJPEG and YUYV. The padded cases catch code that takes rows to be
    // exactly 1920 bytes.
    const Case cases[] = {
        {{V4L2_PIX_FMT_YUYV, V4L2_PIX_FMT_RGB24, V4L2_PIX_FMT_BGR24}, V4L2_PIX_FMT_BGR24, 0},
        {{V4L2_PIX_FMT_BGR24}, V4L2_PIX_FMT_BGR24, 64},
        {{V4L2_PIX_FMT_MJPEG, V4L2_PIX_FMT_RGB24}, V4L2_PIX_FMT_RGB24, 0},
        {{V4L2_PIX_FMT_YUYV, V4L2_PIX_FMT_RGB24}, V4L2_PIX_FMT_RGB24, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.chosen);
        system = std::make_shared<FakeSystem>();
        FakeNodeConfig config = readerNode();
        config.formats = c.offered;
        config.extraBytesPerLine = c.padding;
        FakeNode& node = addCamera(config);
        auto stream = open();
        ASSERT_TRUE(stream);
        EXPECT_EQ(node.format().pixelformat, c.chosen);
        // With 64 bytes of padding the device row is 1920 + 64 = 1984 bytes, while the delivered
        // frame still has rows of 1920.
        const std::uint32_t stride = kWidth * 3 + c.padding;
        node.setFrameSource(repeat({{topDownFromBottomUpBgr(expected.data(), kWidth, kHeight, c.chosen, stride)}}));
        RecordingSink sink;
        ASSERT_TRUE(stream->setSink(&sink));
        ASSERT_TRUE(stream->start());
        ASSERT_TRUE(waitUntil([&] { return sink.frames() >= 3; }));
        ASSERT_TRUE(stream->stop());
        EXPECT_EQ(sink.lastFrame(), expected);
        expectReleased(node);
        stream.reset();
        EXPECT_EQ(system->openDescriptors(), 0u);
    }
}

TEST_F(FrameStreamTest, YuyvArrivesThroughTheMatrix) {
    FakeNodeConfig config = readerNode();
    config.formats = {V4L2_PIX_FMT_MJPEG, V4L2_PIX_FMT_YUYV};
    FakeNode& node = addCamera(config);
    auto stream = open();
    ASSERT_TRUE(stream);
    EXPECT_EQ(stream->pixelFormat(), linux_backend::PixelFormat::yuyv);
    // Top row white (Y 235), every other row black (Y 16).
    std::vector<std::uint8_t> yuyv(kWidth * kHeight * 2);
    // Each pixel takes two bytes, brightness first and then a chroma byte; 128 is neutral chroma,
    // so the picture is grey. The top row is the first 640 * 2 = 1280 bytes.
    for (std::size_t i = 0; i < yuyv.size(); i += 2) {
        yuyv[i] = i < kWidth * 2 ? 235 : 16;
        yuyv[i + 1] = 128;
    }
    node.setFrameSource(repeat({{yuyv}}));
    RecordingSink sink;
    stream->setSink(&sink);
    ASSERT_TRUE(stream->start());
    ASSERT_TRUE(waitUntil([&] { return sink.frames() >= 1; }));
    ASSERT_TRUE(stream->stop());
    const auto frame = sink.lastFrame();
    ASSERT_EQ(frame.size(), kFrameBytes);
    EXPECT_EQ(frame[kFrameBytes - 1], 255);  // the top row comes last
    // First byte of the last delivered row; the byte before it ends the row below in the picture
    // and must be black. Limited-range 235 and 16 must come out as full 255 and 0.
    EXPECT_EQ(frame[kFrameBytes - 1920], 255);
    EXPECT_EQ(frame[kFrameBytes - 1921], 0);
    EXPECT_EQ(frame[0], 0);
}

#if defined(FTREADER_HAVE_TURBOJPEG)
// A JPEG of a bottom-up BGR frame, and what the library's decoder makes of it.
std::vector<std::uint8_t> jpegOf(const std::vector<std::uint8_t>& bottomUp, int width, int height) {
    tjhandle h = tjInitCompress();
    // A null pointer and zero size let TurboJPEG allocate the output, which is why tjFree releases
    // it.
    unsigned char* out = nullptr;
    unsigned long size = 0;
    const int result = tjCompress2(h, bottomUp.data(), width, width * 3, height, TJPF_BGR, &out, &size, TJSAMP_422,
                                   90, TJFLAG_BOTTOMUP);
    // A failed compression gives an empty vector, which the caller can test for.
    std::vector<std::uint8_t> jpeg(out, out + (result == 0 ? size : 0));
    tjFree(out);
    tjDestroy(h);
    return jpeg;
}

std::vector<std::uint8_t> decoded(const std::vector<std::uint8_t>& jpeg) {
    // JPEG is lossy, so the expected frame is the library's own decoding and not the pattern that
    // was compressed.
    std::vector<std::uint8_t> frame(kFrameBytes);
    tjhandle h = tjInitDecompress();
    tjDecompress2(h, jpeg.data(), jpeg.size(), frame.data(), kWidth, kWidth * 3, kHeight, TJPF_BGR, TJFLAG_BOTTOMUP);
    tjDestroy(h);
    return frame;
}

TEST_F(FrameStreamTest, MjpegOnlyCamerasAreDecodedAndBadImagesDropped) {
    FakeNodeConfig config = readerNode();
    config.formats = {V4L2_PIX_FMT_MJPEG};
    FakeNode& node = addCamera(config);
    auto stream = open();
    ASSERT_TRUE(stream);
    EXPECT_EQ(stream->pixelFormat(), linux_backend::PixelFormat::mjpeg);
    const auto good = jpegOf(patternFrame(5), kWidth, kHeight);
    ASSERT_FALSE(good.empty());
    auto damaged = good;
    // Cut to a third, the image has a valid start but lacks most of its data.
    damaged.resize(damaged.size() / 3);
    const auto small = jpegOf(std::vector<std::uint8_t>(320 * 240 * 3, 7), 320, 240);
    // Sets bytesUsed to the real JPEG length; left unset, it would claim the whole image size.
    auto padded = [](std::vector<std::uint8_t> jpeg) {
        DeviceFrame f;
        f.bytesUsed = static_cast<std::uint32_t>(jpeg.size());
        f.bytes = std::move(jpeg);
        return f;
    };
    node.setFrameSource(repeat({padded(damaged), padded(small), padded(good), padded({0xFF, 0xD8})}));
    RecordingSink sink;
    stream->setSink(&sink);
    ASSERT_TRUE(stream->start());
    ASSERT_TRUE(waitUntil([&] { return node.framesDequeued() >= 20; }));
    ASSERT_TRUE(stream->stop());
    EXPECT_GE(sink.frames(), 4u);
    // One image in four is good, the third of each round. After 23 dequeues six good ones have
    // passed, and 23 / 4 + 1 is 6.
    EXPECT_LE(sink.frames(), node.framesDequeued() / 4 + 1);
    EXPECT_EQ(sink.lastFrame(), decoded(good));
}
#endif

TEST_F(FrameStreamTest, ErrorFlaggedAndShortBuffersAreDroppedAndRequeued) {
    FakeNode& node = addCamera();
    auto stream = open();
    ASSERT_TRUE(stream);
    const auto good = patternFrame(1);
    const auto goodDevice = topDownFromBottomUpBgr(good.data(), kWidth, kHeight, V4L2_PIX_FMT_BGR24, kWidth * 3);
    DeviceFrame flagged{std::vector<std::uint8_t>(kFrameBytes, 9), true, std::nullopt};
    // One byte short of a full image is already too short to deliver.
    DeviceFrame shortOne{std::vector<std::uint8_t>(kFrameBytes, 9), false, kFrameBytes - 1};
    DeviceFrame empty{std::vector<std::uint8_t>(kFrameBytes, 9), false, 0u};
    node.setFrameSource(repeat({flagged, shortOne, empty, {goodDevice}}));
    RecordingSink sink;
    stream->setSink(&sink);
    ASSERT_TRUE(stream->start());
    // Many times round the four buffers: the dropped ones came back.
    ASSERT_TRUE(waitUntil([&] { return node.framesDequeued() >= 40; }));
    ASSERT_TRUE(stream->stop());
    const std::size_t delivered = sink.frames();
    // Forty dequeues hold ten good frames, the last being the fortieth; nine allows for stopping
    // before that one is delivered.
    EXPECT_GE(delivered, 9u);
    EXPECT_LE(delivered * 4, node.framesDequeued() + 4);
    EXPECT_EQ(sink.lastFrame(), good);
}

TEST_F(FrameStreamTest, StopReturnsOnlyWhenNoFrameCanArrive) {
    FakeNode& node = addCamera();
    auto stream = open();
    ASSERT_TRUE(stream);
    node.setFrameSource(repeat({{std::vector<std::uint8_t>(kFrameBytes, 1)}}));
    RecordingSink sink;
    stream->setSink(&sink);
    for (int cycle = 0; cycle < 20; ++cycle) {
        ASSERT_TRUE(stream->start());
        ASSERT_TRUE(stream->start());  // a running stream stays running
        // Read after the start, so the wait below needs a frame from this cycle.
        const std::size_t before = sink.frames();
        ASSERT_TRUE(waitUntil([&] { return sink.frames() > before; }));
        ASSERT_TRUE(stream->stop());
        const std::size_t after = sink.frames();
        expectReleased(node);
        // Gives a late delivery time to show itself before the count is compared.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        EXPECT_EQ(sink.frames(), after);
    }
    EXPECT_TRUE(stream->stop());  // a stopped stream stays stopped
}

TEST_F(FrameStreamTest, StopFromInsideTheSinkIsRefusedAndDestroyingThereEndsDelivery) {
    FakeNode& node = addCamera();
    auto stream = open();
    ASSERT_TRUE(stream);
    node.setFrameSource(repeat({{std::vector<std::uint8_t>(kFrameBytes, 1)}}));
    RecordingSink sink;
    std::atomic<int> refused{0};
    std::unique_ptr<V4l2FrameStream>* owner = &stream;
    sink.onEach = [&] {
        // The callback runs on the streaming thread, which cannot wait for its own end, so stop()
        // must return false. It comes before the reset, so the third frame counts as refused too.
        if (!(*owner)->stop()) ++refused;
        // Destroys the stream inside its own callback. `stream` is null afterwards, so one more
        // delivery would dereference null here.
        if (sink.count == 3) owner->reset();
    };
    stream->setSink(&sink);
    ASSERT_TRUE(stream->start());
    // No stream is left to stop, so the closing of the last descriptor is the sign that the thread
    // has finished.
    ASSERT_TRUE(waitUntil([&] { return system->openDescriptors() == 0; }));
    EXPECT_EQ(sink.frames(), 3u);
    EXPECT_EQ(refused.load(), 3);
    expectReleased(node);
}

TEST_F(FrameStreamTest, UnplugEndsTheStreamAndStopStillSucceeds) {
    FakeNode& node = addCamera();
    auto stream = open();
    ASSERT_TRUE(stream);
    node.setFrameSource(repeat({{std::vector<std::uint8_t>(kFrameBytes, 1)}}));
    node.unplugAfterFrames(5);
    RecordingSink sink;
    stream->setSink(&sink);
    ASSERT_TRUE(stream->start());
    ASSERT_TRUE(waitUntil([&] { return stream->ended(); }));
    // The frames dequeued before the unplug must still be delivered, the fifth included.
    EXPECT_EQ(sink.frames(), 5u);
    EXPECT_TRUE(stream->stop());
    EXPECT_FALSE(stream->start());  // the device is gone
    EXPECT_TRUE(stream->stop());
    // Looks at the mappings alone: ioctls on a gone node fail with ENODEV, so the driver-side
    // state cannot be released through them.
    EXPECT_EQ(node.mappedBuffers(), 0u);
    stream.reset();
}

TEST_F(FrameStreamTest, UnplugWhileStoppedFailsTheNextStart) {
    FakeNode& node = addCamera();
    auto stream = open();
    ASSERT_TRUE(stream);
    node.unplug();
    EXPECT_FALSE(stream->start());
    EXPECT_TRUE(stream->stop());
    // A gone device makes this fail, unlike a camera that merely lacks the gamma control.
    EXPECT_FALSE(stream->setManualGamma(1));
}

TEST_F(FrameStreamTest, InterruptedCallsAreRetried) {
    FakeNodeConfig config = readerNode();
    // Every third ioctl or poll first fails with EINTR, during opening, starting, streaming and
    // stopping alike.
    config.interruptEvery = 3;
    FakeNode& node = addCamera(config);
    auto stream = open();
    ASSERT_TRUE(stream);
    node.setFrameSource(repeat({{std::vector<std::uint8_t>(kFrameBytes, 1)}}));
    RecordingSink sink;
    stream->setSink(&sink);
    for (int cycle = 0; cycle < 5; ++cycle) {
        ASSERT_TRUE(stream->start());
        const std::size_t before = sink.frames();
        ASSERT_TRUE(waitUntil([&] { return sink.frames() >= before + 5; }));
        ASSERT_TRUE(stream->stop());
        expectReleased(node);
    }
}

TEST_F(FrameStreamTest, OpenFailures) {
    struct Case {
        const char* what;
        std::function<void(FakeNodeConfig&)> change;
        int error;
    };
    // The first two codes are injected errnos that must be passed on unchanged. EINVAL stands for
    // a device that answers but cannot give the wanted frames.
    const Case cases[] = {
        {"no permission", [](FakeNodeConfig& c) { c.openError = EACCES; }, EACCES},
        {"another program streams", [](FakeNodeConfig& c) { c.setFormatError = EBUSY; }, EBUSY},
        {"the driver answers another size", [](FakeNodeConfig& c) { c.answeredSize = {{320, 240}}; }, EINVAL},
        {"only compressed frames", [](FakeNodeConfig& c) { c.formats = {V4L2_PIX_FMT_H264}; }, EINVAL},
        {"a metadata node", [](FakeNodeConfig& c) { c.deviceCaps = V4L2_CAP_META_CAPTURE | V4L2_CAP_STREAMING; },
         ENOTTY},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        system = std::make_shared<FakeSystem>();
        FakeNodeConfig config = readerNode();
        c.change(config);
        addCamera(config);
        int error = 0;
        EXPECT_FALSE(open(&error));
        EXPECT_EQ(error, c.error);
        // Must hold for failures after the node was opened as well, and is checked here because
        // the next case replaces the system.
        EXPECT_EQ(system->openDescriptors(), 0u);
    }
}

TEST_F(FrameStreamTest, StartFailuresLeaveNothingBehind) {
    struct Case {
        const char* what;
        std::function<void(FakeNodeConfig&)> change;
    };
    // Both faults let open() succeed and appear only in start(), which must then undo the buffers
    // it has already requested.
    const Case cases[] = {
        {"streaming refused", [](FakeNodeConfig& c) { c.streamOnError = EBUSY; }},
        {"one buffer only", [](FakeNodeConfig& c) { c.buffersGranted = 1; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        system = std::make_shared<FakeSystem>();
        FakeNodeConfig config = readerNode();
        c.change(config);
        FakeNode& node = addCamera(config);
        auto stream = open();
        ASSERT_TRUE(stream);
        EXPECT_FALSE(stream->start());
        expectReleased(node);
        EXPECT_TRUE(stream->stop());
    }
}

TEST_F(FrameStreamTest, GammaIsSetWhereTheCameraHasIt) {
    FakeNodeConfig config = readerNode();
    // Range 1 to 500 in steps of 1, default 100, no flags, current value 100; the 1 written below
    // is thus the lowest allowed value.
    config.controls[V4L2_CID_GAMMA] = {1, 500, 1, 100, 0, 100};
    FakeNode& node = addCamera(config);
    auto stream = open();
    ASSERT_TRUE(stream);
    EXPECT_TRUE(stream->setManualGamma(1));
    EXPECT_EQ(node.controlWrites(), (std::vector<std::pair<std::uint32_t, std::int32_t>>{{V4L2_CID_GAMMA, 1}}));
    stream.reset();

    system = std::make_shared<FakeSystem>();
    addCamera();  // no gamma control
    stream = open();
    ASSERT_TRUE(stream);
    // A missing control counts as success, since there is nothing to switch.
    EXPECT_TRUE(stream->setManualGamma(1));
}

TEST_F(FrameStreamTest, TheStreamingThreadAllocatesNothingPerFrame) {
    for (const std::uint32_t fourcc : {V4L2_PIX_FMT_BGR24, V4L2_PIX_FMT_RGB24, V4L2_PIX_FMT_YUYV}) {
        SCOPED_TRACE(fourcc);
        system = std::make_shared<FakeSystem>();
        FakeNodeConfig config = readerNode();
        config.formats = {fourcc};
        FakeNode& node = addCamera(config);
        auto stream = open();
        ASSERT_TRUE(stream);
        // The repeat() source would copy a vector on the streaming thread for each frame and spoil
        // the count.
        node.setFixedFrame(std::vector<std::uint8_t>(node.format().sizeimage, 0x40));
        struct CountingSink final : platform::FrameSink {
            void onFrame(std::uint8_t*, std::int32_t) override {
                const std::size_t n = frames.load();
                // Taken inside the callback, so it is the streaming thread's own count. The slot
                // is filled before `frames` is raised, so a reader that sees 60 finds all 60 slots
                // written.
                if (n < counts.size()) counts[n] = testsupport::allocations::threadCount();
                frames.store(n + 1);
            }
            std::array<std::uint64_t, 60> counts{};
            std::atomic<std::size_t> frames{0};
        } sink;
        stream->setSink(&sink);
        ASSERT_TRUE(stream->start());
        ASSERT_TRUE(waitUntil([&] { return sink.frames.load() >= sink.counts.size(); }));
        ASSERT_TRUE(stream->stop());
        // From the second frame on (the first may meet first-use set-ups).
        EXPECT_EQ(sink.counts.back(), sink.counts[1]);
    }
}

TEST_F(FrameStreamTest, FrameBytesAreTheFramePathsFrame) {
    addCamera();
    auto stream = open();
    ASSERT_TRUE(stream);
    std::uint32_t bytes = 0;
    // Asked before any start: the size is known once the stream is open.
    ASSERT_TRUE(stream->frameBytes(bytes));
    EXPECT_EQ(bytes, kFrameBytes);
}

}  // namespace
}  // namespace ftreader::linux_test
