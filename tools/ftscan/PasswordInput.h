// Passwords come from the terminal with echo off, or line by line from
// standard input (--password-stdin); never from the command line. They are
// never printed, and their bytes are wiped when no longer needed.
#pragma once

#include <string>

namespace ftscan {

// A password held in memory: wiped when destroyed.
class Secret {
public:
    Secret() = default;
    explicit Secret(std::string text) : text_(std::move(text)) {}
    ~Secret();
    Secret(Secret&& other) noexcept : text_(std::move(other.text_)) { other.wipe(); }
    Secret& operator=(Secret&& other) noexcept;
    Secret(const Secret&) = delete;
    Secret& operator=(const Secret&) = delete;

    const std::string& text() const { return text_; }
    const char* c_str() const { return text_.c_str(); }
    std::size_t size() const { return text_.size(); }

private:
    void wipe();
    std::string text_;
};

// Where the passwords of one invocation come from.
class PasswordSource {
public:
    explicit PasswordSource(bool fromStdin) : fromStdin_(fromStdin) {}

    // The next password: the next line of standard input, or what the user
    // types after `prompt` on the terminal, without echo. `what` names it in
    // messages ("old password"). Throws Failure at the end of input, for a
    // standard input that is not a terminal (without --password-stdin), or
    // on Ctrl-C while typing (the terminal's echo is restored first).
    Secret next(const std::string& prompt, const std::string& what);

private:
    bool fromStdin_;
};

// Whether standard input comes from a terminal.
bool stdinIsTerminal();

// Whether standard error goes to a terminal: progress lines go there only then.
bool stderrIsTerminal();

}  // namespace ftscan
