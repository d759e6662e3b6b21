// What the host receives per processed frame, by delivery mode, with frames
// fed straight into the frame receiver.
#include <gtest/gtest.h>

#include "imaging/GrabberCallback.h"
#include "reader/ReaderContext.h"
#include "support/Frames.h"
#include "support/SimulatedReader.h"

namespace ftreader {
namespace {

using namespace testsupport;

// Feeds frames by hand into an opened reader's frame receiver and checks what reaches the host
// callback. A test opens the reader, may set a delivery mode, begins a capture with the recorder
// as callback, then calls the receiver directly, so the frame order is exact. Two frames make one
// processed frame, which is why frames are fed in pairs and six give at most three deliveries. The
// recorder is not cleared between captures, so its count runs on through a test.
class FrameDeliveryTest : public SimulatorTest {
protected:
    void open(sim::DeviceConfig config = quietReader()) {
        installReader(std::move(config));
        reader = std::make_unique<OpenReader>();
        ASSERT_NE(reader->handle, nullptr);
    }
    void TearDown() override {
        // The reader goes first, while the simulator it was opened on still exists.
        reader.reset();
        SimulatorTest::TearDown();
    }
    // Valid only between open() and TearDown(), since the receiver belongs to the reader's
    // context.
    GrabberCallback& receiver() { return *context(reader->handle).grabberCallback; }
    platform::Result feed(Frame& frame) {
        return receiver().bufferCB(0.0, frame.data(), static_cast<std::int32_t>(frame.size()));
    }
    // The mode travels as the pointer value itself, not as the address of a variable.
    void mode(std::intptr_t m) { FT_CtrlReader(reader->handle, FT_CTRL_SET_MODE, reinterpret_cast<void*>(m)); }
    // The recorder's address is the user context and comes back with each delivery, which is how
    // the static callback finds its recorder.
    int begin() { return FT_BeginCapture(reader->handle, &recorder, &Recorder::callback); }

