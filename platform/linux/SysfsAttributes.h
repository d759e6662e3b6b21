// Reading sysfs attributes. Their contents come from drivers and devices, so
// each is checked: a text attribute is one line of printable characters ending
// in a newline, an id is four hexadecimal digits; anything else is refused
// and the attribute counts as absent.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/linux/SystemCalls.h"

namespace ftreader::linux_backend {

// Sysfs text attributes are at most a page.
inline constexpr std::size_t kMaxAttributeBytes = 4096;

// The whole file, at most `maxBytes`; nullopt when it cannot be read or is larger.
std::optional<std::vector<std::uint8_t>> readSmallFile(SystemCalls& calls, const std::string& path,
                                                       std::size_t maxBytes);

// A text attribute without its newline.
std::optional<std::string> readTextAttribute(SystemCalls& calls, const std::string& path);
std::optional<std::string> textAttributeOf(const std::vector<std::uint8_t>& bytes);

// idVendor / idProduct: four hexadecimal digits.
std::optional<std::uint16_t> readIdAttribute(SystemCalls& calls, const std::string& path);
std::optional<std::uint16_t> idOf(const std::string& text);

// Plain decimal (busnum) and hexadecimal (bInterfaceNumber) numbers of at most
// nine and eight digits.
std::optional<std::uint32_t> decimalOf(const std::string& text);
std::optional<std::uint32_t> hexOf(const std::string& text);

// The value of KEY=VALUE in a uevent file's lines.
std::optional<std::string> ueventValue(SystemCalls& calls, const std::string& path, const std::string& key);

}  // namespace ftreader::linux_backend
