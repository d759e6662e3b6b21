// Small text helpers of the simulated reader: letter case of ASCII names and
// UTF-8 names into the seam's wide text (the way back, and GBK to UTF-8, are
// the seam's own: platform/TextConversion.h).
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

}  // namespace ftreader::sim
