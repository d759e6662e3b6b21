/*
 * Reads small files whole and turns their bytes into checked text, numbers or ids. The read
 * functions go through readSmallFile and then a pure parser (textAttributeOf, idOf), so the
 * parsing rules work on plain data without any file. A failure at any stage comes back as nullopt,
 * without saying which stage refused.
 */
#include "platform/linux/SysfsAttributes.h"

#include <fcntl.h>

#include <cerrno>

namespace ftreader::linux_backend {

std::optional<std::vector<std::uint8_t>> readSmallFile(SystemCalls& calls, const std::string& path,
                                                       std::size_t maxBytes) {
    FileHandle file(calls, calls.open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file) return std::nullopt;
    std::vector<std::uint8_t> bytes;
    std::uint8_t chunk[4096];
    for (;;) {
        // One read may return less than the file holds, so the loop goes on until a read gives 0
        // bytes.
        const ssize_t got = calls.read(file.get(), chunk, sizeof chunk);
        if (got < 0) {
            // A signal interrupted the read before any data came; trying again loses nothing.
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        if (got == 0) break;
        // Checked before appending, so the buffer never grows past the limit; a file of exactly
        // maxBytes is still accepted.
        if (bytes.size() + static_cast<std::size_t>(got) > maxBytes) return std::nullopt;
        bytes.insert(bytes.end(), chunk, chunk + got);
    }
    return bytes;
}

std::optional<std::string> textAttributeOf(const std::vector<std::uint8_t>& bytes) {
    if (bytes.size() < 2 || bytes.back() != '\n') return std::nullopt;  // empty, or no newline
    std::string text(bytes.begin(), bytes.end() - 1);
    // Unsigned, because where char is signed, bytes from 0x80 up would be negative and fail the
    // test below 0x20; as it is, UTF-8 text passes.
    for (unsigned char c : text) {
        if (c < 0x20 || c == 0x7F) return std::nullopt;  // a second line, a NUL, a control character
    }
    return text;
}

std::optional<std::string> readTextAttribute(SystemCalls& calls, const std::string& path) {
    const auto bytes = readSmallFile(calls, path, kMaxAttributeBytes);
    if (!bytes) return std::nullopt;
    return textAttributeOf(*bytes);
}

std::optional<std::uint32_t> hexOf(const std::string& text) {
    // Eight digits fill 32 bits exactly, so the sum below cannot overflow. A "0x" prefix is
    // refused at the 'x'; "1a" gives 1 * 16 + 10 = 26.
    if (text.empty() || text.size() > 8) return std::nullopt;
    std::uint32_t value = 0;
    for (char c : text) {
        std::uint32_t digit;
        if (c >= '0' && c <= '9') digit = static_cast<std::uint32_t>(c - '0');
        else if (c >= 'a' && c <= 'f') digit = static_cast<std::uint32_t>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F') digit = static_cast<std::uint32_t>(c - 'A' + 10);
        else return std::nullopt;
        value = value * 16 + digit;
    }
    return value;
}

std::optional<std::uint32_t> decimalOf(const std::string& text) {
    // Nine digits reach at most 999999999, which fits in 32 bits; ten could overflow.
    if (text.empty() || text.size() > 9) return std::nullopt;
    std::uint32_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
    }
    return value;
}

std::optional<std::uint16_t> idOf(const std::string& text) {
    // The exact length also makes the cast below lossless, as four digits give at most 0xFFFF.
    // "12" is refused, not padded.
    if (text.size() != 4) return std::nullopt;
    const auto value = hexOf(text);
    if (!value) return std::nullopt;
    return static_cast<std::uint16_t>(*value);
}

std::optional<std::uint16_t> readIdAttribute(SystemCalls& calls, const std::string& path) {
    const auto text = readTextAttribute(calls, path);
    if (!text) return std::nullopt;
    return idOf(*text);
}

std::optional<std::string> ueventValue(SystemCalls& calls, const std::string& path, const std::string& key) {
    const auto bytes = readSmallFile(calls, path, kMaxAttributeBytes);
    if (!bytes) return std::nullopt;
    const std::string text(bytes->begin(), bytes->end());
    const std::string prefix = key + "=";
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        // Compared only at the start of a line and with the '=' included: the key "NAME" does not
        // match "DEVNAME=x", nor does "DEV". The first match decides, even when its value is then
        // refused.
        if (text.compare(at, prefix.size(), prefix) == 0) {
            std::string value = text.substr(at + prefix.size(), end - at - prefix.size());
            for (unsigned char c : value) {
                if (c < 0x20 || c == 0x7F) return std::nullopt;
            }
            return value;
        }
        // Steps over the newline; after a last line without one, this passes the end of the text
        // and stops the loop.
        at = end + 1;
    }
    return std::nullopt;
}

}  // namespace ftreader::linux_backend
