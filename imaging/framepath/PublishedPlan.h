// The correction plan the frame path reads, replaced from the host's thread
// at capture start and when control code 990 changes the window, while
// frames may arrive. Two slots: the frame path marks the slot it reads, and
// a replacement is built into the other one, never into a slot being read.
// The frame path neither locks nor allocates.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <utility>

#include "imaging/CorrectionPlan.h"

namespace ftreader {

class PublishedPlan {
public:
    // Host's thread. Builds the plan for these inputs and makes it the one the
    // frame path reads from its next frame on.
    void replace(const imaging::CorrectionInputs& inputs);
    // Host's thread: the last inputs with another window size, if a plan was
    // ever published.
    void resize(std::int32_t srcWidth, std::int32_t srcHeight);

    // Frame path: the current plan, or null; every acquire is followed by one
    // release, before anything that may call back into the host.
    const imaging::CorrectionPlan* acquire();
    void release() { reading_.store(-1, std::memory_order_release); }

    // Memory the current plan's tables take, in bytes.
    std::size_t tableBytes() const;
    // The window size the current plan was made for (0 x 0 before the first).
    std::pair<std::int32_t, std::int32_t> windowSize() const;

private:
    mutable std::mutex mutex_;  // orders the host's replacements
    std::unique_ptr<imaging::CorrectionPlan> slots_[2];
    bool published_ = false;
    imaging::CorrectionInputs last_;
    std::atomic<int> current_{-1};
    std::atomic<int> reading_{-1};
};

}  // namespace ftreader
