// What the host receives per processed frame, by delivery mode: the frame
// receiver on a frame state of its own, with the geometry of a calibrated
// reader published as capture start does.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <future>
#include <thread>

#include "imaging/ExtractWindow.h"
#include "imaging/GeometricCorrection.h"
#include "imaging/InvertPixels.h"
#include "imaging/KeystoneCorrection.h"
#include "imaging/QuarterTurn.h"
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

// The corrected image of `frame` through `window`, step by step as the
// frame path did before its correction was worked out once per capture.
std::vector<std::uint8_t> stepByStep(const Frame& frame, const FrameSetup& setup, const SensorWindow& window,
                                     std::uint32_t keystoneEdges) {
    std::vector<std::uint8_t> image(static_cast<std::size_t>(window.windowWidth) * window.windowHeight);
    imaging::extractWindow(frame.data(), image.data(), window.windowX, window.windowY, window.windowWidth,
                           window.windowHeight);
    if (setup.rotateImage != 0) imaging::halfTurn(image.data(), window.windowWidth, window.windowHeight);
    std::vector<std::uint8_t> out(static_cast<std::size_t>(setup.outWidth) * setup.outHeight);
    if (setup.sensorMode == 1) {
        imaging::correctKeystone(window.windowWidth, window.windowHeight, image.data(), setup.targetWidth,
                                 setup.outWidth, setup.outHeight, out.data(), static_cast<std::int32_t>(keystoneEdges >> 16),
                                 static_cast<std::int32_t>(keystoneEdges & 0xFFFF), setup.modelFlag);
    } else {
        imaging::correctGeometry(image.data(), out.data(), setup.outWidth, setup.outHeight, window.windowWidth,
                                 window.windowHeight, setup.cornerPoints.data());
        if (setup.modelFlag != 0) imaging::invertPixels(out.data(), setup.outWidth, setup.outHeight);
    }
    return out;
}

TEST_F(GrabberCallbackTest, CorrectedImagesAreThoseOfTheStepByStepCorrection) {
    // The correction is worked out at capture start; the images stay the
    // same, for row copies, resampled quadrilaterals and keystones, with and
    // without the model flag and the half turn.
    struct Case {
        const char* what;
        std::int32_t sensorMode;
        std::array<std::int32_t, 8> corners;
        std::int32_t modelFlag, rotateImage;
    };
    const Case cases[] = {
        {"the simulated reader's crop", 2, {0, 20, 300, 20, 0, 380, 300, 380}, 0, 0},
        {"a trapezoid, inverted", 2, {2, 398, 297, 398, 14, 22, 286, 22}, 1, 0},
        {"a general quadrilateral, turned", 0, {6, 12, 293, 17, 3, 391, 296, 385}, 0, 1},
        {"a keystone, inverted and turned", 1, {}, 1, 1},
    };
    const Frame frame = gradientFrame();
    for (const Case& c : cases) {
        FrameSetup setup = calibratedSetup();
        setup.sensorMode = c.sensorMode;
        setup.cornerPoints = c.corners;
        setup.modelFlag = c.modelFlag;
        setup.rotateImage = c.rotateImage;
        if (c.sensorMode == 1) {
            setup.targetWidth = 256;
            setup.outWidth = 296;
            state.publishKeystoneEdges(260, 40);
        }
        mode(DeliveryMode::corrected);
        recorder.clear();
        begin(setup);
        EXPECT_GT(receiver.correctionTableBytes(), 0u) << c.what;
        Frame copy = frame;
        feed(copy);
        feed(copy);
        ASSERT_EQ(recorder.count(), 1u) << c.what;
        EXPECT_EQ(recorder.deliveries()[0].image,
                  stepByStep(frame, setup, state.window.load(), state.keystoneEdges.load()))
            << c.what;
    }
}

// Ends the program when `body` has not returned in time: a hang is
// reported instead of stalling the suite.
void returnsWithin(std::chrono::seconds limit, const std::function<void()>& body) {
    auto done = std::async(std::launch::async, body);
    if (done.wait_for(limit) != std::future_status::ready) {
        std::fprintf(stderr, "FATAL: still running after %lld s\n", static_cast<long long>(limit.count()));
        std::abort();
    }
    done.get();
}

TEST_F(GrabberCallbackTest, WindowsChangedWhileFramesArriveGiveImagesOfOneWindow) {
    // Control code 990 changes the window from the host's thread while the
    // stream's thread corrects frames; the correction is worked out again
    // for each window, for quadrilaterals and keystones alike. Every image
    // must be the correction of one whole window: never a window with
    // another window's plan.
    const SensorWindow windows[] = {{170, 40, 300, 400}, {100, 60, 320, 380}, {0, 0, 300, 400}, {200, 20, 290, 420}};
    FrameSetup keystone = calibratedSetup();
    keystone.sensorMode = 1;
    keystone.targetWidth = 256;
    keystone.outWidth = 296;
    for (const FrameSetup& setup : {calibratedSetup(), keystone}) {
        SCOPED_TRACE(setup.sensorMode == 1 ? "keystone" : "quadrilateral");
        state.window.store(170, 40, 300, 400);
        state.publishKeystoneEdges(260, 40);
        const Frame frame = gradientFrame();
        const std::uint32_t edges = state.keystoneEdges.load();
        std::vector<std::vector<std::uint8_t>> expected;
        for (const SensorWindow& w : windows) expected.push_back(stepByStep(frame, setup, w, edges));
        for (std::size_t a = 0; a < expected.size(); ++a)
            for (std::size_t b = a + 1; b < expected.size(); ++b) ASSERT_NE(expected[a], expected[b]);

        mode(DeliveryMode::corrected);
        recorder.clear();
        begin(setup);
        constexpr int kFrames = 400;
        std::atomic<bool> streaming{true};
        std::atomic<std::size_t> changes{0};
        returnsWithin(std::chrono::seconds(120), [&] {
            // Every 50 frames the stream waits for one more change, so that
            // changes fall among the frames however fast they are corrected.
            std::thread stream([&] {
                Frame copy = frame;
                for (int i = 0; i < kFrames; ++i) {
                    while (changes.load() < static_cast<std::size_t>(i / 50 + 1)) std::this_thread::yield();
                    feed(copy);
                }
                streaming.store(false);
            });
            while (streaming.load()) {
                const SensorWindow& w = windows[(changes.load() + 1) % std::size(windows)];
                state.window.store(static_cast<std::uint16_t>(w.windowX), static_cast<std::uint16_t>(w.windowY),
                                   static_cast<std::uint16_t>(w.windowWidth),
                                   static_cast<std::uint16_t>(w.windowHeight));
                receiver.windowChanged();
                changes.fetch_add(1);
                std::this_thread::yield();
            }
            stream.join();
        });
        EXPECT_GT(changes.load(), 7u);
        const auto deliveries = recorder.deliveries();
        ASSERT_EQ(deliveries.size(), static_cast<std::size_t>(kFrames / 2));
        for (std::size_t k = 0; k < deliveries.size(); ++k) {
            bool matches = false;
            for (const auto& e : expected) matches = matches || deliveries[k].image == e;
            ASSERT_TRUE(matches) << "image " << k << " is not the correction of any one window";
        }
        // The last window's plan is the one kept.
        const SensorWindow last = state.window.load();
        recorder.clear();
        Frame copy = frame;
        feed(copy);
        feed(copy);
        ASSERT_EQ(recorder.count(), 1u);
        EXPECT_EQ(recorder.deliveries()[0].image, stepByStep(frame, setup, last, edges));
    }
}

}  // namespace
}  // namespace ftreader
