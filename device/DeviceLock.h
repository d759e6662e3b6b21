// One register access at a time per reader in this process: an access is an
// address request and a data request that the device pairs by their order,
// so the requests of two handles on one reader, or of two threads on one
// handle, must not interleave. Every handle on a reader shares that reader's
// lock; two readers have two locks and work in parallel.
#pragma once

#include <memory>
#include <mutex>
#include <string>

namespace ftreader {

class DeviceLock {
public:
    // The lock of the reader named by `key` (the same for every handle that
    // is open on it); a new one when no handle holds it. Null only when
    // memory ran out.
    static std::shared_ptr<DeviceLock> forReader(const std::string& key);

    // Held across one memory access of any number of bytes; a thread that
    // holds it may take it again.
    void lock() { mutex_.lock(); }
    void unlock() { mutex_.unlock(); }
    // With the lock held: enter() is true for the thread's outermost hold,
    // leave() for the end of it.
    bool enter() { return depth_++ == 0; }
    bool leave() { return --depth_ == 0; }

private:
    std::recursive_mutex mutex_;
    int depth_ = 0;  // guarded by mutex_
};

}  // namespace ftreader
