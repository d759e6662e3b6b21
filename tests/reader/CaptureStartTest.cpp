// Capture start and stop, the access password, and what capture start takes
// from the information block.
#include <gtest/gtest.h>

#include <cstring>

#include "reader/ReaderContext.h"
#include "support/Frames.h"
#include "support/SimulatedReader.h"

namespace ftreader {
namespace {

using namespace testsupport;

// Each test composes the memory of a simulated reader, opens it, and then checks return codes
// together with the handle's state from context() and the simulator's memory or request log. The
// memory has to be installed before the open, since later starts check what was read then; faults
// are set after the installation. This helper overwrites six bytes at offset 141, the place where
// the password tests look for a change, so it needs a password of at least six characters; no
// terminator is copied.
std::vector<std::uint8_t> memoryWithPassword(const char* password) {
    auto memory = readerMemory(infoBlock(calibratedWords()));
    std::memcpy(memory.data() + 141, password, 6);
    return memory;
}

class CaptureStartTest : public SimulatorTest {};

// The null handle decides the result even where the other arguments are usable.
TEST_F(CaptureStartTest, NullHandlesAreMinusTwo) {
    EXPECT_EQ(FT_BeginCapture(nullptr, nullptr, nullptr), -2);
    EXPECT_EQ(FT_StopCapture(nullptr), -2);
    EXPECT_EQ(FT_SetCommPassword(nullptr, "x"), -2);
    EXPECT_EQ(FT_ModifyPassword(nullptr, "x", "123456"), -2);
}

TEST_F(CaptureStartTest, AReaderWithTheDefaultPasswordStartsWhateverTheCommPassword) {
    installReader(quietReader());
    OpenReader reader;
    ASSERT_NE(reader.handle, nullptr);
    EXPECT_EQ(FT_BeginCapture(reader.handle, nullptr, nullptr), 1);
    // The capture from the line before is still running here; the new comm password is accepted
    // and does not hinder the second start.
    EXPECT_EQ(FT_SetCommPassword(reader.handle, "whatever"), 1);
    EXPECT_EQ(FT_BeginCapture(reader.handle, nullptr, nullptr), 1);
    EXPECT_EQ(FT_StopCapture(reader.handle), 1);
}

TEST_F(CaptureStartTest, AnotherPasswordMustBePresentedExactly) {
    installReader(quietReader(memoryWithPassword("Key123")));
    OpenReader reader;
    ASSERT_NE(reader.handle, nullptr);
    EXPECT_EQ(FT_BeginCapture(reader.handle, nullptr, nullptr), -1);
    EXPECT_EQ(FT_StopCapture(reader.handle), 1);  // after a refused start
    // Storing a password that does not match still returns 1, because the comparison is made only
    // at capture start.
    EXPECT_EQ(FT_SetCommPassword(reader.handle, "key123"), 1);
    EXPECT_EQ(FT_BeginCapture(reader.handle, nullptr, nullptr), -1);  // letter case counts
    EXPECT_EQ(FT_SetCommPassword(reader.handle, "Key123"), 1);
    EXPECT_EQ(FT_BeginCapture(reader.handle, nullptr, nullptr), 1);
}

TEST_F(CaptureStartTest, ARefusedStartKeepsThePreviousUserContext) {
    installReader(quietReader(memoryWithPassword("Key123")));
    OpenReader reader;
    ASSERT_NE(reader.handle, nullptr);
    int first = 0, second = 0;
    FT_SetCommPassword(reader.handle, "Key123");
    ASSERT_EQ(FT_BeginCapture(reader.handle, &first, nullptr), 1);
    FT_SetCommPassword(reader.handle, "wrong");
    // The refusal must come before the user context is stored; otherwise the handle would point to
    // second although no capture was started for it.
    EXPECT_EQ(FT_BeginCapture(reader.handle, &second, nullptr), -1);
    EXPECT_EQ(context(reader.handle).frameState.userContext, &first);
}

// The false argument yields a block whose checksum fails, so no password is taken from the reader.
// The first start succeeds with no comm password set, and any text set afterwards has nothing to
// match.
TEST_F(CaptureStartTest, AfterAFailedBlockOnlyAnEmptyCommPasswordStarts) {
    installReader(quietReader(readerMemory(infoBlock(calibratedWords(), false))));
    OpenReader reader;
    ASSERT_NE(reader.handle, nullptr);
    EXPECT_EQ(FT_BeginCapture(reader.handle, nullptr, nullptr), 1);
    FT_SetCommPassword(reader.handle, "471352");
    EXPECT_EQ(FT_BeginCapture(reader.handle, nullptr, nullptr), -1);
}

// Nine characters are the longest accepted. Ten characters or a null pointer return 0 and leave
// the stored password untouched, which is compared after each refusal.
TEST_F(CaptureStartTest, ACommPasswordLongerThanNineCharactersIsRefused) {
    installReader(quietReader());
    OpenReader reader;
    ASSERT_NE(reader.handle, nullptr);
    EXPECT_EQ(FT_SetCommPassword(reader.handle, "123456789"), 1);
    EXPECT_STREQ(context(reader.handle).commPassword, "123456789");
    EXPECT_EQ(FT_SetCommPassword(reader.handle, "1234567890"), 0);
    EXPECT_STREQ(context(reader.handle).commPassword, "123456789");
    EXPECT_EQ(FT_SetCommPassword(reader.handle, nullptr), 0);
    EXPECT_STREQ(context(reader.handle).commPassword, "123456789");
}

TEST_F(CaptureStartTest, ThreeWrongOldPasswordsLockTheChange) {
    installReader(quietReader(memoryWithPassword("Key123")));
    OpenReader reader;
    ASSERT_NE(reader.handle, nullptr);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(FT_ModifyPassword(reader.handle, "wrong!", "NEW456"), 0);
    // Opening and the failed attempts may have logged requests. Emptying the log here lets the
    // check below show that the locked call sends nothing to the reader, even with the right old
    // password.
    simulator->clearRequestLog();
    EXPECT_EQ(FT_ModifyPassword(reader.handle, "Key123", "NEW456"), -1);
    EXPECT_TRUE(simulator->requestLog(0).empty());
    EXPECT_EQ(std::memcmp(simulator->memory(0).data() + 141, "Key123", 6), 0);
}

TEST_F(CaptureStartTest, AChangeWritesTheReaderButNotTheHandle) {
    installReader(quietReader(memoryWithPassword("Key123")));
    OpenReader reader;
    ASSERT_NE(reader.handle, nullptr);
    // Success returns 6 here, not 1 as the other calls do, so a caller must not compare with 1.
    EXPECT_EQ(FT_ModifyPassword(reader.handle, "Key123", "NEW456"), 6);
    EXPECT_EQ(std::memcmp(simulator->memory(0).data() + 141, "NEW456", 6), 0);
    FT_SetCommPassword(reader.handle, "NEW456");
    EXPECT_EQ(FT_BeginCapture(reader.handle, nullptr, nullptr), -1);  // still checks the password read at open
    FT_SetCommPassword(reader.handle, "Key123");
    EXPECT_EQ(FT_BeginCapture(reader.handle, nullptr, nullptr), 1);
}

TEST_F(CaptureStartTest, AFailingWriteOfTheNewPasswordIsMinusOneAndKeepsTheCount) {
    installReader(quietReader(memoryWithPassword("Key123")));
    OpenReader reader;
    ASSERT_NE(reader.handle, nullptr);
    // Restarts the numbering after the requests of the open. Each byte takes two requests, so 1 to
    // 6 write N, E and W, and the failing request 7 leaves 123 of the old password in place.
    simulator->resetRequestCount();
    simulator->faults().failRequestNumber = 7;  // the address phase of the fourth byte
    EXPECT_EQ(FT_ModifyPassword(reader.handle, "Key123", "NEW456"), -1);
    EXPECT_EQ(std::memcmp(simulator->memory(0).data() + 141, "NEW123", 6), 0);  // a mix of old and new
    // Only a wrong old password counts towards the lock; a failed write does not.
    EXPECT_EQ(context(reader.handle).passwordFailures, 0);
}

TEST_F(CaptureStartTest, APasswordThatWasNeverReadCannotBeChanged) {
    installReader(quietReader(readerMemory(infoBlock(calibratedWords(), false))));
    OpenReader reader;
    ASSERT_NE(reader.handle, nullptr);
    simulator->clearRequestLog();
    // Refused with -1 before any request is sent, as the empty log shows. A null old password
    // gives 0 even in this state, so the two results must be kept apart.
    EXPECT_EQ(FT_ModifyPassword(reader.handle, "", "NEW456"), -1);
    EXPECT_TRUE(simulator->requestLog(0).empty());
    EXPECT_EQ(FT_ModifyPassword(reader.handle, nullptr, "NEW456"), 0);
}

TEST_F(CaptureStartTest, TheKeystoneWidthRule) {
    struct Case {
        std::uint16_t target, left, width, right;
        std::int32_t outWidth;
    };
    // Sensor mode 1 can make the output wider than the target: 256 becomes 296 and 250 becomes
    // 290, while 280 with a source width of 400 stays 280.
    for (const Case& k : {Case{256, 40, 300, 260, 296}, Case{280, 60, 400, 300, 280}, Case{250, 20, 280, 260, 290}}) {
        SCOPED_TRACE(k.outWidth);
        // The words are placed by position: source width at 2, right and left at 4 and 5, target
        // width at 12 and output height at 13.
        std::vector<std::uint16_t> words{0, 0, k.width, 400, k.right, k.left, 0, 0, 0, 0, 0, 0, k.target, 360};
        installReader(quietReader(readerMemory(infoBlock(words), 0x0105, 1)));
        OpenReader reader;
        ASSERT_NE(reader.handle, nullptr);
        ASSERT_EQ(FT_BeginCapture(reader.handle, nullptr, nullptr), 1);
        EXPECT_EQ(context(reader.handle).frameState.setup.outWidth, k.outWidth);
        EXPECT_EQ(context(reader.handle).frameState.setup.targetWidth, k.target);
        TearDown();
    }
}

TEST_F(CaptureStartTest, OtherSensorModesTakeTheTargetWidthAndTheCornerPoints) {
    // A negative corner (-20000); the words stay below the checksum's limit.
    std::vector<std::uint16_t> words{0, 0, 300, 400, 40, 0xB1E0, 260, 5, 0, 0, 300, 400,
                                     static_cast<std::uint16_t>(256 | (1u << 12)), 360};
    installReader(quietReader(readerMemory(infoBlock(words), 0x0105, 2)));
    OpenReader reader;
    ASSERT_NE(reader.handle, nullptr);
    ASSERT_EQ(FT_BeginCapture(reader.handle, nullptr, nullptr), 1);
    const FrameState& s = context(reader.handle).frameState;
    // In sensor mode 2 the output width is the target itself. Word 12 is 4096 + 256 = 4352: its
    // low 12 bits give 256 and bit 12 gives the model flag.
    EXPECT_EQ(s.setup.outWidth, 256);
    EXPECT_EQ(s.setup.targetWidth, 256);  // the low 12 bits at capture start
    EXPECT_EQ(s.setup.modelFlag, 1);
    EXPECT_EQ(s.setup.outHeight, 360);
    // These are words 4 to 11 read as signed 16-bit values: 0xB1E0 is 45536, and 45536 - 65536 =
    // -20000.
    const std::int32_t corners[8] = {40, -20000, 260, 5, 0, 0, 300, 400};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(s.setup.cornerPoints[static_cast<std::size_t>(i)], corners[i]) << i;
    EXPECT_NE(s.correctedImage, nullptr);
}

TEST_F(CaptureStartTest, TheWindowFallsBackToTheWholeFrameOnlyAfterAChecksumFailure) {
    installReader(quietReader(readerMemory(infoBlock(calibratedWords(), false))));
    {
        // Opening and starting both succeed despite the bad checksum; only the window shows the
        // fallback, here 640 by 480 from the origin.
        OpenReader reader;
        ASSERT_NE(reader.handle, nullptr);
        ASSERT_EQ(FT_BeginCapture(reader.handle, nullptr, nullptr), 1);
        const SensorWindow w = context(reader.handle).frameState.window.load();
        EXPECT_EQ(w.windowX, 0);
        EXPECT_EQ(w.windowY, 0);
        EXPECT_EQ(w.windowWidth, 640);
        EXPECT_EQ(w.windowHeight, 480);
    }
    TearDown();
    installReader(quietReader());
    // Set after the installation but before the open, so that the open itself meets the failing
    // requests. It still yields a handle, and the window stays zero instead of becoming the whole
    // frame.
    simulator->faults().failRequestsFrom = 1;  // memory that cannot be read at all
    OpenReader reader;
    ASSERT_NE(reader.handle, nullptr);
    ASSERT_EQ(FT_BeginCapture(reader.handle, nullptr, nullptr), 1);
    const SensorWindow w = context(reader.handle).frameState.window.load();
    EXPECT_EQ(w.windowX + w.windowY + w.windowWidth + w.windowHeight, 0);
}

TEST_F(CaptureStartTest, RawModeKeepsTheWindowAndTheCorrectedImage) {
    installReader(quietReader());
    OpenReader reader;
    ASSERT_NE(reader.handle, nullptr);
    ASSERT_EQ(FT_BeginCapture(reader.handle, nullptr, nullptr), 1);
    const std::uint8_t* corrected = context(reader.handle).frameState.correctedImage.get();
    const std::uint16_t window[4] = {10, 20, 300, 400};
    EXPECT_EQ(FT_CtrlReader(reader.handle, FT_CTRL_SET_WINDOW, const_cast<std::uint16_t*>(window)), 0);
    EXPECT_EQ(FT_CtrlReader(reader.handle, FT_CTRL_SET_MODE, reinterpret_cast<void*>(FT_MODE_RAW)), 0);
    // A start in raw mode must not replace the window just set with the one from the information
    // block, nor the corrected image left by the first start.
    ASSERT_EQ(FT_BeginCapture(reader.handle, nullptr, nullptr), 1);
    const SensorWindow w = context(reader.handle).frameState.window.load();
    EXPECT_EQ(w.windowX, 10);
    EXPECT_EQ(w.windowY, 20);
    EXPECT_EQ(context(reader.handle).frameState.correctedImage.get(), corrected);
}

TEST_F(CaptureStartTest, BeginWhileRunningStopsTheStreamFirst) {
    installReader(quietReader());
    OpenReader reader;
    ASSERT_NE(reader.handle, nullptr);
    ASSERT_EQ(FT_BeginCapture(reader.handle, nullptr, nullptr), 1);
    EXPECT_EQ(FT_BeginCapture(reader.handle, nullptr, nullptr), 1);
    simulator->faults().failStop = true;
    EXPECT_EQ(FT_BeginCapture(reader.handle, nullptr, nullptr), -1);  // cannot stop: nothing replaced
    // Cleared before the reader goes out of scope, because the stream is still running and has to
    // be stoppable again.
    simulator->faults().failStop = false;
}

}  // namespace
}  // namespace ftreader
