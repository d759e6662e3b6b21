#include "reader/Buffers.h"

#include <atomic>
#include <cstring>
#include <new>

namespace ftreader {
namespace {
std::atomic<std::uint32_t> failingKinds{0};

std::uint32_t bit(BufferKind kind) { return 1u << static_cast<unsigned>(kind); }
}  // namespace

bool allocationShouldFail(BufferKind kind) { return (failingKinds.load(std::memory_order_relaxed) & bit(kind)) != 0; }

Buffer allocateBuffer(BufferKind kind, std::size_t size, bool zeroFill) {
    if (allocationShouldFail(kind)) {
        return nullptr;
    }
    // At least one byte, so that a zero-sized buffer is still a valid pointer.
    Buffer buffer(new (std::nothrow) std::uint8_t[size == 0 ? 1 : size]);
    if (buffer && zeroFill) {
        std::memset(buffer.get(), 0, size);
    }
    return buffer;
}

namespace testing {
void failAllocations(BufferKind kind, bool fail) {
    if (fail) {
        failingKinds.fetch_or(bit(kind));
    } else {
        failingKinds.fetch_and(~bit(kind));
    }
}
void clearAllocationFaults() { failingKinds.store(0); }
}  // namespace testing

}  // namespace ftreader
