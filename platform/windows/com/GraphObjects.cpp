// The capture graph's objects on the real DirectShow: filter graph, capture graph builder,
// Sample Grabber, the source's stream configuration and video amplifier,
// and the media types that travel between them.

#include <algorithm>
#include <new>
#include <vector>

#include "platform/windows/com/GrabberCallbackAdapter.h"
#include "platform/windows/com/ComObjects.h"
#include "platform/windows/com/ComSystem.h"

namespace ftreader::platform::windows::com {
namespace {

constexpr std::uint32_t kVideoInfoSize = sizeof(VIDEOINFOHEADER);

// A media type that the platform handed out, kept behind MediaType::native so
// that setFormat hands back every field that the interface does not carry.
struct NativeMediaType {
    AM_MEDIA_TYPE type{};
    ~NativeMediaType() {
        if (type.pbFormat) CoTaskMemFree(type.pbFormat);
        if (type.pUnk) type.pUnk->Release();
    }
};

// Marks native types of this backend (std::get_deleter finds it).
struct NativeMediaTypeDeleter {
    void operator()(NativeMediaType* p) const { delete p; }
};

// Takes over the format block and the pUnk of `type`.
MediaType adoptMediaType(AM_MEDIA_TYPE& type) {
    std::shared_ptr<NativeMediaType> native(new NativeMediaType, NativeMediaTypeDeleter{});
    native->type = type;
    type.pbFormat = nullptr;
    type.cbFormat = 0;
    type.pUnk = nullptr;

    const AM_MEDIA_TYPE& t = native->type;
    MediaType out;
    out.majortype = fromNative(t.majortype);
    out.subtype = fromNative(t.subtype);
    out.bFixedSizeSamples = t.bFixedSizeSamples != FALSE;
    out.bTemporalCompression = t.bTemporalCompression != FALSE;
    out.lSampleSize = t.lSampleSize;
    out.formattype = fromNative(t.formattype);
    out.cbFormat = t.cbFormat;
    out.hasVideoInfo = t.formattype == FORMAT_VideoInfo && t.pbFormat && t.cbFormat >= kVideoInfoSize;
    if (out.hasVideoInfo) std::memcpy(&out.videoInfo, t.pbFormat, kVideoInfoSize);
    out.native = std::move(native);
    return out;
}

// The type to hand to the platform: the native type that `type` came from
// with the interface's fields written over it. The format block is a copy at
// least as large as cbFormat says, and as a video header needs, so that a
// device that reported a shorter block is never read past its end.
struct OutgoingMediaType {
    AM_MEDIA_TYPE type{};
    std::vector<BYTE> block;
};

void prepareOutgoing(const MediaType& type, OutgoingMediaType& out) {
    const NativeMediaType* base =
        std::get_deleter<NativeMediaTypeDeleter>(type.native) ? static_cast<const NativeMediaType*>(type.native.get())
                                                              : nullptr;
    AM_MEDIA_TYPE& t = out.type;
    if (base) t = base->type;  // pUnk stays the base's; the platform takes its own reference if it keeps it
    t.majortype = toNative(type.majortype);
    t.subtype = toNative(type.subtype);
    t.bFixedSizeSamples = type.bFixedSizeSamples ? TRUE : FALSE;
    t.bTemporalCompression = type.bTemporalCompression ? TRUE : FALSE;
    t.lSampleSize = type.lSampleSize;
    t.formattype = toNative(type.formattype);

    const std::uint32_t blockSize = type.hasVideoInfo ? std::max(type.cbFormat, kVideoInfoSize) : type.cbFormat;
    out.block.assign(blockSize, 0);
    if (base && base->type.pbFormat)
        std::memcpy(out.block.data(), base->type.pbFormat, std::min<std::size_t>(base->type.cbFormat, blockSize));
    if (type.hasVideoInfo) std::memcpy(out.block.data(), &type.videoInfo, kVideoInfoSize);
    t.cbFormat = type.cbFormat;
    t.pbFormat = out.block.empty() ? nullptr : out.block.data();
}

class WindowsMediaControl final : public MediaControl {
public:
    explicit WindowsMediaControl(ComRef<IMediaControl> control) : control_(std::move(control)) {}
    Result run() override { return control_->Run(); }
    // The graph stops every filter before it returns; a source's streaming
    // thread has ended by then.
    Result stop() override { return control_->Stop(); }

private:
    ComRef<IMediaControl> control_;
};

class WindowsVideoProcAmp final : public VideoProcAmp {
public:
    explicit WindowsVideoProcAmp(ComRef<IAMVideoProcAmp> amp) : amp_(std::move(amp)) {}
    Result set(std::int32_t property, std::int32_t value, std::int32_t flags) override {
        return amp_->Set(property, value, flags);
    }

private:
    ComRef<IAMVideoProcAmp> amp_;
};

class WindowsStreamConfig final : public StreamConfig {
public:
    explicit WindowsStreamConfig(ComRef<IAMStreamConfig> config) : config_(std::move(config)) {}

    Result getFormat(MediaType& out) override {
        AM_MEDIA_TYPE* type = nullptr;
        const HRESULT hr = config_->GetFormat(&type);
        if (FAILED(hr)) return hr;
        if (!type) return E_POINTER;
        out = adoptMediaType(*type);
        CoTaskMemFree(type);
        return hr;
    }

