/*
 * Runs the ftscan program as a child process inside a temporary folder made for each test, and
 * gathers its exit code, output and peak memory. run and runWith store the input in stdin.txt,
 * then start forks and executes the program, and finish waits for it and reads back the files it
 * wrote. The simulated reader is described by a profile that reaches the child through the
 * environment. Output file names are fixed within the folder, so one run has to be finished before
 * the next is started.
 */
#include "tools/FtscanRun.h"

#ifdef FTSCAN_PATH

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "platform/sim/Simulator.h"

extern char** environ;

namespace ftscan::test {

namespace fs = std::filesystem;

// Low byte first: the bytes 44, 1 give 44 + 1 * 256 = 300. Both reads use at(), so a position too
// near the end throws instead of reading past it.
std::uint16_t wordAt(const std::vector<std::uint8_t>& bytes, std::size_t at) {
    return static_cast<std::uint16_t>(bytes.at(at) | (bytes.at(at + 1) << 8));
}

void FtscanTest::SetUp() {
    std::string pattern = (fs::path(::testing::TempDir()) / "ftscan_XXXXXX").string();
    // mkdtemp replaces the X's in place, so the string must be writable and holds the real folder
    // name only after this call. The files below are written through dir_, which is why it is set
    // first.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    setMemory(ftreader::sim::Simulator::defaultMemory());
    readerProfile_ = writeProfile("reader.ini",
                                  "[device.0]\n"
                                  "kind = reader\n"
                                  "memory = memory.bin\n"
                                  "persist = true\n"
                                  "fps = 0\n");
}

void FtscanTest::TearDown() {
    // With an error_code a failed removal does not throw out of the clean-up; the check covers a
    // SetUp that stopped before the folder was made.
    std::error_code ec;
    if (!dir_.empty()) fs::remove_all(dir_, ec);
}

std::vector<std::uint8_t> FtscanTest::memory() const { return readFile("memory.bin"); }

void FtscanTest::setMemory(const std::vector<std::uint8_t>& bytes) const { writeFile("memory.bin", bytes); }

std::string FtscanTest::writeProfile(const std::string& name, const std::string& text) const {
    // The temporary stream closes at the end of this statement, so the text is on disk before a
    // child can open the profile.
    std::ofstream(dir_ / name) << text;
    return path(name);
}

std::vector<std::uint8_t> FtscanTest::readFile(const std::string& name) const {
    // A file that cannot be opened reads as an empty vector.
    std::ifstream in(dir_ / name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void FtscanTest::writeFile(const std::string& name, const std::vector<std::uint8_t>& bytes) const {
    std::ofstream out(dir_ / name, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

RunResult FtscanTest::run(const std::vector<std::string>& args, const std::string& input) const {
    return runWith(readerProfile_, args, input);
}

RunResult FtscanTest::runWith(const std::string& profile, const std::vector<std::string>& args,
                              const std::string& input) const {
    const fs::path inFile = dir_ / "stdin.txt";
    // Rewritten for each run, so no input is left over from an earlier one; empty input gives the
    // child an immediate end of file.
    std::ofstream(inFile, std::ios::binary | std::ios::trunc) << input;
    Started started = start(profile, args);
    return finish(started);
}

Started FtscanTest::start(const std::string& profile, const std::vector<std::string>& args,
                          const std::string& output) const {
    Started started;
    started.outFile = output.empty() ? dir_ / "stdout.txt" : std::filesystem::path(output);
    started.outIsFile = output.empty();
    started.errFile = dir_ / "stderr.txt";
    const fs::path inFile = dir_ / "stdin.txt";
    if (!fs::exists(inFile)) std::ofstream(inFile).close();

    // The test's own entries replace those of the same name.
    const auto replaced = [&](const std::string& entry) {
        if (entry.rfind("FTREADER_SIMULATOR=", 0) == 0) return true;
        for (const std::string& extra : extraEnvironment_) {
            // Compared up to and including '=': for ASAN_OPTIONS that is 13 characters, so a
            // longer name with the same beginning is kept. Entries in extraEnvironment_ must
            // therefore contain an '='.
            const std::size_t equals = extra.find('=');
            if (entry.compare(0, equals + 1, extra, 0, equals + 1) == 0) return true;
        }
        return false;
    };
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        if (!replaced(*entry)) environment.emplace_back(*entry);
    }
    environment.push_back("FTREADER_SIMULATOR=" + profile);
    environment.insert(environment.end(), extraEnvironment_.begin(), extraEnvironment_.end());
    // These pointers refer to the strings' own buffers, so `environment` must not change from here
    // on. Everything that allocates is done before the fork.
    std::vector<char*> envp;
    for (std::string& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::vector<std::string> argStrings{FTSCAN_PATH};
    argStrings.insert(argStrings.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& arg : argStrings) argv.push_back(arg.data());
    argv.push_back(nullptr);

    const pid_t pid = fork();
    if (pid == 0) {
        // Child: only async-signal-safe calls until exec.
        const int in = open(inFile.c_str(), O_RDONLY);
        const int out = started.outIsFile ? open(started.outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644)
                                          : open(started.outFile.c_str(), O_WRONLY);
        const int err = open(started.errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // Entering the folder makes relative names in the arguments land there. 126 and 127 follow
        // the shell's convention for a command that could not be run.
        if (in < 0 || out < 0 || err < 0 || chdir(dir_.c_str()) != 0) _exit(126);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    started.pid = pid;
    return started;
}

RunResult FtscanTest::finish(const Started& started) const {
    RunResult result;
    int status = 0;
    rusage usage{};
    // wait4 reports the usage of this one child, where getrusage would give the maximum over all
    // children so far. A failed fork, with pid -1, returns the untouched result.
    if (started.pid < 0 || wait4(started.pid, &status, 0, &usage) != started.pid) return result;
    if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
    // As in a shell, an abort (signal 6) becomes 134, so a crash cannot pass for one of ftscan's
    // own small exit codes.
    if (WIFSIGNALED(status)) result.exitCode = 128 + WTERMSIG(status);
    result.peakKilobytes = usage.ru_maxrss;
    std::ifstream err(started.errFile);
    if (started.outIsFile) {
        std::ifstream out(started.outFile);
        result.out.assign(std::istreambuf_iterator<char>(out), std::istreambuf_iterator<char>());
    }
    result.err.assign(std::istreambuf_iterator<char>(err), std::istreambuf_iterator<char>());
    return result;
}

}  // namespace ftscan::test

#endif  // FTSCAN_PATH
