#include "imaging/framepath/PublishedPlan.h"

#include <new>
#include <thread>

namespace ftreader {

void PublishedPlan::replace(const imaging::CorrectionInputs& inputs) {
    // Built before the lock: the host's time only. Without memory for even
    // the plan itself the frame path corrects step by step.
    std::unique_ptr<imaging::CorrectionPlan> plan(new (std::nothrow) imaging::CorrectionPlan(inputs));
    std::lock_guard lock(mutex_);
    const int current = current_.load(std::memory_order_seq_cst);
    const int target = current == 0 ? 1 : 0;
    // No frame reads the other slot (it was emptied after the last
    // replacement), but a frame that found it current a moment before may
    // still be marking it: the mark is withdrawn at once.
    while (reading_.load(std::memory_order_seq_cst) == target) {
        std::this_thread::yield();
    }
    slots_[target] = std::move(plan);
    current_.store(target, std::memory_order_seq_cst);
    last_ = inputs;
    published_ = true;
    // The plan it replaces, once no frame corrects with it: one plan is kept.
    if (current >= 0) {
        while (reading_.load(std::memory_order_seq_cst) == current) {
            std::this_thread::yield();
        }
        slots_[current].reset();
    }
}

void PublishedPlan::resize(std::int32_t srcWidth, std::int32_t srcHeight) {
    imaging::CorrectionInputs inputs;
    {
        std::lock_guard lock(mutex_);
        if (!published_) return;
        inputs = last_;
    }
    inputs.srcWidth = srcWidth;
    inputs.srcHeight = srcHeight;
    replace(inputs);
}

const imaging::CorrectionPlan* PublishedPlan::acquire() {
    int slot = current_.load(std::memory_order_seq_cst);
    for (;;) {
        if (slot < 0) return nullptr;
        reading_.store(slot, std::memory_order_seq_cst);
        // Still current after the mark: a replacement now leaves this slot alone.
        const int again = current_.load(std::memory_order_seq_cst);
        if (again == slot) return slots_[slot].get();
        slot = again;
    }
}

std::pair<std::int32_t, std::int32_t> PublishedPlan::windowSize() const {
    std::lock_guard lock(mutex_);
    return published_ ? std::pair{last_.srcWidth, last_.srcHeight} : std::pair{0, 0};
}

std::size_t PublishedPlan::tableBytes() const {
    std::lock_guard lock(mutex_);
    const int current = current_.load();
    return current < 0 || !slots_[current] ? 0 : slots_[current]->tableBytes();
}

}  // namespace ftreader
