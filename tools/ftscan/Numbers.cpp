/*
 * Converts between text and numbers or bytes for the tool's arguments and output. The two parsers
 * are strict: the whole text must fit the format, and the integer parser answers with an empty
 * optional where the byte parser throws. The formatters build strings from bytes through small
 * local buffers and keep no state.
 */
#include "Numbers.h"

#include <charconv>
#include <cstdio>

#include "Failure.h"

namespace ftscan {

namespace {

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

// The sign and the prefix are taken off by hand because from_chars handles neither "0x" nor a '-'
// in front of it. "-0x10" thus gives -16.
std::optional<std::int64_t> parseInteger(const std::string& text) {
    std::string_view digits = text;
    bool negative = false;
    if (!digits.empty() && digits.front() == '-') {
        negative = true;
        digits.remove_prefix(1);
    }
    int base = 10;
    // Needs a digit after the prefix: a bare "0x" stays decimal, parses as 0 up to the 'x' and is
    // refused below for the rest.
    if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
        base = 16;
        digits.remove_prefix(2);
    }
    // from_chars takes a '-' itself, so without this check "--5" would come out as 5.
    if (digits.empty() || digits.front() == '+' || digits.front() == '-') return std::nullopt;
    std::int64_t value = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value, base);
    // Both tests are needed: the error code catches overflow and a missing number, the end pointer
    // catches trailing text as in "12a".
    if (ec != std::errc{} || end != digits.data() + digits.size()) return std::nullopt;
    return negative ? -value : value;
}

std::vector<std::uint8_t> parseHexBytes(const std::vector<std::string>& groups) {
    std::vector<std::uint8_t> bytes;
    for (const std::string& group : groups) {
        std::string_view rest = group;
        if (rest.size() >= 2 && rest[0] == '0' && (rest[1] == 'x' || rest[1] == 'X')) rest.remove_prefix(2);
        // -1 means no digit is waiting, since 0 is a valid digit. It starts afresh for each group,
        // so a pair cannot span two groups: "0" "1" fails where "01" gives one byte.
        int pending = -1;  // first digit of a pair
        for (const char c : rest) {
            if (c == ' ' || c == '\t' || c == ':' || c == '-') {
                if (pending >= 0) throw Failure("'" + group + "': hexadecimal bytes are pairs of digits");
                continue;
            }
            const int digit = hexDigit(c);
            if (digit < 0) throw Failure("'" + group + "' is not hexadecimal (expected bytes such as 01ab or 01:ab)");
            if (pending < 0) {
                pending = digit;
            } else {
                bytes.push_back(static_cast<std::uint8_t>(pending * 16 + digit));
                pending = -1;
            }
        }
        if (pending >= 0) throw Failure("'" + group + "': hexadecimal bytes are pairs of digits");
    }
    return bytes;
}

std::string hexBytes(const std::uint8_t* bytes, std::size_t count) {
    std::string text;
    char pair[4];
    for (std::size_t i = 0; i < count; ++i) {
        std::snprintf(pair, sizeof pair, "%02x", bytes[i]);
        if (i > 0) text += ' ';
        text += pair;
    }
    return text;
}

std::string hexDump(std::uint32_t address, const std::vector<std::uint8_t>& bytes) {
    std::string out;
    char field[16];
    for (std::size_t line = 0; line < bytes.size(); line += 16) {
        std::snprintf(field, sizeof field, "%04x ", static_cast<unsigned>((address + line) & 0xFFFFu));
        out += field;
        std::string ascii;
        for (std::size_t i = 0; i < 16; ++i) {
            if (i == 8) out += ' ';
            if (line + i < bytes.size()) {
                const std::uint8_t b = bytes[line + i];
                std::snprintf(field, sizeof field, " %02x", b);
                out += field;
                ascii += (b >= 0x20 && b < 0x7F) ? static_cast<char>(b) : '.';
            } else {
                // A short last line is filled with three blanks for each missing byte, the width
                // of " %02x", so that the text column stays aligned.
                out += "   ";
            }
        }
        out += "  |" + ascii + "|\n";
    }
    return out;
}

std::string printable(const std::string& text) {
    std::string out;
    char escape[8];
    for (const char c : text) {
        // Where char is signed, a byte such as C3 would be negative and count as a control byte.
        // As unsigned it passes through unchanged, which keeps UTF-8 text readable.
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x20 || b == 0x7F) {
            std::snprintf(escape, sizeof escape, "\\x%02x", b);
            out += escape;
        } else if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace ftscan
