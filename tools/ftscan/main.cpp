// ftscan: the command-line host of the ftreader library.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "Commands.h"
#include "Failure.h"
#include "InfoBlock.h"
#include "Records.h"

namespace {

constexpr const char* kFooter =
    "Without hardware, FTREADER_SIMULATOR=default gives a built-in simulated reader; any other value is the\n"
    "path of a simulator profile.\n"
    "Exit codes: 0 done, 1 failure, 2 bad command line, 3 capture timed out, 130 interrupted (Ctrl-C).";

constexpr const char* kCaptureFooter =
    "On a terminal, capture says what it waits for and counts the images. Ctrl-C stops capture and closes the\n"
    "reader (exit code 130); no image within --timeout gives exit code 3.";

void addReaderOption(CLI::App* command, int& reader) {
    command->add_option("-r,--reader", reader, "Index of the reader among the attached readers")
        ->check(CLI::Range(0, 6))
        ->capture_default_str();
}

void addPasswordStdinFlag(CLI::App* command, bool& flag, const std::string& what) {
    command->add_flag("--password-stdin", flag, "Read " + what + " from standard input, one a line");
}

// "ftscan block set --help": the help of the deepest subcommand given.
std::string helpHint(CLI::App& app) {
    std::string command = "ftscan";
    for (CLI::App* at = &app; at != nullptr;) {
        const std::vector<CLI::App*> given = at->get_subcommands();
        at = given.empty() ? nullptr : given.front();
        if (at != nullptr) command += " " + at->get_name();
    }
    return command + " --help";
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"ftscan: list, inspect and capture from USB optical fingerprint readers", "ftscan"};
    app.require_subcommand(1);
    app.set_version_flag("--version", "ftscan 0.1.0");

    int reader = 0;

    CLI::App* list = app.add_subcommand("list", "List the attached readers: index and friendly name");

    CLI::App* info = app.add_subcommand(
        "info", "Show a reader's information block (decoded, checksum), its text, the reader count and bytes 3-6");
    addReaderOption(info, reader);

    ftscan::CaptureOptions captureOptions;
    CLI::App* capture = app.add_subcommand("capture", "Capture images into PNG, PGM, finger image record (.fir) or (raw) BMP files");
    addReaderOption(capture, captureOptions.reader);
    capture
        ->add_option("--mode", captureOptions.mode,
                     "finished: a 300 x 360 image per finger placement; corrected: every corrected image; raw: "
                     "every sensor window image")
        ->check(CLI::IsMember({"finished", "corrected", "raw"}))
        ->capture_default_str();
    capture->add_option("-n,--count", captureOptions.count, "Number of images to capture")
        ->check(CLI::Range(1, 100000))
        ->capture_default_str();
    capture->add_option("-t,--timeout", captureOptions.timeoutSeconds, "Seconds to wait for each image (0: no limit)")
        ->check(CLI::Range(0.0, 86400.0))
        ->capture_default_str();
    capture->add_option("-o,--output", captureOptions.pattern,
                        "File name, {n} the image number from 1 (default finger.png, or finger{n}.png with --count). "
                        "Format by extension: .png (8-bit grey, resolution recorded), .pgm, .fir (ISO/IEC 19794-4 "
                        "record, see --format), and with --mode raw .bmp (a 640 x 480 camera frame that a simulator profile's frames = DIR replays)");
    addPasswordStdinFlag(capture, captureOptions.passwordStdin, "the reader's password");
    capture->add_flag("--ask-password", captureOptions.askPassword,
                      "Ask for the reader's password on the terminal (not echoed)");
    ftscan::addCaptureRecordOptions(capture, captureOptions.record);

    CLI::App* block = app.add_subcommand("block", "Read or write the information block");
    block->require_subcommand(1);
    std::vector<std::string> settings;
    bool fromZero = false;
    CLI::App* blockSet = block->add_subcommand(
        "set", "Set words of the information block by name, recompute its checksum and write it (code 992)");
    addReaderOption(blockSet, reader);
    blockSet->add_option("WORD=VALUE", settings, "Words to set; values decimal or 0x hexadecimal")->required();
    blockSet->add_flag("--from-zero", fromZero,
                       "Start from a block of zeros instead of the reader's current block (for a reader whose "
                       "block does not verify)");
    blockSet->footer(ftscan::blockFieldHelp());
    std::string blockFile;
    CLI::App* blockWrite = block->add_subcommand("write", "Write a 30-byte block file as it stands (code 992)");
    addReaderOption(blockWrite, reader);
    blockWrite->add_option("FILE", blockFile, "30-byte information block")->required();
    std::string blockOut;
    CLI::App* blockRead = block->add_subcommand("read", "Show the verified block as hex, or save it to a file");
    addReaderOption(blockRead, reader);
    blockRead->add_option("-o,--output", blockOut, "Write the 30 bytes to this file");

