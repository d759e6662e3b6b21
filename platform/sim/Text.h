// Small text helpers of the simulated reader: letter case of ASCII names and
// the conversions between the seam's wide text, UTF-8 and the GBK bytes of
// the modal message.
#pragma once

#include <string>
#include <string_view>

namespace ftreader::sim {

std::string toLowerAscii(std::string_view text);
// Registry keys, INI sections and keys compare this way.
bool equalsIgnoreCase(std::string_view a, std::string_view b);
// Spaces and tabs (and a stray CR) removed from both ends.
std::string_view trimBlanks(std::string_view text);

// Ill-formed input becomes U+FFFD; nothing is dropped silently.
std::u16string utf8ToUtf16(std::string_view text);
std::string utf16ToUtf8(std::u16string_view text);

// ASCII passes; the GBK full-width row A3 A1..A3 FE becomes U+FF01..U+FF5E;
// any other double-byte character or stray byte becomes U+FFFD.
std::string gbkToUtf8(std::string_view text);

}  // namespace ftreader::sim
