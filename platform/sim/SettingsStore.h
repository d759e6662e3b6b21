// The simulator's stand-in for the registry below HKEY_LOCAL_MACHINE: keys
// by path (letter case ignored, as the registry does), text and 32-bit
// values, and a record of the 32-bit writes in order (the most recent ones,
// kRecordLimit at least).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "platform/Platform.h"

namespace ftreader::sim {

class SettingsStore {
public:
    struct Value {
        std::string name;  // as first written
        std::variant<std::string, std::uint32_t> data;
    };
    struct Key {
        std::map<std::string, Value> values;  // by lower-case name
        std::vector<std::pair<std::string, std::uint32_t>> writes;
    };

    Key& createKey(std::string_view path);
    Key* findKey(std::string_view path);
    const Key* findKey(std::string_view path) const;
    void setText(std::string_view path, std::string_view name, std::string_view text);

    // RegQueryValueEx on `key`: `size` in, the stored size (text with its
    // terminator) out; too small a buffer fails and reports the size needed.
    static platform::Result queryText(const Key& key, std::string_view name, char* buffer, std::uint32_t* size);
    static void setDword(Key& key, std::string_view name, std::uint32_t value);
    // Forgets the record of writes of every key; the values stay.
    void clearWrites();

private:
    static std::string normalise(std::string_view path);
    std::map<std::string, Key> keys_;
};

inline constexpr platform::Result kMoreData = static_cast<platform::Result>(0x800700EAu);
inline constexpr platform::Result kAccessDenied = static_cast<platform::Result>(0x80070005u);

}  // namespace ftreader::sim
