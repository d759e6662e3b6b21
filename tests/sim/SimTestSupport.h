// Helpers of the simulator's tests: vendor requests as the library sends
// them, and a scratch folder per test.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/sim/Firmware.h"
#include "platform/sim/Simulator.h"

namespace ftreader::sim::testing {

using Request = std::array<std::uint8_t, 72>;

// Stores the lowest byte first whatever the host's byte order: 65536 becomes 00 00 01 00.
inline void putU32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
inline std::uint32_t u32At(const std::uint8_t* p) {
    // The top byte is widened to unsigned before the shift, since 0x80 or more shifted by 24 does
    // not fit a signed int.
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// Layout: the set id in bytes 0 to 15, then id at 16, flags at 20 and the three values at 24, 28
// and 32. Bytes 36 to 71 stay zero.
inline Request request(std::uint32_t flags, std::uint32_t v1 = 0, std::uint32_t v2 = 0, std::uint32_t v3 = 0,
                       std::uint32_t id = kRegisterProperty) {
    Request r{};
    std::memcpy(r.data(), kVendorPropertySet.data(), 16);
    putU32(r.data() + 16, id);
    putU32(r.data() + 20, flags);
    putU32(r.data() + 24, v1);
    putU32(r.data() + 28, v2);
    putU32(r.data() + 32, v3);
    return r;
}
// A value3 of 2 marks the address phase, while writePhase is marked by a value2 of 1.
inline Request addressPhase(std::uint32_t address) { return request(kPropertySet, address, 0, 2); }
// The same bytes as the library's request type.
inline VendorPropertyRequest asVendorRequest(const Request& r) {
    VendorPropertyRequest out;
    // Copies as many bytes as the target type has, so that type must be trivially copyable and no
    // larger than the 72 bytes of r.
    std::memcpy(&out, r.data(), sizeof out);
    return out;
}
inline Request writePhase(std::uint32_t value) { return request(kPropertySet, value, 1, 0); }
inline Request readPhase() { return request(kPropertyGet); }

// A folder of its own for each test, removed afterwards.
class ScratchFolder {
public:
    ScratchFolder() {
        // gtest knows a current test only while one runs, so a ScratchFolder must be created
        // inside a test or as a fixture member.
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string(info->test_suite_name()) + "." + info->name();
        for (char& c : name) {
            // Names of parameterised tests contain '/', which would otherwise split the name into
            // nested folders.
            if (c == '/') c = '_';
        }
        path_ = std::filesystem::temp_directory_path() / ("ftreader-sim-test-" + name);
        // Clears what an interrupted earlier run of the same test may have left behind.
        std::filesystem::remove_all(path_);
        std::filesystem::create_directories(path_);
    }
    ~ScratchFolder() {
        std::error_code ignored;
        // The overload with an error code reports a failed removal without throwing, which a
        // destructor must not do.
        std::filesystem::remove_all(path_, ignored);
    }
    const std::filesystem::path& path() const { return path_; }
    std::string file(const std::string& name) const { return (path_ / name).string(); }
    std::string write(const std::string& name, const std::string& content) const {
        std::filesystem::create_directories((path_ / name).parent_path());
        // The temporary stream is closed at the end of this statement, so the file is complete
        // when its path is returned. Binary mode keeps line ends as given.
        std::ofstream(path_ / name, std::ios::binary) << content;
        return file(name);
    }
    std::string writeBytes(const std::string& name, const std::vector<std::uint8_t>& bytes) const {
        std::ofstream out(path_ / name, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return file(name);
    }

private:
    std::filesystem::path path_;
};

// A file that cannot be opened gives an empty vector, so callers check the size before they index.
inline std::vector<std::uint8_t> readBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace ftreader::sim::testing
