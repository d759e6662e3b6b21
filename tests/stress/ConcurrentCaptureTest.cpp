// Capture while another thread changes the window, and two readers capturing
// at the same time.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "reader/ReaderContext.h"
#include "stress/StressSupport.h"

namespace ftreader {
namespace {

using namespace testsupport;

// A rectangle inside the 640 x 480 frame, in pixels from its origin. It fits when x + width is at
// most 640 and y + height at most 480: {340, 80, 300, 399} ends at 640 and 479.
struct Window {
    std::uint16_t x, y, width, height;
};

// Windows that fit the frame, each of its own size, touching every edge; the
// first is the one the calibrated reader's block gives at open.
constexpr Window kWindows[] = {
    {170, 40, 300, 400}, {0, 0, 640, 480},     {340, 80, 300, 399},
    {0, 400, 320, 80},   {170, 40, 256, 256}, {639, 479, 1, 1},
};
// Also the number of bits in WindowHost::windowsSeen, so the list can't outgrow an unsigned int.
constexpr int kWindowCount = sizeof kWindows / sizeof kWindows[0];
// Each breaks one rule or more: 400 + 300 runs past column 640, the second has no width, 100 + 381
// is one row past 480, and the last lies far outside in both directions.
constexpr Window kRefusedWindows[] = {
    {400, 0, 300, 100}, {0, 0, 0, 100}, {0, 100, 640, 381}, {65535, 65535, 65535, 65535}};

// Packs the window as four 16-bit words, low byte first, in the order x, y, width, height: a width
// of 300 (0x012C) becomes 2C 01. The tests expect 0 for a window that is taken and -1 for one that
// is refused.
std::int32_t setWindow(FT_HANDLE handle, const Window& w) {
    std::uint8_t record[8] = {
        static_cast<std::uint8_t>(w.x & 0xFF),     static_cast<std::uint8_t>(w.x >> 8),
        static_cast<std::uint8_t>(w.y & 0xFF),     static_cast<std::uint8_t>(w.y >> 8),
        static_cast<std::uint8_t>(w.width & 0xFF), static_cast<std::uint8_t>(w.width >> 8),
        static_cast<std::uint8_t>(w.height & 0xFF), static_cast<std::uint8_t>(w.height >> 8)};
    return FT_CtrlReader(handle, FT_CTRL_SET_WINDOW, record);
}

// Checks every image as it arrives, on the streaming thread.
struct WindowHost {
    PositionCode code;
    // Not atomic, so it is set before the capture starts and left alone while the streaming thread
    // reads it.
    std::intptr_t mode = FT_MODE_RAW;
    std::atomic<int> images{0};
    std::atomic<int> wrong{0};
    std::atomic<unsigned> windowsSeen{0};  // bit i: an image of kWindows[i]

