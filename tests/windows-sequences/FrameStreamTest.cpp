// The frame stream of the Windows backend: the capture graph's calls in
// order, the capture format written over the pin's own, each failing build
// step, and frames from the graph's streaming thread until a stop.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "FakeCom.h"
#include "platform/windows/WindowsBackend.h"

namespace ftreader::windows_test {
namespace {

using namespace std::chrono_literals;

// Waits for `done` up to ten seconds.
bool eventually(const std::function<bool()>& done) {
    // The condition is tested before the clock, so one that already holds returns true without
    // sleeping. The steady clock keeps the limit unaffected by changes to the system time.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// Takes frames on the graph's streaming thread while the test thread polls the counters, which is
// why they are atomic.
class CountingSink final : public platform::FrameSink {
public:
    void onFrame(std::uint8_t* frame, std::int32_t length) override {
        lastLength = length;
        lastFirst = frame[0];
        // Runs before the count goes up, so during the third frame the hook still reads 2. Once a
        // test sees 3, the hook for that frame has returned.
        if (onEach) onEach();
        ++frames;
    }
    std::atomic<int> frames{0};
    // Stored before the count is raised, so a test that has seen a frame counted reads the length
    // of that frame or a later one.
    std::atomic<std::int32_t> lastLength{0};
    // -1 lies outside the range of a byte and so means that no frame has come yet.
    std::atomic<int> lastFirst{-1};
    // Not atomic, so it has to be set before the stream starts.
    std::function<void()> onEach;
};

class FrameStreamTest : public ::testing::Test {
public:
    void SetUp() override { arrange({}); }
    // Releases from the innermost object outwards, then asks the fake, which the fixture still
    // holds, whether anything is left. A reference leaked by any test of this fixture shows up
    // here.
    void TearDown() override {
        stream.reset();
        device.reset();
        list.clear();
        backend.reset();
        EXPECT_EQ(fake->liveObjects(), 0);
    }
    // May be called again within a test. The old stream, device and list go before their fake is
    // replaced. Failures have to be injected after this call, because it makes a new fake and
    // itself lists and opens the device.
    void arrange(const FakeDevice& reader) {
        stream.reset();
        device.reset();
        list.clear();
        fake = std::make_shared<FakeCom>();
        fake->devices = {reader};
        // Overwrites the display name, so a test need only fill in the properties it varies.
        fake->devices[0].displayName = devicePath("vid_0ac8&pid_301b");
        backend = platform::windows::createWindowsBackend(fake);
        ASSERT_TRUE(backend->listDevices(list));
        ASSERT_TRUE(backend->openDevice(list.at(0), device));
        // Drops the calls of listing and opening, so that the log begins with the stream's own.
        fake->clearCalls();
    }
    bool open() { return device->openFrameStream(platform::FrameFormat{}, stream); }
    // The open sequence's part of the stream: open, gamma 1, frame size.
    bool openAll(std::uint32_t& bytes) {
        // Stops at the first step that fails; bytes is filled only when the open and the gamma
        // have both succeeded.
        return open() && stream->setManualGamma(1) && stream->frameBytes(bytes);
    }

    std::shared_ptr<FakeCom> fake;
    std::shared_ptr<platform::Backend> backend;
    std::vector<platform::DeviceEntry> list;
    std::unique_ptr<platform::Device> device;
    std::unique_ptr<platform::FrameStream> stream;
};

TEST_F(FrameStreamTest, BuildsFormatsAndConnectsTheGraphInOrder) {
    std::uint32_t bytes = 0;
    ASSERT_TRUE(openAll(bytes));
    // 640 x 480 pixels of 3 bytes each.
    EXPECT_EQ(bytes, 921600u);
    // Compared as a whole, so an extra, missing or reordered call fails the test. The open makes
    // the calls up to RenderStream, the gamma step the next three, and the frame size query the
    // last two.
    const std::vector<std::string> expected{
        "CoCreateInstance FilterGraph",
        "QueryInterface IMediaControl",
        "AddFilter Video Capture",
        "CoCreateInstance SampleGrabber",
        "QueryInterface ISampleGrabber",
        "AddFilter SampleGrab",
        "CoCreateInstance CaptureGraphBuilder2",
        "SetFiltergraph",
        "FindInterface IAMStreamConfig Interleaved",
        "FindInterface IAMStreamConfig Video",
        "GetFormat",
        "SetFormat",
        "Release IAMStreamConfig",
        "RenderStream",
        "QueryInterface IAMVideoProcAmp",
        "IAMVideoProcAmp::Set 5 1 2",  // gamma, 1, manual
        "Release IAMVideoProcAmp",
        "GetConnectedMediaType",
        "SetBufferSamples true",
    };
    EXPECT_EQ(fake->calls(), expected);

    // The reader's format over the one the pin reported; the rest as reported.
    const auto set = fake->formatSet();
    ASSERT_TRUE(set.has_value());
    EXPECT_EQ(set->majortype, com::ids::kMediaTypeVideo);
    EXPECT_EQ(set->subtype, com::ids::kMediaSubtypeRgb24);
    EXPECT_FALSE(set->bFixedSizeSamples);
    EXPECT_FALSE(set->bTemporalCompression);
    EXPECT_EQ(set->lSampleSize, 921600u);
    EXPECT_EQ(set->formattype, com::ids::kFormatVideoInfo);
    // The size of a VIDEOINFOHEADER: two rectangles of 16 bytes, two 4-byte rates, the 8-byte
    // frame time and the 40-byte bitmap header.
    EXPECT_EQ(set->cbFormat, 88u);
    const auto& v = set->videoInfo;
    EXPECT_EQ(v.rcSource.right + v.rcSource.bottom + v.rcTarget.right + v.rcTarget.bottom, 0);
    EXPECT_EQ(v.dwBitRate, 12288000u);
    EXPECT_EQ(v.dwBitErrorRate, 0u);
    // In units of 100 ns, so about 30 frames a second.
    EXPECT_EQ(v.avgTimePerFrame, 333333);
    EXPECT_EQ(v.bmiHeader.biSize, 40u);
    EXPECT_EQ(v.bmiHeader.biWidth, 640);
    EXPECT_EQ(v.bmiHeader.biHeight, 480);
    EXPECT_EQ(v.bmiHeader.biPlanes, 1);
    EXPECT_EQ(v.bmiHeader.biBitCount, 24);
    EXPECT_EQ(v.bmiHeader.biCompression, 0x32595559u);  // not set to uncompressed
    EXPECT_EQ(v.bmiHeader.biSizeImage, 921600u);
}

// Only plain success for interleaved video spares the question for video.
TEST_F(FrameStreamTest, APinThatAnswersForInterleavedVideoIsNotAskedAgain) {
    // Both values are success codes, but kFalse leads to the second question just as a failure
    // would, and the open succeeds either way.
    for (const com::Result interleaved : {com::kOk, com::kFalse}) {
        SCOPED_TRACE(interleaved);
        FakeDevice reader;
        reader.interleavedConfig = true;
        arrange(reader);
        if (interleaved != com::kOk) fake->fail("FindInterface IAMStreamConfig Interleaved", interleaved);
        ASSERT_TRUE(open());
        const auto calls = fake->calls();
        EXPECT_EQ(std::count(calls.begin(), calls.end(), "FindInterface IAMStreamConfig Video"),
                  interleaved == com::kOk ? 0 : 1);
    }
}

// Each step of the build, the gamma and the connected format failing, and
// what the stream's operations then give. AddFilter, SetFiltergraph and
// SetBufferSamples are not acted on.
TEST_F(FrameStreamTest, EachFailingStepGivesItsDocumentedOutcome) {
    // Names the one operation expected to fail; the others in the same row must still succeed.
    enum Outcome { openFails, gammaFails, sizeFails, works };
    struct Case {
        const char* call;
        com::Result result;
        Outcome outcome;
    };
    // Each text must match the fake's log entry exactly, arguments included. SetFormat appears
    // twice because a failure code ends the open while kFalse does not.
    const Case cases[] = {
        {"CoCreateInstance FilterGraph", com::kFail, openFails},
        {"QueryInterface IMediaControl", com::kNoInterface, openFails},
        {"AddFilter Video Capture", com::kFail, works},
        {"CoCreateInstance SampleGrabber", com::kFail, openFails},
        {"QueryInterface ISampleGrabber", com::kNoInterface, openFails},
        {"AddFilter SampleGrab", com::kFail, works},
        {"CoCreateInstance CaptureGraphBuilder2", com::kFail, openFails},
        {"SetFiltergraph", com::kFail, works},
        {"FindInterface IAMStreamConfig Video", com::kNoInterface, openFails},
        {"GetFormat", com::kFail, openFails},
        {"SetFormat", static_cast<com::Result>(0x80040200u), openFails},
        {"SetFormat", com::kFalse, works},  // a success code
        {"RenderStream", com::kFail, openFails},
        {"QueryInterface IAMVideoProcAmp", com::kNoInterface, gammaFails},
        {"IAMVideoProcAmp::Set 5 1 2", com::kInvalidArgument, gammaFails},
        {"GetConnectedMediaType", com::kOutOfMemory, sizeFails},
        {"SetBufferSamples true", com::kFail, works},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(std::string(k.call) + " " + std::to_string(k.result));
        // A fresh fake for each row keeps one row's injected failure out of the next.
        arrange({});
        fake->fail(k.call, k.result);
        std::uint32_t bytes = 0;
        const bool opened = open();
        EXPECT_EQ(opened, k.outcome != openFails);
        if (opened) {
            const bool gamma = stream->setManualGamma(1);
            EXPECT_EQ(gamma, k.outcome != gammaFails);
            // Asked even after a failed gamma step, and expected to succeed there: the frame size
            // does not depend on the gamma.
            EXPECT_EQ(stream->frameBytes(bytes), k.outcome != sizeFails);
        }
        // Released here and not left to TearDown, since the next arrange replaces the fake and its
        // count of live objects with it.
        stream.reset();
        device.reset();
        list.clear();
        EXPECT_EQ(fake->liveObjects(), 0) << "everything made before the failing step is released";
    }
}

TEST_F(FrameStreamTest, APinWithoutAVideoHeaderOrASourceWithoutGammaFails) {
    FakeDevice shortBlock;
    // Shorter than the 88 bytes of a video header, so the open must give up after reading the
    // format and before setting one.
    shortBlock.formatBlockSize = 40;
    arrange(shortBlock);
    EXPECT_FALSE(open());
    const auto calls = fake->calls();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "SetFormat"), 0);

