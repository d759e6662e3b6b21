// The simulated capture source and graph: format, connection, gamma and
// frame delivery on the source's streaming thread.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "SimTestSupport.h"
#include "platform/sim/BmpFrames.h"
#include "platform/sim/Simulator.h"
#include "platform/sim/Text.h"

namespace ftreader::sim {
namespace {

using namespace testing;
using platform::kOk;
using platform::MediaType;
using platform::Ref;
namespace ids = platform::ids;

bool waitFor(const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// A frame receiver that checks the delivery rules as frames arrive.
class Receiver final : public platform::FrameReceiver {
public:
    Result queryInterface(const platform::Guid&, void**) override { return platform::kNoInterface; }
    std::uint32_t addRef() override { return static_cast<std::uint32_t>(++refs); }
    std::uint32_t release() override { return static_cast<std::uint32_t>(--refs); }
    Result sampleCB(double, void*) override {
        sampleCalls.fetch_add(1);
        return kOk;
    }
    Result bufferCB(double, std::uint8_t* buffer, std::int32_t length) override {
        if (inside.fetch_add(1) != 0) overlapping.store(true);
        if (closed.load()) lateCalls.fetch_add(1);
        if (length != static_cast<std::int32_t>(kFrameBytes)) wrongLength.store(true);
        const std::size_t n = frames.load();
        if (n == 0) firstBuffer.store(buffer);
        if (buffer != firstBuffer.load()) bufferMoved.store(true);
        if (n < firstBytes.size()) firstBytes[n] = buffer[0];
        if (onFrame) onFrame();
        frames.fetch_add(1);
        inside.fetch_sub(1);
        return kOk;
    }

    std::atomic<int> refs{0};
    std::atomic<std::size_t> frames{0};
    std::atomic<int> sampleCalls{0}, inside{0}, lateCalls{0};
    std::atomic<bool> overlapping{false}, closed{false}, wrongLength{false}, bufferMoved{false};
    std::atomic<std::uint8_t*> firstBuffer{nullptr};
    std::array<std::uint8_t, 8> firstBytes{};
    std::function<void()> onFrame;
};

struct Graph {
    Ref<platform::Filter> source;
    Ref<platform::FilterGraph> graph;
    Ref<platform::MediaControl> control;
    Ref<platform::Filter> grabberFilter;
    Ref<platform::SampleGrabber> grabber;
    Ref<platform::CaptureGraphBuilder> builder;
};

MediaType frameFormat(MediaType type) {
    type.majortype = ids::kMediaTypeVideo;
    type.subtype = ids::kMediaSubtypeRgb24;
    type.lSampleSize = 921600;
    type.cbFormat = 88;
    type.videoInfo.bmiHeader.biWidth = 640;
    type.videoInfo.bmiHeader.biHeight = 480;
    type.videoInfo.bmiHeader.biBitCount = 24;
    type.videoInfo.bmiHeader.biSizeImage = 921600;
    return type;
}

class CaptureTest : public ::testing::Test {
protected:
    static DeviceConfig reader(FrameConfig frames) {
        DeviceConfig d;
        d.frames = std::move(frames);
        return d;
    }
    void makeSimulator(FrameConfig frames = FrameConfig{}) {
        sim = std::make_shared<Simulator>(std::vector<DeviceConfig>{reader(std::move(frames))}, SimulatorSettings{});
    }

    // The graph as the open sequence builds it, up to the connected grabber.
    Graph build() {
        Graph g;
        Ref<platform::DeviceEnumerator> enumerator;
        EXPECT_EQ(sim->createDeviceEnumerator(enumerator), kOk);
        Ref<platform::MonikerEnumerator> monikers;
        EXPECT_EQ(enumerator->createVideoInputEnumerator(monikers), kOk);
        Ref<platform::DeviceMoniker> moniker;
        EXPECT_EQ(monikers->next(moniker), kOk);
        EXPECT_EQ(moniker->bindToSource(g.source), kOk);
        EXPECT_EQ(sim->createFilterGraph(g.graph), kOk);
        EXPECT_EQ(g.graph->queryMediaControl(g.control), kOk);
        EXPECT_EQ(g.graph->addFilter(g.source, u"Video Capture"), kOk);
        EXPECT_EQ(sim->createSampleGrabber(g.grabberFilter), kOk);
        EXPECT_EQ(g.grabberFilter->querySampleGrabber(g.grabber), kOk);
        EXPECT_EQ(g.graph->addFilter(g.grabberFilter, u"SampleGrab"), kOk);
        EXPECT_EQ(sim->createCaptureGraphBuilder(g.builder), kOk);
        EXPECT_EQ(g.builder->setFiltergraph(g.graph), kOk);
        Ref<platform::StreamConfig> config;
        EXPECT_EQ(g.builder->findStreamConfig(ids::kPinCategoryCapture, ids::kMediaTypeInterleaved, *g.source, config),
                  kOk);
        MediaType type;
        EXPECT_EQ(config->getFormat(type), kOk);
        EXPECT_EQ(config->setFormat(frameFormat(type)), kOk);
        EXPECT_EQ(g.builder->renderStream(ids::kPinCategoryPreview, ids::kMediaTypeVideo, *g.source, nullptr,
                                          g.grabberFilter.get()),
                  kOk);
        return g;
    }

    std::shared_ptr<Simulator> sim;
    Receiver receiver;
};

// ---- format, connection, gamma ----

TEST_F(CaptureTest, CapturePinReportsItsCurrentFormat) {
    FrameConfig frames;
    frames.fps = 15;
    makeSimulator(frames);
    Graph g = build();
    Ref<platform::StreamConfig> config;
    ASSERT_EQ(g.builder->findStreamConfig(ids::kPinCategoryCapture, ids::kMediaTypeVideo, *g.source, config), kOk);
    MediaType type;
    ASSERT_EQ(config->getFormat(type), kOk);
    EXPECT_EQ(type.subtype, ids::kMediaSubtypeRgb24);  // the format set in build()

    Ref<platform::Filter> fresh;
    Ref<platform::DeviceEnumerator> enumerator;
    sim->createDeviceEnumerator(enumerator);
    Ref<platform::MonikerEnumerator> monikers;
    enumerator->createVideoInputEnumerator(monikers);
    Ref<platform::DeviceMoniker> moniker;
    monikers->next(moniker);
    moniker->bindToSource(fresh);
    ASSERT_EQ(g.builder->findStreamConfig(ids::kPinCategoryCapture, ids::kMediaTypeVideo, *fresh, config), kOk);
    ASSERT_EQ(config->getFormat(type), kOk);
    EXPECT_EQ(type.majortype, ids::kMediaTypeVideo);
    EXPECT_FALSE(type.subtype == ids::kMediaSubtypeRgb24);
    EXPECT_EQ(type.videoInfo.bmiHeader.biWidth, 320);
    EXPECT_EQ(type.videoInfo.bmiHeader.biHeight, 240);
    EXPECT_EQ(type.videoInfo.avgTimePerFrame, 666666);
    EXPECT_TRUE(type.native);
}

TEST_F(CaptureTest, SetFormatTakesOnlyTheFrameFormatAndRecordsIt) {
    makeSimulator();
    Graph g = build();
    Ref<platform::StreamConfig> config;
    ASSERT_EQ(g.builder->findStreamConfig(ids::kPinCategoryCapture, ids::kMediaTypeVideo, *g.source, config), kOk);
    MediaType reported;
    ASSERT_EQ(config->getFormat(reported), kOk);
    const MediaType good = frameFormat(reported);
    const struct {
        const char* what;
        std::function<void(MediaType&)> change;
    } cases[] = {
        {"major type", [](MediaType& t) { t.majortype = ids::kMediaTypeInterleaved; }},
        {"subtype", [](MediaType& t) { t.subtype = ids::kMediaTypeVideo; }},
        {"width", [](MediaType& t) { t.videoInfo.bmiHeader.biWidth = 320; }},
        {"height", [](MediaType& t) { t.videoInfo.bmiHeader.biHeight = 240; }},
        {"top-down height", [](MediaType& t) { t.videoInfo.bmiHeader.biHeight = -480; }},
        {"depth", [](MediaType& t) { t.videoInfo.bmiHeader.biBitCount = 32; }},
        {"image size", [](MediaType& t) { t.videoInfo.bmiHeader.biSizeImage = 0; }},
        {"no format block", [](MediaType& t) { t.hasVideoInfo = false; }},
    };
    for (const auto& c : cases) {
        MediaType type = good;
        c.change(type);
        EXPECT_LT(config->setFormat(type), 0) << c.what;
    }
    MediaType type = good;
    type.videoInfo.avgTimePerFrame = 400000;
    ASSERT_EQ(config->setFormat(type), kOk);
    const auto accepted = sim->acceptedFormat(0);
    ASSERT_TRUE(accepted);
    EXPECT_EQ(accepted->videoInfo.avgTimePerFrame, 400000);
    EXPECT_EQ(accepted->videoInfo.bmiHeader.biBitCount, 24);

    sim->faults().refuseFormat = true;
    EXPECT_LT(config->setFormat(good), 0);
}

TEST_F(CaptureTest, StreamConfigFaults) {
    makeSimulator();
    Graph g = build();
    Ref<platform::StreamConfig> config;
    sim->faults().streamConfigOnlyForVideo = true;
    EXPECT_LT(g.builder->findStreamConfig(ids::kPinCategoryCapture, ids::kMediaTypeInterleaved, *g.source, config), 0);
    EXPECT_EQ(g.builder->findStreamConfig(ids::kPinCategoryCapture, ids::kMediaTypeVideo, *g.source, config), kOk);
    sim->faults().noStreamConfig = true;
    EXPECT_LT(g.builder->findStreamConfig(ids::kPinCategoryCapture, ids::kMediaTypeVideo, *g.source, config), 0);
    sim->faults() = {};
    sim->faults().getFormat = platform::kFail;
    ASSERT_EQ(g.builder->findStreamConfig(ids::kPinCategoryCapture, ids::kMediaTypeVideo, *g.source, config), kOk);
    MediaType type;
    EXPECT_EQ(config->getFormat(type), platform::kFail);
    // The grabber is no capture source.
    EXPECT_LT(g.builder->findStreamConfig(ids::kPinCategoryCapture, ids::kMediaTypeVideo, *g.grabberFilter, config), 0);
}

TEST_F(CaptureTest, GrabberReportsTheConnectedFormat) {
    makeSimulator();
    Ref<platform::Filter> grabberFilter;
    ASSERT_EQ(sim->createSampleGrabber(grabberFilter), kOk);
    Ref<platform::SampleGrabber> unconnected;
    ASSERT_EQ(grabberFilter->querySampleGrabber(unconnected), kOk);
    MediaType type;
    EXPECT_LT(unconnected->getConnectedMediaType(type), 0);

    Graph g = build();
    ASSERT_EQ(g.grabber->getConnectedMediaType(type), kOk);
    EXPECT_EQ(type.majortype, ids::kMediaTypeVideo);
    EXPECT_EQ(type.subtype, ids::kMediaSubtypeRgb24);
    EXPECT_EQ(type.videoInfo.bmiHeader.biWidth, 640);
    EXPECT_EQ(type.videoInfo.bmiHeader.biHeight, 480);
    EXPECT_EQ(type.videoInfo.bmiHeader.biSizeImage, 921600u);
    EXPECT_EQ(g.grabber->setBufferSamples(true), kOk);
    // One connection per pin.
    EXPECT_LT(g.builder->renderStream(ids::kPinCategoryPreview, ids::kMediaTypeVideo, *g.source, nullptr,
                                      g.grabberFilter.get()),
              0);
    sim->faults().getConnectedMediaType = platform::kOutOfMemory;
    EXPECT_EQ(g.grabber->getConnectedMediaType(type), platform::kOutOfMemory);
}

TEST_F(CaptureTest, RenderStreamNeedsBothFiltersInTheGraph) {
    makeSimulator();
    Graph g = build();
    Ref<platform::Filter> outside;
    ASSERT_EQ(sim->createSampleGrabber(outside), kOk);
    EXPECT_LT(g.builder->renderStream(ids::kPinCategoryPreview, ids::kMediaTypeVideo, *g.source, nullptr, outside.get()),
              0);
    EXPECT_LT(g.builder->renderStream(ids::kPinCategoryPreview, ids::kMediaTypeVideo, *g.source, nullptr, nullptr), 0);
    Ref<platform::CaptureGraphBuilder> noGraph;
    sim->createCaptureGraphBuilder(noGraph);
    EXPECT_LT(noGraph->renderStream(ids::kPinCategoryPreview, ids::kMediaTypeVideo, *g.source, nullptr, outside.get()),
              0);
}

TEST_F(CaptureTest, NoPreviewStreamFault) {
    makeSimulator();
    sim->faults().noPreviewStream = true;
    Graph g;
    Ref<platform::DeviceEnumerator> enumerator;
    sim->createDeviceEnumerator(enumerator);
    Ref<platform::MonikerEnumerator> monikers;
    enumerator->createVideoInputEnumerator(monikers);
    Ref<platform::DeviceMoniker> moniker;
    monikers->next(moniker);
    moniker->bindToSource(g.source);
    sim->createFilterGraph(g.graph);
    g.graph->addFilter(g.source, u"Video Capture");
    sim->createSampleGrabber(g.grabberFilter);
    g.graph->addFilter(g.grabberFilter, u"SampleGrab");
    sim->createCaptureGraphBuilder(g.builder);
    g.builder->setFiltergraph(g.graph);
    EXPECT_LT(g.builder->renderStream(ids::kPinCategoryPreview, ids::kMediaTypeVideo, *g.source, nullptr,
                                      g.grabberFilter.get()),
              0);
}

TEST_F(CaptureTest, GammaControl) {
    makeSimulator();
    Graph g = build();
    Ref<platform::VideoProcAmp> amp;
    ASSERT_EQ(g.source->queryVideoProcAmp(amp), kOk);
    EXPECT_EQ(amp->set(platform::VideoProcAmp::kGamma, 1, platform::VideoProcAmp::kFlagsManual), kOk);
    EXPECT_EQ(sim->gammaSetting(0), std::make_pair(1, 2));
    EXPECT_LT(amp->set(platform::VideoProcAmp::kGamma, 0, 2), 0);
    EXPECT_LT(amp->set(platform::VideoProcAmp::kGamma, 1, 0), 0);
    EXPECT_LT(g.grabberFilter->queryVideoProcAmp(amp), 0);

    sim->faults().gammaSet = platform::kFail;
    ASSERT_EQ(g.source->queryVideoProcAmp(amp), kOk);
    EXPECT_EQ(amp->set(platform::VideoProcAmp::kGamma, 1, 2), platform::kFail);
    sim->faults().noGammaControl = true;
    EXPECT_EQ(g.source->queryVideoProcAmp(amp), platform::kNoInterface);
}

TEST_F(CaptureTest, GraphCreationFaults) {
    makeSimulator();
    Faults& f = sim->faults();
    Ref<platform::FilterGraph> graph;
    Ref<platform::Filter> grabber;
    Ref<platform::CaptureGraphBuilder> builder;
    f.createFilterGraph = platform::kFail;
    f.createSampleGrabber = platform::kOutOfMemory;
    f.createCaptureGraphBuilder = platform::kNoInterface;
    EXPECT_EQ(sim->createFilterGraph(graph), platform::kFail);
    EXPECT_EQ(sim->createSampleGrabber(grabber), platform::kOutOfMemory);
    EXPECT_EQ(sim->createCaptureGraphBuilder(builder), platform::kNoInterface);
    f = {};
    f.queryMediaControl = platform::kNoInterface;
    f.querySampleGrabber = platform::kNoInterface;
    ASSERT_EQ(sim->createFilterGraph(graph), kOk);
    ASSERT_EQ(sim->createSampleGrabber(grabber), kOk);
    Ref<platform::MediaControl> control;
    Ref<platform::SampleGrabber> sampleGrabber;
    EXPECT_EQ(graph->queryMediaControl(control), platform::kNoInterface);
    EXPECT_EQ(grabber->querySampleGrabber(sampleGrabber), platform::kNoInterface);
}

// ---- delivery ----

TEST_F(CaptureTest, StreamingRunStopAndRunAgain) {
    makeSimulator();
    Graph g = build();
    ASSERT_EQ(g.grabber->setCallback(&receiver, 1), kOk);
    EXPECT_EQ(receiver.refs.load(), 1);
    ASSERT_EQ(g.control->run(), kOk);
    EXPECT_EQ(g.control->run(), kOk);  // running already
    ASSERT_TRUE(waitFor([&] { return receiver.frames.load() >= 5; }));
    ASSERT_EQ(g.control->stop(), kOk);
    receiver.closed.store(true);
    const std::size_t afterStop = receiver.frames.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(receiver.frames.load(), afterStop);
    EXPECT_EQ(receiver.lateCalls.load(), 0);
    EXPECT_EQ(g.control->stop(), kOk);  // stopping a stopped graph succeeds

    receiver.closed.store(false);
    ASSERT_EQ(g.control->run(), kOk);
    ASSERT_TRUE(waitFor([&] { return receiver.frames.load() >= afterStop + 5; }));
    ASSERT_EQ(g.control->stop(), kOk);
    EXPECT_EQ(sim->framesDelivered(0), receiver.frames.load());

    EXPECT_FALSE(receiver.overlapping.load());
    EXPECT_FALSE(receiver.wrongLength.load());
    EXPECT_FALSE(receiver.bufferMoved.load());  // one buffer for every frame: nothing allocated per frame
    EXPECT_EQ(receiver.sampleCalls.load(), 0);
}

TEST_F(CaptureTest, FramesComeFromTheStreamingThread) {
    makeSimulator();
    Graph g = build();
    std::atomic<bool> onTestThread{false};
    const auto testThread = std::this_thread::get_id();
    receiver.onFrame = [&] {
        if (std::this_thread::get_id() == testThread) onTestThread.store(true);
    };
    g.grabber->setCallback(&receiver, 1);
    g.control->run();
    ASSERT_TRUE(waitFor([&] { return receiver.frames.load() >= 2; }));
    g.control->stop();
    EXPECT_FALSE(onTestThread.load());
}

TEST_F(CaptureTest, NoFramesWithoutReceiverOrWithTheSampleMethod) {
    makeSimulator();
    Graph g = build();
    ASSERT_EQ(g.control->run(), kOk);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(sim->framesDelivered(0), 0u);
    ASSERT_EQ(g.grabber->setCallback(&receiver, 0), kOk);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(receiver.frames.load(), 0u);
    EXPECT_LT(g.grabber->setCallback(&receiver, 2), 0);

    // Registered while the graph runs: frames start arriving.
    ASSERT_EQ(g.grabber->setCallback(&receiver, 1), kOk);
    ASSERT_TRUE(waitFor([&] { return receiver.frames.load() >= 1; }));
    ASSERT_EQ(g.grabber->setCallback(nullptr, 1), kOk);
    EXPECT_EQ(receiver.refs.load(), 0);  // each registration released again
    ASSERT_EQ(g.control->stop(), kOk);
}

TEST_F(CaptureTest, ADeviceWithoutFramesRunsAndDeliversNothing) {
    FrameConfig frames;
    frames.kind = FrameConfig::Kind::none;
    makeSimulator(frames);
    Graph g = build();
    g.grabber->setCallback(&receiver, 1);
    ASSERT_EQ(g.control->run(), kOk);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(g.control->stop(), kOk);
    EXPECT_EQ(receiver.frames.load(), 0u);
}

TEST_F(CaptureTest, StopFromTheStreamingThreadIsRefusedWithoutDeadlock) {
    makeSimulator();
    Graph g = build();
    std::atomic<Result> inner{kOk};
    std::atomic<bool> tried{false};
    receiver.onFrame = [&] {
        if (!tried.exchange(true)) inner.store(g.control->stop());
    };
    g.grabber->setCallback(&receiver, 1);
    ASSERT_EQ(g.control->run(), kOk);
    ASSERT_TRUE(waitFor([&] { return receiver.frames.load() >= 3; }));  // still running
    EXPECT_LT(inner.load(), 0);
    EXPECT_EQ(g.control->stop(), kOk);
}

TEST_F(CaptureTest, ReleasingTheGraphStopsDelivery) {
    makeSimulator();
    {
        Graph g = build();
        g.grabber->setCallback(&receiver, 1);
        ASSERT_EQ(g.control->run(), kOk);
        ASSERT_TRUE(waitFor([&] { return receiver.frames.load() >= 2; }));
        // Released in the order of the reader's teardown, without a stop.
        g.control.reset();
        g.graph.reset();
        g.builder.reset();
        g.source.reset();
        receiver.closed.store(true);
        g.grabber.reset();
        g.grabberFilter.reset();
    }
    EXPECT_EQ(receiver.lateCalls.load(), 0);
    EXPECT_EQ(receiver.refs.load(), 0);  // the grabber gave the receiver back
}

TEST_F(CaptureTest, UnpluggedReaderStopsDelivering) {
    makeSimulator();
    Graph g = build();
    g.grabber->setCallback(&receiver, 1);
    ASSERT_EQ(g.control->run(), kOk);
    ASSERT_TRUE(waitFor([&] { return receiver.frames.load() >= 2; }));

    Ref<platform::BindContext> context;
    sim->createBindContext(context);
    Ref<platform::ParsedMoniker> parsed;
    ASSERT_EQ(sim->parseDisplayName(*context, utf8ToUtf16(sim->displayName(0)), parsed), kOk);
    Ref<platform::KsObject> ks;
    ASSERT_EQ(parsed->bindToKsObject(ks), kOk);
    sim->faults().failRequestsFrom = 1;
    Request r = addressPhase(0);
    EXPECT_LT(sim->deviceControl(ks->getObjectHandle(), platform::kIoctlKsProperty, r.data(), 72, nullptr), 0);
    // At most the frame under way still arrives.
    const std::size_t atUnplug = receiver.frames.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_LE(receiver.frames.load(), atUnplug + 1);
    EXPECT_EQ(g.control->stop(), kOk);
}

TEST_F(CaptureTest, RunAndStopFaults) {
    makeSimulator();
    Graph g = build();
    g.grabber->setCallback(&receiver, 1);
    sim->faults().run = platform::kFail;
    EXPECT_EQ(g.control->run(), platform::kFail);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(receiver.frames.load(), 0u);
    sim->faults() = {};
    ASSERT_EQ(g.control->run(), kOk);
    ASSERT_TRUE(waitFor([&] { return receiver.frames.load() >= 1; }));
    sim->faults().stop = platform::kFail;
    EXPECT_EQ(g.control->stop(), platform::kFail);
    const std::size_t before = receiver.frames.load();
    ASSERT_TRUE(waitFor([&] { return receiver.frames.load() > before; }));  // still running
    sim->faults() = {};
    EXPECT_EQ(g.control->stop(), kOk);
}

TEST_F(CaptureTest, RecordedFramesReplayInOrderAndLoop) {
    ScratchFolder folder;
    std::string error;
    for (std::uint8_t i = 0; i < 3; ++i) {
        std::vector<std::uint8_t> frame(kFrameBytes, static_cast<std::uint8_t>(10 + i));
        ASSERT_TRUE(writeBmpFrame(folder.file("f" + std::to_string(i) + ".bmp"), frame.data(), error)) << error;
    }
    FrameConfig frames;
    frames.kind = FrameConfig::Kind::directory;
    frames.directory = folder.path().string();
    makeSimulator(frames);
    Graph g = build();
    g.grabber->setCallback(&receiver, 1);
    ASSERT_EQ(g.control->run(), kOk);
    ASSERT_TRUE(waitFor([&] { return receiver.frames.load() >= 8; }));
    ASSERT_EQ(g.control->stop(), kOk);
    EXPECT_EQ(receiver.firstBytes, (std::array<std::uint8_t, 8>{10, 11, 12, 10, 11, 12, 10, 11}));
}

TEST_F(CaptureTest, SyntheticFramesAreBuiltFromTheReadersBlock) {
    DeviceConfig d;
    d.memory = Simulator::defaultMemory();
    sim = std::make_shared<Simulator>(std::vector<DeviceConfig>{d}, SimulatorSettings{});
    Graph g = build();
    g.grabber->setCallback(&receiver, 1);
    ASSERT_EQ(g.control->run(), kOk);
    ASSERT_TRUE(waitFor([&] { return receiver.frames.load() >= 3; }));
    EXPECT_EQ(g.control->stop(), kOk);
    EXPECT_FALSE(receiver.wrongLength.load());
}

}  // namespace
}  // namespace ftreader::sim
