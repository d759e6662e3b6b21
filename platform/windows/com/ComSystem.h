// The real COM binding of the Windows backend, and its bridge to native
// DirectShow objects for tests that bring filters of their own into a graph.
#pragma once

#include "platform/windows/com/ComSupport.h"

namespace ftreader::platform::windows::com {

// The system's entry points, passing every call to COM and Win32.
Ref<System> createComSystem();

// A filter for a native filter; takes a reference of its own.
Ref<Filter> wrapFilter(IBaseFilter* filter);

// The native filter behind a filter of this binding, or null; no reference taken.
IBaseFilter* nativeFilter(Filter& filter);

// The native graph behind a graph of this binding, or null; no reference taken.
IGraphBuilder* nativeGraph(FilterGraph& graph);

}  // namespace ftreader::platform::windows::com