    static std::int32_t FT_CALL callback(FT_USER_CONTEXT userContext, std::int32_t width, std::int32_t height,
                                         std::int32_t resolution, const std::uint8_t* image) {
        auto& host = *static_cast<WindowHost*>(userContext);
        bool right = resolution == 500;
        if (host.mode == FT_MODE_RAW) {
            // The callback is told the size but not the position, so the size has to identify the
            // window. Two entries of kWindows with equal width and height would make this pick the
            // later one and report good images of the other as wrong.
            int which = -1;
            for (int i = 0; i < kWindowCount; ++i) {
                if (kWindows[i].width == width && kWindows[i].height == height) which = i;
            }
            // The test for which >= 0 comes first because it guards the array index. The pixels
            // are then compared at that window's position, so an image with one window's size and
            // another's origin counts as wrong.
            right = right && which >= 0 &&
                    host.code.isWindow(image, kWindows[which].x, kWindows[which].y, width, height);
            // Only an image that passed the pixel check marks its window as seen.
            if (right) host.windowsSeen.fetch_or(1u << which);
        } else {
            // These modes deliver 300 x 360 whatever window is set, so only the size and the
            // resolution are checked.
            right = right && width == 300 && height == 360;
        }
        // Counted before the image itself, so a thread that sees the new image count also sees the
        // verdict on that image.
        if (!right) host.wrong.fetch_add(1);
        host.images.fetch_add(1);
        return 0;
    }
};

class ConcurrentCaptureTest : public SimulatorTest {};

// Code 990 from a second thread while frames arrive: every image is the
// window of one of the windows set, read from inside the frame; corrected and
// finished images keep their size.
TEST_F(ConcurrentCaptureTest, TheWindowChangesFromASecondThreadDuringCapture) {
    const PositionCode code;
    const FrameFolder positions({code.frame()});
    const FrameFolder fingers(placements());
    struct Case {
        const char* name;
        std::intptr_t mode;
        // A reference into the folders above, which therefore have to outlive the table.
        const FrameFolder& frames;
        int images;
    };
    const Case cases[] = {
        {"raw", FT_MODE_RAW, positions, 60},
        {"corrected", FT_MODE_CORRECTED, positions, 30},
        {"finished", FT_MODE_FINISHED, fingers, 4},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        installReader(replayingReader(k.frames));
        FT_HANDLE handle = FT_OpenReader(0);
        ASSERT_NE(handle, nullptr);
        setMode(handle, k.mode);
        WindowHost host;
        // The host must hold the same code the replayed frame was made from, or every raw image
        // would fail the comparison.
        host.code = code;
        host.mode = k.mode;
        ASSERT_EQ(FT_BeginCapture(handle, &host, &WindowHost::callback), 1);

        // From here until the thread is joined only that thread calls into the handle.
        std::atomic<bool> done{false};
        std::atomic<int> wrongResults{0};
        std::atomic<int> changes{0};
        // Until the join below, the test uses no ASSERT: an early return would destroy a joinable
        // thread, which ends the whole process.
        std::thread changer([&] {
            for (int i = 0; !done.load(); ++i) {
                if (setWindow(handle, kWindows[i % kWindowCount]) != 0) wrongResults.fetch_add(1);
                // Every fourth pass follows the valid window with a refused one, taking the four
                // in turn: passes 3, 7, 11 and 15 use entries 0 to 3. A refused window that took
                // effect all the same would show up in the raw images as a wrong one.
                if (i % 4 == 3 && setWindow(handle, kRefusedWindows[(i / 4) % 4]) != -1) {
                    wrongResults.fetch_add(1);
                }
                changes.fetch_add(1);
                std::this_thread::sleep_for(1ms);
            }
        });
        const auto start = std::chrono::steady_clock::now();
        bool enough = false;
        if (k.mode == FT_MODE_RAW) {
            // The image count alone doesn't prove that each window was used, so raw mode also
            // waits for all six bits, (1u << 6) - 1 = 63.
            enough = waitFor([&] {
                return host.images.load() >= k.images && host.windowsSeen.load() == (1u << kWindowCount) - 1;
            }, 20s);
        } else {
            enough = waitFor([&] { return host.images.load() >= k.images; }, 20s);
        }
        // Set before the join and also when the wait timed out, since the changer loops until it
        // sees the flag.
        done.store(true);
        changer.join();
        EXPECT_TRUE(enough) << host.images.load() << " images, windows seen " << host.windowsSeen.load();
        // The host is a local of this pass, so the capture has to end before it goes out of scope.
        EXPECT_EQ(FT_StopCapture(handle), 1);
        const double seconds = secondsSince(start);

        EXPECT_EQ(host.wrong.load(), 0) << "images that are not the window of a window that was set";
        EXPECT_EQ(wrongResults.load(), 0);
        std::printf("[ figures  ] window changes, %s: %d changes, %llu frames, %d images in %.2f s\n", k.name,
                    changes.load(), static_cast<unsigned long long>(simulator->framesDelivered(0)),
                    host.images.load(), seconds);
        EXPECT_EQ(FT_CloseReader(handle), 0);
        // Called by hand so that each case starts from a fresh simulator. The framework calls it
        // once more after the test body, so it has to bear a repeated call.
        TearDown();
    }
}

// What each of two readers delivers, checked on its own streaming thread.
struct ReaderHost {
    PositionCode code;
    Window window{};
    std::intptr_t mode = FT_MODE_RAW;
    // Expected width in corrected mode; the other modes don't look at it.
    std::int32_t outWidth = 0;
    std::atomic<int> images{0};
    std::atomic<int> wrong{0};

