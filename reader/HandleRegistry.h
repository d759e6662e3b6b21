// The handles that are open, and the calls inside each.
//
// A handle value names one open of one reader and is never given out again
// (a 64-bit value: never; a 32-bit one: not before 2^32 - 1 further opens),
// so a closed handle is answered -2 for good, whatever the next open gets.
// Every exported call holds its handle while it runs; a close waits until it
// is the only call inside before the handle's memory is released, and calls
// that arrive once the close has begun get -2.
#pragma once

#include <cstdint>

#include "ftreader.h"

namespace ftreader {

struct ReaderContext;

// A new value for an opened reader; null when it could not be recorded.
FT_HANDLE registerHandle(ReaderContext* context);

// One call on a handle, from its entry to its return.
class HandleCall {
public:
    // Enters the call; context() is null when the handle is null, closed or
    // being closed.
    explicit HandleCall(FT_HANDLE handle);
    ~HandleCall();
    HandleCall(const HandleCall&) = delete;
    HandleCall& operator=(const HandleCall&) = delete;

    ReaderContext* context() const { return context_; }

    // The close's steps. beginClose: from now on new calls get -2; false
    // when another close of the handle is already under way.
    bool beginClose();
    // Waits until this is the only call inside the handle.
    void waitUntilAlone();
    // The close failed: the handle takes calls again.
    void cancelClose();
    // The close succeeded: the value is forgotten. The caller releases the
    // context; no call is inside any more.
    void finishClose();

private:
    std::uintptr_t value_ = 0;
    ReaderContext* context_ = nullptr;
};

namespace testing {
// The context behind an open handle without entering a call (for tests that
// look inside); null when the handle is not open.
ReaderContext* peekHandle(FT_HANDLE handle);
}  // namespace testing

}  // namespace ftreader
