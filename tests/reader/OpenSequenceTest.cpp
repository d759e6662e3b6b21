// Opening and closing a reader against the simulated reader: the vendor
// requests of the open, the fall-backs of failed device reads, and every
// failure exit of the open sequence.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "reader/ReaderContext.h"
#include "support/SimulatedReader.h"

#ifdef _WIN32
// The Windows C library has _putenv_s in place of setenv and unsetenv.
static int setenv(const char* name, const char* value, int) { return _putenv_s(name, value); }
// On Windows, setting a variable to an empty value removes it from the environment.
static int unsetenv(const char* name) { return _putenv_s(name, ""); }
#endif

namespace ftreader {
namespace {

using namespace testsupport;
using sim::RequestRecord;

// The addresses that opening a calibrated reader reads, one byte each, in order.
std::vector<std::uint32_t> openReadAddresses() {
    // The version is at 152 and 153, the sensor mode at 140, the block at 59 to 88 and the
    // password at 141 to 146: 39 bytes in all. The fall-back test below counts by position in this
    // list, so its limits 2, 33 and the rest depend on this order.
    std::vector<std::uint32_t> addresses{152, 153, 140};
    for (std::uint32_t a = 59; a < 89; ++a) addresses.push_back(a);
    for (std::uint32_t a = 141; a < 147; ++a) addresses.push_back(a);
    return addresses;
}

// Nothing is installed up front, because each test chooses the reader's memory and faults before
// it opens the reader.
class OpenSequenceTest : public SimulatorTest {};

TEST_F(OpenSequenceTest, OpeningSendsVersionModeBlockAndPasswordReadsInOrder) {
    installReader();
    OpenReader reader;
    ASSERT_NE(reader.handle, nullptr);

    const auto log = simulator->requestLog(0);
    const auto addresses = openReadAddresses();
    // Each byte takes a pair of requests, so 39 bytes make 78. An even index in the log holds the
    // address request and the odd one after it the data request.
    ASSERT_EQ(log.size(), 2 * addresses.size());
    for (std::size_t i = 0; i < addresses.size(); ++i) {
        const RequestRecord& address = log[2 * i];
        const RequestRecord& data = log[2 * i + 1];
        SCOPED_TRACE("byte at " + std::to_string(addresses[i]));
        EXPECT_EQ(address.id, 16u);
        // Flags tell the two halves of a pair apart: 2 sends the address, in value1, and 1 fetches
        // the byte. The data request carries no address, so it depends on the request just before
        // it.
        EXPECT_EQ(address.flags, 2u);
        EXPECT_EQ(address.value1, addresses[i]);
        EXPECT_EQ(address.value2, 0u);
        EXPECT_EQ(address.value3, 2u);
        EXPECT_EQ(data.id, 16u);
        EXPECT_EQ(data.flags, 1u);
        EXPECT_EQ(data.value1, 0u);
        EXPECT_EQ(data.value2, 0u);
        EXPECT_EQ(data.value3, 0u);
        EXPECT_TRUE(address.dataAllZero && data.dataAllZero);
        EXPECT_TRUE(address.reservedZero && data.reservedZero);
    }

    const ReaderContext& handle = context(reader.handle);
    EXPECT_EQ(handle.firmwareVersion, 0x0105);
    EXPECT_EQ(handle.sensorMode, 2);
    // 30 is the length of the block and stands for one that was read and verified; -1 takes its
    // place otherwise.
    EXPECT_EQ(handle.infoStatus, 30);
    const SensorWindow window = handle.frameState.window.load();
    EXPECT_EQ(window.windowX, 170);
    EXPECT_EQ(window.windowY, 40);
    EXPECT_EQ(window.windowWidth, 300);
    EXPECT_EQ(window.windowHeight, 400);
    EXPECT_EQ(handle.setup.targetWidth, 300);
    // The output height of 360 is separate from the window height of 400 above.
    EXPECT_EQ(handle.setup.outHeight, 360);
    EXPECT_EQ(handle.setup.modelFlag, 0);
    EXPECT_EQ(handle.setup.flipOutput, 1);
    EXPECT_STREQ(handle.devicePassword, "471352");  // erased area: the default password
    EXPECT_EQ(handle.setup.textureThreshold, 11520);
    EXPECT_EQ(handle.setup.changeThreshold, 10080);
    EXPECT_EQ(handle.readerCount, 1);
}

// Every vendor request of the open is failed in turn: device reads never
// fail the open, each ends in its documented fall-back, and the handle closes.
TEST_F(OpenSequenceTest, EachFailedRequestOfTheOpenEndsInItsFallback) {
    const std::size_t requests = 2 * openReadAddresses().size();
    for (std::uint64_t n = 1; n <= requests; ++n) {
        SCOPED_TRACE("request " + std::to_string(n) + " fails");
        // A new simulator for every pass starts the request count again, so n counts from the
        // first request of this open.
        installReader();
        simulator->faults().failRequestNumber = n;
        FT_HANDLE handle = FT_OpenReader(0);
        ASSERT_NE(handle, nullptr);
        const ReaderContext& c = context(handle);
        // Requests 1 and 2 belong to byte 0, and 5 and 6 to byte 2, as (5 - 1) / 2 and (6 - 1) / 2
        // are both 2. It makes no difference which half of the pair fails.
        const std::size_t byte = (n - 1) / 2;  // the byte whose read failed
        if (byte < 2) {
            // One lost byte discards the whole version; the byte that did arrive is not kept.
            EXPECT_EQ(c.firmwareVersion, 0xFFFF);
            EXPECT_EQ(c.sensorMode, 2);  // 0xFFFF is above 3: address 140 is read
            EXPECT_EQ(c.infoStatus, 30);
        } else if (byte == 2) {
            EXPECT_EQ(c.firmwareVersion, 0x0105);
            // Address 140 holds 2 here, so the 1 is the fall-back and not a value that was read.
            EXPECT_EQ(c.sensorMode, 1);
        } else if (byte < 33) {
            // Positions 3 to 32 are the 30 bytes of the block. Losing one of them gives up the
            // whole block, and the window becomes all zeros, not the 255s of a block that was read
            // but failed its checksum. The password ends up empty as well.
            EXPECT_EQ(c.infoStatus, -1);
            const SensorWindow w = c.frameState.window.load();
            EXPECT_EQ(w.windowX + w.windowY + w.windowWidth + w.windowHeight, 0);
            EXPECT_EQ(c.setup.modelFlag, 1);
            EXPECT_EQ(c.setup.textureThreshold, 0);
            EXPECT_STREQ(c.devicePassword, "");
        } else {
            EXPECT_EQ(c.infoStatus, 30);
            // A failed first byte leaves the password empty; later ones
            // follow an erased first byte, so the default stands in.
            EXPECT_STREQ(c.devicePassword, byte == 33 ? "" : "471352");
        }
        EXPECT_EQ(FT_CloseReader(handle), 0);
        EXPECT_EQ(simulator->threadInitBalance(), 0);
        // The next pass installs its own simulator, so this one is taken down by hand. GoogleTest
        // calls TearDown once more after the last pass, so it must bear being run twice.
        TearDown();
    }
}

TEST_F(OpenSequenceTest, FirmwareVersionDecidesWhetherTheSensorModeIsRead) {
    struct Case {
        std::uint16_t version;
        std::uint8_t modeByte;
        std::int32_t sensorMode;
        bool readsAddress140;
    };
    // Version 3 is the last one without a mode byte: the stored 2 is passed over and the mode is
    // 1. Version 4 has it read. 0xFFFF, which is also the value for an unreadable version, counts
    // as a high version, and the 7 is taken over without a range check.
    for (const Case& k : {Case{3, 2, 1, false}, Case{4, 2, 2, true}, Case{0xFFFF, 7, 7, true}}) {
        SCOPED_TRACE(k.version);
        installReader(readerConfig(readerMemory(infoBlock(calibratedWords()), k.version, k.modeByte)));
        OpenReader reader;
        ASSERT_NE(reader.handle, nullptr);
        EXPECT_EQ(context(reader.handle).sensorMode, k.sensorMode);
        bool read140 = false;
        for (const auto& r : simulator->requestLog(0)) {
            // Only address requests count here. A data request has flags 1 and value1 0, so it
            // cannot be mistaken for a read of address 140.
            read140 = read140 || (r.flags == 2 && r.value3 == 2 && r.value1 == 140);
        }
        EXPECT_EQ(read140, k.readsAddress140);
        TearDown();
    }
}

TEST_F(OpenSequenceTest, ABlockThatFailsItsChecksumLeavesTheFallbackFields) {
    installReader(readerConfig(readerMemory(infoBlock(calibratedWords(), false))));
    OpenReader reader;
    ASSERT_NE(reader.handle, nullptr);
    const ReaderContext& c = context(reader.handle);
    EXPECT_EQ(c.infoStatus, -1);
    const SensorWindow w = c.frameState.window.load();
    // The words of a block that fails its checksum are replaced by 255, and the window takes its
    // fields from them. The setup does not follow: its sizes and thresholds below are 0.
    EXPECT_EQ(w.windowX, 255);
    EXPECT_EQ(w.windowY, 255);
    EXPECT_EQ(w.windowWidth, 255);
    EXPECT_EQ(w.windowHeight, 255);
    EXPECT_EQ(c.setup.modelFlag, 1);
    EXPECT_EQ(c.setup.rotateImage, 0);
    EXPECT_EQ(c.setup.textureThreshold, 0);
    EXPECT_EQ(c.setup.changeThreshold, 0);
    EXPECT_EQ(c.setup.targetWidth, 0);
    EXPECT_EQ(c.setup.outHeight, 0);
    EXPECT_STREQ(c.devicePassword, "");
}

TEST_F(OpenSequenceTest, UnreadableMemoryLeavesVersionModeAndAnEmptyWindow) {
    installReader();
    simulator->faults().failRequestsFrom = 1;
    OpenReader reader;
    ASSERT_NE(reader.handle, nullptr);
    const ReaderContext& c = context(reader.handle);
    EXPECT_EQ(c.firmwareVersion, 0xFFFF);
    // The missing version reads as 0xFFFF, so the mode is still asked for, and it falls back to 1
    // because that read fails too.
    EXPECT_EQ(c.sensorMode, 1);
    EXPECT_EQ(c.infoStatus, -1);
    const SensorWindow w = c.frameState.window.load();
    EXPECT_EQ(w.windowX + w.windowY + w.windowWidth + w.windowHeight, 0);
}

TEST_F(OpenSequenceTest, AStoredPasswordAndTheFlagsOfWord12AreTaken) {
    auto words = calibratedWords();
    // The low bits hold the width and the high bits hold flags. 300 + 4096 + 16384 = 20780, and
    // the open keeps that whole number as the target width, so code that needs the plain width has
    // to mask the flags off.
    words[12] = static_cast<std::uint16_t>(300 | (1u << 12) | (1u << 14));
    auto memory = readerMemory(infoBlock(words));
    // The stored password is six bytes without a NUL. The reader has to add the terminator itself
    // for the string comparison below to hold.
    std::memcpy(memory.data() + 141, "SECRET", 6);
    installReader(readerConfig(memory));
    OpenReader reader;
    ASSERT_NE(reader.handle, nullptr);
    const ReaderContext& c = context(reader.handle);
    EXPECT_STREQ(c.devicePassword, "SECRET");
    EXPECT_EQ(c.setup.modelFlag, 1);
    EXPECT_EQ(c.setup.rotateImage, 1);
    EXPECT_EQ(c.setup.targetWidth, 300 | (1 << 12) | (1 << 14));  // all 16 bits at open
}

TEST_F(OpenSequenceTest, TheDefaultPasswordIsASetting) {
    ::setenv("FTREADER_DEFAULT_PASSWORD", "ABCDEF", 1);
    installReader();
    {
        // The inner scope closes this reader before the variable changes. The second open no
        // longer sees ABCDEF, so the setting is looked up at the open and not kept from an earlier
        // one.
        OpenReader reader;
        ASSERT_NE(reader.handle, nullptr);
        EXPECT_STREQ(context(reader.handle).devicePassword, "ABCDEF");
    }
    ::setenv("FTREADER_DEFAULT_PASSWORD", "TOOLONG7", 1);  // not six characters: ignored
    {
        OpenReader reader;
        ASSERT_NE(reader.handle, nullptr);
        EXPECT_STREQ(context(reader.handle).devicePassword, "471352");
    }
    ::unsetenv("FTREADER_DEFAULT_PASSWORD");
}

// Each failure exit of the open: null, nothing left behind, the thread's
// initialisation balanced.
TEST_F(OpenSequenceTest, EveryFailingStepOfTheOpenGivesNull) {
    struct Case {
        const char* name;
        std::function<void(sim::Faults&)> inject;
    };
    // The cases follow the open from the device list to the frame size, so the later ones have
    // more to give back when they fail.
    const Case cases[] = {
        {"no device list", [](sim::Faults& f) { f.failDeviceList = true; }},
        {"the reader is not listed", [](sim::Faults& f) { f.unlisted = {0}; }},
        {"the reader cannot be opened", [](sim::Faults& f) { f.failOpenDevice = {0}; }},
        {"no vendor transport", [](sim::Faults& f) { f.failVendorTransport = true; }},
        {"no place for the camera settings", [](sim::Faults& f) { f.failCameraSettings = true; }},
        {"no frame stream", [](sim::Faults& f) { f.failFrameStream = true; }},
        {"gamma refused", [](sim::Faults& f) { f.failGamma = true; }},
        {"no frame size", [](sim::Faults& f) { f.failFrameBytes = true; }},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        installReader();
        // Faults belong to the installed simulator, so they can be set only after installReader().
        k.inject(simulator->faults());
        EXPECT_EQ(FT_OpenReader(0), nullptr);
        // The open initialises the thread before it looks for a device, so a failing exit has to
        // undo that as well.
        EXPECT_EQ(simulator->threadInitBalance(), 0);
        EXPECT_TRUE(simulator->messages().empty());
        TearDown();
    }
}

TEST_F(OpenSequenceTest, TheStreamIsOpenedAt640By480WithManualGamma) {
    installReader();
    OpenReader reader;
    ASSERT_NE(reader.handle, nullptr);
    // This is the full frame that the capture window is cut from, which is why FT_CTRL_SET_WINDOW
    // refuses a window beyond 640 by 480.
    const auto format = simulator->streamFormat(0);
    ASSERT_TRUE(format.has_value());
    EXPECT_EQ(format->width, 640);
    EXPECT_EQ(format->height, 480);
    EXPECT_EQ(simulator->gammaSetting(0), 1);
}

TEST_F(OpenSequenceTest, FailedAllocationsGiveNullAndOnlyTheGrabberBufferShowsTheMessage) {
    struct Case {
        BufferKind kind;
        bool message;
    };
    // Each kind of allocation fails on its own. The caller gets null for all of them, and the
    // grabber buffer alone also puts a message before the user.
    for (const Case& k : {Case{BufferKind::readerContext, false}, Case{BufferKind::grabberBuffer, true},
                          Case{BufferKind::grabberCallback, false}, Case{BufferKind::finalImage, false},
                          Case{BufferKind::rawFrame, false}, Case{BufferKind::workBuffer, false}}) {
        SCOPED_TRACE(static_cast<int>(k.kind));
        installReader();
        ftreader::testing::failAllocations(k.kind, true);
        EXPECT_EQ(FT_OpenReader(0), nullptr);
        EXPECT_EQ(simulator->threadInitBalance(), 0);
        const auto messages = simulator->messages();
        if (k.message) {
            ASSERT_EQ(messages.size(), 1u);
            // The text is compared byte for byte, with its last two bytes written as escapes so
            // that the encoding of the source file does not matter.
            EXPECT_EQ(messages[0], "Memory Not Enough\xA3\xA1");
        } else {
            EXPECT_TRUE(messages.empty());
        }
        TearDown();
    }
}

TEST_F(OpenSequenceTest, AThreadInitialisedForAnotherApartmentCannotOpen) {
    installReader();
    simulator->faults().refuseThread = true;
    EXPECT_EQ(FT_OpenReader(0), nullptr);
    // An empty log shows that the open gives up before the first vendor request.
    EXPECT_TRUE(simulator->requestLog(0).empty());
}

TEST_F(OpenSequenceTest, IndexesOutsideZeroToSixGiveNullWithBalancedInitialisation) {
    installReader();
    // -1 and 7 lie just outside the range on either side, and INT32_MIN is the most extreme
    // negative index.
    for (std::int32_t index : {-1, 7, 1000, INT32_MIN}) {
        EXPECT_EQ(FT_OpenReader(index), nullptr) << index;
        EXPECT_EQ(simulator->threadInitBalance(), 0);
    }
}

TEST_F(OpenSequenceTest, TheReaderKeepsTheInstanceTheDeviceListGaveIt) {
    auto first = readerConfig();
    auto second = readerConfig();
    // Both readers are otherwise set up alike, so the instance is what tells them apart in the
    // device list.
    second.instance = "7&aa&0&3";
    install({first, second});
    OpenReader a(0), b(1);
    ASSERT_NE(a.handle, nullptr);
    ASSERT_NE(b.handle, nullptr);
    EXPECT_FALSE(context(a.handle).deviceEntry.instance.empty());
    EXPECT_NE(context(a.handle).deviceEntry.instance, context(b.handle).deviceEntry.instance);
}

TEST_F(OpenSequenceTest, CloseAnswersNullAndUnknownHandlesAndClosesAReaderThatNeverCaptured) {
    installReader();
    EXPECT_EQ(FT_CloseReader(nullptr), -2);
    FT_HANDLE handle = FT_OpenReader(0);
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(FT_CloseReader(handle), 0);
    EXPECT_EQ(simulator->threadInitBalance(), 0);
    // A handle that is closed is answered like a null one, not dereferenced.
    EXPECT_EQ(FT_CloseReader(handle), -2);
    // Other calls answer a closed handle in the same way, so the check for open handles is not
    // special to the close.
    EXPECT_EQ(FT_StopCapture(handle), -2);
}

TEST_F(OpenSequenceTest, AFailedStopKeepsTheHandleOpenAndASecondCloseSucceeds) {
    installReader();
    FT_HANDLE handle = FT_OpenReader(0);
    ASSERT_NE(handle, nullptr);
    simulator->faults().failStop = true;
    // Closing stops the stream first and gives up if that fails, with nothing released. The handle
    // stays valid, which is why the next call returns -1, a failed stop, and not -2, an unknown
    // handle. The caller may close again later.
    EXPECT_EQ(FT_CloseReader(handle), -1);
    EXPECT_EQ(FT_StopCapture(handle), -1);
    simulator->faults().failStop = false;
    EXPECT_EQ(FT_CloseReader(handle), 0);
}

TEST_F(OpenSequenceTest, TheSensorSettingsOfTheReadersModelAreWritten) {
    installReader();
    OpenReader reader;
    ASSERT_NE(reader.handle, nullptr);
    const auto writes = simulator->cameraSettingWrites(0);
    const std::vector<std::pair<std::string, std::uint32_t>> osprey{
        {"Vertical", 0},  {"Mirror", 0},     {"WhiteBalanceAuto", 0}, {"Bgain", 48},     {"Rgain", 4},
        {"Ggain", 48},    {"Flicker", 1},    {"Exposure", 6},         {"ExposureAuto", 0}, {"Brightness", 16},
        {"Contrast", 20}, {"Hue", 0},        {"ColorEnable", 0},      {"Saturation", 48}, {"BackLight", 0},
        {"Sharpness", 4}};
    // Comparing the lists checks the order of the sixteen writes as well as their values, so
    // moving a setting in the table fails this test.
    EXPECT_EQ(writes, osprey);
}

}  // namespace
}  // namespace ftreader
