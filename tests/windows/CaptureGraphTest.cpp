// The capture graph through the real DirectShow: the reader's build steps
// with a source filter of the test's own, the Sample Grabber delivering its
// frames to a frame receiver, and the reader's GrabberCallback on the
// streaming thread.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "TestSource.h"
#include "WindowsTestSupport.h"
#include "capture/CaptureGraph.h"
#include "imaging/GrabberCallback.h"
#include "platform/windows/WindowsPlatform.h"
#include "reader/ReaderContext.h"
#include "support/Frames.h"

namespace ftreader::wintest {
namespace {

using namespace std::chrono_literals;
using platform::Ref;

constexpr std::int32_t kFrameBytes = 640 * 480 * 3;

// Waits up to ten seconds for `done`.
template <class F>
bool eventually(F done) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// Counts its references and records every frame it gets.
class CountingReceiver final : public platform::FrameReceiver {
public:
    struct FrameSeen {
        std::int32_t length;
        std::uint8_t first, last;
    };

    platform::Result queryInterface(const platform::Guid& id, void** object) override {
        if (id == platform::ids::kUnknownInterface || id == platform::ids::kSampleGrabberCallbackInterface) {
            *object = this;
            return platform::kOk;
        }
        *object = nullptr;
        return platform::kNoInterface;
    }
    std::uint32_t addRef() override { return static_cast<std::uint32_t>(++references); }
    std::uint32_t release() override { return static_cast<std::uint32_t>(--references); }
    platform::Result sampleCB(double, void*) override {
        ++sampleCalls;
        return platform::kOk;
    }
    platform::Result bufferCB(double, std::uint8_t* buffer, std::int32_t length) override {
        std::lock_guard lock(mutex_);
        frames_.push_back({length, buffer[0], buffer[length - 1]});
        return platform::kOk;
    }
    std::vector<FrameSeen> frames() const {
        std::lock_guard lock(mutex_);
        return frames_;
    }
    std::size_t count() const {
        std::lock_guard lock(mutex_);
        return frames_.size();
    }

    std::atomic<int> references{0};
    std::atomic<int> sampleCalls{0};

private:
    mutable std::mutex mutex_;
    std::vector<FrameSeen> frames_;
};

// A filter of another backend: the Windows graph must refuse it.
class ForeignFilter final : public platform::Filter {
public:
    platform::Result queryVideoProcAmp(Ref<platform::VideoProcAmp>&) override { return platform::kNoInterface; }
    platform::Result querySampleGrabber(Ref<platform::SampleGrabber>&) override { return platform::kNoInterface; }
};

class CaptureGraphTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(com_.result(), S_OK);
        handle_.platform = nativeBackend();
    }
    void TearDown() override { releaseGraph(); }

    void attachSource(const SourceOptions& options = {}) {
        IBaseFilter* source = createTestSource(options, log_);
        handle_.sourceFilter = platform::windows::wrapFilter(source);
        source->Release();
    }
    bool buildGraph() {
        bool allocationFailed = false;
        return buildCaptureGraph(handle_) && setCaptureFormat(handle_, 640, 480) && connectGrabber(handle_) &&
               setManualGamma(handle_) && prepareGrabberBuffer(handle_, allocationFailed);
    }
    // Tests run without a clock: frames go to the grabber as they come.
    void runWithoutClock() {
        IGraphBuilder* graph = platform::windows::nativeGraph(*handle_.graph);
        ASSERT_NE(graph, nullptr);
        IMediaFilter* filter = nullptr;
        ASSERT_EQ(graph->QueryInterface(IID_IMediaFilter, reinterpret_cast<void**>(&filter)), S_OK);
        EXPECT_EQ(filter->SetSyncSource(nullptr), S_OK);
        filter->Release();
    }
    // In the order of the reader's teardown: the graph's objects go before
    // any frame receiver does.
    void releaseGraph() {
        if (handle_.mediaControl) handle_.mediaControl->stop();
        handle_.mediaControl.reset();
        handle_.graph.reset();
        handle_.captureBuilder.reset();
        handle_.sampleGrabber.reset();
        handle_.grabberFilter.reset();
        handle_.sourceFilter.reset();
    }

    ComThread com_;
    std::shared_ptr<SourceLog> log_ = std::make_shared<SourceLog>();
    ReaderContext handle_;
};

