// The subcommands of ftscan. Each returns the exit code of a success and
// throws Failure for anything else.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "CaptureExtension.h"

namespace CLI {
class App;
}

namespace ftscan {

// Options that come before the subcommand (or anywhere after it).
struct GlobalOptions {
    std::string reader = "0";  // index, friendly name or instance
    bool json = false;         // machine-readable output: one JSON object a line
    bool verbose = false;      // library calls and result codes in messages
};

struct CaptureOptions {
    std::string mode = "finished";  // finished, corrected or raw
    int count = 1;
    double timeoutSeconds = 30;     // for each image; 0 waits without limit
    std::string pattern;            // empty: finger.png, or finger{n}.png for several; "-": standard output
    std::string format;             // png, pgm or bmp for -o -; empty: by the name's extension
    bool passwordStdin = false;
    bool askPassword = false;
    // Formats and checks that other commands' files add (CaptureExtension.h).
    std::vector<std::shared_ptr<CaptureExtension>> extensions;
};

// A subcommand that a file of its own adds: `command` is what CLI11 parsed,
// `run` is called when it was given. Files that add commands register them
// in main.cpp with one call each, e.g. addSimulatorCommands(app, globals, extra).
struct ExtraCommand {
    CLI::App* command = nullptr;
    std::function<int()> run;
};
using ExtraCommands = std::vector<ExtraCommand>;

int listReaders(const GlobalOptions& globals);
int showInfo(const GlobalOptions& globals);
int capture(const GlobalOptions& globals, const CaptureOptions& options);

int setBlockWords(const GlobalOptions& globals, const std::vector<std::string>& settings, bool fromZero);
int writeBlockFile(const GlobalOptions& globals, const std::string& path);
int readBlock(const GlobalOptions& globals, const std::string& path);
int setText(const GlobalOptions& globals, const std::string& text);
int readMemory(const GlobalOptions& globals, const std::string& address, const std::string& length,
               const std::string& path);
int writeMemory(const GlobalOptions& globals, const std::string& address, const std::vector<std::string>& hex,
                const std::string& path);

int setCommPassword(const GlobalOptions& globals, bool fromStdin);
int changePassword(const GlobalOptions& globals, bool fromStdin);

// ftscan sim ...: helpers for the simulated reader (SimulatorCommands.cpp).
void addSimulatorCommands(CLI::App& app, const GlobalOptions& globals, ExtraCommands& extra);

}  // namespace ftscan
