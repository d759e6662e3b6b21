// One JSON object on one line, for --json: the keys in the order added.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ftscan {

class JsonObject {
public:
    JsonObject& add(const std::string& key, const std::string& value);
    JsonObject& add(const std::string& key, const char* value) { return add(key, std::string(value)); }
    JsonObject& add(const std::string& key, std::int64_t value);
    JsonObject& add(const std::string& key, int value) { return add(key, static_cast<std::int64_t>(value)); }
    JsonObject& add(const std::string& key, double value);
    JsonObject& add(const std::string& key, bool value);
    JsonObject& addNull(const std::string& key);
    // A value that is already JSON (an object or an array).
    JsonObject& addRaw(const std::string& key, const std::string& json);
    JsonObject& addBytes(const std::string& key, const std::vector<std::uint8_t>& bytes);  // array of numbers
    // Members that are already JSON: "\"a\": 1, \"b\": 2".
    JsonObject& addMembers(const std::string& members);
    std::string str() const { return "{" + body_ + "}"; }

private:
    void key(const std::string& name);
    std::string body_;
};

// A JSON string literal: quotes, backslashes and control bytes escaped;
// bytes that are not UTF-8 as \u00XX of their value.
std::string jsonString(const std::string& text);

}  // namespace ftscan
