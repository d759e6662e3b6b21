/*
 * Builds a capture filter graph piece by piece in a shared ReaderContext, each step reading what
 * earlier ones left there. The graph, grabber and builder have to exist before a format can be
 * chosen or the streams joined, and the grabber buffer is sized last, from the type the finished
 * connection settled on. A step whose pieces are missing returns false instead of dereferencing
 * null.
 */
#include "capture/CaptureGraph.h"

#include "reader/ReaderContext.h"

namespace ftreader {

using platform::kOk;
namespace ids = platform::ids;

// The source filter must already be in `handle`; the other pieces are made here. A failure undoes
// nothing, so pieces made before it stay in `handle`.
bool buildCaptureGraph(ReaderContext& handle) {
    platform::Platform& platform = *handle.platform;
    if (platform.createFilterGraph(handle.graph) < 0 || !handle.graph) {
        return false;
    }
    if (handle.graph->queryMediaControl(handle.mediaControl) < 0 || !handle.mediaControl) {
        return false;
    }
    if (!handle.sourceFilter) {
        return false;
    }
    handle.graph->addFilter(handle.sourceFilter, u"Video Capture");
    if (platform.createSampleGrabber(handle.grabberFilter) < 0 || !handle.grabberFilter) {
        return false;
    }
    if (handle.grabberFilter->querySampleGrabber(handle.sampleGrabber) < 0 || !handle.sampleGrabber) {
        return false;
    }
    handle.graph->addFilter(handle.grabberFilter, u"SampleGrab");
    if (platform.createCaptureGraphBuilder(handle.captureBuilder) < 0 || !handle.captureBuilder) {
        return false;
    }
    // The builder works on the graph it is given here, so this precedes the stream searches and
    // the rendering done through it.
    handle.captureBuilder->setFiltergraph(handle.graph);
    return true;
}

bool setCaptureFormat(ReaderContext& handle, std::int32_t width, std::int32_t height) {
    if (!handle.captureBuilder || !handle.sourceFilter) {
        return false;
    }
    platform::Ref<platform::StreamConfig> config;
    // Interleaved is tried first. Anything but kOk, even another non-negative code, moves on to
    // plain video, where a non-negative result will do.
    if (handle.captureBuilder->findStreamConfig(ids::kPinCategoryCapture, ids::kMediaTypeInterleaved,
                                                *handle.sourceFilter, config) != kOk ||
        !config) {
        config.reset();
        if (handle.captureBuilder->findStreamConfig(ids::kPinCategoryCapture, ids::kMediaTypeVideo,
                                                    *handle.sourceFilter, config) < 0 ||
            !config) {
            return false;
        }
    }
    platform::MediaType type;
    // Starting from the current format keeps the values of the fields that are not assigned below.
    if (config->getFormat(type) < 0 || !type.hasVideoInfo) {
        return false;
    }
    // For 640 x 480 this is 921,600 bytes. Row padding is not counted; a 640-pixel row is 1,920
    // bytes, already a multiple of four.
    const auto frameBytes = static_cast<std::uint32_t>(width) * static_cast<std::uint32_t>(height) * 3u;
    type.majortype = ids::kMediaTypeVideo;
    type.subtype = ids::kMediaSubtypeRgb24;
    type.bFixedSizeSamples = false;
    type.bTemporalCompression = false;
    type.lSampleSize = frameBytes;
    type.formattype = ids::kFormatVideoInfo;
    type.cbFormat = 88;
    type.videoInfo.rcSource = {};
    type.videoInfo.rcTarget = {};
    // A fixed product, whatever the frame rate.
    type.videoInfo.dwBitRate = static_cast<std::uint32_t>(width) * static_cast<std::uint32_t>(height) * 40u;
    type.videoInfo.dwBitErrorRate = 0;
    type.videoInfo.bmiHeader.biSize = 40;
    type.videoInfo.bmiHeader.biWidth = width;
    // In an RGB bitmap header a positive height means that the rows are stored bottom-up.
    type.videoInfo.bmiHeader.biHeight = height;
    type.videoInfo.bmiHeader.biBitCount = 24;
    type.videoInfo.bmiHeader.biSizeImage = frameBytes;
    return config->setFormat(type) >= 0;
}

bool connectGrabber(ReaderContext& handle) {
    if (!handle.captureBuilder || !handle.sourceFilter || !handle.grabberFilter) {
        return false;
    }
    return handle.captureBuilder->renderStream(ids::kPinCategoryPreview, ids::kMediaTypeVideo,
                                               *handle.sourceFilter, nullptr, handle.grabberFilter.get()) >= 0;
}

bool setManualGamma(ReaderContext& handle) {
    if (!handle.sourceFilter) {
        return false;
    }
    platform::Ref<platform::VideoProcAmp> amp;
    if (handle.sourceFilter->queryVideoProcAmp(amp) < 0 || !amp) {
        return false;
    }
    return amp->set(platform::VideoProcAmp::kGamma, 1, platform::VideoProcAmp::kFlagsManual) >= 0;
}

bool prepareGrabberBuffer(ReaderContext& handle, bool& allocationFailed) {
    // Cleared first, so that a failure before the allocation is not taken for lack of memory.
    allocationFailed = false;
    if (!handle.sampleGrabber) {
        return false;
    }
    platform::MediaType connected;
    if (handle.sampleGrabber->getConnectedMediaType(connected) < 0 || !connected.hasVideoInfo) {
        return false;
    }
    FrameState& state = handle.frameState;
    state.bitmapHeader = connected.videoInfo.bmiHeader;  // all 40 bytes replaced
    state.grabberBuffer = allocateBuffer(BufferKind::grabberBuffer, state.bitmapHeader.biSizeImage, false);
    if (!state.grabberBuffer) {
        allocationFailed = true;
        return false;
    }
    state.grabberBufferSize = state.bitmapHeader.biSizeImage;
    // From here on the grabber keeps a copy of the samples passing through, for later reading.
    handle.sampleGrabber->setBufferSamples(true);
    return true;
}

}  // namespace ftreader
