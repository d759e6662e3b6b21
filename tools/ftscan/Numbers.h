// Numbers and bytes as ftscan reads and prints them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ftscan {

// A decimal number with an optional '-', or a hexadecimal one after "0x".
// Nothing for anything else, including an empty text and overflow.
std::optional<std::int64_t> parseInteger(const std::string& text);

// Hexadecimal bytes: pairs of digits, optionally separated by blanks, ':' or
// '-' and with an optional "0x" in front of each group. Throws Failure.
std::vector<std::uint8_t> parseHexBytes(const std::vector<std::string>& groups);

// Sixteen bytes a line: "00c8  ff ff ... ff  |................|", the
// address of each line's first byte in four hexadecimal digits.
std::string hexDump(std::uint32_t address, const std::vector<std::uint8_t>& bytes);

// "ff ff ff ff".
std::string hexBytes(const std::uint8_t* bytes, std::size_t count);

// A text as it can be shown on one line: control bytes as \xNN, '"' and '\' escaped.
std::string printable(const std::string& text);

}  // namespace ftscan
