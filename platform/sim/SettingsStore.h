// The simulator's stand-in for the place where a camera's driver keeps its
// settings: per device, 32-bit values by name (letter case ignored) and a
// record of the writes in order (the most recent ones, kRecordLimit at least).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ftreader::sim {

class SettingsStore {
public:
    using Writes = std::vector<std::pair<std::string, std::uint32_t>>;

    void write(std::size_t device, std::string_view name, std::uint32_t value);
    std::optional<std::uint32_t> value(std::size_t device, std::string_view name) const;
    Writes writes(std::size_t device) const;
    // Forgets the record of writes; the values stay.
    void clearWrites();

private:
    struct DeviceSettings {
        std::map<std::string, std::uint32_t> values;  // by lower-case name
        Writes writes;
    };
    std::map<std::size_t, DeviceSettings> devices_;
};

}  // namespace ftreader::sim
