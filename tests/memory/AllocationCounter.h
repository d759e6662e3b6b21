// The memory tests replace the global operator new and delete of their
// program with counting ones (CountingAllocator.cpp): live bytes over all
// threads, and the number of allocations each thread has made.
#pragma once

#include <cstdint>

namespace ftreader::testsupport::allocations {

// Bytes allocated and not yet freed, by every thread.
std::int64_t liveBytes();
// Allocations made so far, by every thread.
std::uint64_t totalCount();
// Allocations made so far by the calling thread.
std::uint64_t threadCount();

}  // namespace ftreader::testsupport::allocations
