// Finding the reader among the video-input devices.
#include <gtest/gtest.h>

#include "capture/Discovery.h"
#include "reader/ReaderContext.h"
#include "support/SimulatedReader.h"

namespace ftreader {
namespace {

using namespace testsupport;

TEST(ReaderIdentifier, IsTheTextBetweenTheFirstTwoHashes) {
    struct Case {
        const char* displayName;
        const char* identifier;
        bool known;
    };
    const Case cases[] = {
        {R"(\\?\usb#vid_0ac8&pid_301b#5&1a2b3c4d&0&1#{65e8773d-8f56-11d0-a3b9-00a0c9223196}\global)",
         "vid_0ac8&pid_301b", true},
        {R"(\\?\usb#VID_C4F7&PID_090A#x#{y})", "VID_C4F7&PID_090A", true},
        {R"(\\?\usb#vID_0AC8&pId_303B#x)", "vID_0AC8&pId_303B", true},
        {R"(\\?\usb#vid_c4f7&pid_0909&mi_00#x#{y})", "vid_c4f7&pid_0909&mi_00", false},
        {R"(\\?\usb#vid_046d&pid_0825#x#{y})", "vid_046d&pid_0825", false},
        {R"(\\?\usb#vid_0ac8&pid_301b)", "", false},
        {"no hashes at all", "", false},
        {"##", "", false},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.displayName);
        EXPECT_EQ(readerIdentifier(k.displayName), k.identifier);
        EXPECT_EQ(isKnownReader(readerIdentifier(k.displayName)), k.known);
    }
}

class DiscoveryTest : public SimulatorTest {};

TEST_F(DiscoveryTest, AWebcamBeforeTheReaderDoesNotShiftTheIndex) {
    install({cameraConfig(), readerConfig()});
    OpenReader reader(0);
    ASSERT_NE(reader.handle, nullptr);
    EXPECT_EQ(context(reader.handle).readerCount, 1);
    EXPECT_STREQ(context(reader.handle).deviceName, "Fingerprint Reader");
    EXPECT_EQ(FT_OpenReader(1), nullptr);
}

TEST_F(DiscoveryTest, TwoReadersAreSelectedInTheSystemsOrderAndBothCounted) {
    auto first = readerConfig();
    first.friendlyName = "First";
    auto second = readerConfig();
    second.friendlyName = "Second";
    second.pid = 0x303b;
    second.instance = "7&aa&0&3";
    install({first, cameraConfig(), second});
    {
        OpenReader reader(0);
        ASSERT_NE(reader.handle, nullptr);
        EXPECT_STREQ(context(reader.handle).deviceName, "First");
        EXPECT_EQ(context(reader.handle).readerCount, 2);
    }
    {
        OpenReader reader(1);
        ASSERT_NE(reader.handle, nullptr);
        EXPECT_STREQ(context(reader.handle).deviceName, "Second");
        EXPECT_EQ(context(reader.handle).readerCount, 2);
        ASSERT_TRUE(context(reader.handle).deviceList[1].displayName.has_value());
        EXPECT_FALSE(context(reader.handle).deviceList[0].friendlyName.has_value());
    }
    EXPECT_EQ(FT_OpenReader(2), nullptr);
}

TEST_F(DiscoveryTest, DevicesWithoutStorageOrDisplayNameAreNotCounted) {
    install({readerConfig(), readerConfig(), readerConfig()});
    simulator->faults().failBindToStorage = {0};
    simulator->faults().failGetDisplayName = {1};
    OpenReader reader(0);
    ASSERT_NE(reader.handle, nullptr);
    EXPECT_EQ(context(reader.handle).readerCount, 1);
}

TEST_F(DiscoveryTest, ASelectedReaderWhoseSourceCannotBeBoundFailsEvenWithMoreReaders) {
    install({readerConfig(), readerConfig()});
    simulator->faults().failBindToSource = {0};
    EXPECT_EQ(FT_OpenReader(0), nullptr);
}

TEST_F(DiscoveryTest, AnUnreadableFriendlyNameGivesAnEmptyName) {
    installReader();
    simulator->faults().failFriendlyName = {0};
    OpenReader reader(0);
    ASSERT_NE(reader.handle, nullptr);
    EXPECT_STREQ(context(reader.handle).deviceName, "");
}

TEST_F(DiscoveryTest, ALongFriendlyNameIsCutTo79Characters) {
    auto config = readerConfig();
    config.friendlyName = std::string(100, 'N');
    installReader(config);
    OpenReader reader(0);
    ASSERT_NE(reader.handle, nullptr);
    EXPECT_EQ(std::string(context(reader.handle).deviceName), std::string(79, 'N'));
    char out[80];
    FT_GetReaderInfo(reader.handle, FT_INFO_DEVICE_NAME, out);
    EXPECT_EQ(std::string(out), std::string(79, 'N'));
}

TEST_F(DiscoveryTest, ADisplayNameWithoutASecondHashNeverMatches) {
    auto config = readerConfig();
    config.displayName = R"(\\?\usb#vid_0ac8&pid_301b)";
    installReader(config);
    EXPECT_EQ(FT_OpenReader(0), nullptr);
}

TEST_F(DiscoveryTest, NoVideoDevicesAtAll) {
    install({});
    EXPECT_EQ(FT_OpenReader(0), nullptr);
    EXPECT_EQ(simulator->threadInitBalance(), 0);
}

}  // namespace
}  // namespace ftreader
