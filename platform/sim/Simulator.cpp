#include "platform/sim/Simulator.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <system_error>

#include "platform/sim/Core.h"
#include "platform/sim/IniFile.h"
#include "platform/sim/Text.h"

namespace ftreader::sim {
namespace {

using platform::kOk;
using platform::Ref;

// Thread initialisations per simulator on the calling thread.
thread_local std::map<std::uint64_t, std::int32_t> threadInits;

class BindContextImpl final : public platform::BindContext {};

class RegistryKeyImpl final : public platform::RegistryKey {
public:
    RegistryKeyImpl(std::shared_ptr<Core> core, std::string path, platform::KeyAccess access, bool hideDriver)
        : core_(std::move(core)), path_(std::move(path)), access_(access), hideDriver_(hideDriver) {}
    Result queryText(std::string_view valueName, char* buffer, std::uint32_t* size) override {
        if (hideDriver_ && equalsIgnoreCase(valueName, "driver")) return platform::kFileNotFound;
        std::lock_guard lock(core_->mutex);
        const SettingsStore::Key* key = core_->registry.findKey(path_);
        if (key == nullptr) return platform::kFileNotFound;
        return SettingsStore::queryText(*key, valueName, buffer, size);
    }
    Result setDword(std::string_view valueName, std::uint32_t value) override {
        if (access_ != platform::KeyAccess::allAccess) return kAccessDenied;
        std::lock_guard lock(core_->mutex);
        SettingsStore::Key* key = core_->registry.findKey(path_);
        if (key == nullptr) return platform::kFileNotFound;
        SettingsStore::setDword(*key, valueName, value);
        return kOk;
    }

private:
    std::shared_ptr<Core> core_;
    std::string path_;
    platform::KeyAccess access_;
    bool hideDriver_;
};

std::string defaultSystemDirectory() {
    std::error_code ec;
    std::filesystem::path temp = std::filesystem::temp_directory_path(ec);
    if (ec) temp = ".";
    return (temp / "ftreader-simulator").string();
}

void putWord(std::vector<std::uint8_t>& memory, std::size_t address, std::uint16_t value) {
    memory[address] = static_cast<std::uint8_t>(value & 0xFF);
    memory[address + 1] = static_cast<std::uint8_t>(value >> 8);
}

}  // namespace

// ---- Core ----

Core::~Core() {
    for (auto& device : devices) releaseMemoryFile(*device);
}

std::uint64_t Core::nextId() {
    static std::atomic<std::uint64_t> counter{0};
    return ++counter;
}

bool Core::holdMemoryFile(SimulatedDevice& device) {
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
    if (device.firmware) device.firmware->beforeWrite = nullptr;
    device.memoryFile.reset();
}

// ---- Simulator ----

Simulator::Simulator(std::vector<DeviceConfig> devices, SimulatorSettings settings) : core_(std::make_shared<Core>()) {
    core_->systemDirectory = settings.systemDirectory.empty() ? defaultSystemDirectory() : settings.systemDirectory;
    for (std::size_t i = 0; i < devices.size(); ++i) {
        auto device = std::make_unique<SimulatedDevice>(std::move(devices[i]), i);
        core_->registry.setText(device->instanceKeyPath, "driver", device->driverText);
        core_->registry.createKey(device->settingsKeyPath);
        core_->devices.push_back(std::move(device));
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
    std::uint32_t sum = 1;
    for (std::size_t n = 0; n < 14; ++n) {
        putWord(memory, 59 + 2 * n, words[n]);
        sum += words[n];
    }
    putWord(memory, 59 + 28, static_cast<std::uint16_t>(sum));
    const char text[] = "Simulated fingerprint reader";
    std::fill(memory.begin() + 99, memory.begin() + 139, 0);
    std::memcpy(memory.data() + 99, text, sizeof text - 1);
    memory[140] = 2;              // sensor mode: quadrilateral correction
    putWord(memory, 152, 0x0105);  // firmware version
    return memory;  // password area 141..146 stays erased
}

platform::Ref<Simulator> Simulator::createDefault() {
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

Faults& Simulator::faults() { return core_->faults; }

std::size_t Simulator::deviceCount() const { return core_->devices.size(); }

std::vector<std::uint8_t> Simulator::memory(std::size_t device) const {
    std::lock_guard lock(core_->mutex);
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
    core_->requestCount = 0;
}

std::uint64_t Simulator::requestCount() const {
    std::lock_guard lock(core_->mutex);
    return core_->requestCount;
}

std::vector<std::pair<std::string, std::uint32_t>> Simulator::registryWrites(std::string_view keyPath) const {
    std::lock_guard lock(core_->mutex);
    const SettingsStore::Key* key = core_->registry.findKey(keyPath);
    return key != nullptr ? key->writes : std::vector<std::pair<std::string, std::uint32_t>>{};
}

void Simulator::clearRegistryWrites() {
    std::lock_guard lock(core_->mutex);
    core_->registry.clearWrites();
}

std::string Simulator::settingsKeyPath(std::size_t device) const {
    return device < core_->devices.size() ? core_->devices[device]->settingsKeyPath : std::string{};
}

std::int32_t Simulator::threadInitBalance() const {
    const auto it = threadInits.find(core_->id);
    return it == threadInits.end() ? 0 : it->second;
}

std::uint64_t Simulator::framesDelivered(std::size_t device) const {
    return device < core_->devices.size() ? core_->devices[device]->framesDelivered.load() : 0;
}

std::string Simulator::displayName(std::size_t device) const {
    return device < core_->devices.size() ? core_->devices[device]->displayName : std::string{};
}

std::optional<platform::MediaType> Simulator::acceptedFormat(std::size_t device) const {
    std::lock_guard lock(core_->mutex);
    return device < core_->devices.size() ? core_->devices[device]->lastFormat : std::nullopt;
}

std::optional<std::pair<std::int32_t, std::int32_t>> Simulator::gammaSetting(std::size_t device) const {
    std::lock_guard lock(core_->mutex);
    return device < core_->devices.size() ? core_->devices[device]->gamma : std::nullopt;
}

std::vector<std::string> Simulator::messages() const {
    std::lock_guard lock(core_->mutex);
    return core_->messages;
}

// ---- platform::Platform ----

Result Simulator::initializeThread() {
    const Result fault = core_->faults.initializeThread;
    if (fault < 0) return fault;
    return ++threadInits[core_->id] == 1 ? kOk : platform::kFalse;
}

void Simulator::uninitializeThread() {
    // A balanced thread forgets the simulator, so that a thread that meets
    // many simulators in turn does not keep an entry for each.
    const auto it = threadInits.find(core_->id);
    if (it == threadInits.end()) {
        threadInits[core_->id] = -1;
    } else if (--it->second == 0) {
        threadInits.erase(it);
    }
}

Result Simulator::createDeviceEnumerator(Ref<platform::DeviceEnumerator>& out) {
    if (core_->faults.createDeviceEnumerator != kOk) return core_->faults.createDeviceEnumerator;
    out = makeDeviceEnumerator(core_);
    return kOk;
}

Result Simulator::createBindContext(Ref<platform::BindContext>& out) {
    if (core_->faults.createBindContext != kOk) return core_->faults.createBindContext;
    out = std::make_shared<BindContextImpl>();
    return kOk;
}

Result Simulator::parseDisplayName(platform::BindContext&, const platform::WideString& displayName,
                                   Ref<platform::ParsedMoniker>& out) {
    return parseDeviceName(core_, displayName, out);
}

Result Simulator::deviceControl(platform::DeviceHandle handle, std::uint32_t ioControlCode, void* buffer,
                                std::uint32_t length, std::uint32_t* bytesReturned) {
    if (bytesReturned != nullptr) *bytesReturned = 0;
    std::lock_guard lock(core_->mutex);
    SimulatedDevice* device = nullptr;
    for (auto& candidate : core_->devices) {
        if (candidate.get() == handle && candidate->openHandles > 0) device = candidate.get();
    }
    if (device == nullptr) return answers::kInvalidHandle;

    const std::uint64_t number = ++core_->requestCount;
    auto* bytes = static_cast<std::uint8_t*>(buffer);
    RequestRecord record = decodeRequest(bytes, length);
    const Faults& faults = core_->faults;
    const bool unplugged = faults.failRequestsFrom != 0 && number >= faults.failRequestsFrom;
    device->unplugged.store(unplugged);
    if (unplugged) {
        record.result = platform::kDeviceNotConnected;
    } else if (faults.failRequestNumber != 0 && number == faults.failRequestNumber) {
        record.result = answers::kInjectedFailure;
    } else if (ioControlCode != platform::kIoctlKsProperty) {
        record.result = answers::kInvalidFunction;
    } else if (!device->firmware) {
        record.result = (bytes != nullptr && length == kRequestBytes) ? answers::kSetNotFound : answers::kBadLength;
    } else {
        record.result = device->firmware->handle(bytes, length);
    }
    if (device->requestLog.size() >= 2 * kRecordLimit) {
        device->requestLog.erase(device->requestLog.begin(), device->requestLog.end() - kRecordLimit);
    }
    device->requestLog.push_back(record);
    if (record.result == kOk && record.flags == kPropertyGet && bytesReturned != nullptr) {
        *bytesReturned = kRequestBytes;
    }
    return record.result;
}

Result Simulator::createFilterGraph(Ref<platform::FilterGraph>& out) {
    if (core_->faults.createFilterGraph != kOk) return core_->faults.createFilterGraph;
    out = makeFilterGraph(core_);
    return kOk;
}

Result Simulator::createSampleGrabber(Ref<platform::Filter>& out) {
    if (core_->faults.createSampleGrabber != kOk) return core_->faults.createSampleGrabber;
    out = makeGrabberFilter(core_);
    return kOk;
}

Result Simulator::createCaptureGraphBuilder(Ref<platform::CaptureGraphBuilder>& out) {
    if (core_->faults.createCaptureGraphBuilder != kOk) return core_->faults.createCaptureGraphBuilder;
    out = makeCaptureGraphBuilder();
    return kOk;
}

std::uint32_t Simulator::getSystemDirectory(char* buffer, std::uint32_t size) {
    std::string directory = core_->systemDirectory;
    while (directory.size() > 1 && (directory.back() == '/' || directory.back() == '\\')) directory.pop_back();
    const auto length = static_cast<std::uint32_t>(directory.size());
    if (buffer == nullptr || size <= length) return length + 1;
    std::memcpy(buffer, directory.c_str(), directory.size() + 1);
    return length;
}

std::uint32_t Simulator::getProfileInt(std::string_view section, std::string_view key, std::int32_t defaultValue,
                                       std::string_view path) {
    std::string file(path);
#ifndef _WIN32
    // The library joins the system directory and the file name with the
    // platform's separator.
    for (char& c : file) {
        if (c == '\\') c = '/';
    }
#endif
    const std::optional<std::string> text = readTextFile(file, 16u << 20);
    if (!text || section.empty() || key.empty()) return static_cast<std::uint32_t>(defaultValue);
    return profileInt(parseIni(*text), section, key, defaultValue);
}

Result Simulator::openMachineKey(std::string_view path, platform::KeyAccess access,
                                 Ref<platform::RegistryKey>& out) {
    bool isInstanceKey = false;
    {
        std::lock_guard lock(core_->mutex);
        const SettingsStore::Key* key = core_->registry.findKey(path);
        if (key == nullptr) return platform::kFileNotFound;
        for (const auto& device : core_->devices) {
            if (key == core_->registry.findKey(device->instanceKeyPath)) isInstanceKey = true;
            if (core_->faults.noSettingsKey && key == core_->registry.findKey(device->settingsKeyPath)) {
                return platform::kFileNotFound;
            }
        }
    }
    if (isInstanceKey && core_->faults.noInstanceKey) return platform::kFileNotFound;
    out = std::make_shared<RegistryKeyImpl>(core_, std::string(path), access,
                                            isInstanceKey && core_->faults.noDriverValue);
    return kOk;
}

void Simulator::showModalMessage(std::string_view gbkText) {
    {
        std::lock_guard lock(core_->mutex);
        core_->messages.emplace_back(gbkText);
    }
    const std::string text = platform::gbkToUtf8(gbkText) + "\n";
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

std::string Simulator::toNarrow(const platform::WideString& text) { return platform::utf16ToUtf8(text); }

}  // namespace ftreader::sim
