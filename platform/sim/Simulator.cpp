/*
 * Implements the simulated backend on top of one Core, which holds the devices, injected faults,
 * camera settings and messages. Listing gives each device a token made from the core's id and the
 * device's index, and opening turns that token back into the device. The test accessors read the
 * same Core, most of them under its mutex, while thread initialisations are counted per thread
 * outside it. For devices that persist, the code here also ties firmware memory to a file through
 * a hook that runs before a write.
 */
#include "platform/sim/Simulator.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <system_error>

#include "device/ReaderInfoBlock.h"
#include "platform/TextConversion.h"
#include "platform/sim/Core.h"
#include "platform/sim/IniFile.h"
#include "platform/sim/Text.h"

namespace ftreader::sim {
namespace {

// Thread initialisations per simulator on the calling thread.
thread_local std::map<std::uint64_t, std::int32_t> threadInits;

// Falls back to the current directory when the system reports no temporary folder; the error code
// overload keeps that case from throwing.
std::string defaultSystemDirectory() {
    std::error_code ec;
    std::filesystem::path temp = std::filesystem::temp_directory_path(ec);
    if (ec) temp = ".";
    return (temp / "ftreader-simulator").string();
}

// Low byte first: 0x0105 at address 152 puts 0x05 there and 0x01 at 153. The caller must leave
// room for both bytes, as nothing is checked.
void putWord(std::vector<std::uint8_t>& memory, std::size_t address, std::uint16_t value) {
    memory[address] = static_cast<std::uint8_t>(value & 0xFF);
    memory[address + 1] = static_cast<std::uint8_t>(value >> 8);
}

bool listed(const std::vector<std::size_t>& indices, std::size_t index) {
    return std::find(indices.begin(), indices.end(), index) != indices.end();
}

}  // namespace

// ---- Core ----

Core::~Core() {
    for (auto& device : devices) releaseMemoryFile(*device);
}

std::uint64_t Core::nextId() {
    // Counts up from 1 for the whole process, atomically, so a number is not given out twice.
    // threadInits is keyed by such an id, and a leftover entry of a destroyed simulator must not
    // count for a new one.
    static std::atomic<std::uint64_t> counter{0};
    return ++counter;
}

bool Core::holdMemoryFile(SimulatedDevice& device) {
    // True also means there is nothing to hold: no persistence, firmware or path, or a file
    // already open. A repeated call is therefore harmless, and false is left for a file that could
    // not be opened.
    if (!device.config.persist || !device.firmware || device.config.memoryPath.empty() || device.memoryFile) {
        return true;
    }
    std::vector<std::uint8_t> memory;
    std::string error;
    device.memoryFile = MemoryFile::open(device.config.memoryPath, memory, error);
    if (!device.memoryFile) {
        std::fprintf(stderr, "ftreader simulator: %s\n", error.c_str());
        return false;
    }
    // What another process wrote since this one loaded the profile.
    device.firmware->write(0, memory);
    // The hook captures a plain pointer, so it must not outlive device.memoryFile;
    // releaseMemoryFile() sees to that. It is set only after the load above, so loading the file's
    // contents does not pass through it.
    MemoryFile* file = device.memoryFile.get();
    device.firmware->beforeWrite = [file](std::uint16_t address, std::uint8_t value) {
        std::string reason;
        if (file->write(address, value, reason)) return true;
        std::fprintf(stderr, "ftreader simulator: %s\n", reason.c_str());
        return false;
    };
    return true;
}

void Core::releaseMemoryFile(SimulatedDevice& device) {
    // The hook goes first, because it points at the file that the next line lets go.
    if (device.firmware) device.firmware->beforeWrite = nullptr;
    device.memoryFile.reset();
}

// ---- Simulator ----

Simulator::Simulator(std::vector<DeviceConfig> devices, SimulatorSettings settings) : core_(std::make_shared<Core>()) {
    core_->systemDirectory = settings.systemDirectory.empty() ? defaultSystemDirectory() : settings.systemDirectory;
    for (std::size_t i = 0; i < devices.size(); ++i) {
        // A device's index is its position in this vector. Tokens and the fault lists name devices
        // by it, so the order must not change afterwards.
        core_->devices.push_back(std::make_unique<SimulatedDevice>(std::move(devices[i]), i));
    }
}

Simulator::~Simulator() = default;

std::vector<std::uint8_t> Simulator::defaultMemory() {
    std::vector<std::uint8_t> memory(kMemorySize, 0xFF);
    // Information block at 59: a 300 x 400 window in the middle of the frame,
    // and the corners of its useful 300 x 360 part listed top edge first
    // (P0, P1 at row 20, P2, P3 at row 380). The correction then puts the
    // bottom edge on its first row, and the framing's top-to-bottom mirror
    // turns the picture upright again: the finger comes out the way it lies
    // on the window.
    const std::uint16_t words[14] = {
        170, 40, 300, 400,  // window x, y, width, height
        0,   20, 300, 20,   // P0, P1
        0,   380, 300, 380, // P2, P3
        300,                // corrected width 300; model flag and half turn clear
        360,                // corrected height
    };
    // The 14 words fill bytes 59 to 86, the last one starting at 59 + 2 * 13 = 85.
    for (std::size_t n = 0; n < 14; ++n) {
        putWord(memory, 59 + 2 * n, words[n]);
    }
    // The checksum follows the words at 87 and is computed from them, so any change to the block
    // must come before this line.
    putWord(memory, 59 + 28, static_cast<std::uint16_t>(infoBlockChecksum(memory.data() + 59)));
    const char text[] = "Simulated fingerprint reader";
    // Clears 40 bytes, 99 to 138. The text takes 28 of them, and without the zeros it would run on
    // into erased 0xFF bytes.
    std::fill(memory.begin() + 99, memory.begin() + 139, 0);
    std::memcpy(memory.data() + 99, text, sizeof text - 1);
    memory[140] = 2;              // sensor mode: quadrilateral correction
    putWord(memory, 152, 0x0105);  // firmware version
    return memory;  // password area 141..146 stays erased
}

std::shared_ptr<Simulator> Simulator::createDefault() {
    DeviceConfig reader;
    reader.kind = DeviceConfig::Kind::reader;
    reader.vid = 0x0ac8;
    reader.pid = 0x301b;
    reader.instance = "5&1a2b3c4d&0&1";
    reader.friendlyName = "Fingerprint Reader (simulated)";
    reader.memory = defaultMemory();
    reader.frames.kind = FrameConfig::Kind::synthetic;
    reader.frames.fps = 15;
    std::vector<DeviceConfig> devices;
    devices.push_back(std::move(reader));
    return std::make_shared<Simulator>(std::move(devices), SimulatorSettings{});
}

// Hands out the live structure, not a copy, so a change counts from the next operation that reads
// it.
Faults& Simulator::faults() { return core_->faults; }

std::size_t Simulator::deviceCount() const { return core_->devices.size(); }

std::vector<std::uint8_t> Simulator::memory(std::size_t device) const {
    std::lock_guard lock(core_->mutex);
    // An index out of range and a device without firmware both give an empty result, not an error;
    // setMemory() ignores the same two cases silently.
    if (device >= core_->devices.size() || !core_->devices[device]->firmware) return {};
    return core_->devices[device]->firmware->memory();
}

void Simulator::setMemory(std::size_t device, std::size_t address, const std::vector<std::uint8_t>& bytes) {
    std::lock_guard lock(core_->mutex);
    if (device >= core_->devices.size() || !core_->devices[device]->firmware) return;
    core_->devices[device]->firmware->write(address, bytes);
}

std::vector<RequestRecord> Simulator::requestLog(std::size_t device) const {
    std::lock_guard lock(core_->mutex);
    if (device >= core_->devices.size()) return {};
    return core_->devices[device]->requestLog;
}

void Simulator::clearRequestLog() {
    std::lock_guard lock(core_->mutex);
    for (auto& device : core_->devices) device->requestLog.clear();
}

void Simulator::resetRequestCount() {
    std::lock_guard lock(core_->mutex);
    // Restarts only the number that the request faults compare with; the request logs stay.
    core_->requestCount = 0;
}

std::uint64_t Simulator::requestCount() const {
    std::lock_guard lock(core_->mutex);
    return core_->requestCount;
}

std::vector<std::pair<std::string, std::uint32_t>> Simulator::cameraSettingWrites(std::size_t device) const {
    std::lock_guard lock(core_->mutex);
    return core_->cameraSettings.writes(device);
}

std::optional<std::uint32_t> Simulator::cameraSetting(std::size_t device, std::string_view name) const {
    std::lock_guard lock(core_->mutex);
    return core_->cameraSettings.value(device, name);
}

void Simulator::clearCameraSettingWrites() {
    std::lock_guard lock(core_->mutex);
    core_->cameraSettings.clearWrites();
}

std::int32_t Simulator::threadInitBalance() const {
    // The map belongs to the calling thread, so a test must ask on the thread it wants to know
    // about. No entry means balanced, and a negative number means more uninitialisations than
    // initialisations.
    const auto it = threadInits.find(core_->id);
    return it == threadInits.end() ? 0 : it->second;
}

std::uint64_t Simulator::framesDelivered(std::size_t device) const {
    // Reads the counter with load() and takes no mutex, unlike the accessors of the logs and
    // settings.
    return device < core_->devices.size() ? core_->devices[device]->framesDelivered.load() : 0;
}

std::string Simulator::displayName(std::size_t device) const {
    return device < core_->devices.size() ? core_->devices[device]->displayName : std::string{};
}

std::optional<platform::FrameFormat> Simulator::streamFormat(std::size_t device) const {
    std::lock_guard lock(core_->mutex);
    // Empty both for an unknown index and for a device that has had no stream format recorded.
    return device < core_->devices.size() ? core_->devices[device]->lastFormat : std::nullopt;
}

std::optional<std::int32_t> Simulator::gammaSetting(std::size_t device) const {
    std::lock_guard lock(core_->mutex);
    return device < core_->devices.size() ? core_->devices[device]->gamma : std::nullopt;
}

std::vector<std::string> Simulator::messages() const {
    std::lock_guard lock(core_->mutex);
    return core_->messages;
}

// ---- platform::Backend ----

bool Simulator::initializeThread() {
    // Refused before counting, so a failed call leaves the balance alone and needs no matching
    // uninitializeThread().
    if (core_->faults.refuseThread) return false;
    ++threadInits[core_->id];
    return true;
}

void Simulator::uninitializeThread() {
    // A balanced thread forgets the simulator, so that a thread that meets
    // many simulators in turn does not keep an entry for each.
    const auto it = threadInits.find(core_->id);
    if (it == threadInits.end()) {
        // A call without a matching initialisation is kept as -1, so that threadInitBalance()
        // shows it.
        threadInits[core_->id] = -1;
    } else if (--it->second == 0) {
        threadInits.erase(it);
    }
}

bool Simulator::listDevices(std::vector<platform::DeviceEntry>& out) {
    // Cleared before the fault check, so a failed listing leaves no entries from an earlier call.
    out.clear();
    const Faults& faults = core_->faults;
    if (faults.failDeviceList) return false;
    for (const auto& device : core_->devices) {
        // Skipping a device does not renumber the others: with device 0 unlisted, the first entry
        // still carries index 1 in its token and opens device 1.
        if (listed(faults.unlisted, device->index)) continue;
        platform::DeviceEntry entry;
        entry.vendorId = device->vendorId;
        entry.productId = device->productId;
        entry.instance = device->instance;
        if (!listed(faults.failFriendlyName, device->index)) entry.friendlyName = device->config.friendlyName;
        entry.token = makeDeviceToken(core_->id, device->index);
        out.push_back(std::move(entry));
    }
    return true;
}

bool Simulator::openDevice(const platform::DeviceEntry& entry, std::unique_ptr<platform::Device>& out) {
    // The token is checked against this simulator's id before its index is used. On refusal `out`
    // is left as it was.
    const std::optional<std::size_t> index = tokenDevice(entry.token.get(), core_->id);
    if (!index || *index >= core_->devices.size() || listed(core_->faults.failOpenDevice, *index)) return false;
    out = openSimulatedDevice(core_, *core_->devices[*index]);
    return true;
}

std::uint32_t Simulator::settingsFileInt(std::string_view section, std::string_view key, std::int32_t defaultValue) {
    // Trailing separators are dropped, so "C:\sim" and "C:\sim\" name the same file. The loop
    // stops at one character, which keeps a lone "/" as the root.
    std::string file = core_->systemDirectory;
    while (file.size() > 1 && (file.back() == '/' || file.back() == '\\')) file.pop_back();
    file += "\\velinor.ini";
#ifndef _WIN32
    // The folder may be written with either separator.
    for (char& c : file) {
        // This also converts the backslash joined on above, which would otherwise be part of the
        // file's name here.
        if (c == '\\') c = '/';
    }
#endif
    const std::optional<std::string> text = readTextFile(file, 16u << 20);
    // A missing file or an empty section or key gives the default, converted to unsigned: -1 comes
    // back as 4294967295.
    if (!text || section.empty() || key.empty()) return static_cast<std::uint32_t>(defaultValue);
    return profileInt(parseIni(*text), section, key, defaultValue);
}

void Simulator::showModalMessage(std::string_view gbkText) {
    {
        // The lock covers only the record, which keeps the GBK bytes as given. Conversion and
        // output run after the block, so a slow stderr does not hold up other users of the core.
        std::lock_guard lock(core_->mutex);
        core_->messages.emplace_back(gbkText);
    }
    const std::string text = platform::gbkToUtf8(gbkText) + "\n";
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

}  // namespace ftreader::sim