    Result setFormat(const MediaType& type) override {
        OutgoingMediaType native;
        prepareOutgoing(type, native);
        return config_->SetFormat(&native.type);
    }

private:
    ComRef<IAMStreamConfig> config_;
};

class WindowsSampleGrabber final : public SampleGrabber {
public:
    explicit WindowsSampleGrabber(ComRef<ISampleGrabber> grabber) : grabber_(std::move(grabber)) {}

    Result setCallback(FrameReceiver* receiver, std::int32_t whichMethod) override {
        if (!receiver) return grabber_->SetCallback(nullptr, whichMethod);
        // The grabber takes its own reference; ours goes when this returns.
        ComRef<ISampleGrabberCB> adapter(new (std::nothrow) GrabberCallbackAdapter(*receiver));
        if (!adapter) return E_OUTOFMEMORY;
        return grabber_->SetCallback(adapter.get(), whichMethod);
    }

    Result getConnectedMediaType(MediaType& out) override {
        AM_MEDIA_TYPE type{};
        const HRESULT hr = grabber_->GetConnectedMediaType(&type);
        if (FAILED(hr)) return hr;
        out = adoptMediaType(type);
        return hr;
    }

    Result setBufferSamples(bool bufferThem) override { return grabber_->SetBufferSamples(bufferThem ? TRUE : FALSE); }

private:
    ComRef<ISampleGrabber> grabber_;
};

IBaseFilter* nativeOf(Filter* filter) {
    auto* own = dynamic_cast<WindowsFilter*>(filter);
    return own ? own->get() : nullptr;
}

}  // namespace

Result WindowsFilter::queryVideoProcAmp(Ref<VideoProcAmp>& out) {
    ComRef<IAMVideoProcAmp> amp;
    const HRESULT hr = filter_->QueryInterface(IID_IAMVideoProcAmp, amp.putVoid());
    if (FAILED(hr)) return hr;
    out = std::make_shared<WindowsVideoProcAmp>(std::move(amp));
    return hr;
}

Result WindowsFilter::querySampleGrabber(Ref<SampleGrabber>& out) {
    ComRef<ISampleGrabber> grabber;
    const HRESULT hr = filter_->QueryInterface(IID_ISampleGrabber, grabber.putVoid());
    if (FAILED(hr)) return hr;
    out = std::make_shared<WindowsSampleGrabber>(std::move(grabber));
    return hr;
}

Result WindowsFilterGraph::queryMediaControl(Ref<MediaControl>& out) {
    ComRef<IMediaControl> control;
    const HRESULT hr = graph_->QueryInterface(IID_IMediaControl, control.putVoid());
    if (FAILED(hr)) return hr;
    out = std::make_shared<WindowsMediaControl>(std::move(control));
    return hr;
}

Result WindowsFilterGraph::addFilter(const Ref<Filter>& filter, const WideString& name) {
    IBaseFilter* native = nativeOf(filter.get());
    if (!native) return E_INVALIDARG;
    const HRESULT hr = graph_->AddFilter(native, wide(name));
    if (SUCCEEDED(hr)) filters_.push_back(filter);
    return hr;
}

Result WindowsCaptureGraphBuilder::setFiltergraph(const Ref<FilterGraph>& graph) {
    auto* own = dynamic_cast<WindowsFilterGraph*>(graph.get());
    if (!own) return E_INVALIDARG;
    return builder_->SetFiltergraph(own->get());
}

Result WindowsCaptureGraphBuilder::findStreamConfig(const Guid& pinCategory, const Guid& mediaType, Filter& source,
                                                    Ref<StreamConfig>& out) {
    IBaseFilter* native = nativeOf(&source);
    if (!native) return E_INVALIDARG;
    const GUID category = toNative(pinCategory);
    const GUID type = toNative(mediaType);
    ComRef<IAMStreamConfig> config;
    const HRESULT hr = builder_->FindInterface(&category, &type, native, IID_IAMStreamConfig, config.putVoid());
    if (FAILED(hr)) return hr;
    if (!config) return E_NOINTERFACE;
    out = std::make_shared<WindowsStreamConfig>(std::move(config));
    return hr;
}

Result WindowsCaptureGraphBuilder::renderStream(const Guid& pinCategory, const Guid& mediaType, Filter& source,
                                                Filter* intermediate, Filter* sink) {
    IBaseFilter* nativeSource = nativeOf(&source);
    IBaseFilter* nativeIntermediate = nativeOf(intermediate);
    IBaseFilter* nativeSink = nativeOf(sink);
    if (!nativeSource || (intermediate && !nativeIntermediate) || (sink && !nativeSink)) return E_INVALIDARG;
    const GUID category = toNative(pinCategory);
    const GUID type = toNative(mediaType);
    return builder_->RenderStream(&category, &type, nativeSource, nativeIntermediate, nativeSink);
}

Ref<Filter> wrapFilter(IBaseFilter* filter) {
    if (!filter) return nullptr;
    return std::make_shared<WindowsFilter>(ComRef<IBaseFilter>::share(filter));
}

IBaseFilter* nativeFilter(Filter& filter) { return nativeOf(&filter); }

IGraphBuilder* nativeGraph(FilterGraph& graph) {
    auto* own = dynamic_cast<WindowsFilterGraph*>(&graph);
    return own ? own->get() : nullptr;
}

}  // namespace ftreader::platform::windows::com
