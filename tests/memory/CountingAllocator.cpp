// Counting replacements of every form of the global operator new and delete.
// Each block carries its size and the start of its malloc block just in front
// of the address handed out, so that deletes without a size are counted too.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>

#include "memory/AllocationCounter.h"

namespace {

// Each replaced form of new ends in allocate, which asks malloc for extra room, writes a Header
// directly below the address it returns and raises the counters. Each delete ends in release,
// which steps back to that Header, lowers the live bytes and frees the malloc block. The live and
// total counters are shared by all threads, while the third is kept per thread; freeing lowers
// only the live bytes.
struct Header {
    void* block;
    std::size_t size;
};

std::atomic<std::int64_t> live{0};
std::atomic<std::uint64_t> total{0};
thread_local std::uint64_t byThisThread = 0;

void* allocate(std::size_t size, std::size_t alignment) noexcept {
    // Raises kPlain's 0 to the default alignment. The mask below needs a nonzero power of two, and
    // the Header in front of the address needs an aligned place too.
    if (alignment < alignof(std::max_align_t)) alignment = alignof(std::max_align_t);
    // Without this check a huge size would wrap the sum below, and malloc would return a block far
    // too small.
    if (size > SIZE_MAX - sizeof(Header) - alignment) return nullptr;
    void* block = std::malloc(size + sizeof(Header) + alignment);
    if (block == nullptr) return nullptr;
    const auto start = reinterpret_cast<std::uintptr_t>(block) + sizeof(Header);
    // Rounds up to the next multiple of alignment. With a 16-byte Header, alignment 64 and a block
    // at 0x1010, start is 0x1020 and the result 0x1040, so the Header sits at 0x1030, still inside
    // the block.
    const std::uintptr_t aligned = (start + alignment - 1) & ~(static_cast<std::uintptr_t>(alignment) - 1);
    auto* header = reinterpret_cast<Header*>(aligned) - 1;
    header->block = block;
    header->size = size;
    // Counts the requested size without Header or padding. Relaxed order is enough, because no
    // other data is published through the counters.
    live.fetch_add(static_cast<std::int64_t>(size), std::memory_order_relaxed);
    total.fetch_add(1, std::memory_order_relaxed);
    ++byThisThread;
    return reinterpret_cast<void*>(aligned);
}

void* allocateOrThrow(std::size_t size, std::size_t alignment) {
    for (;;) {
        if (void* p = allocate(size, alignment)) return p;
        // Fetched anew on each round, since a handler may install another one or remove itself;
        // the loop ends by success or by an exception.
        std::new_handler handler = std::get_new_handler();
        if (handler == nullptr) throw std::bad_alloc();
        handler();
    }
}

void release(void* p) noexcept {
    if (p == nullptr) return;
    const Header* header = static_cast<Header*>(p) - 1;
    // The size must be read before free, because the Header lies inside the block being freed.
    live.fetch_sub(static_cast<std::int64_t>(header->size), std::memory_order_relaxed);
    std::free(header->block);
}

constexpr std::size_t kPlain = 0;

}  // namespace

namespace ftreader::testsupport::allocations {
std::int64_t liveBytes() { return live.load(); }
std::uint64_t totalCount() { return total.load(); }
std::uint64_t threadCount() { return byThisThread; }
}  // namespace ftreader::testsupport::allocations

void* operator new(std::size_t size) { return allocateOrThrow(size, kPlain); }
void* operator new[](std::size_t size) { return allocateOrThrow(size, kPlain); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return allocate(size, kPlain); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return allocate(size, kPlain); }
void* operator new(std::size_t size, std::align_val_t a) { return allocateOrThrow(size, static_cast<std::size_t>(a)); }
void* operator new[](std::size_t size, std::align_val_t a) { return allocateOrThrow(size, static_cast<std::size_t>(a)); }
void* operator new(std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept {
    return allocate(size, static_cast<std::size_t>(a));
}
void* operator new[](std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept {
    return allocate(size, static_cast<std::size_t>(a));
}

void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete(void* p, std::size_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t) noexcept { release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { release(p); }
void operator delete(void* p, std::align_val_t) noexcept { release(p); }
void operator delete[](void* p, std::align_val_t) noexcept { release(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { release(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { release(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { release(p); }
