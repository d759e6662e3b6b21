/*
 * Turns INI text into sections and entries, finds them by name and converts their values to
 * integers. Parsing never rejects a whole text: a line it cannot place is recorded by its number
 * and the rest is kept. Lookups go through the vectors in file order, so the first of several
 * equal names wins, and they return pointers into the document that hold only while its vectors
 * stay unchanged. Values remain text until profileInt reads them.
 */
#include "platform/sim/IniFile.h"

#include <fstream>
#include <system_error>
#include <filesystem>

#include "platform/sim/Text.h"

namespace ftreader::sim {

const IniSection* IniDocument::findSection(std::string_view name) const {
    for (const IniSection& section : sections) {
        if (equalsIgnoreCase(section.name, name)) return &section;
    }
    return nullptr;
}

const IniEntry* IniDocument::findEntry(const IniSection& section, std::string_view key) {
    for (const IniEntry& entry : section.entries) {
        if (equalsIgnoreCase(entry.key, key)) return &entry;
    }
    return nullptr;
}

IniDocument parseIni(std::string_view text) {
    IniDocument document;
    // Points into document.sections, where push_back may move the elements, so it is set anew
    // after each one. While it is null, entries go to entriesOutsideSections.
    IniSection* current = nullptr;
    std::vector<std::string_view> lines;
    for (std::size_t pos = 0;;) {
        const std::size_t end = text.find('\n', pos);
        lines.push_back(text.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos));
        if (end == std::string_view::npos) break;
        pos = end + 1;
    }
    for (std::size_t index = 0; index < lines.size(); ++index) {
        const int lineNumber = static_cast<int>(index + 1);
        std::string_view line = lines[index];
        // A UTF-8 byte order mark would otherwise hide a '[' or ';' that opens the first line.
        if (lineNumber == 1 && line.substr(0, 3) == "\xEF\xBB\xBF") line.remove_prefix(3);
        line = trimBlanks(line);
        if (line.empty() || line.front() == ';' || line.front() == '#') continue;
        if (line.front() == '[') {
            const std::size_t close = line.find(']');
            if (close == std::string_view::npos || !trimBlanks(line.substr(close + 1)).empty()) {
                document.malformedLines.push_back(lineNumber);
                // Otherwise the entries below a broken header would join the section before it.
                current = nullptr;
            } else {
                document.sections.push_back({std::string(trimBlanks(line.substr(1, close - 1))), lineNumber, {}});
                current = &document.sections.back();
            }
        } else if (const std::size_t equals = line.find('='); equals != std::string_view::npos && equals > 0) {
            IniEntry entry{std::string(trimBlanks(line.substr(0, equals))),
                           std::string(trimBlanks(line.substr(equals + 1))), lineNumber};
            const std::string& v = entry.value;
            // The size check keeps a lone quote from counting as both ends. Blanks inside the
            // quotes survive, since trimming came first.
            if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) {
                entry.value = v.substr(1, v.size() - 2);
            }
            if (entry.key.empty()) {
                document.malformedLines.push_back(lineNumber);
            } else if (current != nullptr) {
                current->entries.push_back(std::move(entry));
            } else {
                document.entriesOutsideSections.push_back(std::move(entry));
            }
        } else {
            document.malformedLines.push_back(lineNumber);
        }
    }
    return document;
}

std::optional<std::string> readTextFile(const std::string& path, std::uintmax_t maxBytes) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) return std::nullopt;
    const std::uintmax_t size = std::filesystem::file_size(path, ec);
    if (ec || size > maxBytes) return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string content(static_cast<std::size_t>(size), '\0');
    in.read(content.data(), static_cast<std::streamsize>(size));
    // The file may have shrunk since it was measured; this cuts off the zeros that no read
    // replaced.
    content.resize(static_cast<std::size_t>(in.gcount()));
    return content;
}

std::uint32_t profileIntOf(std::string_view value) {
    std::size_t i = 0;
    while (i < value.size() && (value[i] == ' ' || value[i] == '\t')) ++i;
    bool negative = false;
    if (i < value.size() && (value[i] == '-' || value[i] == '+')) {
        negative = value[i] == '-';
        ++i;
    }
    std::uint32_t result = 0;
    for (; i < value.size() && value[i] >= '0' && value[i] <= '9'; ++i) {
        // Unsigned arithmetic wraps without undefined behaviour: "4294967297" gives 1.
        result = result * 10u + static_cast<std::uint32_t>(value[i] - '0');
    }
    // "-5" gives 4294967291, the 32-bit pattern of -5.
    return negative ? 0u - result : result;
}

std::uint32_t profileInt(const IniDocument& document, std::string_view section, std::string_view key,
                         std::int32_t defaultValue) {
    const IniSection* found = document.findSection(section);
    const IniEntry* entry = found != nullptr ? IniDocument::findEntry(*found, key) : nullptr;
    // An empty value takes the default, whereas one without digits, such as "abc", gives 0.
    if (entry == nullptr || entry->value.empty()) return static_cast<std::uint32_t>(defaultValue);
    return profileIntOf(entry->value);
}

}  // namespace ftreader::sim
