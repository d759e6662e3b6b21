// The capture graph: the reader's capture source and a sample grabber in one
// filter graph, the source's preview stream ending in the grabber.
#pragma once

#include <cstdint>

namespace ftreader {

struct ReaderContext;

inline constexpr std::int32_t kCaptureWidth = 640;
inline constexpr std::int32_t kCaptureHeight = 480;

bool buildCaptureGraph(ReaderContext& handle);
bool setCaptureFormat(ReaderContext& handle, std::int32_t width, std::int32_t height);
bool connectGrabber(ReaderContext& handle);
bool setManualGamma(ReaderContext& handle);
// `allocationFailed` tells the open sequence to show its out-of-memory message.
bool prepareGrabberBuffer(ReaderContext& handle, bool& allocationFailed);

}  // namespace ftreader
