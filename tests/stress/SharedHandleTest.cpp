// Hosts that share a handle between threads, as an adversarial host would:
// many threads on one handle with a close in the middle, and handles used
// after their close. Only the exported functions are called; the
// simulator's memory shows what reached the reader.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <set>
#include <thread>
#include <vector>

#include "stress/HostCalls.h"
#include "stress/StressSupport.h"
#include "support/Watchdog.h"

namespace ftreader {
namespace {

using namespace testsupport;

class SharedHandleTest : public SimulatorTest {};

// Eight threads call into one handle while the main thread closes it. No
// call crashes or sees freed memory (AddressSanitizer), none races
// (ThreadSanitizer); each returns what it returns on an open handle, or -2
// once the close has begun, and every call after the close returns -2.
TEST_F(SharedHandleTest, CloseWhileEightThreadsCallIntoTheSameHandle) {
    const FrameFolder frames({uniformFrame(120)});
    installReader(replayingReader(frames, memoryWithPassword()));
    Watchdog watchdog("close racing calls", std::chrono::seconds(120));
    constexpr int kThreads = 8;
    constexpr int kRounds = 12;
    for (int round = 0; round < kRounds; ++round) {
        FT_HANDLE handle = FT_OpenReader(0);
        ASSERT_NE(handle, nullptr);
        ASSERT_EQ(FT_SetCommPassword(handle, kPassword), 1);
        std::atomic<bool> go{false};
        std::atomic<int> wrong{0};
        std::atomic<int> calls{0};
        Recorder recorder;
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                while (!go.load()) std::this_thread::yield();
                for (int i = 0;; ++i) {
                    std::int32_t result = 0;
                    bool right = false;
                    switch ((t + i) % 7) {
                        case 0: {
                            std::uint8_t block[30];
                            result = FT_ReadMemory(handle, 0, 30, block);
                            right = result == 30;
                            break;
                        }
                        case 1: {
                            std::vector<std::uint8_t> bytes(8);
                            result = readArea(handle, static_cast<std::uint16_t>(2000 + 8 * t), bytes);
                            right = result == 30;
                            break;
                        }
                        case 2:
                            result = writeArea(handle, static_cast<std::uint16_t>(3000 + 8 * t), pattern(8, t));
                            right = result == 8;
                            break;
                        case 3: {
                            char text[12] = {};
                            result = FT_GetReaderInfo(handle, FT_INFO_IMAGE_WIDTH, text);
                            right = result == 1 && std::strcmp(text, "300") == 0;
                            break;
                        }
                        case 4:
                            result = FT_BeginCapture(handle, &recorder, &Recorder::callback);
                            right = result == 1;
                            break;
                        case 5:
                            result = FT_StopCapture(handle);
                            right = result == 1;
                            break;
                        default:
                            result = FT_SetCommPassword(handle, kPassword);
                            right = result == 1;
                            break;
                    }
                    calls.fetch_add(1);
                    if (result == -2) break;  // closed: every later call must say so too
                    if (!right) {
                        wrong.fetch_add(1);
                        ADD_FAILURE() << "call " << (t + i) % 7 << " returned " << result;
                    }
                }
                std::uint8_t block[30];
                if (FT_ReadMemory(handle, 0, 30, block) != -2 || FT_StopCapture(handle) != -2) wrong.fetch_add(1);
            });
        }
        go.store(true);
        while (calls.load() < 20 * kThreads) std::this_thread::yield();
        EXPECT_EQ(FT_CloseReader(handle), 0);
        for (auto& thread : threads) thread.join();
        EXPECT_EQ(wrong.load(), 0) << "round " << round;
        EXPECT_EQ(FT_CloseReader(handle), -2);
    }
}

// A handle keeps answering -2 after its close, whatever the library opens
// later: values are not given out again, also not to a reader of another
// index, and a stale handle never reaches the reader now open.
TEST_F(SharedHandleTest, AClosedHandleStaysClosedThroughAThousandReopens) {
    auto second = quietReader(memoryWithPassword());
    second.pid = 0x303b;
    second.instance = "5&1a2b3c4d&0&2";
    install({quietReader(memoryWithPassword()), second});

    std::set<FT_HANDLE> seen;
    FT_HANDLE stale = FT_OpenReader(0);
    ASSERT_NE(stale, nullptr);
    seen.insert(stale);
    ASSERT_EQ(FT_CloseReader(stale), 0);
    constexpr int kReopens = 1000;
    int reused = 0;
    for (int i = 0; i < kReopens; ++i) {
        FT_HANDLE handle = FT_OpenReader(i % 2);
        ASSERT_NE(handle, nullptr);
        if (!seen.insert(handle).second) ++reused;
        if (i == kReopens - 1) {
            // The last one stays open while the stale handle is tried.
            const auto before = simulator->memory(i % 2);
            std::uint8_t block[30] = {};
            char text[80] = {};
            EXPECT_EQ(FT_ReadMemory(stale, 0, 30, block), -2);
            EXPECT_EQ(FT_GetReaderInfo(stale, FT_INFO_DEVICE_NAME, text), -2);
            EXPECT_EQ(writeArea(stale, 4000, pattern(16, 3)), -2);
            EXPECT_EQ(FT_SetCommPassword(stale, kPassword), -2);
            EXPECT_EQ(FT_ModifyPassword(stale, kPassword, "135791"), -2);
            EXPECT_EQ(FT_BeginCapture(stale, nullptr, nullptr), -2);
            EXPECT_EQ(FT_StopCapture(stale), -2);
            EXPECT_EQ(FT_CloseReader(stale), -2);
            EXPECT_EQ(simulator->memory(i % 2), before);
            EXPECT_EQ(FT_ReadMemory(handle, 0, 30, block), 30);  // the open one still works
        }
        ASSERT_EQ(FT_CloseReader(handle), 0);
    }
    EXPECT_EQ(reused, 0) << "handle values given out again";
}

}  // namespace
}  // namespace ftreader
