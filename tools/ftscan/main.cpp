// ftscan: the command-line host of the ftreader library.
#include <CLI/CLI.hpp>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "Commands.h"
#include "Failure.h"
#include "InfoBlock.h"
#include "Probe.h"
#include "Records.h"
#include "ResultWords.h"
#include "ftreader.h"

#ifndef FTSCAN_BACKENDS
// Must stay a string literal, because main joins it to the version text by placing the literals
// side by side.
#define FTSCAN_BACKENDS "simulator"
#endif

namespace {

// The exit codes stand here as plain numbers, so a change to the kExit constants has to be
// repeated in this text.
constexpr const char* kFooter =
    "Without hardware, FTREADER_SIMULATOR=default gives a built-in simulated reader; any other value is the\n"
    "path of a simulator profile (see ftreader-profile(5)).\n"
    "Exit codes: 0 done, 1 failure, 2 bad command line, 3 capture timed out, 130 interrupted (Ctrl-C).";

constexpr const char* kCaptureFooter =
    "On a terminal, capture shows one status line: what it waits for and how many images it has. Ctrl-C stops\n"
    "capture and closes the reader (exit code 130); no image within --timeout gives exit code 3.";

// `what` completes the help sentence, so pass a noun phrase such as "the password". CLI11 keeps a
// reference to `flag` and sets it during parsing, so the variable must outlive app.parse.
void addPasswordStdinFlag(CLI::App* command, bool& flag, const std::string& what) {
    command->add_flag("--password-stdin", flag, "Read " + what + " from standard input, one a line");
}

// "ftscan block set --help": the help of the deepest subcommand given.
CLI::App* deepestCommand(CLI::App& app) {
    // Called without a filter, get_subcommands gives the subcommands seen on the command line, not
    // those declared. For "ftscan block set" the walk goes from the app to block to set and stops
    // there. It works after a failed parse too, with whatever was recognised before the error.
    CLI::App* at = &app;
    for (;;) {
        const std::vector<CLI::App*> given = at->get_subcommands();
        if (given.empty()) return at;
        at = given.front();
    }
}

// Walks from the command up to the root and puts each name in front: " set", then " block set",
// then "ftscan block set". The root is always written as "ftscan", and unknownCommandMessage
// relies on that when it cuts off the first 7 characters.
std::string commandPath(CLI::App* command) {
    std::string path;
    for (CLI::App* at = command; at != nullptr; at = at->get_parent()) {
        path = at->get_parent() == nullptr ? "ftscan" + path : " " + at->get_name() + path;
    }
    return path;
}

// Counts the fewest single-letter insertions, deletions and replacements that turn `a` into `b`;
// "lst" to "list" is 1. One row of the usual table is enough: before step i, row[j] is the
// distance from the first i - 1 letters of `a` to the first j letters of `b`.
std::size_t editDistance(const std::string& a, const std::string& b) {
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        // `diagonal` carries the previous row's value at j - 1, which the update of the row has
        // already overwritten by the time it is needed.
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t above = row[j];
            // The three candidates are dropping a letter of `a`, inserting a letter of `b`, and
            // replacing one by the other, which costs nothing when the two letters are equal.
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[b.size()];
}

// For "ftscan lst": the word where `command` expected one of its
// subcommands, and the closest of them. Empty when the mistake lies elsewhere.
std::string unknownCommandMessage(CLI::App* command, const std::vector<std::string>& args) {
    // The filter that accepts everything makes CLI11 return the declared subcommands instead of
    // the parsed ones. A command without any, such as "text set", gives an empty message, and main
    // then falls back to CLI11's own text.
    const std::vector<CLI::App*> children = command->get_subcommands([](CLI::App*) { return true; });
    if (children.empty()) return "";
    // The first word after the command's own name (or the start) that is no option.
    std::size_t from = 0;
    // For "ftscan block st" the search starts after "block", so the word found is "st" and not
    // "block" itself. The root has no name among the arguments and starts at the first one.
    if (command->get_parent() != nullptr) {
        const auto at = std::find(args.begin(), args.end(), command->get_name());
        if (at == args.end()) return "";
        from = static_cast<std::size_t>(at - args.begin()) + 1;
    }
    std::string word;
    for (std::size_t i = from; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg.empty() || arg[0] == '-') {
            // The value of a global option that takes one.
            if ((arg == "-r" || arg == "--reader") && i + 1 < args.size()) ++i;
            // In "-r 1 lst" the step above has also passed over the 1, which would otherwise be
            // taken for the command. "--reader=1" carries its value in the same word and needs no
            // extra step.
            continue;
        }
        word = arg;
        break;
    }
    const std::string where = commandPath(command);
    if (word.empty()) {
        std::string names;
        for (CLI::App* child : children) names += (names.empty() ? "" : ", ") + child->get_name();
        // substr(7) removes "ftscan " from the path, so "ftscan block" gives "block needs a
        // command: " and the list of names.
        return (where == "ftscan" ? std::string("a command is needed") : where.substr(7) + " needs a command") +
               ": " + names;
    }
    std::string best;
    std::size_t bestDistance = std::string::npos;
    std::string names;
    for (CLI::App* child : children) {
        const std::string& name = child->get_name();
        if (name == word) return "";  // known: the mistake lies elsewhere
        names += (names.empty() ? "" : ", ") + name;
        const std::size_t distance = editDistance(word, name);
        const bool prefix = name.rfind(word, 0) == 0;
        // A word that begins a name counts as distance 0, so "cap" finds "capture" although four
        // letters are lacking. After that no edit distance can be smaller, and only a later name
        // with the same beginning can take its place.
        if (prefix || distance < bestDistance) {
            bestDistance = prefix ? 0 : distance;
            best = name;
        }
    }
    // Up to two edits are accepted for words of at most 8 letters, and a third of the length from
    // 9 letters on, so a longer word may hold more slips. Beyond that a guess would mislead, and
    // the full list of names is given instead.
    if (bestDistance <= std::max<std::size_t>(2, word.size() / 3)) {
        return "unknown command '" + word + "'; did you mean '" +
               (where == "ftscan" ? best : where.substr(7) + " " + best) + "'?";
    }
    return "unknown command '" + word + "'; the commands of " + where + " are " + names;
}

