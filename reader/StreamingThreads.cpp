#include "reader/StreamingThreads.h"

#include <mutex>
#include <unordered_map>

namespace ftreader {
namespace {

struct Waits {
    std::mutex mutex;
    // Reader whose streaming thread waits -> reader whose stream it waits for.
    std::unordered_map<const void*, const void*> waitsFor;
};

Waits& waits() {
    static Waits* instance = new Waits();  // outlives streaming threads that end late
    return *instance;
}

}  // namespace

StreamWait::StreamWait(const void* target) {
    waiter_ = deliveringReader();
    if (waiter_ == nullptr) {
        return;  // a host thread: no streaming thread waits for it
    }
    Waits& w = waits();
    std::lock_guard lock(w.mutex);
    // Follow what the target's thread waits for; each thread waits for at
    // most one stream, so this is a chain.
    const void* at = target;
    for (std::size_t steps = 0; at != nullptr && steps <= w.waitsFor.size(); ++steps) {
        if (at == waiter_) {
            admitted_ = false;
            return;
        }
        const auto it = w.waitsFor.find(at);
        at = it == w.waitsFor.end() ? nullptr : it->second;
    }
    try {
        recorded_ = w.waitsFor.emplace(waiter_, target).second;
    } catch (...) {
        admitted_ = false;  // a wait that cannot be recorded is not safe to make
    }
}

StreamWait::~StreamWait() {
    if (!recorded_) {
        return;
    }
    Waits& w = waits();
    std::lock_guard lock(w.mutex);
    w.waitsFor.erase(waiter_);
}

}  // namespace ftreader
