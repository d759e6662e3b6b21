#include "StatusLine.h"

#include <cstdio>

namespace ftscan {

void StatusLine::show(const std::string& text) {
    if (!enabled_) return;
    // Carriage return and "erase to the end of the line".
    std::fprintf(stderr, "\r\033[K%s", text.c_str());
    std::fflush(stderr);
    shown_ = true;
}

void StatusLine::clear() {
    if (!enabled_ || !shown_) return;
    std::fputs("\r\033[K", stderr);
    std::fflush(stderr);
    shown_ = false;
}

}  // namespace ftscan