    static std::int32_t FT_CALL callback(FT_USER_CONTEXT userContext, std::int32_t width, std::int32_t height,
                                         std::int32_t, const std::uint8_t* image) {
        auto& host = *static_cast<ReaderHost*>(userContext);
        bool right = false;
        if (host.mode == FT_MODE_RAW) {
            right = width == host.window.width && height == host.window.height &&
                    host.code.isWindow(image, host.window.x, host.window.y, width, height);
        } else if (host.mode == FT_MODE_CORRECTED) {
            right = width == host.outWidth && height == 360;
        } else {
            right = width == 300 && height == 360;
        }
        if (!right) host.wrong.fetch_add(1);
        host.images.fetch_add(1);
        return 0;
    }
};

// Each reader gets its own memory block, frames and host. In raw mode, an image that reached the
// wrong host fails by its size and its pattern; in corrected mode the widths 300 and 280 tell the
// readers apart.
TEST_F(ConcurrentCaptureTest, TwoReadersCaptureAtOnceEachDeliveringItsOwnImages) {
    // Different windows, corrected widths and frames per reader.
    const PositionCode codes[2] = {{7, 3, 0}, {5, 11, 100}};
    const Window windows[2] = {{170, 40, 300, 400}, {60, 20, 320, 360}};
    // No window is set in this test, so each reader keeps the one its block gives. The first four
    // words of the second list therefore have to equal windows[1], and those of calibratedWords()
    // windows[0].
    const std::vector<std::uint16_t> words[2] = {
        calibratedWords(), {60, 20, 320, 360, 0, 360, 320, 360, 0, 0, 320, 0, 280, 360}};
    const std::int32_t outWidths[2] = {300, 280};
    const FrameFolder positions[2] = {FrameFolder({codes[0].frame()}), FrameFolder({codes[1].frame()})};
    const FrameFolder fingers[2] = {FrameFolder(placements(8)), FrameFolder(placements(6))};

    struct Case {
        const char* name;
        std::intptr_t modes[2];
        // Points to an array of two folders, indexed by reader.
        const FrameFolder* frames;
        int images;
    };
    const Case cases[] = {
        {"both raw", {FT_MODE_RAW, FT_MODE_RAW}, positions, 40},
        {"raw and corrected", {FT_MODE_RAW, FT_MODE_CORRECTED}, positions, 40},
        {"both finished", {FT_MODE_FINISHED, FT_MODE_FINISHED}, fingers, 4},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        std::vector<sim::DeviceConfig> devices;
        for (int r = 0; r < 2; ++r) {
            devices.push_back(replayingReader(k.frames[r], readerMemory(infoBlock(words[r]))));
        }
        devices[1].pid = 0x303b;
        devices[1].instance = "5&1a2b3c4d&0&2";
        install(std::move(devices));

        FT_HANDLE handles[2] = {FT_OpenReader(0), FT_OpenReader(1)};
        ASSERT_NE(handles[0], nullptr);
        ASSERT_NE(handles[1], nullptr);
        ReaderHost hosts[2];
        // Both hosts are filled in completely before either capture starts, because the streaming
        // threads read these plain fields without a lock.
        for (int r = 0; r < 2; ++r) {
            hosts[r].code = codes[r];
            hosts[r].window = windows[r];
            hosts[r].mode = k.modes[r];
            hosts[r].outWidth = outWidths[r];
            setMode(handles[r], k.modes[r]);
        }
        const auto start = std::chrono::steady_clock::now();
        for (int r = 0; r < 2; ++r) {
            ASSERT_EQ(FT_BeginCapture(handles[r], &hosts[r], &ReaderHost::callback), 1);
        }
        // Both readers must reach the count before either is stopped, which keeps the two captures
        // overlapping.
        EXPECT_TRUE(waitFor([&] { return hosts[0].images.load() >= k.images && hosts[1].images.load() >= k.images; },
                            20s))
            << hosts[0].images.load() << " and " << hosts[1].images.load() << " images";
        for (int r = 0; r < 2; ++r) EXPECT_EQ(FT_StopCapture(handles[r]), 1);
        const double seconds = secondsSince(start);
        for (int r = 0; r < 2; ++r) {
            EXPECT_EQ(hosts[r].wrong.load(), 0) << "reader " << r << " delivered images that are not its own";
            EXPECT_EQ(FT_CloseReader(handles[r]), 0);
        }
        EXPECT_EQ(simulator->threadInitBalance(), 0);
        std::printf("[ figures  ] two readers, %s: %d and %d images, %llu and %llu frames in %.2f s\n", k.name,
                    hosts[0].images.load(), hosts[1].images.load(),
                    static_cast<unsigned long long>(simulator->framesDelivered(0)),
                    static_cast<unsigned long long>(simulator->framesDelivered(1)), seconds);
        TearDown();
    }
}

// A block that fails its check while a keystone reader captures: the host's
// read turns the keystone edges the frame path reads to 255 for the following
// frames, which it takes in its stride; the next start takes the block's again.
TEST_F(ConcurrentCaptureTest, ABlockThatFailsItsCheckDuringCaptureChangesTheKeystoneEdgesSafely) {
    // Fourteen words, 28 bytes, followed in the block by the checksum. Words 4 and 5, here 260 and
    // 40, are the two keystone edges.
    const std::vector<std::uint16_t> keystone{0, 0, 300, 400, 260, 40, 0, 0, 0, 0, 0, 0, 256, 360};
    const auto memory = readerMemory(infoBlock(keystone), 0x0105, 1);
    const FrameFolder fingers(placements());
    for (const std::intptr_t mode : {FT_MODE_CORRECTED, FT_MODE_FINISHED}) {
        SCOPED_TRACE(mode);
        installReader(replayingReader(fingers, memory));
        FT_HANDLE handle = FT_OpenReader(0);
        ASSERT_NE(handle, nullptr);
        setMode(handle, mode);
        ReaderHost host;
        host.mode = mode;
        // Holds for the whole capture: corrected images must stay 296 wide even while the edges
        // read 255.
        host.outWidth = 296;  // the width rule for these edges
        ASSERT_EQ(FT_BeginCapture(handle, &host, &ReaderHost::callback), 1);
        // Refers to the state inside the open handle, so it must not be used after the close.
        const auto& state = context(handle);
        for (int round = 0; round < 4; ++round) {
            // The block starts at address 59 and its checksum is at offset 28, so this clears its
            // last two bytes, 87 and 88, and leaves the data words as they were.
            simulator->setMemory(0, 59 + 28, {0, 0});  // the checksum word no longer holds
            std::uint8_t block[30];
            EXPECT_EQ(FT_ReadMemory(handle, 0, 30, block), -1);
            // Both edges share one atomic value, the first in the low 16 bits and the second in
            // the high, so the frame path can't pick up one old and one new edge.
            EXPECT_EQ(state.frameState.keystoneEdges.load(), 255u | (255u << 16));
            const int seen = host.images.load();
            // The first image may already have been on its way with the earlier edges, so the wait
            // asks for a second.
            EXPECT_TRUE(waitFor([&] { return host.images.load() >= seen + 2; }));
            simulator->setMemory(0, 59, std::vector<std::uint8_t>(memory.begin() + 59, memory.begin() + 89));
            EXPECT_EQ(FT_ReadMemory(handle, 0, 30, block), 30);  // the host's copy; the handle's stays
            // A good read doesn't bring the edges back, so only the first round sees them change
            // from 260 and 40; the later rounds start at 255.
            EXPECT_EQ(state.frameState.keystoneEdges.load(), 255u | (255u << 16));
        }
        EXPECT_EQ(FT_StopCapture(handle), 1);
        // The same host goes on counting, so the check for wrong images below covers both
        // captures.
        ASSERT_EQ(FT_BeginCapture(handle, &host, &ReaderHost::callback), 1);
        EXPECT_EQ(state.frameState.keystoneEdges.load(), 260u | (40u << 16));
        EXPECT_EQ(FT_StopCapture(handle), 1);
        EXPECT_EQ(host.wrong.load(), 0);
        EXPECT_EQ(FT_CloseReader(handle), 0);
        TearDown();
    }
}

}  // namespace
}  // namespace ftreader
