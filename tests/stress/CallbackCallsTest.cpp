// Hosts that call the library from inside a frame callback: stop, close,
// set-mode and begin on the reader that delivers or on another one, at full
// frame speed, with a watchdog that fails the run instead of letting a
// deadlock hang it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <thread>

#include "stress/StressSupport.h"
#include "support/Watchdog.h"

namespace ftreader {
namespace {

using namespace testsupport;

class CallbackCallsTest : public SimulatorTest {
protected:
    // Two readers replaying one frame as fast as it is taken.
    void installTwoReaders(const FrameFolder& frames) {
        auto second = replayingReader(frames);
        second.pid = 0x303b;
        second.instance = "5&1a2b3c4d&0&2";
        install({replayingReader(frames), second});
    }
};

// Closes the handles that are still open when it goes out of scope.
struct ClosesAtExit {
    FT_HANDLE (&handles)[2];
    ~ClosesAtExit() {
        for (FT_HANDLE handle : handles) {
            if (handle != nullptr) FT_CloseReader(handle);
        }
    }
};

enum class Action { stop, close, setMode, begin };

const char* nameOf(Action action) {
    switch (action) {
        case Action::stop: return "stop";
        case Action::close: return "close";
        case Action::setMode: return "set-mode";
        case Action::begin: return "begin";
    }
    return "?";
}

// Each reader's callback acts once per round on the other reader ("the
// first finger wins").
struct CrossHost {
    Action action = Action::stop;
    std::atomic<FT_HANDLE> other{nullptr};
    CrossHost* peer = nullptr;
    std::atomic<bool> armed{false};  // both readers run: the callback may act
    std::atomic<bool> acted{false};
    std::atomic<std::int32_t> result{0};
    std::atomic<int> images{0};

    static std::int32_t FT_CALL callback(FT_USER_CONTEXT userContext, std::int32_t, std::int32_t, std::int32_t,
                                         const std::uint8_t*) {
        auto& host = *static_cast<CrossHost*>(userContext);
        host.images.fetch_add(1);
        if (!host.armed.load() || host.acted.exchange(true)) return 0;
        FT_HANDLE other = host.other.load();
        switch (host.action) {
            case Action::stop:
                host.result.store(FT_StopCapture(other));
                break;
            case Action::close:
                host.result.store(FT_CloseReader(other));
                break;
            case Action::setMode:
                host.result.store(FT_CtrlReader(other, FT_CTRL_SET_MODE, reinterpret_cast<void*>(FT_MODE_RAW)));
                break;
            case Action::begin:
                host.result.store(FT_BeginCapture(other, host.peer, &CrossHost::callback));
                break;
        }
        return 0;
    }
};

// Every call returns, with a result from its documented set: a stop, a mode
// change or a start that would wait for a reader whose callback waits for
// the caller's own reader is refused with -1; otherwise it is carried out.
// Of two readers that act on each other at the same moment at least one
// succeeds.
TEST_F(CallbackCallsTest, ReadersActOnEachOtherFromTheirCallbacksWithoutDeadlock) {
    const FrameFolder frames({uniformFrame(90)});
    for (const Action action : {Action::stop, Action::close, Action::setMode, Action::begin}) {
        SCOPED_TRACE(nameOf(action));
        installTwoReaders(frames);
        Watchdog watchdog(std::string("readers acting on each other: ") + nameOf(action), std::chrono::seconds(120));
        constexpr int kRounds = 60;
        int refused = 0, bothSucceeded = 0;
        CrossHost hosts[2];
        FT_HANDLE handles[2] = {nullptr, nullptr};
        // Closed before the hosts go, also when an assertion ends the test early.
        const ClosesAtExit closer{handles};
        for (int round = 0; round < kRounds; ++round) {
            for (int r = 0; r < 2; ++r) {
                if (handles[r] == nullptr) handles[r] = FT_OpenReader(r);
                ASSERT_NE(handles[r], nullptr);
                setMode(handles[r], FT_MODE_RAW);
            }
            for (int r = 0; r < 2; ++r) {
                hosts[r].action = action;
                hosts[r].other.store(handles[1 - r]);
                hosts[r].peer = &hosts[1 - r];
                hosts[r].armed.store(false);
                hosts[r].acted.store(false);
                hosts[r].result.store(99);
            }
            for (int r = 0; r < 2; ++r) ASSERT_EQ(FT_BeginCapture(handles[r], &hosts[r], &CrossHost::callback), 1);
            for (CrossHost& host : hosts) host.armed.store(true);
            ASSERT_TRUE(waitFor([&] { return hosts[0].acted.load() || hosts[1].acted.load(); }));
            // Let a callback that was already on its way act too.
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            // A start from a callback may run a reader again after the host
            // stopped it, once per callback and round: a few passes stop all.
            for (int pass = 0; pass < 3; ++pass) {
                for (int r = 0; r < 2; ++r) {
                    const std::int32_t stopped = FT_StopCapture(handles[r]);
                    EXPECT_TRUE(stopped == 1 || stopped == -2) << stopped;
                }
            }
            int succeeded = 0, actedCount = 0;
            for (int r = 0; r < 2; ++r) {
                if (!hosts[r].acted.load()) continue;
                ++actedCount;
                const std::int32_t result = hosts[r].result.load();
                const std::int32_t success = action == Action::stop    ? 1
                                             : action == Action::begin ? 1
                                                                       : 0;
                EXPECT_TRUE(result == success || result == -1) << "round " << round << ": " << result;
                if (result == success) {
                    ++succeeded;
                    if (action == Action::close) handles[1 - r] = nullptr;  // closed by the other's callback
                } else {
                    ++refused;
                }
            }
            EXPECT_GE(succeeded, 1) << "round " << round << ": " << actedCount << " acted, none succeeded";
            if (succeeded == 2) ++bothSucceeded;
        }
        for (FT_HANDLE& handle : handles) {
            if (handle != nullptr) EXPECT_EQ(FT_CloseReader(handle), 0);
            handle = nullptr;
        }
        std::printf("[ figures  ] %s from the other reader's callback: %d rounds, %d refused, %d with both done\n",
                    nameOf(action), kRounds, refused, bothSucceeded);
        TearDown();
    }
}

// A callback acting on its own reader: a stop, close, mode change or start
// cannot wait for the thread it runs on, so each is refused with -1 and
// nothing changes: images keep coming in the mode they came in, and the
// handle stays open. Calls that need no stop work as from any thread.
struct OwnHost {
    FT_HANDLE handle = nullptr;
    std::intptr_t targetMode = FT_MODE_RAW;
    std::atomic<int> images{0};
    std::atomic<int> calls{0};
    std::atomic<int> wrongResults{0};