    FakeDevice noAmp;
    noAmp.hasVideoProcAmp = false;
    arrange(noAmp);
    ASSERT_TRUE(open());
    EXPECT_FALSE(stream->setManualGamma(1));
}

TEST_F(FrameStreamTest, FramesReachTheSinkUntilAStopAndTheSameGraphRunsAgain) {
    std::uint32_t bytes = 0;
    ASSERT_TRUE(openAll(bytes));
    CountingSink sink;
    ASSERT_TRUE(stream->setSink(&sink));
    EXPECT_EQ(fake->receiverReferences(), 1);  // the grabber holds the receiver
    for (int round = 0; round < 2; ++round) {
        // The count carries over from round to round, so each round waits for three frames of its
        // own.
        const int before = sink.frames;
        ASSERT_TRUE(stream->start());
        ASSERT_TRUE(eventually([&] { return sink.frames >= before + 3; }));
        ASSERT_TRUE(stream->stop());
        EXPECT_FALSE(fake->streaming());
        // Read only after the stop has returned; the pause then gives a late frame time to show
        // itself.
        const int stopped = sink.frames;
        std::this_thread::sleep_for(20ms);
        EXPECT_EQ(sink.frames, stopped) << "a frame arrived after the stop";
    }
    EXPECT_EQ(sink.lastLength, 921600);
    const auto calls = fake->calls();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "SetCallback 1"), 1);  // selector 1: BufferCB
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "CoCreateInstance FilterGraph"), 1) << "nothing rebuilt";
    stream.reset();
    EXPECT_EQ(fake->receiverReferences(), 1) << "the grabber kept its receiver until it went";
}

