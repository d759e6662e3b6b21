// The handle's buffers. Every allocation of the library goes through here,
// so that tests can make a chosen one fail.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace ftreader {

using Buffer = std::unique_ptr<std::uint8_t[]>;

enum class BufferKind {
    readerContext,
    grabberBuffer,
    grabberCallback,
    finalImage,
    rawFrame,
    workBuffer,
    correctedImage,
};

// Null when the allocation fails (never throws).
Buffer allocateBuffer(BufferKind kind, std::size_t size, bool zeroFill);

// Asks whether an allocation of this kind is to fail (test hook).
bool allocationShouldFail(BufferKind kind);

namespace testing {
// From now on, allocations of `kind` fail until cleared.
void failAllocations(BufferKind kind, bool fail);
void clearAllocationFaults();
}  // namespace testing

}  // namespace ftreader
