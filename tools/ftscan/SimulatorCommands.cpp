// ftscan sim memory: a memory image for a simulator profile's memory = FILE,
// so that a profile reader is calibrated and its writes can persist.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>

#include "Commands.h"
#include "Failure.h"
#include "InfoBlock.h"

namespace ftscan {

namespace {

// Builds a 64 KiB reader memory from a chosen calibration and text and writes it to a file for the
// simulator. addSimulatorCommands() registers the options and queues a callback; when that runs,
// writeMemoryImage() checks the values, has memoryImage() lay out the bytes at the addresses
// below, and replaces the output through a temporary file. The calibration table also feeds the
// accepted names and the help text, so a new row appears in them without further changes.
constexpr std::size_t kMemoryBytes = 65536;
constexpr std::size_t kBlockAddress = 59;
constexpr std::size_t kTextAddress = 99;
// The text fills addresses 99 to 138, which ends before the sensor mode at 140.
constexpr std::size_t kTextBytes = 40;
constexpr std::size_t kSensorModeAddress = 140;
constexpr std::size_t kVersionAddress = 152;

// Calibrations a simulated reader can be given: the sensor window, the
// correction's corners (or keystone edges) and the corrected size. The
// synthetic finger is drawn through the same geometry, so each of them
// gives upright finished images.
struct Calibration {
    const char* name;
    const char* meaning;
    // In the order of the block: the window in words 0 to 3, with its size in 2 and 3; the
    // correction in 4 to 11, four x, y pairs for a quadrilateral; the corrected size in 12 and 13.
    // The checksum is not part of the table.
    std::uint16_t words[14];
    std::uint8_t sensorMode;  // 1: keystone correction, 2: quadrilateral
};

// The inverted row sets a flag bit in the width word: 300 | 0x1000 is 4396. As 300 is below
// 0x1000, the width bits are untouched.
const Calibration kCalibrations[] = {
    {"default", "a 300 x 400 window corrected to 300 x 360 (the built-in reader's)",
     {170, 40, 300, 400, 0, 20, 300, 20, 0, 380, 300, 380, 300, 360}, 2},
    {"trapezoid", "a 320 x 420 window whose far edge is narrower",
     {160, 30, 320, 420, 0, 410, 320, 410, 22, 8, 298, 8, 300, 380}, 2},
    {"quadrilateral", "four corners off the horizontal, corrected smaller than the image (white margins)",
     {170, 40, 300, 400, 4, 16, 296, 22, 0, 384, 299, 378, 290, 350}, 2},
    {"keystone", "keystone correction: the narrow edge from column 40 to 260",
     {170, 40, 300, 400, 260, 40, 0, 0, 0, 0, 0, 0, 256, 360}, 1},
    {"inverted", "the default geometry with the model flag: the sensor's picture is inverted",
     {170, 40, 300, 400, 0, 20, 300, 20, 0, 380, 300, 380, 300 | 0x1000, 360}, 2},
};

std::string calibrationNames() {
    std::string names;
    for (const Calibration& c : kCalibrations) names += (names.empty() ? "" : "|") + std::string(c.name);
    return names;
}

std::string calibrationHelp() {
    std::string help = "Calibrations:\n";
    for (const Calibration& c : kCalibrations) {
        std::string name = c.name;
        // Pads names to one column. The longest, "quadrilateral", has 13 characters; a name over
        // 16 would be cut.
        name.resize(16, ' ');
        help += "  " + name + c.meaning + "\n";
    }
    return help;
}

// Needs a text of at most kTextBytes, which writeMemoryImage() checks; a longer one would run on
// towards the sensor mode and beyond.
std::vector<std::uint8_t> memoryImage(const Calibration& calibration, const std::string& text) {
    std::vector<std::uint8_t> memory(kMemoryBytes, 0xFF);  // erased; the password area stays so
    InfoBlockBytes block{};
    for (int n = 0; n < 14; ++n) setBlockWord(block, n, calibration.words[n]);
    // Comes after the 14 words because the checksum is computed from the block they are in.
    setBlockWord(block, kChecksumWord, static_cast<std::uint16_t>(expectedChecksum(block)));
    std::copy(block.begin(), block.end(), memory.begin() + kBlockAddress);
    // Zeroes the whole text area first, so a shorter text is followed by zeros and not by erased
    // 0xFF bytes. The default text has 28 bytes and leaves 12 zeros; one of 40 bytes has no zero
    // after it.
    std::fill_n(memory.begin() + kTextAddress, kTextBytes, 0);
    std::copy(text.begin(), text.end(), memory.begin() + kTextAddress);
    memory[kSensorModeAddress] = calibration.sensorMode;
    memory[kVersionAddress] = 0x05;  // firmware version 1.5, low byte first
    memory[kVersionAddress + 1] = 0x01;
    return memory;
}

struct MemoryOptions {
    std::string output;
    std::string calibration = "default";
    std::string text = "Simulated fingerprint reader";
    bool force = false;
};

int writeMemoryImage(const MemoryOptions& options) {
    const Calibration* calibration = nullptr;
    for (const Calibration& c : kCalibrations) {
        if (options.calibration == c.name) calibration = &c;
    }
    if (calibration == nullptr) throw Failure("unknown calibration '" + options.calibration + "'", kExitUsage);
    if (options.text.size() > kTextBytes) {
        throw Failure("--text is " + std::to_string(options.text.size()) + " bytes long; at most 40 fit", kExitUsage);
    }
    std::error_code ec;
    if (!options.force && std::filesystem::exists(options.output, ec)) {
        throw Failure(options.output + " exists: it may hold a reader's memory (--force replaces it)");
    }
    const std::vector<std::uint8_t> memory = memoryImage(*calibration, options.text);
    // Writing beside the target and renaming afterwards keeps an existing memory file intact if
    // the write fails, and keeps the rename within one directory.
    const std::string temporary = options.output + ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(memory.data()), static_cast<std::streamsize>(memory.size()));
        // Closed before the test because the last buffered bytes are written here, and a failure
        // then shows in the stream's state.
        out.close();
        if (!out) {
            std::remove(temporary.c_str());
            throw Failure("cannot write " + options.output);
        }
    }
    std::filesystem::rename(temporary, options.output, ec);
    if (ec) {
        std::remove(temporary.c_str());
        throw Failure("cannot write " + options.output + ": " + ec.message());
    }
    std::cout << "wrote " << options.output << " (65536 bytes, " << calibration->name
              << " calibration, erased password area)\n";
    return kExitOk;
}

}  // namespace

