// The reader's firmware as the simulator emulates it: a 65,536-byte memory
// behind the vendor property set, reached one byte at a time by the register
// property (an address phase, then a read-data or write-data phase).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "platform/VendorPropertyRequest.h"
#include "platform/sim/Simulator.h"

namespace ftreader::sim {

// The 72-byte request that travels to the device and back.
inline constexpr std::uint32_t kRequestBytes = sizeof(VendorPropertyRequest);
using ftreader::kRegisterProperty;
using ftreader::kVendorPropertySet;
inline constexpr std::uint32_t kPropertyGet = kPropertyTypeGet;
inline constexpr std::uint32_t kPropertySet = kPropertyTypeSet;

// What the device answers; kOk when it carried a request out.
namespace answers {
inline constexpr Result kOk = 0;
inline constexpr Result kSetNotFound = static_cast<Result>(0x80070492u);       // another property set
inline constexpr Result kPropertyNotFound = static_cast<Result>(0x80070490u);  // another property id
inline constexpr Result kBadLength = static_cast<Result>(0x80070018u);         // buffer not 72 bytes
inline constexpr Result kBadFlags = static_cast<Result>(0x80070032u);          // neither GET nor SET
inline constexpr Result kBadValues = static_cast<Result>(0x80070057u);         // no phase of the protocol
inline constexpr Result kNoAddress = static_cast<Result>(0x8007139Fu);         // data phase without address
inline constexpr Result kNotConnected = static_cast<Result>(0x8007048Fu);      // the reader is unplugged
inline constexpr Result kInjectedFailure = static_cast<Result>(0x8007001Fu);   // a fault of the test
inline constexpr Result kWriteFault = static_cast<Result>(0x8007001Du);        // the memory did not take the byte
}  // namespace answers

// The fields of a request buffer, decoded without judging them.
RequestRecord decodeRequest(const std::uint8_t* buffer, std::uint32_t length);

class Firmware {
public:
    // `memory` must hold kMemorySize bytes or be empty (erased).
    explicit Firmware(std::vector<std::uint8_t> memory);

    // Carries out one request in place. On success a GET reply overwrites the
    // value and data fields; a refused request leaves the buffer and the
    // pending address as they were.
    Result handle(std::uint8_t* buffer, std::uint32_t length);

    const std::vector<std::uint8_t>& memory() const { return memory_; }
    void write(std::size_t address, const std::vector<std::uint8_t>& bytes);  // wraps at 65,536
    bool dirty() const { return dirty_; }
    void clearDirty() { dirty_ = false; }
    std::optional<std::uint16_t> pendingAddress() const { return pendingAddress_; }

    // Asked before a write-data phase stores its byte; false refuses the
    // phase with kWriteFault and the memory keeps the byte it had.
    std::function<bool(std::uint16_t address, std::uint8_t value)> beforeWrite;

private:
    std::vector<std::uint8_t> memory_;
    std::optional<std::uint16_t> pendingAddress_;
    bool dirty_ = false;
};

}  // namespace ftreader::sim
