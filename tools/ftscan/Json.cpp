/*
 * Builds JSON as plain text: an object is a growing string of members, and the outer braces go on
 * when the result is taken. Adding a member first writes the separating comma and the quoted name,
 * then the value's own text, so a key must be followed by exactly one value. Names and string
 * values share one escaping routine, which keeps multi-byte characters and escapes stray bytes.
 * Repeated names are not detected.
 */
#include "Json.h"

#include <cmath>
#include <cstdio>

namespace ftscan {

namespace {

// Length of the UTF-8 sequence at `at`, or 0 when it is not one.
std::size_t utf8Length(const std::string& text, std::size_t at) {
    const auto lead = static_cast<unsigned char>(text[at]);
    std::size_t length = 0;
    // C0 and C1 could start only overlong forms, so they get 0, as do continuation bytes 80 to BF
    // found where a lead byte should be.
    if (lead >= 0xC2 && lead <= 0xDF) length = 2;
    else if (lead >= 0xE0 && lead <= 0xEF) length = 3;
    else if (lead >= 0xF0 && lead <= 0xF4) length = 4;
    else return 0;
    // Also keeps the loop below inside the text when a sequence is cut off at its end.
    if (at + length > text.size()) return 0;
    for (std::size_t i = 1; i < length; ++i) {
        if ((static_cast<unsigned char>(text[at + i]) & 0xC0) != 0x80) return 0;
    }
    return length;
}

}  // namespace

std::string jsonString(const std::string& text) {
    std::string out = "\"";
    for (std::size_t at = 0; at < text.size();) {
        const auto c = static_cast<unsigned char>(text[at]);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c >= 0x20 && c < 0x7F) {
            out += static_cast<char>(c);
        } else if (const std::size_t length = c >= 0x80 ? utf8Length(text, at) : 0; length > 0) {
            // The sequence is copied whole, so the step at the end of the loop is skipped: E2 82
            // AC moves `at` by 3.
            out.append(text, at, length);
            at += length;
            continue;
        } else {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out += escaped;
        }
        ++at;
    }
    return out + "\"";
}

void JsonObject::key(const std::string& name) {
    if (!body_.empty()) body_ += ',';
    body_ += jsonString(name) + ':';
}

JsonObject& JsonObject::add(const std::string& name, const std::string& value) {
    key(name);
    body_ += jsonString(value);
    return *this;
}

JsonObject& JsonObject::add(const std::string& name, std::int64_t value) {
    key(name);
    body_ += std::to_string(value);
    return *this;
}

JsonObject& JsonObject::add(const std::string& name, double value) {
    key(name);
    // JSON has no literal for NaN or infinity. Finite values keep six significant digits:
    // 1234567.0 becomes 1.23457e+06.
    if (!std::isfinite(value)) {
        body_ += "null";
        return *this;
    }
    char text[32];
    std::snprintf(text, sizeof text, "%.6g", value);
    body_ += text;
    return *this;
}

JsonObject& JsonObject::add(const std::string& name, bool value) {
    key(name);
    body_ += value ? "true" : "false";
    return *this;
}

JsonObject& JsonObject::addNull(const std::string& name) {
    key(name);
    body_ += "null";
    return *this;
}

JsonObject& JsonObject::addRaw(const std::string& name, const std::string& json) {
    key(name);
    body_ += json;
    return *this;
}

JsonObject& JsonObject::addMembers(const std::string& members) {
    // Without this return an empty text would leave a comma with no member after it.
    if (members.empty()) return *this;
    if (!body_.empty()) body_ += ',';
    body_ += members;
    return *this;
}

JsonObject& JsonObject::addBytes(const std::string& name, const std::vector<std::uint8_t>& bytes) {
    key(name);
    body_ += '[';
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i > 0) body_ += ',';
        // to_string takes the byte as an int, so 7 is written as the digit 7 and not as a control
        // character.
        body_ += std::to_string(bytes[i]);
    }
    body_ += ']';
    return *this;
}

}  // namespace ftscan
