/*
 * Lower-cases, compares and trims text by fixed ASCII rules, independent of locale, so the bytes
 * of UTF-8 sequences beyond ASCII stay unchanged.
 */
#include "platform/sim/Text.h"

#include <cstdint>

namespace ftreader::sim {
namespace {

char lowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

std::string toLowerAscii(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = lowerAscii(c);
    return out;
}

bool equalsIgnoreCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (lowerAscii(a[i]) != lowerAscii(b[i])) return false;
    }
    return true;
}

// The result points into the caller's characters, which must outlive it.
std::string_view trimBlanks(std::string_view text) {
    // Newline does not count as blank: "a\r\n" keeps both end characters, since trimming stops at
    // '\n'.
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    return text;
}

}  // namespace ftreader::sim
