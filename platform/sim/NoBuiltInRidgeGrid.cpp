// Builds that cannot run their own drawing (cross builds) carry no grid:
// every finger's pattern is grown at its first use, as on any platform.
#include "platform/sim/RidgePattern.h"

namespace ftreader::sim {

const float* builtInRidgeGrid(std::uint32_t) { return nullptr; }

}  // namespace ftreader::sim
