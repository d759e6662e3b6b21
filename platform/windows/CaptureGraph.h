// The capture graph: the reader's capture source and a Sample Grabber in one
// filter graph, the source's preview stream ending in the grabber, the
// capture pin set to 640 x 480 RGB24 and the gamma set by hand.
#pragma once

#include <cstdint>

#include "platform/windows/ComInterfaces.h"

namespace ftreader::platform::windows {

class CaptureGraph {
public:
    CaptureGraph() = default;
    ~CaptureGraph() { release(); }
    CaptureGraph(const CaptureGraph&) = delete;
    CaptureGraph& operator=(const CaptureGraph&) = delete;

    // The filter graph and its media control, the source added as "Video
    // Capture", the Sample Grabber and its ISampleGrabber, the grabber added
    // as "SampleGrab", the capture graph builder given the graph. Neither
    // AddFilter nor SetFiltergraph is acted on. Objects made before a failing
    // step stay until release.
    bool build(com::System& system, const com::Ref<com::Filter>& source);
    // FindInterface for the stream configuration on the capture pin,
    // interleaved first, then video; GetFormat; the capture format written
    // over the pin's own type; SetFormat.
    bool setCaptureFormat(std::int32_t width, std::int32_t height);
    // RenderStream of the preview pin, video, into the grabber; nothing after it.
    bool connectGrabber();
    // IAMVideoProcAmp::Set(gamma, value, manual) on the source.
    bool setManualGamma(std::int32_t value);
    // GetConnectedMediaType: the 40-byte bitmap header of its VIDEOINFOHEADER.
    bool readConnectedFormat(com::BitmapInfoHeader& header);
    // SetBufferSamples(true), once room for a frame of that format was made.
    bool bufferSamples();

    // Capture: the receiver registered with selector 1 (BufferCB), Run and Stop.
    com::Result setCallback(com::FrameReceiver* receiver);
    com::Result run();
    com::Result stop();

    // The media control, the graph, the capture graph builder, the grabber's
    // two references, in that order; the source last, once the graph that
    // held it is gone.
    void release();

private:
    com::Ref<com::FilterGraph> graph_;
    com::Ref<com::MediaControl> mediaControl_;
    com::Ref<com::CaptureGraphBuilder> captureBuilder_;
    com::Ref<com::Filter> grabberFilter_;
    com::Ref<com::SampleGrabber> sampleGrabber_;
    // Kept until the graph is released, so that a graph that did not take
    // the filter neither leaves a dangling source nor leaks one.
    com::Ref<com::Filter> sourceFilter_;
};

}  // namespace ftreader::platform::windows
