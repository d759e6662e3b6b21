// Stand-in until the synthetic finger generator lands: an empty sensor.
#include <vector>

#include "platform/sim/FrameSequence.h"
#include "platform/sim/Simulator.h"

namespace ftreader::sim {
namespace {

class EmptySensor final : public FrameSequence {
public:
    EmptySensor() : pixels_(kFrameBytes, 0xE0) {}
    std::size_t size() const override { return 1; }
    const std::uint8_t* frame(std::size_t) const override { return pixels_.data(); }

private:
    std::vector<std::uint8_t> pixels_;
};

}  // namespace

std::unique_ptr<FrameSequence> makeSyntheticFinger(const std::uint8_t*, std::int32_t, const SyntheticSchedule&) {
    return std::make_unique<EmptySensor>();
}

}  // namespace ftreader::sim
