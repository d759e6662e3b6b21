// The process's ridge patterns, one per seed, shared by every simulated
// reader that shows that finger.
#include <map>
#include <mutex>

#include "platform/sim/RidgePattern.h"

namespace ftreader::sim {

std::shared_ptr<const RidgePattern> ridgePatternFor(std::uint32_t seed) {
    static std::mutex mutex;
    static std::map<std::uint32_t, std::shared_ptr<const RidgePattern>> patterns;
    const std::lock_guard<std::mutex> lock(mutex);
    auto found = patterns.find(seed);
    if (found != patterns.end()) return found->second;
    if (patterns.size() >= 8) patterns.clear();  // bounded: a profile names few seeds
    auto pattern = std::make_shared<const RidgePattern>(seed, builtInRidgeGrid(seed));
    patterns.emplace(seed, pattern);
    return pattern;
}

}  // namespace ftreader::sim
