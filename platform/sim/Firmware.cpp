/*
 * Answers vendor property requests against a byte memory held in RAM. Each access takes two
 * requests: a set that carries the address, then either a set with the byte to store or a get that
 * returns the stored byte. The pending address links the two phases, and a completed data phase
 * uses it up, so every further byte needs its own address phase. Decoding is separate from
 * handling, so a request can be recorded without being carried out.
 */
#include "platform/sim/Firmware.h"

#include <algorithm>
#include <cstring>

namespace ftreader::sim {
namespace {

// Least significant byte first: 34 12 00 00 reads as 0x1234.
std::uint32_t u32At(const std::uint8_t* p) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}
void putU32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

constexpr std::size_t kIdOffset = 16, kFlagsOffset = 20, kValuesOffset = 24, kDataOffset = 36, kReservedOffset = 68;

}  // namespace

RequestRecord decodeRequest(const std::uint8_t* buffer, std::uint32_t length) {
    RequestRecord record;
    if (buffer == nullptr) return record;
    // A field that does not fit within length decodes as 0, so a short buffer is not read past its
    // end.
    auto field = [&](std::size_t offset) { return offset + 4 <= length ? u32At(buffer + offset) : 0u; };
    record.id = field(kIdOffset);
    record.flags = field(kFlagsOffset);
    record.value1 = field(kValuesOffset);
    record.value2 = field(kValuesOffset + 4);
    record.value3 = field(kValuesOffset + 8);
    for (std::size_t i = kDataOffset; i < kReservedOffset && i < length; ++i) {
        if (buffer[i] != 0) record.dataAllZero = false;
    }
    for (std::size_t i = kReservedOffset; i < kRequestBytes && i < length; ++i) {
        if (buffer[i] != 0) record.reservedZero = false;
    }
    return record;
}

Firmware::Firmware(std::vector<std::uint8_t> memory) : memory_(std::move(memory)) {
    // An image of any other size is replaced whole by 0xFF bytes, not padded or cut.
    if (memory_.size() != kMemorySize) memory_.assign(kMemorySize, 0xFF);
}

void Firmware::write(std::size_t address, const std::vector<std::uint8_t>& bytes) {
    // Addresses wrap: two bytes written at kMemorySize - 1 land in the last cell and in cell 0.
    // This path does not consult beforeWrite or set dirty_.
    for (std::size_t i = 0; i < bytes.size(); ++i) memory_[(address + i) % kMemorySize] = bytes[i];
}

Result Firmware::handle(std::uint8_t* buffer, std::uint32_t length) {
    if (buffer == nullptr || length != kRequestBytes) return answers::kBadLength;
    if (!std::equal(kVendorPropertySet.begin(), kVendorPropertySet.end(), buffer)) return answers::kSetNotFound;
    const RequestRecord request = decodeRequest(buffer, length);
    if (request.id != kRegisterProperty) return answers::kPropertyNotFound;

    if (request.flags == kPropertySet) {
        if (request.value2 == 0 && request.value3 == 2) {  // address phase
            if (request.value1 > 0xFFFF) return answers::kBadValues;
            pendingAddress_ = static_cast<std::uint16_t>(request.value1);
            return answers::kOk;
        }
        if (request.value2 == 1 && request.value3 == 0) {  // write-data phase
            if (request.value1 > 0xFF) return answers::kBadValues;
            if (!pendingAddress_) return answers::kNoAddress;
            // A refused write leaves both the memory and the pending address as they were, so the
            // data phase can be repeated without a new address phase.
            if (beforeWrite && !beforeWrite(*pendingAddress_, static_cast<std::uint8_t>(request.value1))) {
                return answers::kWriteFault;
            }
            memory_[*pendingAddress_] = static_cast<std::uint8_t>(request.value1);
            pendingAddress_.reset();
            dirty_ = true;
            return answers::kOk;
        }
        return answers::kBadValues;
    }
    if (request.flags == kPropertyGet) {  // read-data phase
        if (request.value1 != 0 || request.value2 != 0 || request.value3 != 0) return answers::kBadValues;
        if (!pendingAddress_) return answers::kNoAddress;
        const std::uint8_t value = memory_[*pendingAddress_];
        pendingAddress_.reset();
        // The byte goes back in the first value field; the other two and the data area are
        // cleared, while the reserved bytes stay as sent.
        putU32(buffer + kValuesOffset, value);
        putU32(buffer + kValuesOffset + 4, 0);
        putU32(buffer + kValuesOffset + 8, 0);
        std::memset(buffer + kDataOffset, 0, kReservedOffset - kDataOffset);
        return answers::kOk;
    }
    return answers::kBadFlags;
}

}  // namespace ftreader::sim