TEST_F(FrameStreamTest, FailingCaptureCallsAreReported) {
    std::uint32_t bytes = 0;
    ASSERT_TRUE(openAll(bytes));
    CountingSink first, second;
    ASSERT_TRUE(stream->setSink(&first));
    // The last argument picks the occurrence: setting the first sink made call 1, so call 2, the
    // change of sink, is the one that fails.
    fake->fail("SetCallback 1", com::kFail, 2);
    EXPECT_FALSE(stream->setSink(&second));  // keeps the sink it had
    // Fails a single Run, so the first start reports false and the one after it works on the same
    // graph.
    fake->fail("Run", com::kFail);
    EXPECT_FALSE(stream->start());
    EXPECT_FALSE(fake->streaming());
    ASSERT_TRUE(stream->start());
    ASSERT_TRUE(eventually([&] { return first.frames >= 2; }));
    EXPECT_EQ(second.frames, 0);

    fake->fail("Stop", com::kFail);
    EXPECT_FALSE(stream->stop());
    // Taken after the refused stop, so two more frames prove that delivery went on.
    const int seen = first.frames;
    EXPECT_TRUE(eventually([&] { return first.frames >= seen + 2; })) << "a graph that did not stop delivers";
    // Has to succeed before the two sinks go out of scope, because TearDown drops the stream only
    // after that.
    EXPECT_TRUE(stream->stop());
}

