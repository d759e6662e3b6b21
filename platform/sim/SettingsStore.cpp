/*
 * Keeps two things per device: the current value under each lower-cased name, and a log of writes
 * in order with the names as given. There is no lock here; Simulator's accessors hold Core's mutex
 * around their calls.
 */
#include "platform/sim/SettingsStore.h"

#include "platform/sim/Simulator.h"
#include "platform/sim/Text.h"

namespace ftreader::sim {

void SettingsStore::write(std::size_t device, std::string_view name, std::uint32_t value) {
    DeviceSettings& settings = devices_[device];
    settings.values[toLowerAscii(name)] = value;
    // At 8192 entries the oldest go and the last 4096 stay, so entries are shifted once per 4096
    // writes, not on each one.
    if (settings.writes.size() >= 2 * kRecordLimit) {
        settings.writes.erase(settings.writes.begin(), settings.writes.end() - kRecordLimit);
    }
    settings.writes.emplace_back(std::string(name), value);
}

std::optional<std::uint32_t> SettingsStore::value(std::size_t device, std::string_view name) const {
    const auto settings = devices_.find(device);
    if (settings == devices_.end()) return std::nullopt;
    const auto it = settings->second.values.find(toLowerAscii(name));
    return it == settings->second.values.end() ? std::nullopt : std::optional<std::uint32_t>(it->second);
}

SettingsStore::Writes SettingsStore::writes(std::size_t device) const {
    const auto settings = devices_.find(device);
    return settings == devices_.end() ? Writes{} : settings->second.writes;
}

void SettingsStore::clearWrites() {
    for (auto& [device, settings] : devices_) settings.writes.clear();
}

}  // namespace ftreader::sim
