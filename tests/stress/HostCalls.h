// Stress support: reader memory with a password and a text, and the general
// area written and read through the exported control codes.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "ftreader.h"
#include "support/SimulatedReader.h"

namespace ftreader::testsupport {

inline constexpr char kPassword[] = "246810";

inline std::vector<std::uint8_t> memoryWithPassword() {
    auto memory = readerMemory(infoBlock(calibratedWords()));
    std::memcpy(memory.data() + 141, kPassword, 6);
    const char text[] = "shared reader";
    std::fill(memory.begin() + 99, memory.begin() + 139, 0);
    std::memcpy(memory.data() + 99, text, sizeof text - 1);
    return memory;
}

// Code 999: address, offset 0, length, then the bytes.
inline std::int32_t writeArea(FT_HANDLE handle, std::uint16_t address, const std::vector<std::uint8_t>& bytes) {
    std::vector<std::uint8_t> record(6 + bytes.size());
    const auto length = static_cast<std::uint16_t>(bytes.size());
    record[0] = static_cast<std::uint8_t>(address & 0xFF);
    record[1] = static_cast<std::uint8_t>(address >> 8);
    record[4] = static_cast<std::uint8_t>(length & 0xFF);
    record[5] = static_cast<std::uint8_t>(length >> 8);
    std::copy(bytes.begin(), bytes.end(), record.begin() + 6);
    return FT_CtrlReader(handle, FT_CTRL_WRITE_MEMORY, record.data());
}

// Code 9991: the bytes read land behind the three words of the record.
inline std::int32_t readArea(FT_HANDLE handle, std::uint16_t address, std::vector<std::uint8_t>& bytes) {
    std::vector<std::uint8_t> record(6 + bytes.size(), 0);
    const auto length = static_cast<std::uint16_t>(bytes.size());
    record[0] = static_cast<std::uint8_t>(address & 0xFF);
    record[1] = static_cast<std::uint8_t>(address >> 8);
    record[4] = static_cast<std::uint8_t>(length & 0xFF);
    record[5] = static_cast<std::uint8_t>(length >> 8);
    const std::int32_t result = FT_CtrlReader(handle, FT_CTRL_READ_MEMORY, record.data());
    std::copy(record.begin() + 6, record.end(), bytes.begin());
    return result;
}

inline std::vector<std::uint8_t> pattern(std::size_t length, int seed) {
    std::vector<std::uint8_t> bytes(length);
    for (std::size_t i = 0; i < length; ++i) bytes[i] = static_cast<std::uint8_t>((i * 31 + seed * 7 + 1) & 0xFF);
    return bytes;
}

}  // namespace ftreader::testsupport
