// UTF-16 to UTF-8, the narrow text of every backend without a code page of
// its own.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace ftreader::platform {

inline std::string utf16ToUtf8(const std::u16string& text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        std::uint32_t c = text[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (static_cast<std::uint32_t>(text[i + 1]) - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = 0xFFFD;  // a lone surrogate
        }
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// The library's messages are GBK text: ASCII and the full-width row A3 A1 to
// A3 FE (U+FF01 to U+FF5E). Anything else becomes U+FFFD.
inline std::string gbkToUtf8(std::string_view text) {
    std::u16string wide;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            wide += static_cast<char16_t>(c);
        } else if (c == 0xA3 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0xA1 &&
                   static_cast<unsigned char>(text[i + 1]) <= 0xFE) {
            wide += static_cast<char16_t>(0xFF01 + (static_cast<unsigned char>(text[i + 1]) - 0xA1));
            ++i;
        } else {
            wide += u'\uFFFD';
            if (c >= 0x81 && c <= 0xFE && i + 1 < text.size()) {
                ++i;  // the second byte of a double-byte character
            }
        }
    }
    return utf16ToUtf8(wide);
}

}  // namespace ftreader::platform