    std::unique_ptr<OpenReader> reader;
    Recorder recorder;
    Frame blank = uniformFrame(200);
    Frame finger = stripedFrame();
};

TEST_F(FrameDeliveryTest, AFingerOnTheSensorGivesOneFinishedImage) {
    open();
    ASSERT_EQ(begin(), 1);
    // Four frames are two processed ones, and neither is delivered, because no finger has been
    // seen yet.
    for (Frame* f : {&blank, &blank, &blank, &blank}) feed(*f);  // an empty sensor arms the detector
    EXPECT_EQ(recorder.count(), 0u);
    feed(finger);
    feed(finger);
    ASSERT_EQ(recorder.count(), 1u);
    const Delivery d = recorder.deliveries()[0];
    EXPECT_EQ(d.userContext, &recorder);
    EXPECT_EQ(d.width, 300);
    EXPECT_EQ(d.height, 360);
    EXPECT_EQ(d.resolution, 500);
    // Two more processed frames of the same finger add nothing: the detector was disarmed by the
    // first image and needs an empty sensor again.
    for (Frame* f : {&finger, &finger, &finger, &finger}) feed(*f);  // the finger lies still
    EXPECT_EQ(recorder.count(), 1u);
}

TEST_F(FrameDeliveryTest, TheCorrectedModeDeliversEveryProcessedFrame) {
    open();
    mode(FT_MODE_CORRECTED);
    ASSERT_EQ(begin(), 1);
    // The pairs are blank, finger, blank. All three are delivered, so this mode does not wait for
    // the detector.
    for (int i = 0; i < 6; ++i) feed(i % 4 < 2 ? blank : finger);
    ASSERT_EQ(recorder.count(), 3u);
    for (const auto& d : recorder.deliveries()) {
        EXPECT_EQ(d.width, 300);
        EXPECT_EQ(d.height, 360);
        EXPECT_EQ(d.resolution, 500);
    }
}

TEST_F(FrameDeliveryTest, TheRawModeDeliversTheWindowUnturnedAndUninverted) {
    auto words = calibratedWords();
    // The low 12 bits still hold the width. In the finished image these two flags would invert and
    // turn the picture, so their absence here shows that raw delivery leaves them out.
    words[12] = static_cast<std::uint16_t>(words[12] | (1u << 12) | (1u << 14));  // model flag, half turn
    open(quietReader(readerMemory(infoBlock(words))));
    mode(FT_MODE_RAW);
    ASSERT_EQ(begin(), 1);
    Frame frame = gradientFrame();
    feed(frame);
    feed(frame);
    ASSERT_EQ(recorder.count(), 1u);
    const Delivery d = recorder.deliveries()[0];
    ASSERT_EQ(d.width, 300);
    ASSERT_EQ(d.height, 400);
    // Window (170, 40): row r comes from frame-buffer row 40 + 399 - r.
    for (int r : {0, 199, 399}) {
        for (int c : {0, 150, 299}) {
            // For r = 0 and c = 0 the source is row 439, column 170: 439 * 7 + 170 * 3 = 3583, and
            // 3583 % 256 = 255.
            EXPECT_EQ(d.image[static_cast<std::size_t>(r) * 300 + c], ((40 + 399 - r) * 7 + (170 + c) * 3) % 256);
        }
    }
}

TEST_F(FrameDeliveryTest, AnInvalidBlockDeliversOnlyInRawMode) {
    open(quietReader(readerMemory(infoBlock(calibratedWords(), false))));
    ASSERT_EQ(begin(), 1);
    // With a valid block this sequence would arm the detector and deliver the finger. Here the
    // capture starts and runs but yields no image.
    for (Frame* f : {&blank, &blank, &finger, &finger, &blank, &blank}) feed(*f);
    mode(FT_MODE_CORRECTED);
    ASSERT_EQ(begin(), 1);
    for (Frame* f : {&finger, &finger}) feed(*f);
    EXPECT_EQ(recorder.count(), 0u);
    mode(FT_MODE_RAW);
    ASSERT_EQ(begin(), 1);
    for (Frame* f : {&finger, &finger}) feed(*f);
    ASSERT_EQ(recorder.count(), 1u);
    EXPECT_EQ(recorder.deliveries()[0].width, 640);  // the whole-frame fall-back
    EXPECT_EQ(recorder.deliveries()[0].height, 480);
}

TEST_F(FrameDeliveryTest, ANullBufferIsNotCountedAsAFrame) {
    open();
    mode(FT_MODE_RAW);
    ASSERT_EQ(begin(), 1);
    // The length is that of a full frame, 640 * 480 * 3, so the null pointer alone causes the
    // refusal.
    EXPECT_EQ(receiver().bufferCB(0.0, nullptr, 921600), platform::kPointer);
    Frame a = uniformFrame(10), b = uniformFrame(20);
    EXPECT_EQ(feed(a), platform::kOk);
    EXPECT_EQ(recorder.count(), 0u);
    EXPECT_EQ(feed(b), platform::kOk);
    ASSERT_EQ(recorder.count(), 1u);
    // Had the null call counted, a would have been the second frame and the delivered pixel would
    // be 10.
    EXPECT_EQ(recorder.deliveries()[0].image[0], 20);
}

TEST_F(FrameDeliveryTest, ACaptureStartRestartsTheFrameCount) {
    open();
    mode(FT_MODE_RAW);
    ASSERT_EQ(begin(), 1);
    feed(blank);
    ASSERT_EQ(begin(), 1);
    // This is the second blank overall but the first since the restart. Without the restart it
    // would complete a pair and be delivered.
    feed(blank);
    EXPECT_EQ(recorder.count(), 0u);
    feed(blank);
    EXPECT_EQ(recorder.count(), 1u);
}

TEST_F(FrameDeliveryTest, ShortFramesAndWindowsOutsideTheFrameAreSkipped) {
    open();
    mode(FT_MODE_RAW);
    ASSERT_EQ(begin(), 1);
    // One byte less than the 921600 of a full frame. Such a frame is dropped with a success code,
    // so the caller sees no error.
    Frame shortFrame(921599, 0);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(feed(shortFrame), platform::kOk);
    EXPECT_EQ(recorder.count(), 0u);
    // The window word is changed behind the control code's check.
    context(reader->handle).frameState.window.store(600, 0, 100, 100);
    feed(blank);
    feed(blank);
    EXPECT_EQ(recorder.count(), 0u);
}

TEST_F(FrameDeliveryTest, WithoutACallbackFramesAreProcessedAndNothingFails) {
    open();
    ASSERT_EQ(FT_BeginCapture(reader->handle, nullptr, nullptr), 1);
    for (Frame* f : {&blank, &blank, &finger, &finger}) EXPECT_EQ(feed(*f), platform::kOk);
    EXPECT_EQ(context(reader->handle).frameState.detector.armed, 0);  // the finger was taken and disarmed it
}

TEST_F(FrameDeliveryTest, WithoutACorrectedImageOnlyRawModeDelivers) {
    open();
    // Set after open(), so it strikes the allocation made when the capture starts. That start
    // still succeeds, with a null image.
    ftreader::testing::failAllocations(BufferKind::correctedImage, true);
    ASSERT_EQ(begin(), 1);
    EXPECT_EQ(context(reader->handle).frameState.correctedImage, nullptr);
    for (Frame* f : {&blank, &blank, &finger, &finger}) feed(*f);
    mode(FT_MODE_CORRECTED);
    ASSERT_EQ(begin(), 1);
    for (Frame* f : {&finger, &finger}) feed(*f);
    EXPECT_EQ(recorder.count(), 0u);
    mode(FT_MODE_RAW);
    ASSERT_EQ(begin(), 1);
    for (Frame* f : {&finger, &finger}) feed(*f);
    EXPECT_EQ(recorder.count(), 1u);
}

TEST_F(FrameDeliveryTest, TheReceiverAnswersOnlyItsTwoInterfaces) {
    open();
    GrabberCallback& r = receiver();
    void* object = nullptr;
    EXPECT_EQ(r.queryInterface(platform::ids::kSampleGrabberCallbackInterface, &object), platform::kOk);
    EXPECT_EQ(object, &r);
    // Cleared so that the next check cannot pass on the pointer left by the first query.
    object = nullptr;
    EXPECT_EQ(r.queryInterface(platform::ids::kUnknownInterface, &object), platform::kOk);
    EXPECT_EQ(object, &r);
    EXPECT_EQ(r.queryInterface(platform::ids::kMediaTypeVideo, &object), platform::kNoInterface);
    for (int i = 0; i < 3; ++i) {
        // Two successful queries came before, yet the number is 2: a query does not add to it.
        EXPECT_EQ(r.addRef(), 2u);
        EXPECT_EQ(r.release(), 1u);
    }
    EXPECT_EQ(r.sampleCB(0.0, nullptr), platform::kOk);
}

}  // namespace
}  // namespace ftreader
