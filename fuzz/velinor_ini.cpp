// The "velinor.ini" reader with random files: the INI parser, the
// GetPrivateProfileInt reading of a value, and the simulator's settings
// file that the sensor settings read.
//
// Input: the file's text. Every key that the sensor settings read is asked
// for in both model sections, and so are the first section and key of the
// file itself.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "FuzzInput.h"
#include "ScratchFolder.h"
#include "platform/sim/IniFile.h"
#include "platform/sim/Simulator.h"
#include "platform/sim/Text.h"

using namespace ftreader;
using namespace ftreader::fuzz;

namespace {

constexpr const char* kKeys[] = {"Exposure", "Brightness", "Contrast", "Hue", "Saturation",
                                 "Rgain",    "Ggain",      "Bgain",    "Flicker"};

// GetPrivateProfileInt as documented: blanks, a sign, the leading decimal
// digits; wrapping in 32 bits.
std::uint32_t expectedInt(std::string_view value) {
    std::size_t i = 0;
    while (i < value.size() && (value[i] == ' ' || value[i] == '\t')) ++i;
    const bool negative = i < value.size() && value[i] == '-';
    if (i < value.size() && (value[i] == '-' || value[i] == '+')) ++i;
    std::uint64_t magnitude = 0;
    for (; i < value.size() && value[i] >= '0' && value[i] <= '9'; ++i) {
        magnitude = (magnitude * 10 + static_cast<std::uint64_t>(value[i] - '0')) & 0xFFFFFFFFu;
    }
    const auto low = static_cast<std::uint32_t>(magnitude);
    return negative ? static_cast<std::uint32_t>(-static_cast<std::int64_t>(low)) : low;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static ScratchFolder scratch("ini");
    static const auto simulator = std::make_shared<sim::Simulator>(
        std::vector<sim::DeviceConfig>{}, sim::SimulatorSettings{scratch.path().string()});

    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const sim::IniDocument document = sim::parseIni(text);
    const std::filesystem::path file = scratch.path() / "velinor.ini";
    if (!writeFile(file, data, size)) broken("cannot write the scratch file");

    std::vector<std::pair<std::string, std::string>> questions;
    for (const char* section : {"MERLIN", "OSPREY"}) {
        for (const char* key : kKeys) questions.emplace_back(section, key);
    }
    if (!document.sections.empty()) {
        const sim::IniSection& first = document.sections.front();
        questions.emplace_back(first.name, first.entries.empty() ? "Exposure" : first.entries.front().key);
    }

    constexpr std::int32_t kDefault = 36;
    for (const auto& [section, key] : questions) {
        const sim::IniSection* found = document.findSection(section);
        if (found != nullptr && !sim::equalsIgnoreCase(found->name, section)) broken("a section of another name");
        const sim::IniEntry* entry = found != nullptr ? sim::IniDocument::findEntry(*found, key) : nullptr;
        if (entry != nullptr && !sim::equalsIgnoreCase(entry->key, key)) broken("a key of another name");

        const std::uint32_t value = sim::profileInt(document, section, key, kDefault);
        const std::uint32_t expected = (entry == nullptr || entry->value.empty())
                                           ? static_cast<std::uint32_t>(kDefault)
                                           : expectedInt(entry->value);
        if (value != expected) broken("a profile integer unlike GetPrivateProfileInt's");
        if (section.empty() || key.empty()) continue;
        if (simulator->settingsFileInt(section, key, kDefault) != value) {
            broken("the settings file reads unlike its text");
        }
    }
    return 0;
}
