// A folder of its own for one fuzzing process, for the targets whose parser
// reads files. Several fuzzing processes run at once, so each one creates a
// fresh folder and removes it at exit.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

namespace ftreader::fuzz {

class ScratchFolder {
public:
    explicit ScratchFolder(const std::string& name) {
        const std::filesystem::path base = std::filesystem::temp_directory_path();
        auto n = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
        for (;; ++n) {
            path_ = base / ("ftreader-fuzz-" + name + "-" + std::to_string(n % 1000000007u));
            std::error_code ec;
            if (std::filesystem::create_directory(path_, ec)) break;
        }
    }
    ~ScratchFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

inline bool writeFile(const std::filesystem::path& path, const void* data, std::size_t size) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
    out.close();
    return static_cast<bool>(out);
}

}  // namespace ftreader::fuzz
