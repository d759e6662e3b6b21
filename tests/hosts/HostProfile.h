// A simulator profile written to a fresh folder and selected through
// FTREADER_SIMULATOR, the way a host picks the simulated reader.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/SimulatedReader.h"

namespace ftreader::hosttest {

struct ProfileReader {
    std::vector<std::uint8_t> memory;  // empty: erased memory
    int fps = 0;
};

// The calibrated reader of the test support: a valid block, erased password area.
inline ProfileReader calibratedReader() {
    return {testsupport::readerMemory(testsupport::infoBlock(testsupport::calibratedWords()))};
}

// Writes the readers' memory files and the profile; the simulator loads it at
// the next open. A fresh folder per profile gives a fresh simulator.
inline std::filesystem::path writeProfile(const std::vector<ProfileReader>& readers) {
    static std::atomic<int> serial{0};
    const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    const auto folder = std::filesystem::temp_directory_path() /
                        ("ftreader-hosts-" + std::to_string(stamp) + "-" + std::to_string(serial++));
    std::filesystem::create_directories(folder);
    std::ofstream profile(folder / "profile.ini");
    for (std::size_t i = 0; i < readers.size(); ++i) {
        profile << "[device." << i << "]\nkind = reader\ninstance = 5&1a2b3c4d&0&" << (i + 1)
                << "\nfriendly_name = Reader " << i << "\nfps = " << readers[i].fps << "\n";
        if (!readers[i].memory.empty()) {
            const std::string name = "reader" + std::to_string(i) + ".bin";
            std::ofstream memory(folder / name, std::ios::binary);
            memory.write(reinterpret_cast<const char*>(readers[i].memory.data()),
                         static_cast<std::streamsize>(readers[i].memory.size()));
            profile << "memory = " << name << "\n";
        }
    }
    return folder;
}

inline void selectSimulator(const std::string& value) {
#ifdef _WIN32
    _putenv_s("FTREADER_SIMULATOR", value.c_str());  // "" removes it
#else
    if (value.empty()) {
        ::unsetenv("FTREADER_SIMULATOR");
    } else {
        ::setenv("FTREADER_SIMULATOR", value.c_str(), 1);
    }
#endif
}

class HostTest : public ::testing::Test {
protected:
    void use(const std::vector<ProfileReader>& readers) {
        folder_ = writeProfile(readers);
        selectSimulator((folder_ / "profile.ini").string());
    }
    void TearDown() override {
        selectSimulator("");
        std::error_code ignored;
        if (!folder_.empty()) std::filesystem::remove_all(folder_, ignored);
    }

private:
    std::filesystem::path folder_;
};

}  // namespace ftreader::hosttest
