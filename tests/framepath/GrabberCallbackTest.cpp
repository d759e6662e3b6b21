// What the host receives per processed frame, by delivery mode: the frame
// receiver on a frame state of its own, with the geometry of a calibrated
// reader published as capture start does.
#include <gtest/gtest.h>

#include <cstring>

#include "imaging/framepath/GrabberCallback.h"
#include "support/Frames.h"

namespace ftreader {
namespace {

using namespace testsupport;

// A 300 x 400 window at (170, 40), corrected to 300 x 360 by the corners of
// an upright rectangle, sensor mode 2, no model flag.
FrameSetup calibratedSetup() {
    FrameSetup setup;
    setup.infoStatus = 30;
    setup.sensorMode = 2;
    setup.targetWidth = 300;
    setup.outWidth = 300;
    setup.outHeight = 360;
    setup.flipOutput = 1;
    setup.textureThreshold = 11520;
    setup.changeThreshold = 10080;
    setup.cornerPoints = {0, 400, 300, 400, 0, 0, 300, 0};
    return setup;
}

class GrabberCallbackTest : public ::testing::Test {
protected:
    GrabberCallbackTest() {
        state.rawFrame.reset(new std::uint8_t[kRawFrameBytes]());
        state.finalImage.reset(new std::uint8_t[kFinalImageBytes]);
        state.workBuffer.reset(new std::uint8_t[kWorkBufferBytes]);
        state.window.store(170, 40, 300, 400);
        state.userContext = &recorder;
    }
    // Capture start: the corrected image of the setup's size, the setup, the host.
    void begin(const FrameSetup& setup = calibratedSetup(), bool withCorrectedImage = true,
               FrameCallback callback = &Recorder::callback) {
        state.correctedImage.reset();
        if (withCorrectedImage) {
            state.correctedImage.reset(new std::uint8_t[static_cast<std::size_t>(setup.outWidth) * setup.outHeight]);
        }
        receiver.publish(setup, callback);
    }
    void mode(DeliveryMode m) { state.mode.store(m); }
    void feed(Frame& frame) { receiver.onFrame(frame.data(), static_cast<std::int32_t>(frame.size())); }

    FrameState state;
    GrabberCallback receiver{state};
    Recorder recorder;
    Frame blank = uniformFrame(200);
    Frame finger = stripedFrame();
};

TEST_F(GrabberCallbackTest, AFingerOnTheSensorGivesOneFinishedImage) {
    begin();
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
    for (Frame* f : {&finger, &finger, &finger, &finger}) feed(*f);  // the finger lies still
    EXPECT_EQ(recorder.count(), 1u);
}

TEST_F(GrabberCallbackTest, TheCorrectedModeDeliversEveryProcessedFrame) {
    mode(DeliveryMode::corrected);
    begin();
    for (int i = 0; i < 6; ++i) feed(i % 4 < 2 ? blank : finger);
    ASSERT_EQ(recorder.count(), 3u);
    for (const auto& d : recorder.deliveries()) {
        EXPECT_EQ(d.width, 300);
        EXPECT_EQ(d.height, 360);
        EXPECT_EQ(d.resolution, 500);
    }
}

TEST_F(GrabberCallbackTest, TheRawModeDeliversTheWindowUnturnedAndUninverted) {
    FrameSetup setup = calibratedSetup();
    setup.modelFlag = 1;
    setup.rotateImage = 1;
    mode(DeliveryMode::raw);
    begin(setup);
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
            EXPECT_EQ(d.image[static_cast<std::size_t>(r) * 300 + c], ((40 + 399 - r) * 7 + (170 + c) * 3) % 256);
        }
    }
}

TEST_F(GrabberCallbackTest, ABlockThatDidNotVerifyDeliversOnlyInRawMode) {
    FrameSetup setup = calibratedSetup();
    setup.infoStatus = -1;
    begin(setup);
    for (Frame* f : {&blank, &blank, &finger, &finger, &blank, &blank}) feed(*f);
    mode(DeliveryMode::corrected);
    for (Frame* f : {&finger, &finger}) feed(*f);
    EXPECT_EQ(recorder.count(), 0u);
    mode(DeliveryMode::raw);
    for (Frame* f : {&finger, &finger}) feed(*f);
    EXPECT_EQ(recorder.count(), 1u);
}

TEST_F(GrabberCallbackTest, ANullBufferIsNotCountedAsAFrame) {
    mode(DeliveryMode::raw);
    begin();
    receiver.onFrame(nullptr, 921600);
    Frame a = uniformFrame(10), b = uniformFrame(20);
    feed(a);
    EXPECT_EQ(recorder.count(), 0u);
    feed(b);
    ASSERT_EQ(recorder.count(), 1u);
    EXPECT_EQ(recorder.deliveries()[0].image[0], 20);
}

TEST_F(GrabberCallbackTest, APublishRestartsTheFrameCount) {
    mode(DeliveryMode::raw);
    begin();
    feed(blank);
    begin();
    feed(blank);
    EXPECT_EQ(recorder.count(), 0u);
    feed(blank);
    EXPECT_EQ(recorder.count(), 1u);
}

TEST_F(GrabberCallbackTest, ShortFramesAndWindowsOutsideTheFrameAreSkipped) {
    mode(DeliveryMode::raw);
    begin();
    Frame shortFrame(921599, 0);
    for (int i = 0; i < 4; ++i) feed(shortFrame);
    EXPECT_EQ(recorder.count(), 0u);
    state.window.store(600, 0, 100, 100);
    feed(blank);
    feed(blank);
    EXPECT_EQ(recorder.count(), 0u);
}

TEST_F(GrabberCallbackTest, WithoutACallbackFramesAreProcessedAndNothingFails) {
    begin(calibratedSetup(), true, nullptr);
    for (Frame* f : {&blank, &blank, &finger, &finger}) feed(*f);
    EXPECT_EQ(state.detector.phase, imaging::DetectorPhase::idle);  // the finger was taken and disarmed it
}

TEST_F(GrabberCallbackTest, WithoutACorrectedImageOnlyRawModeDelivers) {
    begin(calibratedSetup(), false);
    for (Frame* f : {&blank, &blank, &finger, &finger}) feed(*f);
    mode(DeliveryMode::corrected);
    for (Frame* f : {&finger, &finger}) feed(*f);
    EXPECT_EQ(recorder.count(), 0u);
    mode(DeliveryMode::raw);
    for (Frame* f : {&finger, &finger}) feed(*f);
    EXPECT_EQ(recorder.count(), 1u);
}

// The keystone edges are read for every frame: a change while frames arrive
// reaches the next corrected image.
TEST_F(GrabberCallbackTest, KeystoneEdgesAreReadForEveryFrame) {
    FrameSetup setup = calibratedSetup();
    setup.sensorMode = 1;
    setup.targetWidth = 256;
    setup.outWidth = 296;
    mode(DeliveryMode::corrected);
    state.publishKeystoneEdges(260, 40);
    begin(setup);
    Frame frame = gradientFrame();
    feed(frame);
    feed(frame);
    state.publishKeystoneEdges(280, 20);
    feed(frame);
    feed(frame);
    ASSERT_EQ(recorder.count(), 2u);
    const auto d = recorder.deliveries();
    EXPECT_EQ(d[0].width, 296);
    EXPECT_EQ(d[1].width, 296);
    EXPECT_NE(d[0].image, d[1].image);
}

}  // namespace
}  // namespace ftreader
