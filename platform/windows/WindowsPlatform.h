// The Windows backend's bridge to native DirectShow objects, for Windows
// hosts and tests that bring filters of their own into a reader's graph.
#pragma once

#include "platform/windows/ComSupport.h"

namespace ftreader::platform::windows {

// A seam filter for a native filter; takes a reference of its own.
Ref<Filter> wrapFilter(IBaseFilter* filter);

// The native filter behind a filter of this backend, or null; no reference taken.
IBaseFilter* nativeFilter(Filter& filter);

// The native graph behind a graph of this backend, or null; no reference taken.
IGraphBuilder* nativeGraph(FilterGraph& graph);

}  // namespace ftreader::platform::windows