void addSimulatorCommands(CLI::App& app, const GlobalOptions&, ExtraCommands& extra) {
    CLI::App* sim = app.add_subcommand("sim", "Helpers for the simulated reader (FTREADER_SIMULATOR)");
    sim->require_subcommand(1);
    // Shared with the callback below: CLI11 writes to these members during parsing and the
    // callback reads them later, both after this function has returned.
    auto options = std::make_shared<MemoryOptions>();
    CLI::App* memory = sim->add_subcommand(
        "memory", "Write a 65,536-byte reader memory image with a valid information block, for a profile's memory = FILE");
    memory->add_option("-o,--output", options->output, "The memory file to write")->required();
    memory->add_option("--calibration", options->calibration, "The reader's geometry: " + calibrationNames())
        ->check(CLI::IsMember([] {
            std::vector<std::string> names;
            for (const Calibration& c : kCalibrations) names.emplace_back(c.name);
            return names;
        }()))
        ->capture_default_str();
    memory->add_option("--text", options->text, "The reader's text (at most 40 bytes)")->capture_default_str();
    memory->add_flag("--force", options->force, "Replace an existing file");
    memory->footer(calibrationHelp());
    extra.push_back({memory, [options] { return writeMemoryImage(*options); }});
}

}  // namespace ftscan
