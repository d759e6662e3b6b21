// The Linux backend through the nine exported functions, on the fake system
// calls: what a host sees is what it sees with the simulator for the same
// reader memory and the same frames.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "LinuxTestSupport.h"
#include "platform/linux/PixelFormats.h"
#include "platform/sim/FrameSequence.h"
#include "support/Frames.h"
#include "support/SimulatedReader.h"

namespace ftreader::linux_test {
namespace {

namespace ts = testsupport;
namespace fs = std::filesystem;

constexpr std::uint32_t kWidth = 640, kHeight = 480;

// The simulator's synthetic finger for this memory, as the simulator builds it.
std::shared_ptr<sim::FrameSequence> fingerFrames(const std::vector<std::uint8_t>& memory) {
    // The version is stored low byte first. Byte 140 is used only from version 4 on; older
    // memories get 1 in its place.
    const unsigned version = memory[152] | (memory[153] << 8);
    return sim::makeSyntheticFinger(memory.data() + 59, version > 3 ? memory[140] : 1, sim::SyntheticSchedule{});
}

// The same frames as a device in `fourcc` sends them; every `badEvery`-th
// delivery (0: none) is first an error-flagged and a short buffer.
FrameSource deviceFrames(std::shared_ptr<sim::FrameSequence> frames, std::uint32_t fourcc, int badEvery = 0) {
    // The counters sit behind shared pointers so that copies of the returned function go on with
    // one sequence instead of each starting again.
    auto next = std::make_shared<std::size_t>(0);
    auto bad = std::make_shared<int>(0);
    return [frames, fourcc, next, bad, badEvery](DeviceFrame& frame) {
        // With badEvery 3 the pattern repeats every five calls: calls 3 and 4 are bad, then 8 and
        // 9. Of each neighbouring pair the even call carries the error flag and the odd one is
        // short.
        if (badEvery > 0 && ++*bad % (badEvery + 2) >= badEvery) {
            // The buffer has the full frame size and a uniform fill, so one that is delivered by
            // mistake shows up as a wrong image. Bad calls do not advance next, which keeps the
            // good frames in unbroken order.
            frame.bytes.assign(kWidth * kHeight * 3, 0x33);
            if (*bad % 2 == 0) frame.errorFlag = true;
            else frame.bytesUsed = 1000;
            return true;
        }
        // The sequence starts over after its last frame, so a capture never runs out. Rows are
        // packed at three bytes a pixel, which suits the BGR24 and RGB24 cases that use this
        // source.
        frame.bytes = topDownFromBottomUpBgr(frames->frame((*next)++ % frames->size()), kWidth, kHeight, fourcc,
                                             kWidth * 3);
        return true;
    };
}

// Sets an environment variable for the object's lifetime. The destructor removes it and does not
// bring back an earlier value. The name is kept as a pointer, so it must outlive the object, as a
// string literal does.
class ScopedVariable {
public:
    ScopedVariable(const char* name, const std::string& value) : name_(name) { ::setenv(name, value.c_str(), 1); }
    ~ScopedVariable() { ::unsetenv(name_); }

private:
    const char* name_;
};

// Runs the exported functions on a backend built over a FakeSystem. A test may replace system, but
// must then install a new backend as well, since the installed one was built on the old object.
class LinuxApiTest : public ::testing::Test {
protected:
    // Must stay ahead of the two variables below: members are initialised in order of declaration,
    // and their paths are taken from it.
    std::shared_ptr<FakeSystem> system = std::make_shared<FakeSystem>();
    // State and system directories are placed beside the fake sysfs tree, so the tests do not
    // depend on the machine's own settings. Tests that replace system keep these first paths.
    ScopedVariable stateDir{"FTREADER_STATE_DIR", (system->sysfs().parent_path() / "state").string()};
    ScopedVariable systemDir{"FTREADER_SYSTEM_DIR", (system->sysfs().parent_path() / "etc").string()};
    std::vector<std::uint8_t> memory = ts::readerMemory(ts::infoBlock(ts::calibratedWords()));

    void SetUp() override { platform::setBackendOverride(linux_backend::createLinuxBackend(system)); }
    // Drops the override, then requires that no descriptor is open, so a leak fails the test that
    // caused it. Only the current system is looked at; loops that replace it check inside the loop
    // where that matters.
    void TearDown() override {
        platform::setBackendOverride(nullptr);
        EXPECT_EQ(system->openDescriptors(), 0u);
    }

