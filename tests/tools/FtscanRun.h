// Runs the ftscan program against a simulated reader whose memory lives in a
// file of a temporary folder, so that one run's writes are seen by the next.
#pragma once

// Built only together with ftscan (FTSCAN_PATH names the program).
#ifdef FTSCAN_PATH

#include <gtest/gtest.h>

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace ftscan::test {

struct RunResult {
    int exitCode = -1;  // 128 + signal when ftscan was killed by one
    std::string out;
    std::string err;
    long peakKilobytes = 0;  // the process's largest resident set
};

// A started ftscan that the test waits for (or interrupts) later.
struct Started {
    pid_t pid = -1;
    std::filesystem::path outFile, errFile;
    bool outIsFile = true;  // false: standard output went to a device (/dev/null, /dev/full)
};

class FtscanTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    const std::filesystem::path& dir() const { return dir_; }
    std::string path(const std::string& name) const { return (dir_ / name).string(); }

    // memory.bin: the built-in simulated reader's memory image.
    std::vector<std::uint8_t> memory() const;
    void setMemory(const std::vector<std::uint8_t>& bytes) const;
    // A profile file named `name`, as given.
    std::string writeProfile(const std::string& name, const std::string& text) const;

    // ftscan with FTREADER_SIMULATOR = `profile` (the reader profile by
    // default), run in the temporary folder with `input` on standard input.
    RunResult run(const std::vector<std::string>& args, const std::string& input = "") const;
    RunResult runWith(const std::string& profile, const std::vector<std::string>& args,
                      const std::string& input = "") const;
    // `output`: where standard output goes instead of a file of the folder.
    Started start(const std::string& profile, const std::vector<std::string>& args,
                  const std::string& output = "") const;
    RunResult finish(const Started& started) const;

    std::vector<std::uint8_t> readFile(const std::string& name) const;
    void writeFile(const std::string& name, const std::vector<std::uint8_t>& bytes) const;

    // A reader with memory.bin, saved back on close, frames as fast as taken.
    std::string readerProfile_;
    // NAME=VALUE entries added to ftscan's environment.
    std::vector<std::string> extraEnvironment_;

private:
    std::filesystem::path dir_;
};

std::uint16_t wordAt(const std::vector<std::uint8_t>& bytes, std::size_t at);

}  // namespace ftscan::test

#endif  // FTSCAN_PATH
