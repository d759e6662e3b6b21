/*
 * Turns a profile's text into a checked list of device configurations and settings, then into a
 * running simulator. Control goes from loadSimulator through Simulator::loadProfile to
 * parseProfile, which checks the structure of the sections before it hands each device section to
 * parseDevice. Parsing stops at the first problem: its text goes into the caller's error string,
 * and an empty result travels back up as null. Oddities that do not prevent loading are gathered
 * as warnings and printed to standard error before the simulator is built. Paths in a profile are
 * taken relative to its own folder, not to the process's working directory.
 */
#include "platform/sim/Profile.h"

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <system_error>

#include "platform/sim/BmpFrames.h"
#include "platform/sim/Core.h"
#include "platform/sim/IniFile.h"
#include "platform/sim/Text.h"

namespace ftreader::sim {
namespace {

namespace fs = std::filesystem;

// 1,048,576 bytes, the 1 MiB that parseProfile names in its message; change the two together.
constexpr std::uintmax_t kMaxProfileBytes = 1u << 20;

// Writes into the caller's error string through a reference, so it must not outlive that string.
// Both methods return false, which lets parseDevice report and fail in one return statement;
// parseProfile ignores the result and returns nullopt itself.
struct Reporter {
    std::string file;
    std::string& error;
    bool at(int line, std::string_view key, std::string_view why) {
        error = file + ":" + std::to_string(line) + ": key '" + std::string(key) + "': " + std::string(why);
        return false;
    }
    bool atLine(int line, std::string_view why) {
        error = file + ":" + std::to_string(line) + ": " + std::string(why);
        return false;
    }
};

// Accepts a value only if the whole text is a number: "15x" stops before the x and fails, and a
// value too large for 64 bits fails through ec. from_chars takes a minus sign but no plus, hence
// the plus is removed first.
std::optional<std::int64_t> decimal(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    std::int64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// The length test keeps the result within 16 bits, so the cast loses nothing. A prefix is not
// accepted: "0x1b" has four characters, but parsing stops at the x and the end test rejects it.
std::optional<std::uint16_t> fourHexDigits(std::string_view text) {
    if (text.size() != 4) return std::nullopt;
    unsigned value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + 4, value, 16);
    if (ec != std::errc{} || end != text.data() + 4) return std::nullopt;
    return static_cast<std::uint16_t>(value);
}

// Nullopt means neither word list matched, so the caller can tell a typing error from a plain
// false.
std::optional<bool> boolean(std::string_view text) {
    for (const char* yes : {"true", "yes", "1", "on"}) {
        if (equalsIgnoreCase(text, yes)) return true;
    }
    for (const char* no : {"false", "no", "0", "off"}) {
        if (equalsIgnoreCase(text, no)) return false;
    }
    return std::nullopt;
}

// Works on the text of the path alone and does not look at the disk, so a missing file is noticed
// only by later checks. With the folder "cfg", "../mem.bin" becomes "mem.bin"; an absolute path is
// returned as it is.
std::string resolve(const fs::path& folder, const std::string& value) {
    const fs::path p(value);
    return p.is_absolute() ? p.string() : (folder / p).lexically_normal().string();
}

// A profile may comment a value on its line: "fps = 15 ; as fast as ...".
// The ';' must follow a blank, so that names may hold one.
std::string withoutTrailingComment(const std::string& value) {
    // Starts at 1 because a ';' needs a character before it. In "15 ; fast" the ';' is at index 3,
    // so "15 " is kept and trimmed to "15"; "a;b" stays whole.
    for (std::size_t i = 1; i < value.size(); ++i) {
        if (value[i] == ';' && (value[i - 1] == ' ' || value[i - 1] == '\t')) {
            return std::string(trimBlanks(std::string_view(value).substr(0, i)));
        }
    }
    return value;
}

// "device.N": N, else nullopt.
std::optional<std::size_t> deviceNumber(std::string_view name) {
    constexpr std::string_view prefix = "device.";
    // The size test also turns away a bare "device.", which parseProfile then reports as an
    // unknown section.
    if (name.size() <= prefix.size() || !equalsIgnoreCase(name.substr(0, prefix.size()), prefix)) return std::nullopt;
    const std::string_view digits = name.substr(prefix.size());
    std::size_t value = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // The limit of 255 also bounds the table in parseProfile, which is resized to the number plus
    // one. Leading zeros are accepted, so "device.01" and "device.1" are the same device and count
    // as a duplicate.
    if (ec != std::errc{} || end != digits.data() + digits.size() || value > 255) return std::nullopt;
    return value;
}

// Both bounds are inclusive. They are 64 bits wide because the largest seed, 4294967295, does not
// fit a signed 32-bit integer.
struct NumberKey {
    const char* name;
    std::int64_t minimum, maximum;
};

// Fills device from one section in three passes: defaults chosen by kind, then each key in file
// order, then the checks that involve several keys or the disk. On false the error is already set
// and device may be half filled, so the caller must drop it.
bool parseDevice(const IniSection& section, std::size_t number, const fs::path& folder, Reporter& report,
                 DeviceConfig& device) {
    // The kind decides the defaults, so it is read first.
    device = DeviceConfig{};
    // The number makes the default instance differ between devices: device 0 ends in "&1" and
    // device 1 in "&2". Without it, two sections that leave out instance would get the same device
    // path and be refused as duplicates.
    device.instance = "5&1a2b3c4d&0&" + std::to_string(number + 1);
    device.friendlyName = "Fingerprint Reader (simulated)";
    device.frames.fps = 15;
    // A missing kind leaves the reader defaults in place. The camera branch replaces ids, name and
    // frame source here, before the main loop, so that explicit keys win even when they stand
    // above kind in the file.
    if (const IniEntry* kind = IniDocument::findEntry(section, "kind")) {
        if (equalsIgnoreCase(kind->value, "camera")) {
            device.kind = DeviceConfig::Kind::camera;
            device.vid = kCameraVendorId;  // an ordinary camera, not a reader
            device.pid = kCameraProductId;
            device.friendlyName = "USB Camera (simulated)";
            device.frames.kind = FrameConfig::Kind::none;
        } else if (!equalsIgnoreCase(kind->value, "reader")) {
            return report.at(kind->line, "kind", "expected reader or camera, not '" + kind->value + "'");
        }
    }

    std::set<std::string> seen;
    // Lines of keys whose checks must wait until the whole section is read, kept so that a late
    // error still points at the right place.
    int memoryLine = 0, persistLine = 0, framesLine = 0;
    for (const IniEntry& entry : section.entries) {
        const std::string key = toLowerAscii(entry.key);
        // Compares lower-cased keys, so "FPS" after "fps" is a repeat, while the message shows the
        // key as written.
        if (!seen.insert(key).second) return report.at(entry.line, entry.key, "given twice in [" + section.name + "]");
        const std::string& value = entry.value;
        // Skipped only after the duplicate test, so that a second kind is still refused.
        if (key == "kind") continue;
        if (key == "vid" || key == "pid") {
            const auto id = fourHexDigits(value);
            if (!id) return report.at(entry.line, entry.key, "expected four hexadecimal digits, not '" + value + "'");
            (key == "vid" ? device.vid : device.pid) = *id;
        } else if (key == "instance") {
            if (value.empty() || value.find_first_of("#\\/{} \t") != std::string::npos) {
                return report.at(entry.line, entry.key, "expected a device instance id without '#', '\\', '/', braces or blanks");
            }
            device.instance = value;
        } else if (key == "friendly_name") {
            device.friendlyName = value;
        } else if (key == "display_name") {
            if (value.empty()) return report.at(entry.line, entry.key, "empty display name");
            device.displayName = value;
        } else if (key == "memory") {
            if (value.empty()) return report.at(entry.line, entry.key, "empty file name");
            // Only the path is stored here; the file is opened after the loop, once it is certain
            // that the device is a reader.
            device.memoryPath = resolve(folder, value);
            memoryLine = entry.line;
        } else if (key == "persist") {
            const auto flag = boolean(value);
            if (!flag) return report.at(entry.line, entry.key, "expected true or false, not '" + value + "'");
            device.persist = *flag;
            persistLine = entry.line;
        } else if (key == "variation") {
            // How placements of the synthetic finger differ.
            if (equalsIgnoreCase(value, "none")) {
                device.frames.schedule.vary = false;
            } else if (equalsIgnoreCase(value, "small")) {
                device.frames.schedule.vary = true;
            } else {
                return report.at(entry.line, entry.key, "expected small or none, not '" + value + "'");
            }
        } else if (key == "frames") {
            if (equalsIgnoreCase(value, "synthetic")) {
                device.frames.kind = FrameConfig::Kind::synthetic;
            } else if (equalsIgnoreCase(value, "none")) {
                device.frames.kind = FrameConfig::Kind::none;
            } else if (value.empty()) {
                return report.at(entry.line, entry.key, "expected synthetic, none or a folder of BMP files");
            } else {
                device.frames.kind = FrameConfig::Kind::directory;
                device.frames.directory = resolve(folder, value);
                // Needed for this form alone, since the other two have nothing on disk to check.
                framesLine = entry.line;
            }
        } else {
            static const NumberKey numbers[] = {
                {"fps", 0, kMaxFps},           {"placements", 1, 1000},   {"blank_frames", 0, 1000},
                {"press_frames", 0, 1000},     {"hold_frames", 0, 1000},  {"lift_frames", 0, 1000},
                {"seed", 0, 4294967295LL},
            };
            const NumberKey* known = nullptr;
            for (const NumberKey& candidate : numbers) {
                // If no name matches, known stays null and the key is reported as unknown; a new
                // numeric key needs both a row in the table and an assignment below.
                if (key == candidate.name) known = &candidate;
            }
            if (known == nullptr) return report.at(entry.line, entry.key, "unknown key in [" + section.name + "]");
            const auto parsed = decimal(value);
            if (!parsed) return report.at(entry.line, entry.key, "bad number '" + value + "'");
            if (*parsed < known->minimum || *parsed > known->maximum) {
                return report.at(entry.line, entry.key,
                                 value + " is outside " + std::to_string(known->minimum) + " to " +
                                     std::to_string(known->maximum));
            }
            auto& schedule = device.frames.schedule;
            // Wide enough for every key but seed, whose upper half would not fit; seed is
            // therefore converted from the 64-bit value instead. The range test above must come
            // first for either cast to keep the number.
            const auto n = static_cast<std::int32_t>(*parsed);
            if (key == "fps") device.frames.fps = n;
            if (key == "placements") schedule.placements = n;
            if (key == "blank_frames") schedule.blankFrames = n;
            if (key == "press_frames") schedule.pressFrames = n;
            if (key == "hold_frames") schedule.holdFrames = n;
            if (key == "lift_frames") schedule.liftFrames = n;
            if (key == "seed") schedule.seed = static_cast<std::uint32_t>(*parsed);
        }
    }

    // Checked after the loop because persist may stand before memory in the section.
    if (device.persist && device.memoryPath.empty()) {
        return report.at(persistLine, "persist", "needs a memory file to save to");
    }
    if (!device.memoryPath.empty()) {
        if (device.kind != DeviceConfig::Kind::reader) {
            return report.at(memoryLine, "memory", "a camera has no reader memory");
        }
        // The error_code forms make a missing or unreadable file an ordinary report on the memory
        // line instead of an exception, which would reach loadProfile without a line number.
        std::error_code ec;
        const bool regular = fs::is_regular_file(device.memoryPath, ec);
        const std::uintmax_t size = regular ? fs::file_size(device.memoryPath, ec) : 0;
        if (!regular || ec) return report.at(memoryLine, "memory", "cannot read '" + device.memoryPath + "'");
        // An exact match is required, so a longer file is refused rather than cut off and a
        // shorter one is not padded.
        if (size != kMemorySize) {
            return report.at(memoryLine, "memory",
                             "'" + device.memoryPath + "' holds " + std::to_string(size) + " bytes, expected 65536");
        }
        std::ifstream in(device.memoryPath, std::ios::binary);
        device.memory.assign(kMemorySize, 0);
        in.read(reinterpret_cast<char*>(device.memory.data()), static_cast<std::streamsize>(kMemorySize));
        // The size was measured before the file was opened, so a failed open or a short read is
        // still caught here; otherwise the rest of the image would stay zero.
        if (in.gcount() != static_cast<std::streamsize>(kMemorySize)) {
            return report.at(memoryLine, "memory", "cannot read '" + device.memoryPath + "'");
        }
    }
    if (device.frames.kind == FrameConfig::Kind::directory) {
        std::string why;
        // Done last, with the final value of frames; the reason text comes from the directory
        // check itself.
        if (!checkBmpDirectory(device.frames.directory, why)) return report.at(framesLine, "frames", why);
    }
    return true;
}

}  // namespace

// Checks run from the outside in: file, line syntax, section names, gaps in the numbering,
// devices, then settings. A later step relies on the earlier ones, for example parseDevice on a
// non-null section. A profile without device sections is accepted and gives an empty device list.
std::optional<Profile> parseProfile(const std::string& path, std::string& error) {
    Reporter report{path, error};
    const std::optional<std::string> text = readTextFile(path, kMaxProfileBytes);
    if (!text) {
        error = path + ": cannot read the profile (missing, not a file, or over 1 MiB)";
        return std::nullopt;
    }
    IniDocument document = parseIni(*text);
    for (IniSection& section : document.sections) {
        // Done before any value is read, so that parseDevice, the settings loop and the lookups by
        // key see the same bare values.
        for (IniEntry& entry : section.entries) entry.value = withoutTrailingComment(entry.value);
    }
    if (!document.malformedLines.empty()) {
        report.atLine(document.malformedLines.front(), "expected [section], key = value or a ; comment");
        return std::nullopt;
    }
    if (!document.entriesOutsideSections.empty()) {
        const IniEntry& entry = document.entriesOutsideSections.front();
        report.at(entry.line, entry.key, "outside any section");
        return std::nullopt;
    }

    fs::path folder = fs::path(path).parent_path();
    // A bare file name such as "reader.ini" has no parent path; "." then stands for the current
    // folder, so systemDirectory is not left empty.
    if (folder.empty()) folder = ".";
    Profile profile;
    profile.settings.systemDirectory = folder.string();

    // Indexed by device number, with pointers into document, which must therefore stay alive and
    // keep its sections in place until the end of the function.
    std::vector<const IniSection*> devices;
    const IniSection* settings = nullptr;
    for (const IniSection& section : document.sections) {
        if (const auto number = deviceNumber(section.name)) {
            // Sections may come in any order: [device.2] read first makes three slots with 0 and 1
            // null, to be filled later or reported as gaps.
            if (devices.size() <= *number) devices.resize(*number + 1, nullptr);
            if (devices[*number] != nullptr) {
                report.atLine(section.line, "section [" + section.name + "] given twice");
                return std::nullopt;
            }
            devices[*number] = &section;
        } else if (equalsIgnoreCase(section.name, "settings")) {
            if (settings != nullptr) {
                report.atLine(section.line, "section [settings] given twice");
                return std::nullopt;
            }
            settings = &section;
        } else {
            report.atLine(section.line, "unknown section [" + section.name + "] (expected [device.N] or [settings])");
            return std::nullopt;
        }
    }
    for (std::size_t n = 0; n < devices.size(); ++n) {
        if (devices[n] == nullptr) {
            const IniSection* after = nullptr;
            // Finds the next section present, to have a line to point at. There is one, because
            // the table grows only for a slot that is filled at once, so its last slot is not
            // null. With devices 0 and 2, n is 1 and after is [device.2].
            for (std::size_t m = n + 1; m < devices.size() && after == nullptr; ++m) after = devices[m];
            report.atLine(after->line, "[" + after->name + "] without [device." + std::to_string(n) +
                                           "]: devices are numbered from 0 without gaps");
            return std::nullopt;
        }
    }

    std::set<std::string> displayNames;
    for (std::size_t n = 0; n < devices.size(); ++n) {
        DeviceConfig device;
        if (!parseDevice(*devices[n], n, folder, report, device)) return std::nullopt;
        // Lower-cased so that names differing only in case count as the same device.
        const std::string name = toLowerAscii(deviceDisplayName(device));
        if (!displayNames.insert(name).second) {
            const IniEntry* instance = IniDocument::findEntry(*devices[n], "instance");
            // Without an instance key the clash comes from other values, so the section's own line
            // is reported.
            const int line = instance != nullptr ? instance->line : devices[n]->line;
            report.at(line, "instance", "[" + devices[n]->name + "] has the device path of an earlier device");
            return std::nullopt;
        }
        // An explicit display name replaces the path built from the ids, so the ids are not tested
        // then. An unlisted id gives a warning and not an error: the device still loads.
        if (device.kind == DeviceConfig::Kind::reader && !device.displayName) {
            bool known = false;
            for (const auto& id : kReaderUsbIds) known = known || (id[0] == device.vid && id[1] == device.pid);
            if (!known) {
                const IniEntry* vid = IniDocument::findEntry(*devices[n], "vid");
                const IniEntry* pid = IniDocument::findEntry(*devices[n], "pid");
                const int line = vid != nullptr ? vid->line : pid != nullptr ? pid->line : devices[n]->line;
                // Two groups of four digits, the colon and the final null take 10 bytes, and
                // 16-bit ids cannot print longer.
                char id[16];
                std::snprintf(id, sizeof id, "%04x:%04x", device.vid, device.pid);
                profile.warnings.push_back(path + ":" + std::to_string(line) + ": [" + devices[n]->name +
                                           "] has the USB id " + id +
                                           ", which is no reader's: hosts will not see it (give it kind = camera, "
                                           "or a reader's vid and pid)");
            }
        }
        // Runs in number order, so a device's index in the profile equals the N of its section,
        // whatever the order in the file.
        profile.devices.push_back(std::move(device));
    }

    if (settings != nullptr) {
        std::set<std::string> seen;
        for (const IniEntry& entry : settings->entries) {
            if (!seen.insert(toLowerAscii(entry.key)).second) {
                report.at(entry.line, entry.key, "given twice in [settings]");
                return std::nullopt;
            }
            if (!equalsIgnoreCase(entry.key, "system_dir")) {
                report.at(entry.line, entry.key, "unknown key in [settings]");
                return std::nullopt;
            }
            if (entry.value.empty()) {
                report.at(entry.line, entry.key, "empty folder name");
                return std::nullopt;
            }
            // Replaces the profile's own folder, which was set as the default above.
            profile.settings.systemDirectory = resolve(folder, entry.value);
        }
    }
    return profile;
}

std::string defaultPasswordWarning() {
    const char* configured = std::getenv("FTREADER_DEFAULT_PASSWORD");
    // Unset gives no warning, but set and empty does, since its length is 0. strlen counts bytes,
    // so a character encoded in several bytes counts more than once.
    if (configured == nullptr || std::strlen(configured) == 6) return "";
    // The value itself is never shown.
    return "FTREADER_DEFAULT_PASSWORD is ignored: it must be exactly six characters, so the library's own default "
           "password applies";
}

// Null means that error is set. The catch turns exceptions from parsing, file access or building
// the simulator into the same kind of failure, named by the profile's path, so callers have one
// case to handle.
std::shared_ptr<Simulator> Simulator::loadProfile(const std::string& path, std::string& error) {
    try {
        std::optional<Profile> profile = parseProfile(path, error);
        if (!profile) return nullptr;
        for (const std::string& warning : profile->warnings) std::fprintf(stderr, "ftreader: warning: %s\n", warning.c_str());
        return std::make_shared<Simulator>(std::move(profile->devices), std::move(profile->settings));
    } catch (const std::exception& e) {
        error = path + ": " + e.what();
        return nullptr;
    }
}

// The password check runs first, so its warning appears for the built-in default, for a profile
// and even when loading then fails. It does not stop the load.
std::shared_ptr<Simulator> loadSimulator(std::string_view value, std::string& error) {
    if (const std::string warning = defaultPasswordWarning(); !warning.empty()) {
        std::fprintf(stderr, "ftreader: warning: %s\n", warning.c_str());
    }
    // An exact, case-sensitive match: "Default" is taken as a path, and a profile file called
    // default can be reached as "./default".
    if (value == "default") return Simulator::createDefault();
    if (value.empty()) {
        error = "FTREADER_SIMULATOR is empty: expected \"default\" or the path of a profile";
        return nullptr;
    }
    return Simulator::loadProfile(std::string(value), error);
}

}  // namespace ftreader::sim

namespace ftreader::platform {

// Passes the simulator on as the Backend interface, so that platform code can hold it without
// naming the simulator's type; a null result and its error text go through unchanged.
std::shared_ptr<Backend> loadSimulatedBackend(std::string_view value, std::string& error) {
    return sim::loadSimulator(value, error);
}

}  // namespace ftreader::platform