    // The node is set up from memory as it is at the time of the call, so changes to memory have
    // to come before it.
    FakeNode& addReader(const std::string& node = "video0", FakeSystem::UsbDevice usb = {},
                        std::vector<std::uint32_t> formats = {V4L2_PIX_FMT_BGR24}) {
        FakeNodeConfig config = readerNode(memory);
        config.formats = std::move(formats);
        return system->addUsbCamera(node, usb, config);
    }

    // The first `count` images of a capture in `mode` from the reader at index 0.
    static std::vector<ts::Delivery> capture(std::int32_t mode, std::size_t count) {
        ts::OpenReader reader;
        // A failed open or start gives an empty list, which expectSameImages rejects.
        if (reader.handle == nullptr) return {};
        // The mode travels as an integer in the pointer argument and is set before the capture
        // begins.
        FT_CtrlReader(reader.handle, FT_CTRL_SET_MODE, reinterpret_cast<void*>(static_cast<std::intptr_t>(mode)));
        ts::Recorder recorder;
        if (FT_BeginCapture(reader.handle, &recorder, &ts::Recorder::callback) != 1) return {};
        const bool arrived = ts::waitFor([&] { return recorder.count() >= count; }, std::chrono::seconds(30));
        // Stopping comes before the images are read, so the list no longer grows while it is
        // copied.
        EXPECT_EQ(FT_StopCapture(reader.handle), 1);
        EXPECT_TRUE(arrived) << "only " << recorder.count() << " images";
        auto deliveries = recorder.deliveries();
        // More images than asked for may arrive before the stop takes effect. Cutting the list
        // makes two captures comparable by length.
        if (deliveries.size() > count) deliveries.resize(count);
        return deliveries;
    }

