// The capture graph through the real DirectShow: the backend's build steps
// with a source filter of the test's own, the Sample Grabber delivering its
// frames to a frame receiver, the backend's frame stream delivering them to a
// sink on the streaming thread, and the reader's frame receiver as that sink.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "TestSource.h"
#include "WindowsTestSupport.h"
#include "imaging/framepath/GrabberCallback.h"
#include "platform/windows/CaptureGraph.h"
#include "support/Frames.h"

namespace ftreader::wintest {
namespace {

using namespace std::chrono_literals;
using com::Ref;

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

struct FrameSeen {
    std::int32_t length;
    std::uint8_t first, last;
};

// Counts its references and records every frame it gets.
class CountingReceiver final : public com::FrameReceiver {
public:
    com::Result queryInterface(const com::Guid& id, void** object) override {
        if (id == com::ids::kUnknownInterface || id == com::ids::kSampleGrabberCallbackInterface) {
            *object = this;
            return com::kOk;
        }
        *object = nullptr;
        return com::kNoInterface;
    }
    std::uint32_t addRef() override { return static_cast<std::uint32_t>(++references); }
    std::uint32_t release() override { return static_cast<std::uint32_t>(--references); }
    com::Result sampleCB(double, void*) override {
        ++sampleCalls;
        return com::kOk;
    }
    com::Result bufferCB(double, std::uint8_t* buffer, std::int32_t length) override {
        std::lock_guard lock(mutex_);
        frames_.push_back({length, buffer[0], buffer[length - 1]});
        return com::kOk;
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

// Records the frames the backend's stream hands on.
class RecordingSink final : public platform::FrameSink {
public:
    void onFrame(std::uint8_t* frame, std::int32_t length) override {
        std::lock_guard lock(mutex_);
        frames_.push_back({length, frame[0], frame[length - 1]});
    }
    std::vector<FrameSeen> frames() const {
        std::lock_guard lock(mutex_);
        return frames_;
    }
    std::size_t count() const {
        std::lock_guard lock(mutex_);
        return frames_.size();
    }

private:
    mutable std::mutex mutex_;
    std::vector<FrameSeen> frames_;
};

// A filter of another binding: the real graph must refuse it.
class ForeignFilter final : public com::Filter {
public:
    com::Result queryVideoProcAmp(Ref<com::VideoProcAmp>&) override { return com::kNoInterface; }
    com::Result querySampleGrabber(Ref<com::SampleGrabber>&) override { return com::kNoInterface; }
};

// Tests run without a clock: frames go to the grabber as they come.
void runWithoutClock(IGraphBuilder* graph) {
    ASSERT_NE(graph, nullptr);
    IMediaFilter* filter = nullptr;
    ASSERT_EQ(graph->QueryInterface(IID_IMediaFilter, reinterpret_cast<void**>(&filter)), S_OK);
    EXPECT_EQ(filter->SetSyncSource(nullptr), S_OK);
    filter->Release();
}

// Frame n is n in every byte, and frames come in order.
void expectWholeFramesInOrder(const std::vector<FrameSeen>& frames) {
    for (std::size_t i = 0; i < frames.size(); ++i) {
        EXPECT_EQ(frames[i].length, kFrameBytes);
        EXPECT_EQ(frames[i].first, frames[i].last);
        if (i > 0 && frames[i].first != 0) EXPECT_EQ(frames[i].first, frames[i - 1].first + 1) << i;
    }
}

class CaptureGraphTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(com_.result(), S_OK); }

    Ref<com::Filter> testSource(const SourceOptions& options = {}) {
        IBaseFilter* source = createTestSource(options, log_);
        Ref<com::Filter> filter = com::wrapFilter(source);
        source->Release();
        return filter;
    }
    bool buildGraph(const SourceOptions& options = {}) {
        com::BitmapInfoHeader header;
        return graph_.build(*system_, testSource(options)) && graph_.setCaptureFormat(640, 480) &&
               graph_.connectGrabber() && graph_.setManualGamma(1) && graph_.readConnectedFormat(header) &&
               graph_.bufferSamples();
    }

