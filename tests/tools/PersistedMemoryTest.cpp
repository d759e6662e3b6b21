// Two ftscan processes on one profile whose reader memory persists in a
// file: while one has the reader open, the other is refused with a reason,
// and nothing either wrote is lost.
#include "tools/FtscanRun.h"

#ifdef FTSCAN_PATH

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <thread>

namespace ftscan::test {
namespace {

using ::testing::HasSubstr;

// Whether another process holds the lock of `file`, polled for at most 10 s.
bool waitUntilLockedElsewhere(const std::string& file) {
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < giveUp) {
        const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd >= 0) {
            const bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
            ::close(fd);
            if (!free) return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

TEST_F(FtscanTest, ASecondProcessOnAPersistedReaderIsRefusedWhileTheFirstHasItOpen) {
    const std::string profile = writeProfile("held.ini",
                                             "[device.0]\n"
                                             "memory = memory.bin\n"
                                             "persist = true\n"
                                             "frames = none\n");
    const Started holder = start(profile, {"capture", "--timeout", "0"});
    ASSERT_TRUE(waitUntilLockedElsewhere(path("memory.bin")));

    RunResult refused = runWith(profile, {"memory", "write", "300", "0102"});
    EXPECT_NE(refused.exitCode, 0);
    EXPECT_THAT(refused.err, HasSubstr("memory.bin' is in use by another process\n"));

    ASSERT_EQ(kill(holder.pid, SIGINT), 0);
    finish(holder);
    RunResult written = runWith(profile, {"memory", "write", "300", "0102"});
    EXPECT_EQ(written.exitCode, 0) << written.err;
    const auto bytes = memory();
    ASSERT_GT(bytes.size(), 301u);
    EXPECT_EQ(bytes[300], 1);
    EXPECT_EQ(bytes[301], 2);
}

}  // namespace
}  // namespace ftscan::test

#endif  // FTSCAN_PATH
