/*
 * Assembles a DirectShow graph that carries a camera's preview stream into a Sample Grabber, and
 * controls its format, gamma and running state. build() must come first, since the other methods
 * work on the references it fills and report failure when theirs is missing, except stop().
 * connectGrabber() then joins source and grabber, after which readConnectedFormat() can tell what
 * was agreed. Frames reach the receiver given to setCallback() while the graph runs, and release()
 * drops every reference.
 */
#include "platform/windows/CaptureGraph.h"

namespace ftreader::platform::windows {

using com::kOk;
namespace ids = com::ids;

bool CaptureGraph::build(com::System& system, const com::Ref<com::Filter>& source) {
    // Stored before any step can fail, so release() also drops the source after a partial build.
    sourceFilter_ = source;
    if (system.createFilterGraph(graph_) < 0 || !graph_) {
        return false;
    }
    if (graph_->queryMediaControl(mediaControl_) < 0 || !mediaControl_) {
        return false;
    }
    if (!sourceFilter_) {
        return false;
    }
    graph_->addFilter(sourceFilter_, u"Video Capture");
    if (system.createSampleGrabber(grabberFilter_) < 0 || !grabberFilter_) {
        return false;
    }
    if (grabberFilter_->querySampleGrabber(sampleGrabber_) < 0 || !sampleGrabber_) {
        return false;
    }
    graph_->addFilter(grabberFilter_, u"SampleGrab");
    if (system.createCaptureGraphBuilder(captureBuilder_) < 0 || !captureBuilder_) {
        return false;
    }
    captureBuilder_->setFiltergraph(graph_);
    return true;
}

bool CaptureGraph::setCaptureFormat(std::int32_t width, std::int32_t height) {
    if (!captureBuilder_ || !sourceFilter_) {
        return false;
    }
    com::Ref<com::StreamConfig> config;
    // Only a plain kOk ends the search here: a success code such as kFalse also leads to the video
    // lookup.
    if (captureBuilder_->findStreamConfig(ids::kPinCategoryCapture, ids::kMediaTypeInterleaved, *sourceFilter_,
                                          config) != kOk ||
        !config) {
        // Drops anything the first lookup left behind, so the null check below judges the second
        // lookup alone.
        config.reset();
        if (captureBuilder_->findStreamConfig(ids::kPinCategoryCapture, ids::kMediaTypeVideo, *sourceFilter_,
                                              config) < 0 ||
            !config) {
            return false;
        }
    }
    com::MediaType type;
    // The type is read first and then edited, so fields not set below go back as the device
    // reported them. Without a video block there is no bitmap header to edit.
    if (config->getFormat(type) < 0 || !type.hasVideoInfo) {
        return false;
    }
    // Three bytes per pixel: 640 x 480 gives 921600. A row of 640 takes 1920 bytes, already a
    // multiple of four, so it needs no padding.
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
    // A positive height describes a bottom-up bitmap, with the lowest image row first in memory.
    type.videoInfo.bmiHeader.biHeight = height;
    type.videoInfo.bmiHeader.biBitCount = 24;
    type.videoInfo.bmiHeader.biSizeImage = frameBytes;
    return config->setFormat(type) >= 0;
}

bool CaptureGraph::connectGrabber() {
    if (!captureBuilder_ || !sourceFilter_ || !grabberFilter_) {
        return false;
    }
    // The null argument means no filter sits between the source and the grabber.
    return captureBuilder_->renderStream(ids::kPinCategoryPreview, ids::kMediaTypeVideo, *sourceFilter_, nullptr,
                                         grabberFilter_.get()) >= 0;
}

bool CaptureGraph::setManualGamma(std::int32_t value) {
    if (!sourceFilter_) {
        return false;
    }
    com::Ref<com::VideoProcAmp> amp;
    if (sourceFilter_->queryVideoProcAmp(amp) < 0 || !amp) {
        return false;
    }
    return amp->set(com::VideoProcAmp::kGamma, value, com::VideoProcAmp::kFlagsManual) >= 0;
}

bool CaptureGraph::readConnectedFormat(com::BitmapInfoHeader& header) {
    if (!sampleGrabber_) {
        return false;
    }
    com::MediaType connected;
    if (sampleGrabber_->getConnectedMediaType(connected) < 0 || !connected.hasVideoInfo) {
        return false;
    }
    header = connected.videoInfo.bmiHeader;  // all 40 bytes replaced
    return true;
}

bool CaptureGraph::bufferSamples() {
    if (!sampleGrabber_) {
        return false;
    }
    sampleGrabber_->setBufferSamples(true);  // not acted on
    return true;
}

com::Result CaptureGraph::setCallback(com::FrameReceiver* receiver) {
    // Method 1 selects bufferCB, so sampleCB gets no frames.
    return sampleGrabber_ ? sampleGrabber_->setCallback(receiver, 1) : com::kPointer;
}

com::Result CaptureGraph::run() { return mediaControl_ ? mediaControl_->run() : com::kPointer; }

// With no media control there is nothing to stop, so this counts as success, whereas run() reports
// kPointer.
com::Result CaptureGraph::stop() { return mediaControl_ ? mediaControl_->stop() : kOk; }

void CaptureGraph::release() {
    mediaControl_.reset();
    graph_.reset();
    captureBuilder_.reset();
    sampleGrabber_.reset();
    grabberFilter_.reset();
    sourceFilter_.reset();
}

}  // namespace ftreader::platform::windows