// The hook runs on the streaming thread. Frames 1 and 2 each have a stop refused; frame 3 finds
// the count at 2, has its stop refused too and then destroys the stream. That makes three refusals
// and three frames, and a fourth frame would call through an empty pointer.
TEST_F(FrameStreamTest, AStopFromInsideTheSinkIsRefusedAndADestructionFromThereEndsDelivery) {
    std::uint32_t bytes = 0;
    ASSERT_TRUE(openAll(bytes));
    CountingSink sink;
    std::atomic<int> refused{0};
    std::atomic<bool> destroyed{false};
    sink.onEach = [&] {
        if (!stream->stop()) ++refused;
        if (sink.frames == 2 && !destroyed.exchange(true)) stream.reset();
    };
    ASSERT_TRUE(stream->setSink(&sink));
    ASSERT_TRUE(stream->start());
    // The third frame is counted only after the hook has returned, so by then the stream has been
    // given up.
    ASSERT_TRUE(eventually([&] { return sink.frames >= 3; }));
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(sink.frames, 3) << "a frame arrived after the call that gave the stream up";
    EXPECT_EQ(refused, 3);
    // The device and the list hold objects of their own, which must go before the live count can
    // reach zero.
    device.reset();
    list.clear();
    // Polled, because the graph's release need not be complete when the third frame is counted.
    EXPECT_TRUE(eventually([&] { return fake->liveObjects() == 0; })) << "the graph given up was released";
    EXPECT_FALSE(fake->streaming());
}

TEST_F(FrameStreamTest, AStreamDestroyedWhileItRunsStopsFirst) {
    std::uint32_t bytes = 0;
    ASSERT_TRUE(openAll(bytes));
    CountingSink sink;
    ASSERT_TRUE(stream->setSink(&sink));
    ASSERT_TRUE(stream->start());
    ASSERT_TRUE(eventually([&] { return sink.frames >= 2; }));
    // Leaves only the calls made by the destruction in the log, so its first entry shows that Stop
    // comes before any release.
    fake->clearCalls();
    stream.reset();
    const int last = sink.frames;
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(sink.frames, last);
    ASSERT_FALSE(fake->calls().empty());
    EXPECT_EQ(fake->calls().front(), "Stop");

    // A stopped stream goes without a further Stop.
    arrange({});
    ASSERT_TRUE(openAll(bytes));
    // No sink is set on this new stream; starting and stopping it must work all the same.
    ASSERT_TRUE(stream->start());
    ASSERT_TRUE(stream->stop());
    fake->clearCalls();
    stream.reset();
    const auto calls = fake->calls();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "Stop"), 0);
}

}  // namespace
}  // namespace ftreader::windows_test
