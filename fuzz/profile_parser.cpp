// The simulator's profile parser with random profiles. The profile lies in a
// folder that also holds what a profile may name: a memory image, a short
// file, a folder with one frame and an empty folder.
//
// Input: the profile's text.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "FuzzInput.h"
#include "ScratchFolder.h"
#include "platform/sim/BmpFrames.h"
#include "platform/sim/Profile.h"
#include "platform/sim/Simulator.h"

using namespace ftreader;
using namespace ftreader::fuzz;

namespace {

const ScratchFolder& fixture() {
    static const ScratchFolder folder("profile");
    static const bool filled = [] {
        const std::vector<std::uint8_t> memory = sim::Simulator::defaultMemory();
        writeFile(folder.path() / "reader0.bin", memory.data(), memory.size());
        writeFile(folder.path() / "short.bin", memory.data(), 100);
        std::filesystem::create_directories(folder.path() / "frames");
        std::filesystem::create_directories(folder.path() / "empty");
        const std::vector<std::uint8_t> frame(sim::kFrameBytes, 128);
        std::string error;
        return sim::writeBmpFrame((folder.path() / "frames" / "0001.bmp").string(), frame.data(), error);
    }();
    if (!filled) broken("cannot write the profile's files");
    return folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const ScratchFolder& folder = fixture();
    const std::string path = (folder.path() / "machine.ini").string();
    if (!writeFile(path, data, size)) broken("cannot write the scratch file");

    std::string error;
    std::optional<sim::Profile> profile = sim::parseProfile(path, error);
    if (!profile) {
        if (error.compare(0, path.size(), path) != 0) broken("a refused profile without a reason naming it");
        return 0;
    }
    if (!error.empty()) broken("an accepted profile with a reason");
    for (const sim::DeviceConfig& device : profile->devices) {
        if (!device.memory.empty() && device.memory.size() != sim::kMemorySize) broken("a memory image of the wrong size");
        if (device.frames.fps < 0 || device.frames.fps > sim::kMaxFps) broken("a frame rate outside its range");
    }
    // The machine the profile describes, without saving anything back to the
    // fixture's files.
    std::vector<sim::DeviceConfig> devices = profile->devices;
    for (sim::DeviceConfig& device : devices) device.persist = false;
    const auto machine = std::make_shared<sim::Simulator>(std::move(devices), profile->settings);
    const sim::Simulator& simulator = *machine;
    if (simulator.deviceCount() != profile->devices.size()) broken("a device of the profile went missing");
    for (std::size_t n = 0; n < simulator.deviceCount(); ++n) {
        if (simulator.displayName(n).empty()) broken("a device without a display name");
    }
    return 0;
}
