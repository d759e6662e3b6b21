// Small text helpers of the simulated reader: letter case and blanks of
// ASCII names (GBK to UTF-8 is the seam's own: platform/TextConversion.h).
#pragma once

#include <string>
#include <string_view>

namespace ftreader::sim {

std::string toLowerAscii(std::string_view text);
// Device paths, camera setting names, INI sections and keys compare this way.
bool equalsIgnoreCase(std::string_view a, std::string_view b);
// Spaces and tabs (and a stray CR) removed from both ends.
std::string_view trimBlanks(std::string_view text);

}  // namespace ftreader::sim
