// Two handles on one reader, each used from a thread of its own, as an
// adversarial host would. Only the exported functions are called; the
// simulator's memory shows what reached the reader.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include "stress/HostCalls.h"
#include "stress/StressSupport.h"
#include "support/Watchdog.h"

namespace ftreader {
namespace {

using namespace testsupport;

class SharedReaderTest : public SimulatorTest {};

// One handle writes and reads back its range of the general area; the other
// opens, writes and reads back another range and closes, again and again.
// Every byte read is the byte written, and nothing outside the two ranges
// changes: the information block, the password, the text, the sensor mode
// and the version stay as they were.
TEST_F(SharedReaderTest, TwoHandlesOnOneReaderWriteAndReadDisjointRanges) {
    const auto initial = memoryWithPassword();
    installReader(quietReader(initial));
    Watchdog watchdog("two handles on one reader", std::chrono::seconds(120));

    constexpr std::uint16_t kFirst = 1000, kSecond = 5000;
    constexpr std::size_t kLength = 48;
    constexpr int kRounds = 150;
    std::atomic<int> wrong{0};
    std::vector<std::uint8_t> lastFirst, lastSecond;

    FT_HANDLE first = FT_OpenReader(0);
    ASSERT_NE(first, nullptr);
    std::thread writer([&] {
        for (int round = 0; round < kRounds; ++round) {
            const auto bytes = pattern(kLength, round);
            if (writeArea(first, kFirst, bytes) != static_cast<std::int32_t>(kLength)) wrong.fetch_add(1);
            std::vector<std::uint8_t> back(kLength);
            if (readArea(first, kFirst, back) != 30 || back != bytes) wrong.fetch_add(1);
            std::uint8_t block[30];
            if (FT_ReadMemory(first, 0, 30, block) != 30 || !std::equal(block, block + 30, initial.begin() + 59)) {
                wrong.fetch_add(1);
            }
            lastFirst = bytes;
        }
    });
    std::thread opener([&] {
        for (int round = 0; round < kRounds / 3; ++round) {
            FT_HANDLE second = FT_OpenReader(0);
            if (second == nullptr) {
                wrong.fetch_add(1);
                continue;
            }
            // What the open read from the reader: the block verified.
            char status[12] = {};
            FT_GetReaderInfo(second, FT_INFO_BLOCK_STATUS, status);
            if (std::strcmp(status, "30") != 0) wrong.fetch_add(1);
            const auto bytes = pattern(kLength, 1000 + round);
            if (writeArea(second, kSecond, bytes) != static_cast<std::int32_t>(kLength)) wrong.fetch_add(1);
            std::vector<std::uint8_t> back(kLength);
            if (readArea(second, kSecond, back) != 30 || back != bytes) wrong.fetch_add(1);
            lastSecond = bytes;
            if (FT_CloseReader(second) != 0) wrong.fetch_add(1);
        }
    });
    writer.join();
    opener.join();
    EXPECT_EQ(wrong.load(), 0) << "calls whose result or bytes were wrong";
    EXPECT_EQ(FT_CloseReader(first), 0);

    auto expected = initial;
    std::copy(lastFirst.begin(), lastFirst.end(), expected.begin() + kFirst);
    std::copy(lastSecond.begin(), lastSecond.end(), expected.begin() + kSecond);
    const auto memory = simulator->memory(0);
    ASSERT_EQ(memory.size(), expected.size());
    std::size_t differences = 0, firstDifference = 0;
    for (std::size_t a = 0; a < memory.size(); ++a) {
        if (memory[a] != expected[a] && differences++ == 0) firstDifference = a;
    }
    EXPECT_EQ(differences, 0u) << "first at address " << firstDifference;
    EXPECT_TRUE(std::equal(memory.begin() + 141, memory.begin() + 147, kPassword)) << "the password changed";
}

}  // namespace
}  // namespace ftreader
