/*
 * Finds one integer in INI-style text with a single forward scan that stops at the first answer.
 * settingsFileInt loads the file through the caller's SystemCalls and hands the text to
 * settingsInt, which splits it into lines, tracks the current section and passes the matching
 * value to profileNumber. Nothing is kept between calls, so each lookup reads and scans the file
 * again.
 */
#include "platform/linux/SettingsFile.h"

#include <cstdlib>

#include "platform/linux/SysfsAttributes.h"

namespace ftreader::linux_backend {

namespace {

// A settings file of a few lines; a larger one is not read.
constexpr std::size_t kMaxFileBytes = 1 << 20;

// Carriage returns count as blanks here, so files with CRLF line ends parse like those with plain
// newlines.
std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

// Folds only A to Z, independent of the locale; other bytes, UTF-8 included, must match exactly.
bool sameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

std::uint32_t profileNumber(std::string_view value) {
    bool negative = false;
    if (!value.empty() && (value.front() == '-' || value.front() == '+')) {
        negative = value.front() == '-';
        value.remove_prefix(1);
    }
    std::uint32_t number = 0;
    for (char c : value) {
        if (c < '0' || c > '9') break;
        number = number * 10u + static_cast<std::uint32_t>(c - '0');
    }
    // Unsigned arithmetic wraps without undefined behaviour: "-1" gives 0 - 1 = 4294967295, which
    // a caller can cast back to a signed -1.
    return negative ? 0u - number : number;
}

}  // namespace

std::string settingsFilePath() {
    const char* dir = std::getenv("FTREADER_SYSTEM_DIR");
    // An empty variable counts as unset; otherwise the path would become "/velinor.ini" in the
    // root directory.
    const std::string folder = dir != nullptr && *dir != '\0' ? dir : "/etc/ftreader";
    return folder + "/velinor.ini";
}

std::uint32_t settingsInt(std::string_view text, std::string_view section, std::string_view key,
                          std::int32_t defaultValue) {
    const auto fallback = static_cast<std::uint32_t>(defaultValue);
    bool inSection = false, seenSection = false;
    // A UTF-8 byte order mark would otherwise hide a section header on the first line, since that
    // line would not begin with '['.
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = trim(text.substr(0, end));
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        if (line.empty() || line.front() == ';') continue;
        if (line.front() == '[') {
            const std::size_t close = line.find(']');
            if (seenSection && inSection) return fallback;  // the section ended without the key
            // A header without ']' matches no section, so the keys below it are skipped until the
            // next header.
            inSection = close != std::string_view::npos && sameName(trim(line.substr(1, close - 1)), section);
            seenSection = seenSection || inSection;
            continue;
        }
        if (!inSection) continue;
        const std::size_t equals = line.find('=');
        // The split is at the first '=', so a value may itself contain that character.
        if (equals == std::string_view::npos || !sameName(trim(line.substr(0, equals)), key)) continue;
        const std::string_view value = trim(line.substr(equals + 1));
        if (value.empty()) return fallback;
        return profileNumber(value);
    }
    return fallback;
}

std::uint32_t settingsFileInt(SystemCalls& calls, const std::string& path, std::string_view section,
                              std::string_view key, std::int32_t defaultValue) {
    const auto bytes = readSmallFile(calls, path, kMaxFileBytes);
    // An unreadable or oversized file gives the default, just as a missing key does; the caller
    // cannot tell them apart.
    if (!bytes) return static_cast<std::uint32_t>(defaultValue);
    const std::string text(bytes->begin(), bytes->end());
    return settingsInt(text, section, key, defaultValue);
}

}  // namespace ftreader::linux_backend
