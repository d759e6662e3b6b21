#include "platform/sim/SettingsStore.h"

#include <cstring>

#include "platform/sim/Simulator.h"
#include "platform/sim/Text.h"

namespace ftreader::sim {

std::string SettingsStore::normalise(std::string_view path) {
    while (!path.empty() && path.back() == '\\') path.remove_suffix(1);
    while (!path.empty() && path.front() == '\\') path.remove_prefix(1);
    return toLowerAscii(path);
}

SettingsStore::Key& SettingsStore::createKey(std::string_view path) { return keys_[normalise(path)]; }

SettingsStore::Key* SettingsStore::findKey(std::string_view path) {
    const auto it = keys_.find(normalise(path));
    return it == keys_.end() ? nullptr : &it->second;
}

const SettingsStore::Key* SettingsStore::findKey(std::string_view path) const {
    const auto it = keys_.find(normalise(path));
    return it == keys_.end() ? nullptr : &it->second;
}

void SettingsStore::setText(std::string_view path, std::string_view name, std::string_view text) {
    Key& key = createKey(path);
    key.values[toLowerAscii(name)] = Value{std::string(name), std::string(text)};
}

platform::Result SettingsStore::queryText(const Key& key, std::string_view name, char* buffer,
                                          std::uint32_t* size) {
    if (size == nullptr && buffer != nullptr) return platform::kInvalidArgument;
    const auto it = key.values.find(toLowerAscii(name));
    if (it == key.values.end()) return platform::kFileNotFound;
    std::string bytes;
    if (const auto* text = std::get_if<std::string>(&it->second.data)) {
        bytes = *text;
        bytes += '\0';
    } else {
        const std::uint32_t v = std::get<std::uint32_t>(it->second.data);
        for (int i = 0; i < 4; ++i) bytes += static_cast<char>(v >> (8 * i));
    }
    const auto needed = static_cast<std::uint32_t>(bytes.size());
    if (buffer == nullptr) {
        if (size != nullptr) *size = needed;
        return platform::kOk;
    }
    if (*size < needed) {
        *size = needed;
        return kMoreData;
    }
    std::memcpy(buffer, bytes.data(), needed);
    *size = needed;
    return platform::kOk;
}

void SettingsStore::setDword(Key& key, std::string_view name, std::uint32_t value) {
    Value& stored = key.values[toLowerAscii(name)];
    if (stored.name.empty()) stored.name = std::string(name);
    stored.data = value;
    if (key.writes.size() >= 2 * kRecordLimit) {
        key.writes.erase(key.writes.begin(), key.writes.end() - kRecordLimit);
    }
    key.writes.emplace_back(std::string(name), value);
}

void SettingsStore::clearWrites() {
    for (auto& entry : keys_) entry.second.writes.clear();
}

}  // namespace ftreader::sim
