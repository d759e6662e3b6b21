// Camera frames that the simulated capture source replays.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

namespace ftreader::sim {

inline constexpr std::size_t kFrameBytes = 921600;  // 640 x 480 x 3, rows bottom first, B G R

// A looping sequence of camera frames; frame(i) for i < size() stays valid and unchanged for the
// life of the object. Delivery copies frames with copyFrame, which allocates nothing.
class FrameSequence {
public:
    virtual ~FrameSequence() = default;
    virtual std::size_t size() const = 0;
    virtual const std::uint8_t* frame(std::size_t index) const = 0;
    // Frame `index` written to `to` (kFrameBytes), byte for byte what frame(index) shows.
    virtual void copyFrame(std::size_t index, std::uint8_t* to) const { std::memcpy(to, frame(index), kFrameBytes); }
    // Where delivery goes on when capture starts again after a stop and the
    // next frame would have been `next`.
    virtual std::size_t restartAt(std::size_t next) const { return next; }
};

struct SyntheticSchedule;  // from Simulator.h

// infoBlock: the reader's 30-byte information block (as stored at device addresses 59..88);
// sensorMode: the byte at address 140 (or 1 for firmware version <= 3).
std::unique_ptr<FrameSequence> makeSyntheticFinger(const std::uint8_t* infoBlock, std::int32_t sensorMode,
                                                   const SyntheticSchedule& schedule);

}  // namespace ftreader::sim
