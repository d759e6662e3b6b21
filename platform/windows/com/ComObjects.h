// The objects of the real COM binding that more than one file needs.
#pragma once

#include <vector>

#include "platform/windows/com/ComSupport.h"

namespace ftreader::platform::windows::com {

class WindowsFilter final : public Filter {
public:
    explicit WindowsFilter(ComRef<IBaseFilter> filter) : filter_(std::move(filter)) {}
    IBaseFilter* get() const { return filter_.get(); }

    Result queryVideoProcAmp(Ref<VideoProcAmp>& out) override;
    Result querySampleGrabber(Ref<SampleGrabber>& out) override;

private:
    ComRef<IBaseFilter> filter_;
};

class WindowsFilterGraph final : public FilterGraph {
public:
    explicit WindowsFilterGraph(ComRef<IGraphBuilder> graph) : graph_(std::move(graph)) {}
    IGraphBuilder* get() const { return graph_.get(); }

    Result queryMediaControl(Ref<MediaControl>& out) override;
    Result addFilter(const Ref<Filter>& filter, const WideString& name) override;

private:
    ComRef<IGraphBuilder> graph_;
    // The wrappers of the filters in the graph live as long as the graph,
    // as their COM objects do.
    std::vector<Ref<Filter>> filters_;
};

class WindowsCaptureGraphBuilder final : public CaptureGraphBuilder {
public:
    explicit WindowsCaptureGraphBuilder(ComRef<ICaptureGraphBuilder2> builder) : builder_(std::move(builder)) {}

    Result setFiltergraph(const Ref<FilterGraph>& graph) override;
    Result findStreamConfig(const Guid& pinCategory, const Guid& mediaType, Filter& source,
                            Ref<StreamConfig>& out) override;
    Result renderStream(const Guid& pinCategory, const Guid& mediaType, Filter& source, Filter* intermediate,
                        Filter* sink) override;

private:
    ComRef<ICaptureGraphBuilder2> builder_;
};

// Enumeration, kernel-streaming transport and settings store: one factory each.
Result createWindowsDeviceEnumerator(Ref<DeviceEnumerator>& out);
Result createWindowsBindContext(Ref<BindContext>& out);
Result parseWindowsDisplayName(BindContext& context, const WideString& displayName, Ref<ParsedMoniker>& out);
Result ksDeviceControl(DeviceHandle device, std::uint32_t ioControlCode, void* buffer, std::uint32_t length,
                       std::uint32_t* bytesReturned);
Result openWindowsMachineKey(std::string_view path, KeyAccess access, Ref<RegistryKey>& out);

}  // namespace ftreader::platform::windows::com