    static std::int32_t FT_CALL callback(FT_USER_CONTEXT userContext, std::int32_t, std::int32_t, std::int32_t,
                                         const std::uint8_t*) {
        auto& host = *static_cast<OwnHost*>(userContext);
        const int n = host.images.fetch_add(1);
        if (n % 3 != 0 || n > 60) return 0;
        host.calls.fetch_add(1);
        if (FT_CtrlReader(host.handle, FT_CTRL_SET_MODE, reinterpret_cast<void*>(host.targetMode)) != -1) {
            host.wrongResults.fetch_add(1);
        }
        if (FT_StopCapture(host.handle) != -1) host.wrongResults.fetch_add(1);
        if (FT_BeginCapture(host.handle, &host, &OwnHost::callback) != -1) host.wrongResults.fetch_add(1);
        if (FT_CloseReader(host.handle) != -1) host.wrongResults.fetch_add(1);
        std::uint8_t block[30];
        if (FT_ReadMemory(host.handle, 0, 30, block) != 30) host.wrongResults.fetch_add(1);
        return 0;
    }
};

TEST_F(CallbackCallsTest, ACallbackActingOnItsOwnReaderIsRefusedAndNothingChanges) {
    struct Case {
        const char* name;
        std::intptr_t mode;
        std::intptr_t target;
    };
    const Case cases[] = {
        {"raw to corrected", FT_MODE_RAW, FT_MODE_CORRECTED},
        {"corrected to raw", FT_MODE_CORRECTED, FT_MODE_RAW},
        {"finished to raw", FT_MODE_FINISHED, FT_MODE_RAW},
        {"raw to finished", FT_MODE_RAW, FT_MODE_FINISHED},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        installReader(readerConfig());  // the synthetic finger at full speed
        Watchdog watchdog(std::string("own-reader calls from the callback: ") + k.name, std::chrono::seconds(120));
        OwnHost host;
        Recorder recorder;
        OpenReader reader;  // closed before the hosts go
        ASSERT_NE(reader.handle, nullptr);
        setMode(reader.handle, k.mode);
        host.handle = reader.handle;
        host.targetMode = k.target;
        ASSERT_EQ(FT_BeginCapture(reader.handle, &host, &OwnHost::callback), 1);
        const int wanted = k.mode == FT_MODE_FINISHED ? 4 : 70;
        EXPECT_TRUE(waitFor([&] { return host.images.load() >= wanted; }, std::chrono::seconds(30)))
            << host.images.load() << " images";
        EXPECT_EQ(FT_StopCapture(reader.handle), 1);
        EXPECT_GE(host.calls.load(), 1);
        EXPECT_EQ(host.wrongResults.load(), 0);
        // The mode is the one set before the start.
        ASSERT_EQ(FT_BeginCapture(reader.handle, &recorder, &Recorder::callback), 1);
        EXPECT_TRUE(waitFor([&] { return recorder.count() >= 1; }, std::chrono::seconds(30)));
        EXPECT_EQ(FT_StopCapture(reader.handle), 1);
        const auto deliveries = recorder.deliveries();
        ASSERT_FALSE(deliveries.empty());
        const std::int32_t height = k.mode == FT_MODE_RAW ? 400 : 360;
        EXPECT_EQ(deliveries.front().height, height);
        TearDown();
    }
}

}  // namespace
}  // namespace ftreader
