// The subcommands of ftscan. Each returns the exit code of a success and
// throws Failure for anything else.
#pragma once

#include <string>
#include <vector>

#include "Records.h"

namespace ftscan {

struct CaptureOptions {
    int reader = 0;
    std::string mode = "finished";  // finished, corrected or raw
    int count = 1;
    double timeoutSeconds = 30;     // for each image; 0 waits without limit
    std::string pattern;            // empty: finger.png, or finger{n}.png for several
    bool passwordStdin = false;
    bool askPassword = false;
    RecordOptions record;           // .fir output, quality
};

int listReaders();
int showInfo(int reader);
int capture(const CaptureOptions& options);

int setBlockWords(int reader, const std::vector<std::string>& settings, bool fromZero);
int writeBlockFile(int reader, const std::string& path);
int readBlock(int reader, const std::string& path);
int setText(int reader, const std::string& text);
int readMemory(int reader, const std::string& address, const std::string& length, const std::string& path);
int writeMemory(int reader, const std::string& address, const std::vector<std::string>& hex, const std::string& path);

int setCommPassword(int reader, bool fromStdin);
int changePassword(int reader, bool fromStdin);

}  // namespace ftscan
