// A live capture source filter for tests: one output pin of 640 x 480 RGB24
// frames, with the stream configuration and pin category that a camera's
// capture pin has and the video amplifier of a camera filter. It delivers
// frames on a thread of its own while the graph runs, through a memory
// allocator that it creates itself.
#pragma once

#ifndef NO_DSHOW_STRSAFE
#define NO_DSHOW_STRSAFE
#endif
#include <windows.h>
#include <dshow.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace ftreader::wintest {

// A copy of a media type with its format block.
struct MediaTypeCopy {
    AM_MEDIA_TYPE type{};
    std::vector<BYTE> block;

    MediaTypeCopy() = default;
    explicit MediaTypeCopy(const AM_MEDIA_TYPE& from);
    MediaTypeCopy(const MediaTypeCopy& other) : MediaTypeCopy(other.type) {}
    MediaTypeCopy& operator=(const MediaTypeCopy& other);
    const VIDEOINFOHEADER* videoInfo() const;
    // A task-allocator copy, as GetFormat and enumerators hand out.
    AM_MEDIA_TYPE* allocate() const;
};

struct ProcAmpCall {
    long property, value, flags;
};

struct SourceOptions {
    // Bytes of the format block the pin reports; a video header is 88.
    ULONG formatBlockSize = sizeof(VIDEOINFOHEADER);
    bool hasVideoProcAmp = true;
    DWORD frameIntervalMs = 2;
    // Fills frame `index`; by default every byte is the index's low byte.
    std::function<void(int index, BYTE* frame, long size)> fill;
};

// What the source saw, shared with the test.
struct SourceLog {
    std::mutex mutex;
    std::vector<MediaTypeCopy> formatsSet;
    std::vector<ProcAmpCall> procAmpCalls;
    std::atomic<int> framesDelivered{0};
    std::atomic<bool> streaming{false};
};

// The reported type: majortype video, RGB24, 640 x 480 x 24, a frame
// interval of 1/30 s, biPlanes 1 and BI_RGB.
MediaTypeCopy defaultSourceType(ULONG formatBlockSize);

// A new source with one reference for the caller.
IBaseFilter* createTestSource(const SourceOptions& options, std::shared_ptr<SourceLog> log);

}  // namespace ftreader::wintest