// CLI11's messages in ftscan's style: lower-case, one line. A capital that
// starts the text or follows ": " is lowered unless a capital follows it
// (LEN, ADDR).
std::string lowerFirst(std::string text) {
    // In "ADDR: Value" the A stays, as a capital D follows it, while the V after ": " is lowered.
    // A single capital at the very end of the text counts as a word and can be lowered too.
    for (std::size_t at = 0; at < text.size(); ++at) {
        const bool start = at == 0 || (at >= 2 && text[at - 1] == ' ' && text[at - 2] == ':');
        const bool capital = text[at] >= 'A' && text[at] <= 'Z';
        const bool word = at + 1 >= text.size() || !(text[at + 1] >= 'A' && text[at + 1] <= 'Z');
        if (start && capital && word) text[at] = static_cast<char>(text[at] - 'A' + 'a');
    }
    // Line breaks become spaces before the trimming, so that trailing ones are removed by the loop
    // as well.
    std::replace(text.begin(), text.end(), '\n', ' ');
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

// Output that could not be written (a full disk, a closed pipe) fails the
// command; after a failure already reported, nothing more is said.
int finishStandardOutput(int exitCode) {
    std::cout.flush();
    // std::cout hands its text on to stdout, so it is flushed first and stdout after it. ferror
    // also catches a write that failed earlier, even when this last flush has nothing left to
    // write and succeeds.
    const bool failed = !std::cout || std::fflush(stdout) != 0 || std::ferror(stdout) != 0;
    if (failed && exitCode == ftscan::kExitOk) {
        // Saved at once, because the fprintf that follows may change errno.
        const int error = errno;
        std::fprintf(stderr, "ftscan: cannot write to standard output: %s\n",
                     error != 0 ? std::strerror(error) : "write failed");
        return ftscan::kExitFailure;
    }
    return exitCode;
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"ftscan: list, inspect and capture from USB optical fingerprint readers", "ftscan"};
    // Exactly one command is required. Without one, parsing throws RequiredError, which the
    // handler further down turns into a list of the commands.
    app.require_subcommand(1);
    // Options of ftscan itself work after a subcommand too.
    app.fallthrough();
    app.set_version_flag("--version", std::string("ftscan ") + FTREADER_VERSION_STRING +
                                          " (ftreader " FTREADER_VERSION_STRING "; backends: " FTSCAN_BACKENDS ")");

    // CLI11 keeps references to this and the other option variables in main and fills them during
    // app.parse. They must therefore be declared in a scope that lasts until the commands have
    // run.
    ftscan::GlobalOptions globals;
    app.add_option("-r,--reader", globals.reader,
                   "The reader: its index among the attached readers (0 to 6), its friendly name or its instance")
        ->type_name("READER")
        ->capture_default_str();
    app.add_flag("--json", globals.json, "Machine-readable output: JSON, one object a line");
    app.add_flag("-v,--verbose", globals.verbose, "Name the library calls and their result codes in messages");

    CLI::App* list = app.add_subcommand(
        "list", "List the attached readers: index, friendly name, USB id, instance, block and password");

    CLI::App* info = app.add_subcommand(
        "info", "Show a reader's information block (decoded, checksum), its text, the reader count and bytes 3-6");

    ftscan::CaptureOptions captureOptions;
    CLI::App* capture =
        app.add_subcommand("capture", "Capture images into PNG, PGM, finger image record (.fir) or (raw) BMP files");
    capture
        ->add_option("--mode", captureOptions.mode,
                     "finished: a 300 x 360 image per finger placement; corrected: every corrected image; raw: "
                     "every sensor window image")
        ->check(CLI::IsMember({"finished", "corrected", "raw"}))
        ->capture_default_str();
    capture->add_option("-n,--count", captureOptions.count, "Number of images to capture")
        ->check(CLI::Range(1, 1000000))
        ->capture_default_str();
    capture->add_option("-t,--timeout", captureOptions.timeoutSeconds, "Seconds to wait for each image (0: no limit)")
        ->check(CLI::Range(0.0, 86400.0))
        ->capture_default_str();
    capture->add_option("-o,--output", captureOptions.pattern,
                        "File name; {n} is the image number from 1, zero-padded to the width of --count ({n:0W}: to "
                        "W digits). Default finger.png, or finger{n}.png with --count. '-' writes to standard "
                        "output. Format by extension: .png (8-bit grey, resolution recorded), .pgm, .fir (ISO/IEC "
                        "19794-4 record, see --format), and with --mode raw .bmp (a 640 x 480 camera frame that a "
                        "simulator profile's frames = DIR replays)");
    capture->add_option("--stdout-format", captureOptions.format, "Image format for -o - (default png)")
        ->check(CLI::IsMember({"png", "pgm", "bmp"}));
    addPasswordStdinFlag(capture, captureOptions.passwordStdin, "the reader's password");
    capture->add_flag("--ask-password", captureOptions.askPassword,
                      "Ask for the reader's password on the terminal (not echoed); capture also asks on a terminal "
                      "when the reader refuses the default password");

    CLI::App* block = app.add_subcommand("block", "Read or write the information block");
    // Each group wants exactly one command of its own, so "ftscan block" alone is an error. This
    // is why the dispatch below tests blockSet, blockWrite and blockRead but not block.
    block->require_subcommand(1);
    std::vector<std::string> settings;
    bool fromZero = false;
    CLI::App* blockSet = block->add_subcommand(
        "set", "Set words of the information block by name, recompute its checksum and write it");
    blockSet->add_option("WORD=VALUE", settings, "Words to set; values decimal or 0x hexadecimal")->required();
    blockSet->add_flag("--from-zero", fromZero,
                       "Start from a block of zeros instead of the reader's current block (for a reader whose "
                       "block does not verify)");
    blockSet->footer(ftscan::blockFieldHelp());
    std::string blockFile;
    CLI::App* blockWrite = block->add_subcommand("write", "Write a 30-byte block file as it stands");
    blockWrite->add_option("FILE", blockFile, "30-byte information block")->required();
    std::string blockOut;
    CLI::App* blockRead = block->add_subcommand("read", "Show the verified block as hex, or save it to a file");
    blockRead->add_option("-o,--output", blockOut, "Write the 30 bytes to this file");

    CLI::App* text = app.add_subcommand("text", "Write the reader's text");
    text->require_subcommand(1);
    std::string textValue;
    CLI::App* textSet = text->add_subcommand("set", "Write TEXT (at most 40 bytes, padded with NULs)");
    textSet->add_option("TEXT", textValue, "The text")->required();

    CLI::App* memory = app.add_subcommand("memory", "Read or write the general area (addresses 200 to 65535)");
    memory->require_subcommand(1);
    // Shared by "memory read" and "memory write", which cannot both be given because the group
    // takes a single command. memoryFile is the destination for read and the source for write.
    std::string address, length, memoryFile;
    std::vector<std::string> hex;
    CLI::App* memoryRead = memory->add_subcommand("read", "Read LEN bytes from ADDR as a hex dump");
    memoryRead->add_option("ADDR", address, "Start address, 200 to 65535 (decimal or 0x hexadecimal)")->required();
    memoryRead->add_option("LEN", length, "Number of bytes")->required();
    memoryRead->add_option("-o,--output", memoryFile, "Write the bytes to this file instead");
    CLI::App* memoryWrite = memory->add_subcommand("write", "Write bytes from ADDR on");
    memoryWrite->add_option("ADDR", address, "Start address, 200 to 65535 (decimal or 0x hexadecimal)")->required();
    // Neither HEX nor --from is marked as required, since either one will do; the dispatch below
    // rejects a command line that has neither.
    memoryWrite->add_option("HEX", hex, "Bytes as hexadecimal digits, e.g. 01ab or 01:ab:ff");
    memoryWrite->add_option("--from", memoryFile, "Write the bytes of this file instead");

    CLI::App* password = app.add_subcommand("password", "Present or change the reader's password");
    password->require_subcommand(1);
    // One variable serves both password commands, as only one of them can run. capture has its own
    // flag in captureOptions.
    bool passwordStdin = false;
    CLI::App* passwordSet = password->add_subcommand(
        "set", "Present a password and tell whether capture starts with it (the password lasts for this run)");
    addPasswordStdinFlag(passwordSet, passwordStdin, "the password");
    CLI::App* passwordChange = password->add_subcommand(
        "change", "Change the reader's six-character password: old, then new (a reader with an erased password "
                  "area takes the library's default password as the old one)");
    addPasswordStdinFlag(passwordChange, passwordStdin, "the old and the new password");

    // Filled by options that are attached to capture, and turned into a capture extension only
    // once parsing has settled --mode.
    ftscan::RecordOptions recordOptions;
    ftscan::addCaptureRecordOptions(capture, recordOptions);

    // Commands in files of their own.
    ftscan::ExtraCommands extra;
    // Fills `extra` with commands that bring their own run function; the loop at the end of the
    // dispatch finds the one that was given.
    ftscan::addSimulatorCommands(app, globals, extra);
    ftscan::addRecordCommands(app);
    ftscan::ProbeOptions probeOptions;
    CLI::App* probe = ftscan::addProbeCommand(app, probeOptions);

    // Set last, so that the subcommands do not repeat it under their own help.
    app.footer(kFooter);
    capture->footer(kCaptureFooter);

    // The words without the program name, kept only for wording error messages. The test of argc
    // keeps the range valid when argc is 0 and there is no program name to skip.
    const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    try {
        // Help and version requests arrive as exceptions derived from ParseError, so their
        // handlers must stand before the general one or they would be reported as bad command
        // lines. For them app.exit prints the text and returns 0, which finishStandardOutput
        // changes to a failure if the text could not be written.
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return finishStandardOutput(app.exit(e));
    } catch (const CLI::CallForAllHelp& e) {
        return finishStandardOutput(app.exit(e));
    } catch (const CLI::CallForVersion& e) {
        return finishStandardOutput(app.exit(e));
    } catch (const CLI::ParseError& e) {
        CLI::App* deepest = deepestCommand(app);
        // A missing or unknown word where a command belongs.
        std::string message;
        // RequiredError also covers a missing argument: "ftscan text set" without TEXT ends at a
        // command with no subcommands, so the message stays empty and CLI11's text is used.
        if (e.get_name() == "RequiredError" || e.get_name() == "ExtrasError") {
            message = unknownCommandMessage(deepest, args);
        }
        if (message.empty()) message = lowerFirst(e.what());
        std::fprintf(stderr, "ftscan: %s (see %s --help)\n", message.c_str(), commandPath(deepest).c_str());
        return ftscan::kExitUsage;
    }
    // Comes before any command runs, so that --verbose applies to all messages from the commands.
    ftscan::setVerboseMessages(globals.verbose);

    // Stays in force if no branch below matches.
    int result = ftscan::kExitUsage;
    try {
        // A CLI::App tests true when it was given on the command line. The chain runs the first
        // match only.
        if (*probe) result = ftscan::probe(probeOptions);
        else if (*list) result = ftscan::listReaders(globals);
        else if (*info) result = ftscan::showInfo(globals);
        else if (*capture) {
            // Has to wait until after parsing, because the extension depends on the final mode as
            // well as on the record options.
            captureOptions.extensions.push_back(ftscan::recordCaptureExtension(recordOptions, captureOptions.mode));
            result = ftscan::capture(globals, captureOptions);
        }
        else if (*blockSet) result = ftscan::setBlockWords(globals, settings, fromZero);
        else if (*blockWrite) result = ftscan::writeBlockFile(globals, blockFile);
        else if (*blockRead) result = ftscan::readBlock(globals, blockOut);
        else if (*textSet) result = ftscan::setText(globals, textValue);
        else if (*memoryRead) result = ftscan::readMemory(globals, address, length, memoryFile);
        else if (*memoryWrite) {
            if (hex.empty() && memoryFile.empty()) {
                // Thrown as a Failure with the usage code, so it takes the same way out as errors
                // from the commands yet still ends with the exit code of a bad command line.
                throw ftscan::Failure("memory write needs HEX bytes or --from FILE", ftscan::kExitUsage);
            }
            result = ftscan::writeMemory(globals, address, hex, memoryFile);
        } else if (*passwordSet) result = ftscan::setCommPassword(globals, passwordStdin);
        else if (*passwordChange) result = ftscan::changePassword(globals, passwordStdin);
        else if (const std::optional<int> done = ftscan::runRecordCommands(globals.json)) result = *done;
        else {
            for (const ftscan::ExtraCommand& command : extra) {
                if (*command.command) {
                    result = command.run();
                    break;
                }
            }
        }
    } catch (const ftscan::Failure& failure) {
        // Output produced before the failure is flushed first, so that on a terminal it appears
        // above the error message.
        std::cout.flush();
        std::fprintf(stderr, "ftscan: %s\n", failure.what());
        if (const std::string hint = ftscan::deviceAccessHint(); !hint.empty()) std::fprintf(stderr, "ftscan: %s\n", hint.c_str());
        // A failure keeps its own exit code. As long as that is not kExitOk, a write error on
        // standard output adds no second message.
        return finishStandardOutput(failure.exitCode());
    } catch (const std::exception& e) {
        // Other exceptions carry no exit code, so they end with the general failure code and
        // without the device access hint.
        std::cout.flush();
        std::fprintf(stderr, "ftscan: %s\n", e.what());
        return finishStandardOutput(ftscan::kExitFailure);
    }
    // Even a command that succeeded fails here if its output could not be written, so a script can
    // rely on exit code 0 when it redirects the output to a file.
    return finishStandardOutput(result);
}
