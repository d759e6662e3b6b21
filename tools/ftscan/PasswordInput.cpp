/*
 * Obtains passwords as lines of standard input, or by prompting on the terminal with echo switched
 * off, and hands them out in move-only objects. Prompts go to standard error, which leaves
 * standard output to results. The terminal reader reports how the line ended through an out
 * parameter instead of throwing, so that the terminal mode is put back before the caller raises a
 * Failure. The interrupt handler and the POSIX read loop share one flag.
 */
#include "PasswordInput.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <iostream>

#include "Failure.h"

#if defined(_WIN32)
#include <io.h>
#include <windows.h>
#else
#include <termios.h>
#include <unistd.h>
#endif

namespace ftscan {

namespace {

constexpr std::size_t kMaxLine = 256;

// A signal handler may portably write little more than a volatile sig_atomic_t, so the handler
// just sets this and the read loop acts on it.
volatile std::sig_atomic_t interruptedWhileTyping = 0;
extern "C" void onInterruptWhileTyping(int) { interruptedWhileTyping = 1; }

#if defined(_WIN32)
enum class LineEnd { newline, interrupted, endOfInput };

std::string readHiddenLine(const std::string& prompt, LineEnd& end) {
    HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    DWORD mode = 0;
    GetConsoleMode(input, &mode);
    SetConsoleMode(input, mode & ~static_cast<DWORD>(ENABLE_ECHO_INPUT));
    std::fputs(prompt.c_str(), stderr);
    std::fflush(stderr);
    std::string line;
    std::getline(std::cin, line);
    end = std::cin ? LineEnd::newline : LineEnd::endOfInput;
    SetConsoleMode(input, mode);
    return line;
}
#else
// Echo off for the line; Ctrl-C ends the read (no SA_RESTART) so that the
// terminal is restored before ftscan exits.
enum class LineEnd { newline, interrupted, endOfInput };

// Echo goes off before the prompt is shown, so that nothing typed after it
// is echoed.
std::string readHiddenLine(const std::string& prompt, LineEnd& end) {
    termios saved{};
    const bool haveTerminal = tcgetattr(STDIN_FILENO, &saved) == 0;
    if (haveTerminal) {
        termios quiet = saved;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        // With echo off, the user's Enter would not move the cursor; ECHONL echoes just that
        // newline.
        quiet.c_lflag |= ECHONL;
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    }
    std::fputs(prompt.c_str(), stderr);
    std::fflush(stderr);
    struct sigaction previous {};
    struct sigaction handler {};
    handler.sa_handler = onInterruptWhileTyping;
    sigemptyset(&handler.sa_mask);
    // Cleared before the handler is installed; a flag left from an earlier prompt would end this
    // read at its first byte.
    interruptedWhileTyping = 0;
    sigaction(SIGINT, &handler, &previous);

    std::string line;
    end = LineEnd::newline;
    for (;;) {
        char c = 0;
        const ssize_t got = read(STDIN_FILENO, &c, 1);
        if (interruptedWhileTyping) {
            end = LineEnd::interrupted;
            break;
        }
        if (got < 0 && errno == EINTR) continue;  // another signal: read on
        if (got <= 0) {
            end = LineEnd::endOfInput;
            break;
        }
        if (c == '\n') break;
        // Stores up to 257 bytes, one above the limit, so that next() can tell a long line from
        // one that just fits. The rest is read and dropped up to the newline.
        if (line.size() <= kMaxLine) line += c;
    }
    sigaction(SIGINT, &previous, nullptr);
    if (haveTerminal) tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
    return line;
}
#endif

}  // namespace

Secret::~Secret() { wipe(); }

Secret& Secret::operator=(Secret&& other) noexcept {
    if (this != &other) {
        wipe();
        text_ = std::move(other.text_);
        other.wipe();
    }
    return *this;
}

void Secret::wipe() {
    // Writes through a volatile pointer are not optimized away as dead stores. They must come
    // before clear(), which sets the size to 0.
    volatile char* bytes = text_.data();
    for (std::size_t i = 0; i < text_.size(); ++i) bytes[i] = 0;
    text_.clear();
}

Secret PasswordSource::next(const std::string& prompt, const std::string& what) {
    std::string line;
    if (fromStdin_) {
        // A last line without a newline still counts; an empty line gives an empty password.
        if (!std::getline(std::cin, line)) {
            Secret wiped(std::move(line));
            throw Failure("standard input ended before the " + what);
        }
    } else {
        if (!stdinIsTerminal()) {
            throw Failure("standard input is not a terminal: give the " + what + " with --password-stdin");
        }
        LineEnd end = LineEnd::newline;
        line = readHiddenLine(prompt, end);
        if (end != LineEnd::newline) {
            Secret wiped(std::move(line));
            // No newline was typed here, so the cursor is still behind the prompt; this puts the
            // error message on its own line.
            std::fputc('\n', stderr);
            if (end == LineEnd::endOfInput) throw Failure("the terminal input ended before the " + what);
            throw Failure("interrupted while reading the " + what, kExitInterrupted);
        }
    }
    // Lines ending in CR LF keep the CR after the newline is removed; it is not part of the
    // password.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    Secret secret(std::move(line));
    if (secret.size() > kMaxLine) throw Failure("the " + what + " is too long");
    return secret;
}

bool stdinIsTerminal() {
#if defined(_WIN32)
    return _isatty(_fileno(stdin)) != 0;
#else
    return isatty(STDIN_FILENO) != 0;
#endif
}

bool stderrIsTerminal() {
#if defined(_WIN32)
    return _isatty(_fileno(stderr)) != 0;
#else
    return isatty(STDERR_FILENO) != 0;
#endif
}

}  // namespace ftscan