    // The same capture with the simulator holding the same memory.
    std::vector<ts::Delivery> simulatorCapture(std::int32_t mode, std::size_t count) {
        // Swaps the backend for the simulator, captures, and then installs a new Linux backend on
        // the current system, so a test may capture from the fake node again afterwards.
        auto simulator = std::make_shared<sim::Simulator>(std::vector<sim::DeviceConfig>{ts::readerConfig(memory)},
                                                          sim::SimulatorSettings{});
        platform::setBackendOverride(simulator);
        auto images = capture(mode, count);
        platform::setBackendOverride(linux_backend::createLinuxBackend(system));
        return images;
    }
};

void expectSameImages(const std::vector<ts::Delivery>& a, const std::vector<ts::Delivery>& b) {
    ASSERT_EQ(a.size(), b.size());
    // Two captures that both failed would be equal as empty lists, so an empty one counts as a
    // failure.
    ASSERT_FALSE(a.empty());
    for (std::size_t i = 0; i < a.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(a[i].width, b[i].width);
        EXPECT_EQ(a[i].height, b[i].height);
        EXPECT_EQ(a[i].resolution, b[i].resolution);
        // Compared as a plain condition, so that a mismatch does not print whole images.
        EXPECT_TRUE(a[i].image == b[i].image) << "the images differ";
    }
}

TEST_F(LinuxApiTest, FinishedImagesEqualTheSimulatorsForTheSameMemoryAndFrames) {
    FakeNode& node = addReader();
    node.setFrameSource(deviceFrames(fingerFrames(memory), V4L2_PIX_FMT_BGR24));
    const auto linux = capture(FT_MODE_FINISHED, 1);
    const auto simulated = simulatorCapture(FT_MODE_FINISHED, 1);
    expectSameImages(linux, simulated);
    // Fixes the finished size as well; the comparison alone would accept any size on which both
    // backends agree.
    EXPECT_EQ(linux[0].width, 300);
    EXPECT_EQ(linux[0].height, 360);
}

TEST_F(LinuxApiTest, EachFormatAndDroppedBuffersGiveTheSimulatorsWindowImages) {
    // One simulator run serves as the yardstick for all cases, since neither the pixel format nor
    // bad buffers may alter the images.
    const auto simulated = simulatorCapture(FT_MODE_RAW, 4);
    struct Case {
        std::vector<std::uint32_t> offered;
        std::uint32_t fourcc;
        int badEvery;
    };
    // The second case offers YUYV ahead of RGB24 while the source sends RGB24, so it passes only
    // if the backend picks the latter. The third mixes bad buffers in, which must be dropped
    // without losing a good frame.
    for (const Case& c : {Case{{V4L2_PIX_FMT_BGR24}, V4L2_PIX_FMT_BGR24, 0},
                          Case{{V4L2_PIX_FMT_YUYV, V4L2_PIX_FMT_RGB24}, V4L2_PIX_FMT_RGB24, 0},
                          Case{{V4L2_PIX_FMT_BGR24}, V4L2_PIX_FMT_BGR24, 3}}) {
        SCOPED_TRACE(c.fourcc);
        // Each case gets a fresh system with a single node, and a backend that belongs to it.
        system = std::make_shared<FakeSystem>();
        platform::setBackendOverride(linux_backend::createLinuxBackend(system));
        FakeNode& node = addReader("video0", {}, c.offered);
        node.setFrameSource(deviceFrames(fingerFrames(memory), c.fourcc, c.badEvery));
        expectSameImages(capture(FT_MODE_RAW, 4), simulated);
    }
}

// Sends one YUYV frame, then the BGR frame the portable converter makes of it, and expects equal
// images. A difference means the capture path converts YUYV in another way than that function
// does.
TEST_F(LinuxApiTest, YuyvFramesGiveTheImagesOfTheirConvertedFrames) {
    // A YUYV frame and the BGR frame the stated matrix makes of it.
    std::vector<std::uint8_t> yuyv(kWidth * kHeight * 2);
    std::uint32_t seed = 3;
    for (std::size_t i = 0; i < yuyv.size(); ++i) {
        seed = seed * 1103515245u + 12345u;
        // Even bytes are brightness and odd bytes colour. Brightness rises by one with each row of
        // 1280 bytes and gets 0 to 3 of noise, so row 10 holds 26 to 29; colour stays between 124
        // and 131. The fixed seed gives the same frame in each run.
        yuyv[i] = i % 2 == 0 ? static_cast<std::uint8_t>(16 + (i / 1280) % 200 + (seed >> 30)) : static_cast<std::uint8_t>(128 + (seed >> 29) - 4);
    }
    std::vector<std::uint8_t> bgr(kWidth * kHeight * 3);
    linux_backend::toBottomUpBgrPortable({kWidth, kHeight, kWidth * 2, linux_backend::PixelFormat::yuyv}, yuyv.data(),
                                         bgr.data());
    FakeNode& yuyvNode = addReader("video0", {}, {V4L2_PIX_FMT_YUYV});
    // The source refers to the local frame, which outlives the capture, and repeats it for each
    // delivery.
    yuyvNode.setFrameSource([&](DeviceFrame& f) {
        f.bytes = yuyv;
        return true;
    });
    const auto fromYuyv = capture(FT_MODE_RAW, 2);

    system = std::make_shared<FakeSystem>();
    platform::setBackendOverride(linux_backend::createLinuxBackend(system));
    FakeNode& bgrNode = addReader("video0", {}, {V4L2_PIX_FMT_BGR24});
    // The converter writes rows bottom up while a device sends them top down, so the frame is
    // turned over before the second node sends it.
    const auto device = topDownFromBottomUpBgr(bgr.data(), kWidth, kHeight, V4L2_PIX_FMT_BGR24, kWidth * 3);
    bgrNode.setFrameSource([&](DeviceFrame& f) {
        f.bytes = device;
        return true;
    });
    expectSameImages(fromYuyv, capture(FT_MODE_RAW, 2));
}

TEST_F(LinuxApiTest, ReadersCountInBusPortOrderAndOtherCamerasDoNotShiftThem) {
    // This camera has the lowest port but must neither be counted nor take index 0.
    system->addUsbCamera("video0", {.busPort = "1-1", .vendorId = "046d", .productId = "0825", .product = "Webcam"},
                         FakeNodeConfig{});
    // The readers are added in the reverse of their port order, so order of arrival cannot produce
    // the expected indexes. The next one also gives its vendor id in upper case and must still be
    // found.
    addReader("video4", {.busPort = "1-3", .product = "Second Reader"});
    addReader("video2", {.busPort = "1-2", .vendorId = "C4F7", .productId = "0909", .product = "First Reader"});
    auto name = [](FT_HANDLE handle) {
        char text[80] = {};
        FT_GetReaderInfo(handle, FT_INFO_DEVICE_NAME, text);
        return std::string(text);
    };
    auto count = [](FT_HANDLE handle) {
        char text[12] = {};
        FT_GetReaderInfo(handle, FT_INFO_READER_COUNT, text);
        return std::string(text);
    };
    {
        // The inner scopes let go of one reader before the next is opened.
        ts::OpenReader first(0);
        ASSERT_NE(first.handle, nullptr);
        EXPECT_EQ(name(first.handle), "First Reader");
        EXPECT_EQ(count(first.handle), "2");
    }
    {
        ts::OpenReader second(1);
        ASSERT_NE(second.handle, nullptr);
        EXPECT_EQ(name(second.handle), "Second Reader");
    }
    // Two readers take the indexes 0 and 1, so index 2 has to fail even though three cameras are
    // present.
    ts::OpenReader third(2);
    EXPECT_EQ(third.handle, nullptr);
}

TEST_F(LinuxApiTest, StartAndStopWhileFramesStream) {
    FakeNode& node = addReader();
    node.setFrameSource(deviceFrames(fingerFrames(memory), V4L2_PIX_FMT_BGR24));
    ts::OpenReader reader;
    ASSERT_NE(reader.handle, nullptr);
    FT_CtrlReader(reader.handle, FT_CTRL_SET_MODE, reinterpret_cast<void*>(FT_MODE_RAW));
    ts::Recorder recorder;
    for (int cycle = 0; cycle < 10; ++cycle) {
        // The recorder collects over all cycles, so each one waits for an image beyond those
        // already there.
        const std::size_t before = recorder.count();
        ASSERT_EQ(FT_BeginCapture(reader.handle, &recorder, &ts::Recorder::callback), 1);
        ASSERT_TRUE(ts::waitFor([&] { return recorder.count() > before; }));
        ASSERT_EQ(FT_StopCapture(reader.handle), 1);
        const std::size_t stopped = recorder.count();
        // The buffers must be unmapped and the stream off by the time the stop returns, as the
        // next cycle starts on the same node right away.
        EXPECT_EQ(node.mappedBuffers(), 0u);
        EXPECT_FALSE(node.streaming());
        // Gives a late callback the time to show up; none may come once the stop has returned.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_EQ(recorder.count(), stopped) << "an image arrived after the stop";
    }
}

TEST_F(LinuxApiTest, UnplugWhileStreamingInEachModeLetsStopAndCloseSucceed) {
    for (const std::int32_t mode : {FT_MODE_FINISHED, FT_MODE_CORRECTED, FT_MODE_RAW}) {
        SCOPED_TRACE(mode);
        system = std::make_shared<FakeSystem>();
        platform::setBackendOverride(linux_backend::createLinuxBackend(system));
        FakeNode& node = addReader();
        node.setFrameSource(deviceFrames(fingerFrames(memory), V4L2_PIX_FMT_BGR24));
        node.unplugAfterFrames(30);
        // Opened by hand because the result of closing is checked below.
        FT_HANDLE handle = FT_OpenReader(0);
        ASSERT_NE(handle, nullptr);
        FT_CtrlReader(handle, FT_CTRL_SET_MODE, reinterpret_cast<void*>(static_cast<std::intptr_t>(mode)));
        ts::Recorder recorder;
        ASSERT_EQ(FT_BeginCapture(handle, &recorder, &ts::Recorder::callback), 1);
        ASSERT_TRUE(ts::waitFor([&] { return node.framesDequeued() >= 30; }));
        // Losing the device ends the stream but does not release the four buffers; that is left to
        // the stop call, which must still succeed.
        ASSERT_TRUE(ts::waitFor([&] { return node.mappedBuffers() == 4u; }));  // the stream ended, still mapped
        EXPECT_EQ(FT_StopCapture(handle), 1);
        EXPECT_EQ(node.mappedBuffers(), 0u);
        char block[30];
        EXPECT_EQ(FT_ReadMemory(handle, 0, 30, block), -1);  // the reader is gone
        // Closing reports success with 0, whereas stopping does so with 1.
        EXPECT_EQ(FT_CloseReader(handle), 0);
        // Checked in each round, as TearDown sees only the system of the last mode.
        EXPECT_EQ(system->openDescriptors(), 0u);
    }
}

TEST_F(LinuxApiTest, OpenFailsForWhatTheDeviceRefuses) {
    struct Case {
        const char* what;
        std::function<void(FakeNodeConfig&)> change;
    };
    // Each case spoils one property of an otherwise working node, so a successful open points to
    // the one check that did not act.
    const Case cases[] = {
        {"no permission on the node", [](FakeNodeConfig& c) { c.openError = EACCES; }},
        {"another program streams", [](FakeNodeConfig& c) { c.setFormatError = EBUSY; }},
        {"the driver answers another size", [](FakeNodeConfig& c) { c.answeredSize = {{1280, 720}}; }},
        {"only H.264", [](FakeNodeConfig& c) { c.formats = {V4L2_PIX_FMT_H264}; }},
        {"no vendor unit", [](FakeNodeConfig& c) { c.firmware.reset(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        system = std::make_shared<FakeSystem>();
        platform::setBackendOverride(linux_backend::createLinuxBackend(system));
        FakeNodeConfig config = readerNode(memory);
        c.change(config);
        system->addUsbCamera("video0", {}, config);
        ts::OpenReader reader;
        EXPECT_EQ(reader.handle, nullptr);
        // The failed open has to close what it opened by itself, as there is no handle to close
        // later.
        EXPECT_EQ(system->openDescriptors(), 0u);
    }
}

TEST_F(LinuxApiTest, InterruptedCallsChangeNothing) {
    FakeNodeConfig config = readerNode(memory);
    // Interrupted system calls must be repeated by the backend, not passed on as failures or lost
    // frames: the finished image still has to equal the simulator's.
    config.interruptEvery = 3;
    FakeNode& node = system->addUsbCamera("video0", {}, config);
    node.setFrameSource(deviceFrames(fingerFrames(memory), V4L2_PIX_FMT_BGR24));
    const auto linux = capture(FT_MODE_FINISHED, 1);
    expectSameImages(linux, simulatorCapture(FT_MODE_FINISHED, 1));
}

TEST_F(LinuxApiTest, CaptureStartThatTheDeviceRefusesDeliversNothingAndStopsCleanly) {
    FakeNodeConfig config = readerNode(memory);
    // Opening succeeds and the refusal comes only when streaming starts, so this covers cleanup
    // after a half finished start.
    config.streamOnError = EBUSY;
    FakeNode& node = system->addUsbCamera("video0", {}, config);
    node.setFrameSource(deviceFrames(fingerFrames(memory), V4L2_PIX_FMT_BGR24));
    ts::OpenReader reader;
    ASSERT_NE(reader.handle, nullptr);
    ts::Recorder recorder;
    // The result is deliberately left open here; the test fixes only what follows from the
    // refusal.
    FT_BeginCapture(reader.handle, &recorder, &ts::Recorder::callback);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(recorder.count(), 0u);
    // Checked ahead of the stop: the failed start must have unmapped its buffers already. Stopping
    // afterwards still returns 1.
    EXPECT_EQ(node.mappedBuffers(), 0u);
    EXPECT_EQ(FT_StopCapture(reader.handle), 1);
}

// Each memory access of a host holds the node's advisory lock around all of
// its requests, and lets it go afterwards.
TEST_F(LinuxApiTest, MemoryAccessesHoldTheNodesLockAroundTheirRequests) {
    FakeNode& node = addReader();
    FT_HANDLE handle = FT_OpenReader(0);
    ASSERT_NE(handle, nullptr);
    // Counted after the open, so requests made while opening are not judged.
    const std::size_t queriesBefore = node.queries().size();
    const std::uint32_t locksBefore = node.locksTaken();
    std::uint8_t bytes[30] = {};
    EXPECT_EQ(FT_ReadMemory(handle, 0, 30, bytes), 30);
    // Writes back bytes just read, and reports the ten header bytes written, not the size of the
    // buffer.
    EXPECT_EQ(FT_CtrlReader(handle, FT_CTRL_WRITE_HEADER, bytes), 10);
    // At least one lock for each of the two accesses; more are allowed.
    EXPECT_GE(node.locksTaken() - locksBefore, 2u);
    EXPECT_FALSE(node.locked());
    const auto queries = node.queries();
    // Without a new request the loop below would pass with nothing checked.
    ASSERT_GT(queries.size(), queriesBefore);
    for (std::size_t n = queriesBefore; n < queries.size(); ++n) {
        EXPECT_TRUE(queries[n].underLock) << "request " << n << " outside the lock";
    }

    // A lock the node will not give fails the access as a device failure,
    // and nothing reaches the unit.
    node.config().lockError = ENOLCK;
    const std::size_t queriesRefused = node.queries().size();
    EXPECT_EQ(FT_ReadMemory(handle, 0, 30, bytes), -1);
    EXPECT_EQ(FT_CtrlReader(handle, FT_CTRL_WRITE_HEADER, bytes), -1);
    EXPECT_EQ(node.queries().size(), queriesRefused);
    node.config().lockError = 0;
    // A refused lock must not spoil the handle: once the node grants it again, the same read
    // succeeds.
    EXPECT_EQ(FT_ReadMemory(handle, 0, 30, bytes), 30);
    EXPECT_EQ(FT_CloseReader(handle), 0);
}

}  // namespace
}  // namespace ftreader::linux_test
