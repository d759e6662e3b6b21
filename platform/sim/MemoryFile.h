// The file behind a persisted reader's memory, held open and locked while
// the reader is open, and written through byte by byte: a write that does
// not reach the file fails the device request that made it, so the host's
// call sees -1 instead of a loss found later.
//
// The file is opened by its path, so a symbolic link is followed and written
// through, and the file keeps its mode and owner. One process at a time
// holds it: a second one is refused with a one-line reason.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace ftreader::sim {

class MemoryFile {
public:
    // Opens and locks the file and reads its 65,536 bytes into `memory`.
    // Null with a one-line reason in `error` (the file is missing or of
    // another size, or another process holds it).
    static std::unique_ptr<MemoryFile> open(const std::string& path, std::vector<std::uint8_t>& memory,
                                            std::string& error);
    ~MemoryFile();
    MemoryFile(const MemoryFile&) = delete;
    MemoryFile& operator=(const MemoryFile&) = delete;

    // Writes one byte at its address. False, with a one-line reason, when it
    // did not reach the file: the file cannot be written, or its path no
    // longer leads to it (removed, or replaced by another file).
    bool write(std::uint16_t address, std::uint8_t value, std::string& error);

    const std::string& path() const { return path_; }

private:
    struct Native;
    MemoryFile(std::string path, std::unique_ptr<Native> native);

    std::string path_;
    std::unique_ptr<Native> native_;
};

}  // namespace ftreader::sim
