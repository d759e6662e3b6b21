#include "reader/HandleRegistry.h"

#include <condition_variable>
#include <mutex>
#include <unordered_map>

namespace ftreader {
namespace {

struct Entry {
    ReaderContext* context = nullptr;
    std::uint32_t calls = 0;
    bool closing = false;
};

struct Registry {
    std::mutex mutex;
    std::condition_variable callLeft;
    std::unordered_map<std::uintptr_t, Entry> entries;
    std::uintptr_t opens = 0;
};

Registry& registry() {
    static Registry* instance = new Registry();  // outlives every static host object
    return *instance;
}

// Open number n becomes n times an odd constant: a bijection of the value
// range, so values repeat only after the counter wrapped, and neighbouring
// opens do not get neighbouring values.
std::uintptr_t valueOf(std::uintptr_t open) {
    if constexpr (sizeof(std::uintptr_t) >= 8) {
        return open * static_cast<std::uintptr_t>(0x9E3779B97F4A7C15ull);
    } else {
        return open * static_cast<std::uintptr_t>(0x9E3779B1u);
    }
}

}  // namespace

FT_HANDLE registerHandle(ReaderContext* context) {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    std::uintptr_t value = 0;
    do {
        value = valueOf(++r.opens);  // after a wrap of a 32-bit counter, values still open are skipped
    } while (value == 0 || r.entries.count(value) != 0);
    try {
        r.entries.emplace(value, Entry{context, 0, false});
    } catch (...) {
        return nullptr;
    }
    return reinterpret_cast<FT_HANDLE>(value);
}

HandleCall::HandleCall(FT_HANDLE handle) {
    if (handle == nullptr) {
        return;
    }
    Registry& r = registry();
    const auto value = reinterpret_cast<std::uintptr_t>(handle);
    std::lock_guard lock(r.mutex);
    const auto it = r.entries.find(value);
    if (it == r.entries.end() || it->second.closing) {
        return;
    }
    ++it->second.calls;
    value_ = value;
    context_ = it->second.context;
}

HandleCall::~HandleCall() {
    if (context_ == nullptr) {
        return;
    }
    Registry& r = registry();
    {
        std::lock_guard lock(r.mutex);
        const auto it = r.entries.find(value_);
        if (it != r.entries.end()) {
            --it->second.calls;
        }
    }
    r.callLeft.notify_all();
}

bool HandleCall::beginClose() {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    Entry& entry = r.entries.at(value_);
    if (entry.closing) {
        return false;
    }
    entry.closing = true;
    return true;
}

void HandleCall::waitUntilAlone() {
    Registry& r = registry();
    std::unique_lock lock(r.mutex);
    r.callLeft.wait(lock, [&] { return r.entries.at(value_).calls == 1; });
}

void HandleCall::cancelClose() {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    r.entries.at(value_).closing = false;
}

void HandleCall::finishClose() {
    Registry& r = registry();
    {
        std::lock_guard lock(r.mutex);
        r.entries.erase(value_);
    }
    context_ = nullptr;  // nothing to leave: the entry is gone
}

namespace testing {
ReaderContext* peekHandle(FT_HANDLE handle) {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    const auto it = r.entries.find(reinterpret_cast<std::uintptr_t>(handle));
    return it == r.entries.end() ? nullptr : it->second.context;
}
}  // namespace testing

}  // namespace ftreader