    CLI::App* text = app.add_subcommand("text", "Write the reader's text");
    text->require_subcommand(1);
    std::string textValue;
    CLI::App* textSet = text->add_subcommand("set", "Write TEXT (at most 40 bytes, padded with NULs; code 1001)");
    addReaderOption(textSet, reader);
    textSet->add_option("TEXT", textValue, "The text")->required();

    CLI::App* memory = app.add_subcommand("memory", "Read or write the general area (addresses 200 to 65535)");
    memory->require_subcommand(1);
    std::string address, length, memoryFile;
    std::vector<std::string> hex;
    CLI::App* memoryRead = memory->add_subcommand("read", "Read LEN bytes from ADDR as a hex dump (code 9991)");
    addReaderOption(memoryRead, reader);
    memoryRead->add_option("ADDR", address, "Start address, 200 to 65535 (decimal or 0x hexadecimal)")->required();
    memoryRead->add_option("LEN", length, "Number of bytes")->required();
    memoryRead->add_option("-o,--output", memoryFile, "Write the bytes to this file instead");
    CLI::App* memoryWrite = memory->add_subcommand("write", "Write bytes from ADDR on (code 999)");
    addReaderOption(memoryWrite, reader);
    memoryWrite->add_option("ADDR", address, "Start address, 200 to 65535 (decimal or 0x hexadecimal)")->required();
    memoryWrite->add_option("HEX", hex, "Bytes as hexadecimal digits, e.g. 01ab or 01:ab:ff");
    memoryWrite->add_option("--from", memoryFile, "Write the bytes of this file instead");

    CLI::App* password = app.add_subcommand("password", "Present or change the reader's password");
    password->require_subcommand(1);
    bool passwordStdin = false;
    CLI::App* passwordSet = password->add_subcommand(
        "set", "Present a password and tell whether capture starts with it (the password lasts for this run)");
    addReaderOption(passwordSet, reader);
    addPasswordStdinFlag(passwordSet, passwordStdin, "the password");
    CLI::App* passwordChange = password->add_subcommand(
        "change", "Change the reader's six-character password: old, then new (a reader with an erased password "
                  "area takes the library's default password as the old one)");
    addReaderOption(passwordChange, reader);
    addPasswordStdinFlag(passwordChange, passwordStdin, "the old and the new password");

    ftscan::addRecordCommands(app);

    // Set last, so that the subcommands do not repeat it under their own help.
    app.footer(kFooter);
    capture->footer(kCaptureFooter);

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        std::fprintf(stderr, "ftscan: %s (see %s)\n", e.what(), helpHint(app).c_str());
        return ftscan::kExitUsage;
    }

    try {
        if (*list) return ftscan::listReaders();
        if (*info) return ftscan::showInfo(reader);
        if (*capture) return ftscan::capture(captureOptions);
        if (*blockSet) return ftscan::setBlockWords(reader, settings, fromZero);
        if (*blockWrite) return ftscan::writeBlockFile(reader, blockFile);
        if (*blockRead) return ftscan::readBlock(reader, blockOut);
        if (*textSet) return ftscan::setText(reader, textValue);
        if (*memoryRead) return ftscan::readMemory(reader, address, length, memoryFile);
        if (*memoryWrite) {
            if (hex.empty() && memoryFile.empty()) {
                throw ftscan::Failure("memory write needs HEX bytes or --from FILE", ftscan::kExitUsage);
            }
            return ftscan::writeMemory(reader, address, hex, memoryFile);
        }
        if (*passwordSet) return ftscan::setCommPassword(reader, passwordStdin);
        if (*passwordChange) return ftscan::changePassword(reader, passwordStdin);
        if (const std::optional<int> done = ftscan::runRecordCommands()) return *done;
    } catch (const ftscan::Failure& failure) {
        std::cout.flush();
        std::fprintf(stderr, "ftscan: %s\n", failure.what());
        return failure.exitCode();
    } catch (const std::exception& e) {
        std::cout.flush();
        std::fprintf(stderr, "ftscan: %s\n", e.what());
        return ftscan::kExitFailure;
    }
    return ftscan::kExitUsage;
}
