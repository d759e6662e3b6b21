/*
 * Keeps one reader pointer per thread; a scope saves the previous value and restores it, so nested
 * scopes work.
 */
#include "imaging/framepath/Delivering.h"

namespace ftreader {
namespace {
thread_local const void* currentReader = nullptr;
}  // namespace

DeliveryScope::DeliveryScope(const void* reader) : previous_(currentReader) { currentReader = reader; }

DeliveryScope::~DeliveryScope() { currentReader = previous_; }

const void* deliveringReader() { return currentReader; }

}  // namespace ftreader