    ComThread com_;
    std::shared_ptr<com::System> system_ = realSystem();
    std::shared_ptr<SourceLog> log_ = std::make_shared<SourceLog>();
    platform::windows::CaptureGraph graph_;
};

TEST_F(CaptureGraphTest, CreatesTheGraphObjects) {
    Ref<com::FilterGraph> graph;
    ASSERT_EQ(system_->createFilterGraph(graph), com::kOk);
    Ref<com::MediaControl> control;
    EXPECT_EQ(graph->queryMediaControl(control), com::kOk);
    EXPECT_TRUE(control);

    Ref<com::Filter> grabberFilter;
    ASSERT_EQ(system_->createSampleGrabber(grabberFilter), com::kOk);
    Ref<com::SampleGrabber> grabber;
    EXPECT_EQ(grabberFilter->querySampleGrabber(grabber), com::kOk);
    EXPECT_TRUE(grabber);
    Ref<com::VideoProcAmp> amp;
    EXPECT_EQ(grabberFilter->queryVideoProcAmp(amp), com::kNoInterface);
    EXPECT_EQ(graph->addFilter(grabberFilter, u"SampleGrab"), com::kOk);
    EXPECT_EQ(graph->addFilter(std::make_shared<ForeignFilter>(), u"Other"), com::kInvalidArgument);

    Ref<com::CaptureGraphBuilder> builder;
    ASSERT_EQ(system_->createCaptureGraphBuilder(builder), com::kOk);
    EXPECT_EQ(builder->setFiltergraph(graph), com::kOk);
}

TEST_F(CaptureGraphTest, BuildsFormatsAndConnectsTheSourceToTheGrabber) {
    ASSERT_TRUE(graph_.build(*system_, testSource()));
    ASSERT_TRUE(graph_.setCaptureFormat(640, 480));
    ASSERT_TRUE(graph_.connectGrabber());
    ASSERT_TRUE(graph_.setManualGamma(1));
    com::BitmapInfoHeader header;
    ASSERT_TRUE(graph_.readConnectedFormat(header));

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

    EXPECT_EQ(header.biWidth, 640);
    EXPECT_EQ(header.biHeight, 480);
    EXPECT_EQ(header.biBitCount, 24);
    EXPECT_EQ(header.biSizeImage, 921600u);
}

TEST_F(CaptureGraphTest, AFormatBlockLongerThanAVideoHeaderIsHandedBackAsOne) {
    SourceOptions options;
    options.formatBlockSize = sizeof(VIDEOINFOHEADER) + 1024;  // e.g. followed by a palette
    ASSERT_TRUE(buildGraph(options));
    std::lock_guard lock(log_->mutex);
    ASSERT_EQ(log_->formatsSet.size(), 1u);
    EXPECT_EQ(log_->formatsSet[0].type.cbFormat, 88u);
    ASSERT_NE(log_->formatsSet[0].videoInfo(), nullptr);
    EXPECT_EQ(log_->formatsSet[0].videoInfo()->AvgTimePerFrame, 333333);
}

TEST_F(CaptureGraphTest, APinWithoutAVideoHeaderIsNotFormatted) {
    SourceOptions options;
    options.formatBlockSize = 40;
    ASSERT_TRUE(graph_.build(*system_, testSource(options)));
    EXPECT_FALSE(graph_.setCaptureFormat(640, 480));
    std::lock_guard lock(log_->mutex);
    EXPECT_TRUE(log_->formatsSet.empty());
}

TEST_F(CaptureGraphTest, ASourceWithoutGammaControlFailsTheGammaStep) {
    SourceOptions options;
    options.hasVideoProcAmp = false;
    ASSERT_TRUE(graph_.build(*system_, testSource(options)));
    ASSERT_TRUE(graph_.setCaptureFormat(640, 480));
    ASSERT_TRUE(graph_.connectGrabber());
    EXPECT_FALSE(graph_.setManualGamma(1));
}

TEST_F(CaptureGraphTest, FramesReachTheReceiverUntilTheGraphStops) {
    Ref<com::Filter> source = testSource();
    com::BitmapInfoHeader header;
    ASSERT_TRUE(graph_.build(*system_, source) && graph_.setCaptureFormat(640, 480) && graph_.connectGrabber() &&
                graph_.readConnectedFormat(header) && graph_.bufferSamples());
    // The graph the source was added to: frames go as they come.
    IBaseFilter* native = com::nativeFilter(*source);
    ASSERT_NE(native, nullptr);
    FILTER_INFO info{};
    ASSERT_EQ(native->QueryFilterInfo(&info), S_OK);
    ASSERT_NE(info.pGraph, nullptr);
    IGraphBuilder* graph = nullptr;
    ASSERT_EQ(info.pGraph->QueryInterface(IID_IGraphBuilder, reinterpret_cast<void**>(&graph)), S_OK);
    info.pGraph->Release();
    runWithoutClock(graph);
    graph->Release();

    CountingReceiver receiver;
    ASSERT_EQ(graph_.setCallback(&receiver), com::kOk);
    EXPECT_EQ(receiver.references, 1);  // the grabber holds it

    for (int round = 0; round < 2; ++round) {  // the same graph runs again after a stop
        const std::size_t before = receiver.count();
        ASSERT_GE(graph_.run(), 0);
        ASSERT_TRUE(eventually([&] { return receiver.count() >= before + 6; })) << receiver.count();
        ASSERT_GE(graph_.stop(), 0);
        EXPECT_FALSE(log_->streaming);
        const std::size_t stopped = receiver.count();
        std::this_thread::sleep_for(50ms);
        EXPECT_EQ(receiver.count(), stopped) << "a frame arrived after the stop";
    }
    expectWholeFramesInOrder(receiver.frames());
    EXPECT_EQ(receiver.sampleCalls, 0);

    graph_.release();
    EXPECT_EQ(receiver.references, 0) << "the grabber lets go of its receiver when released";
}

// The backend's stream of a test source, on a graph without a clock.
std::unique_ptr<platform::FrameStream> clocklessStream(const std::shared_ptr<com::System>& system,
                                                       Ref<com::Filter> source) {
    std::unique_ptr<platform::FrameStream> stream;
    if (!platform::windows::openWindowsFrameStream(system, source, platform::FrameFormat{}, stream)) return nullptr;
    std::uint32_t bytes = 0;
    if (!stream->setManualGamma(1) || !stream->frameBytes(bytes) || bytes != 921600u) return nullptr;
    FILTER_INFO info{};
    if (com::nativeFilter(*source)->QueryFilterInfo(&info) != S_OK || !info.pGraph) return nullptr;
    IGraphBuilder* graph = nullptr;
    info.pGraph->QueryInterface(IID_IGraphBuilder, reinterpret_cast<void**>(&graph));
    info.pGraph->Release();
    runWithoutClock(graph);
    if (graph) graph->Release();
    return stream;
}

// The backend's stream on the real graph: every frame to the sink, in order,
// on the streaming thread, until a stop; the stream goes with its graph.
TEST_F(CaptureGraphTest, TheBackendsStreamDeliversEveryFrameToItsSinkUntilAStop) {
    std::unique_ptr<platform::FrameStream> stream = clocklessStream(system_, testSource());
    ASSERT_TRUE(stream);

    RecordingSink sink;
    ASSERT_TRUE(stream->setSink(&sink));
    ASSERT_TRUE(stream->start());
    ASSERT_TRUE(eventually([&] { return sink.count() >= 6; }));
    ASSERT_TRUE(stream->stop());
    const std::size_t stopped = sink.count();
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(sink.count(), stopped) << "a frame arrived after the stop";
    expectWholeFramesInOrder(sink.frames());

    ASSERT_TRUE(stream->start());  // destroyed while it runs: it stops first
    ASSERT_TRUE(eventually([&] { return sink.count() >= stopped + 2; }));
    stream.reset();
    EXPECT_FALSE(log_->streaming);
}

// The reader's frame receiver as the stream's sink: window images of every
// second frame, on the streaming thread.
TEST_F(CaptureGraphTest, TheFrameReceiverDeliversWindowImagesOfEverySecondFrame) {
    std::unique_ptr<platform::FrameStream> stream = clocklessStream(system_, testSource());
    ASSERT_TRUE(stream);
    testsupport::Recorder recorder;
    FrameState state;
    state.mode = DeliveryMode::raw;
    state.window.store(100, 50, 200, 150);
    state.rawFrame = std::make_unique<std::uint8_t[]>(kRawFrameBytes);
    state.userContext = &recorder;
    GrabberCallback callback(state);
    callback.publish(FrameSetup{}, &testsupport::Recorder::callback);
    ASSERT_TRUE(stream->setSink(&callback));
    ASSERT_TRUE(stream->start());
    ASSERT_TRUE(eventually([&] { return recorder.count() >= 4; }));
    ASSERT_TRUE(stream->stop());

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
    stream.reset();  // before the receiver goes, as the reader's teardown does
}

}  // namespace
}  // namespace ftreader::wintest
