// How ftscan ends: every failure is one line on standard error and an exit
// code that tells the kind of failure apart.
#pragma once

#include <stdexcept>
#include <string>

namespace ftscan {

enum ExitCode : int {
    kExitOk = 0,
    kExitFailure = 1,      // a reader, library, file or input failure
    kExitUsage = 2,        // the command line could not be parsed
    kExitTimeout = 3,      // capture waited longer than --timeout for an image
    kExitInterrupted = 130 // Ctrl-C (128 + SIGINT), after a clean stop
};

// Thrown wherever a command cannot go on; main() prints "ftscan: <what>".
class Failure : public std::runtime_error {
public:
    explicit Failure(const std::string& what, int exitCode = kExitFailure)
        : std::runtime_error(what), exitCode_(exitCode) {}
    int exitCode() const { return exitCode_; }

private:
    int exitCode_;
};

}  // namespace ftscan