TEST_F(CaptureGraphTest, CreatesTheGraphObjects) {
    auto& platform = *handle_.platform;
    Ref<platform::FilterGraph> graph;
    ASSERT_EQ(platform.createFilterGraph(graph), platform::kOk);
    Ref<platform::MediaControl> control;
    EXPECT_EQ(graph->queryMediaControl(control), platform::kOk);
    EXPECT_TRUE(control);

    Ref<platform::Filter> grabberFilter;
    ASSERT_EQ(platform.createSampleGrabber(grabberFilter), platform::kOk);
    Ref<platform::SampleGrabber> grabber;
    EXPECT_EQ(grabberFilter->querySampleGrabber(grabber), platform::kOk);
    EXPECT_TRUE(grabber);
    Ref<platform::VideoProcAmp> amp;
    EXPECT_EQ(grabberFilter->queryVideoProcAmp(amp), platform::kNoInterface);
    EXPECT_EQ(graph->addFilter(grabberFilter, u"SampleGrab"), platform::kOk);
    EXPECT_EQ(graph->addFilter(std::make_shared<ForeignFilter>(), u"Other"), platform::kInvalidArgument);

    Ref<platform::CaptureGraphBuilder> builder;
    ASSERT_EQ(platform.createCaptureGraphBuilder(builder), platform::kOk);
    EXPECT_EQ(builder->setFiltergraph(graph), platform::kOk);
}

TEST_F(CaptureGraphTest, BuildsFormatsAndConnectsTheSourceToTheGrabber) {
    attachSource();
    ASSERT_TRUE(buildGraph());

    // The capture pin answers only for video, not for interleaved video,
    // and got the reader's format written over the one it reported.
    std::lock_guard lock(log_->mutex);
    ASSERT_EQ(log_->formatsSet.size(), 1u);
    const MediaTypeCopy& set = log_->formatsSet[0];
    EXPECT_EQ(set.type.majortype, MEDIATYPE_Video);
    EXPECT_EQ(set.type.subtype, MEDIASUBTYPE_RGB24);
    EXPECT_EQ(set.type.bFixedSizeSamples, FALSE);
    EXPECT_EQ(set.type.bTemporalCompression, FALSE);
    EXPECT_EQ(set.type.lSampleSize, 921600u);
    EXPECT_EQ(set.type.formattype, FORMAT_VideoInfo);
    EXPECT_EQ(set.type.cbFormat, 88u);
    const VIDEOINFOHEADER* vih = set.videoInfo();
    ASSERT_NE(vih, nullptr);
    EXPECT_EQ(vih->rcSource.right, 0);
    EXPECT_EQ(vih->rcTarget.bottom, 0);
    EXPECT_EQ(vih->dwBitRate, 12288000u);
    EXPECT_EQ(vih->dwBitErrorRate, 0u);
    EXPECT_EQ(vih->AvgTimePerFrame, 333333);  // the device's own frame interval
    EXPECT_EQ(vih->bmiHeader.biSize, 40u);
    EXPECT_EQ(vih->bmiHeader.biWidth, 640);
    EXPECT_EQ(vih->bmiHeader.biHeight, 480);
    EXPECT_EQ(vih->bmiHeader.biPlanes, 1);
    EXPECT_EQ(vih->bmiHeader.biBitCount, 24);
    EXPECT_EQ(vih->bmiHeader.biCompression, static_cast<DWORD>(BI_RGB));
    EXPECT_EQ(vih->bmiHeader.biSizeImage, 921600u);

    ASSERT_EQ(log_->procAmpCalls.size(), 1u);
    EXPECT_EQ(log_->procAmpCalls[0].property, 5);  // gamma
    EXPECT_EQ(log_->procAmpCalls[0].value, 1);
    EXPECT_EQ(log_->procAmpCalls[0].flags, 2);  // manual

    const auto& header = handle_.frameState.bitmapHeader;
    EXPECT_EQ(header.biWidth, 640);
    EXPECT_EQ(header.biHeight, 480);
    EXPECT_EQ(header.biBitCount, 24);
    EXPECT_EQ(header.biSizeImage, 921600u);
    EXPECT_TRUE(handle_.frameState.grabberBuffer);
}

TEST_F(CaptureGraphTest, AFormatBlockLongerThanAVideoHeaderIsHandedBackAsOne) {
    SourceOptions options;
    options.formatBlockSize = sizeof(VIDEOINFOHEADER) + 1024;  // e.g. followed by a palette
    attachSource(options);
    ASSERT_TRUE(buildGraph());
    std::lock_guard lock(log_->mutex);
    ASSERT_EQ(log_->formatsSet.size(), 1u);
    EXPECT_EQ(log_->formatsSet[0].type.cbFormat, 88u);
    ASSERT_NE(log_->formatsSet[0].videoInfo(), nullptr);
    EXPECT_EQ(log_->formatsSet[0].videoInfo()->AvgTimePerFrame, 333333);
}

TEST_F(CaptureGraphTest, APinWithoutAVideoHeaderIsNotFormatted) {
    SourceOptions options;
    options.formatBlockSize = 40;
    attachSource(options);
    ASSERT_TRUE(buildCaptureGraph(handle_));
    EXPECT_FALSE(setCaptureFormat(handle_, 640, 480));
    std::lock_guard lock(log_->mutex);
    EXPECT_TRUE(log_->formatsSet.empty());
}

