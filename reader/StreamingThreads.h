// The waits of streaming threads for readers' streams.
//
// A host's frame callback runs on its reader's streaming thread. A call from
// there that must wait for a reader's stream to stop (a stop, a start while
// it runs, a mode change, a close) can wait only if that reader's thread does
// not, through the readers it waits for in turn, wait for the caller's own
// reader; otherwise both would wait for good. Such a wait is refused instead.
#pragma once

#include "imaging/framepath/Delivering.h"

namespace ftreader {

// A wait of the calling thread for the stream of `target`. On a host thread
// it is always admitted. On a streaming thread it is recorded for as long as
// the object lives, and admitted only when the target's thread does not wait,
// directly or through others, for the caller's reader (and the target is not
// the caller's reader itself).
class StreamWait {
public:
    explicit StreamWait(const void* target);
    ~StreamWait();
    StreamWait(const StreamWait&) = delete;
    StreamWait& operator=(const StreamWait&) = delete;

    bool admitted() const { return admitted_; }

private:
    const void* waiter_ = nullptr;
    bool admitted_ = true;
    bool recorded_ = false;
};

}  // namespace ftreader
