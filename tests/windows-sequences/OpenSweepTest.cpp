// The open, capture and close of a reader through the library's functions,
// with the Windows backend on the fake system calls: every call that the
// open makes is failed in turn, and each gives its documented outcome.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <chrono>
#include <cstring>
#include <map>
#include <thread>

#include "FakeCom.h"
#include "ftreader.h"
#include "platform/Backend.h"
#include "platform/windows/WindowsBackend.h"
#include "reader/Buffers.h"

namespace ftreader::windows_test {
namespace {

using namespace std::chrono_literals;

// Fifteen little-endian words, the last the checksum: a calibrated reader
// with a 300 x 400 window at (170, 40).
void storeCalibration(std::vector<std::uint8_t>& memory) {
    std::uint16_t words[15] = {170, 40, 300, 400, 0, 400, 300, 400, 0, 0, 300, 0, 300, 360, 0};
    std::uint32_t sum = 1;
    for (int n = 0; n < 14; ++n) sum += words[n];
    words[14] = static_cast<std::uint16_t>(sum);
    for (int n = 0; n < 15; ++n) {
        memory[59 + 2 * n] = static_cast<std::uint8_t>(words[n] & 0xFF);
        memory[60 + 2 * n] = static_cast<std::uint8_t>(words[n] >> 8);
    }
    memory[152] = 0x05;  // firmware 0x0105
    memory[153] = 0x01;
    memory[140] = 2;  // sensor mode
}

std::shared_ptr<FakeCom> readerScene() {
    auto fake = std::make_shared<FakeCom>();
    fake->devices = {{devicePath("vid_046d&pid_0825", "1"), u"Webcam"}, {devicePath("vid_0ac8&pid_301b")}};
    fake->installDriverKeys(fake->devices[1].displayName);
    storeCalibration(fake->memory);
    fake->requireCom = true;
    return fake;
}

std::atomic<int> gFrames{0};

std::int32_t FT_CALL countFrame(FT_USER_CONTEXT, std::int32_t, std::int32_t, std::int32_t, const std::uint8_t*) {
    ++gFrames;
    return 0;
}

bool eventually(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

class OpenSweepTest : public ::testing::Test {
protected:
    void use(std::shared_ptr<FakeCom> scene) {
        fake = std::move(scene);
        platform::setBackendOverride(platform::windows::createWindowsBackend(fake));
    }
    void TearDown() override { platform::setBackendOverride(nullptr); }

    std::shared_ptr<FakeCom> fake;
};

// Calls of the open whose failure does not fail it, and why.
enum class Outcome { opens, fails };
const std::map<std::string, Outcome>& documentedOutcomes() {
    static const std::map<std::string, Outcome> outcomes{
        {"CoInitialize", Outcome::fails},  // the open's own; the channel's is not examined (below)
        {"CoCreateInstance SystemDeviceEnum", Outcome::fails},
        {"CreateClassEnumerator VideoInputDeviceCategory", Outcome::fails},
        {"Reset", Outcome::opens},             // not acted on
        {"Next", Outcome::fails},              // ends the list before the reader
        {"BindToStorage", Outcome::fails},     // the device is skipped
        {"GetDisplayName", Outcome::fails},
        {"Read FriendlyName", Outcome::opens},  // an empty name
        {"BindToObject IBaseFilter", Outcome::fails},
        {"CreateBindCtx", Outcome::fails},
        {"MkParseDisplayName", Outcome::fails},
        {"BindToObject IKsObject", Outcome::fails},
        {"KsGetObjectHandle", Outcome::fails},
        {"KsSynchronousDeviceControl", Outcome::opens},  // a device read's fall-back
        {"GetSystemDirectoryA", Outcome::opens},          // the model's defaults
        {"GetPrivateProfileIntA", Outcome::opens},
        {"RegOpenKeyExA KEY_READ", Outcome::fails},
        {"RegQueryValueExA driver", Outcome::fails},
        {"RegOpenKeyExA KEY_ALL_ACCESS", Outcome::fails},
        {"RegSetValueExA", Outcome::opens},  // the other values are still written
        {"CoCreateInstance FilterGraph", Outcome::fails},
        {"QueryInterface IMediaControl", Outcome::fails},
        {"AddFilter Video Capture", Outcome::opens},  // not acted on
        {"CoCreateInstance SampleGrabber", Outcome::fails},
        {"QueryInterface ISampleGrabber", Outcome::fails},
        {"AddFilter SampleGrab", Outcome::opens},
        {"CoCreateInstance CaptureGraphBuilder2", Outcome::fails},
        {"SetFiltergraph", Outcome::opens},
        {"FindInterface IAMStreamConfig Interleaved", Outcome::opens},  // video is asked next
        {"FindInterface IAMStreamConfig Video", Outcome::fails},
        {"GetFormat", Outcome::fails},
        {"SetFormat", Outcome::fails},
        {"RenderStream", Outcome::fails},
        {"QueryInterface IAMVideoProcAmp", Outcome::fails},
        {"IAMVideoProcAmp::Set", Outcome::fails},
        {"GetConnectedMediaType", Outcome::fails},
        {"SetBufferSamples", Outcome::opens},  // not acted on
    };
    return outcomes;
}

// The entry of a logged call: its name up to the detail that varies.
std::string outcomeKey(const std::string& call) {
    for (const char* prefix : {"GetPrivateProfileIntA", "RegOpenKeyExA KEY_READ", "RegOpenKeyExA KEY_ALL_ACCESS",
                               "RegSetValueExA", "IAMVideoProcAmp::Set", "SetBufferSamples"})
        if (call.rfind(prefix, 0) == 0) return prefix;
    return call;
}

// What the fake only logs (releases, closes, uninitialisations) cannot fail.
bool canFail(const std::string& call) {
    return call.rfind("Release ", 0) != 0 && call != "RegCloseKey" && call != "CoUninitialize";
}

TEST_F(OpenSweepTest, EveryCallOfTheOpenFailedInTurnGivesItsDocumentedOutcome) {
    use(readerScene());
    FT_HANDLE handle = FT_OpenReader(0);
    ASSERT_NE(handle, nullptr);
    const std::vector<std::string> openCalls = fake->calls();
    EXPECT_EQ(FT_CloseReader(handle), 0);
    EXPECT_EQ(fake->comBalance(), 0);
    EXPECT_EQ(fake->liveObjects(), 0);
    EXPECT_EQ(fake->usedWithoutCom(), std::vector<std::string>{});

    std::map<std::string, int> seen;
    int swept = 0;
    for (const std::string& call : openCalls) {
        const int occurrence = ++seen[call];
        if (!canFail(call)) continue;
        const auto documented = documentedOutcomes().find(outcomeKey(call));
        ASSERT_NE(documented, documentedOutcomes().end()) << "no documented outcome for " << call;
        Outcome expected = documented->second;
        // The channel's own CoInitialize is not examined; the third Next
        // ends the list anyway; the webcam listed first may be skipped.
        if (call == "CoInitialize" && occurrence > 1) expected = Outcome::opens;
        if (call == "Next" && occurrence == 3) expected = Outcome::opens;
        if ((call == "BindToStorage" || call == "GetDisplayName") && occurrence == 1) expected = Outcome::opens;
        SCOPED_TRACE(call + " #" + std::to_string(occurrence));
        use(readerScene());
        fake->fail(call, com::kFail, occurrence);
        handle = FT_OpenReader(0);
        EXPECT_EQ(handle != nullptr, expected == Outcome::opens);
        if (handle) EXPECT_EQ(FT_CloseReader(handle), 0);
        EXPECT_EQ(fake->comBalance(), 0) << "the thread's initialisation is balanced";
        EXPECT_EQ(fake->liveObjects(), 0) << "nothing is left behind";
        EXPECT_TRUE(fake->messages().empty());
        EXPECT_EQ(fake->usedWithoutCom(), std::vector<std::string>{});
        ++swept;
    }
    EXPECT_GT(swept, 0);
}

// No room for a frame of the connected format: the one message box, with
// the text in GBK, then the open fails with everything released.
TEST_F(OpenSweepTest, NoRoomForAFrameShowsTheMessageBoxAndTheOpenFails) {
    use(readerScene());
    ftreader::testing::failAllocations(BufferKind::grabberBuffer, true);
    EXPECT_EQ(FT_OpenReader(0), nullptr);
    ftreader::testing::clearAllocationFaults();
    EXPECT_EQ(fake->messages(), std::vector<std::string>{"Memory Not Enough\xA3\xA1"});
    const auto calls = fake->calls();
    const auto box = std::find(calls.begin(), calls.end(), "MessageBoxA");
    ASSERT_NE(box, calls.end());
    EXPECT_EQ(*(box - 1), "SetBufferSamples true");  // after the connected format, before the teardown
    EXPECT_EQ(fake->comBalance(), 0);
    EXPECT_EQ(fake->liveObjects(), 0);
    EXPECT_EQ(fake->usedWithoutCom(), std::vector<std::string>{});
}

TEST_F(OpenSweepTest, CaptureRunsAndStopsTheGraphAndAFailedStopKeepsTheReaderOpen) {
    use(readerScene());
    FT_HANDLE handle = FT_OpenReader(0);
    ASSERT_NE(handle, nullptr);
    ASSERT_EQ(FT_CtrlReader(handle, FT_CTRL_SET_MODE, reinterpret_cast<void*>(std::intptr_t{FT_MODE_RAW})), 0);
    gFrames = 0;
    ASSERT_EQ(FT_BeginCapture(handle, nullptr, &countFrame), 1);
    ASSERT_TRUE(eventually([] { return gFrames >= 3; }));

    // The next two Stop calls fail: the stop's and the close's.
    const auto calls = fake->calls();
    const int stops = static_cast<int>(std::count(calls.begin(), calls.end(), "Stop"));
    fake->fail("Stop", com::kFail, stops + 1);
    fake->fail("Stop", com::kFail, stops + 2);
    EXPECT_EQ(FT_StopCapture(handle), -1);
    EXPECT_EQ(FT_CloseReader(handle), -1);  // nothing released
    EXPECT_TRUE(fake->streaming());
    EXPECT_EQ(FT_StopCapture(handle), 1);
    EXPECT_FALSE(fake->streaming());
    const int stopped = gFrames;
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(gFrames, stopped);
    EXPECT_EQ(FT_CloseReader(handle), 0);
    EXPECT_EQ(fake->comBalance(), 0);
    EXPECT_EQ(fake->liveObjects(), 0);
}

// SetCallback and Run are not examined: capture start still reports 1,
// though no frame comes; the next start with the call working delivers.
TEST_F(OpenSweepTest, AFailingSetCallbackOrRunStillStarts) {
    for (const char* call : {"SetCallback 1", "Run"}) {
        SCOPED_TRACE(call);
        use(readerScene());
        FT_HANDLE handle = FT_OpenReader(0);
        ASSERT_NE(handle, nullptr);
        ASSERT_EQ(FT_CtrlReader(handle, FT_CTRL_SET_MODE, reinterpret_cast<void*>(std::intptr_t{FT_MODE_RAW})), 0);
        const auto calls = fake->calls();
        fake->fail(call, com::kFail, static_cast<int>(std::count(calls.begin(), calls.end(), call)) + 1);
        gFrames = 0;
        EXPECT_EQ(FT_BeginCapture(handle, nullptr, &countFrame), 1);
        std::this_thread::sleep_for(20ms);
        EXPECT_EQ(gFrames, 0);
        EXPECT_EQ(FT_StopCapture(handle), 1);
        EXPECT_EQ(FT_BeginCapture(handle, nullptr, &countFrame), 1);
        EXPECT_TRUE(eventually([] { return gFrames >= 2; }));
        EXPECT_EQ(FT_CloseReader(handle), 0);
        EXPECT_EQ(fake->comBalance(), 0);
        EXPECT_EQ(fake->liveObjects(), 0);
    }
}

}  // namespace
}  // namespace ftreader::windows_test