TEST_F(CaptureGraphTest, ASourceWithoutGammaControlFailsTheGammaStep) {
    SourceOptions options;
    options.hasVideoProcAmp = false;
    attachSource(options);
    ASSERT_TRUE(buildCaptureGraph(handle_));
    ASSERT_TRUE(setCaptureFormat(handle_, 640, 480));
    ASSERT_TRUE(connectGrabber(handle_));
    EXPECT_FALSE(setManualGamma(handle_));
}

TEST_F(CaptureGraphTest, FramesReachTheReceiverUntilTheGraphStops) {
    attachSource();
    ASSERT_TRUE(buildGraph());
    runWithoutClock();
    CountingReceiver receiver;
    ASSERT_EQ(handle_.sampleGrabber->setCallback(&receiver, 1), platform::kOk);
    EXPECT_EQ(receiver.references, 1);  // the grabber holds it

    for (int round = 0; round < 2; ++round) {  // the same graph runs again after a stop
        const std::size_t before = receiver.count();
        ASSERT_GE(handle_.mediaControl->run(), 0);
        ASSERT_TRUE(eventually([&] { return receiver.count() >= before + 6; })) << receiver.count();
        ASSERT_GE(handle_.mediaControl->stop(), 0);
        EXPECT_FALSE(log_->streaming);
        const std::size_t stopped = receiver.count();
        std::this_thread::sleep_for(50ms);
        EXPECT_EQ(receiver.count(), stopped) << "a frame arrived after the stop";
    }

    const auto frames = receiver.frames();
    for (std::size_t i = 0; i < frames.size(); ++i) {
        EXPECT_EQ(frames[i].length, kFrameBytes);
        EXPECT_EQ(frames[i].first, frames[i].last);
        if (i > 0 && frames[i].first != 0) EXPECT_EQ(frames[i].first, frames[i - 1].first + 1) << i;
    }
    EXPECT_EQ(receiver.sampleCalls, 0);

    EXPECT_EQ(handle_.sampleGrabber->setCallback(nullptr, 1), platform::kOk);
    EXPECT_EQ(receiver.references, 0);
}

TEST_F(CaptureGraphTest, TheGrabberLetsGoOfItsReceiverWhenReleased) {
    attachSource();
    ASSERT_TRUE(buildGraph());
    CountingReceiver receiver;
    ASSERT_EQ(handle_.sampleGrabber->setCallback(&receiver, 1), platform::kOk);
    CountingReceiver second;
    ASSERT_EQ(handle_.sampleGrabber->setCallback(&second, 1), platform::kOk);
    EXPECT_EQ(receiver.references, 0);
    EXPECT_EQ(second.references, 1);
    releaseGraph();
    EXPECT_EQ(second.references, 0);
}

TEST_F(CaptureGraphTest, TheGrabberCallbackDeliversWindowImagesOfEverySecondFrame) {
    attachSource();
    ASSERT_TRUE(buildGraph());
    runWithoutClock();

    testsupport::Recorder recorder;
    FrameState& state = handle_.frameState;
    state.rawMode = 1;
    state.window.store(100, 50, 200, 150);
    state.rawFrame = allocateBuffer(BufferKind::rawFrame, kRawFrameBytes, true);
    state.userContext = &recorder;
    auto callback = std::make_unique<GrabberCallback>();
    callback->frameState = &state;
    callback->frameCallback = &testsupport::Recorder::callback;
    ASSERT_EQ(handle_.sampleGrabber->setCallback(callback.get(), 1), platform::kOk);

    ASSERT_GE(handle_.mediaControl->run(), 0);
    ASSERT_TRUE(eventually([&] { return recorder.count() >= 4; }));
    ASSERT_GE(handle_.mediaControl->stop(), 0);

    // Frame n is n in every byte; frames 1, 3, 5 ... are processed.
    const auto deliveries = recorder.deliveries();
    for (std::size_t i = 0; i < deliveries.size(); ++i) {
        const auto& d = deliveries[i];
        EXPECT_EQ(d.userContext, &recorder);
        EXPECT_EQ(d.width, 200);
        EXPECT_EQ(d.height, 150);
        EXPECT_EQ(d.resolution, 500);
        ASSERT_EQ(d.image.size(), 200u * 150u);
        EXPECT_EQ(d.image.front() % 2, 1) << i;
        EXPECT_EQ(std::count(d.image.begin(), d.image.end(), d.image.front()), 200 * 150) << i;
        if (i > 0 && d.image.front() != 1) EXPECT_EQ(d.image.front(), deliveries[i - 1].image.front() + 2) << i;
    }
    releaseGraph();  // before the callback goes, as the reader's teardown does
}

}  // namespace
}  // namespace ftreader::wintest
