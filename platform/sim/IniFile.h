// A small INI reader for the simulator's profiles and for "velinor.ini".
//
// The reading is lenient, as the platform's profile functions are: a line
// that is neither a section header, "key = value", a comment (';' or '#')
// nor blank is kept in `malformedLines` and otherwise ignored, and keys
// before the first section belong to no section. The profile loader turns
// those into errors; the settings-file reader ignores them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ftreader::sim {

struct IniEntry {
    std::string key;    // as written, blanks trimmed
    std::string value;  // blanks trimmed; one pair of surrounding quotes removed
    int line = 0;       // 1-based
};

struct IniSection {
    std::string name;  // as written, blanks trimmed
    int line = 0;
    std::vector<IniEntry> entries;
};

struct IniDocument {
    std::vector<IniSection> sections;
    std::vector<IniEntry> entriesOutsideSections;
    std::vector<int> malformedLines;

    // First section / key of that name, letter case ignored.
    const IniSection* findSection(std::string_view name) const;
    static const IniEntry* findEntry(const IniSection& section, std::string_view key);
};

IniDocument parseIni(std::string_view text);

// Reads a whole file of at most `maxBytes`; nullopt when it cannot be read
// or is larger.
std::optional<std::string> readTextFile(const std::string& path, std::uintmax_t maxBytes);

// The integer of a profile value, read the way the platform's
// GetPrivateProfileInt reads it: leading blanks, an optional sign, then the
// leading decimal digits (none: 0), the rest ignored; the value wraps modulo
// 2^32 and a minus sign negates it in 32 bits.
std::uint32_t profileIntOf(std::string_view value);

// GetPrivateProfileInt over a document: the default when the section or the
// key is missing or the value is empty.
std::uint32_t profileInt(const IniDocument& document, std::string_view section, std::string_view key,
                         std::int32_t defaultValue);

}  // namespace ftreader::sim
