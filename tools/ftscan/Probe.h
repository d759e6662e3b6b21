// ftscan probe: what the system's video nodes and their USB devices say about
// themselves, read-only, so that a user with a reader can report it. Linux
// only; elsewhere it says so.
#pragma once

#include <string>

namespace CLI {
class App;
}

namespace ftscan {

struct ProbeOptions {
    bool json = false;
};

// Adds the "probe" subcommand to the application.
CLI::App* addProbeCommand(CLI::App& app, ProbeOptions& options);
int probe(const ProbeOptions& options);

// A line for a failed command when a reader's node exists that this user may
// not open ("... needs access ..."); empty otherwise.
std::string deviceAccessHint();

}  // namespace ftscan
