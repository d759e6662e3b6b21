// One line on a terminal's standard error, rewritten in place as capture
// goes on; nothing at all when standard error is no terminal.
#pragma once

#include <string>

namespace ftscan {

class StatusLine {
public:
    explicit StatusLine(bool enabled) : enabled_(enabled) {}
    ~StatusLine() { clear(); }
    StatusLine(const StatusLine&) = delete;
    StatusLine& operator=(const StatusLine&) = delete;

    void show(const std::string& text);
    // Removes the line, before other output goes to the terminal.
    void clear();

private:
    bool enabled_;
    bool shown_ = false;
};

}  // namespace ftscan
