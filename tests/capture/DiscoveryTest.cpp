// Finding the reader among the video-input devices.
#include <gtest/gtest.h>

#include "capture/Discovery.h"
#include "support/SimulatedReader.h"

namespace ftreader {
namespace {

using namespace testsupport;

// Checks which devices count as readers and how one is picked by index among the video inputs. The
// first test puts identifier pairs straight to isKnownReader. The others install simulated
// devices, set faults, then run findReader through the fixture's find(), which leaves its outcome
// in the shared member found. Three tests also open the reader through the host interface, to see
// what a missing or long name looks like there and that a failed open leaves nothing behind.
TEST(KnownReaders, AreFiveUsbIdentifiers) {
    struct Case {
        std::uint16_t vid, pid;
        bool known;
    };
    // The pair has to match as a whole: 0x0ac8 with 0x301c and 0xc4f7 with 0x301b each have a
    // known vendor, yet both are refused.
    const Case cases[] = {
        {0x0ac8, 0x301b, true},  {0xc4f7, 0x0908, true},  {0xc4f7, 0x0909, true},
        {0xc4f7, 0x090a, true},  {0x0ac8, 0x303b, true},  {0x0ac8, 0x301c, false},
        {0xc4f7, 0x301b, false}, {0x046d, 0x0825, false}, {0, 0, false},
        {sim::kCameraVendorId, sim::kCameraProductId, false},
    };
    for (const auto& k : cases) {
        platform::DeviceEntry entry;
        entry.vendorId = k.vid;
        entry.productId = k.pid;
        EXPECT_EQ(isKnownReader(entry), k.known) << std::hex << k.vid << ":" << k.pid;
    }
}

class DiscoveryTest : public SimulatorTest {
protected:
    bool find(std::int32_t index) {
        // Starts from an empty result, so a count of 0 or a null device after a failed search
        // belongs to this call and not to the one before.
        found = FoundReader{};
        return findReader(*simulator, index, found);
    }
    FoundReader found;
};

// The index counts known readers, not list places: the reader stands second in the list but is
// index 0. Asking for index 1 fails and still reports one reader.
TEST_F(DiscoveryTest, ACameraBeforeTheReaderDoesNotShiftTheIndex) {
    install({cameraConfig(), readerConfig()});
    ASSERT_TRUE(find(0));
    EXPECT_EQ(found.readerCount, 1);
    EXPECT_EQ(found.entry.friendlyName, "Fingerprint Reader");
    ASSERT_NE(found.device, nullptr);
    ASSERT_NE(found.channel, nullptr);
    EXPECT_TRUE(found.channel->ready);
    EXPECT_FALSE(find(1));
    EXPECT_EQ(found.readerCount, 1);
}

TEST_F(DiscoveryTest, TwoReadersAreSelectedInTheSystemsOrderAndBothCounted) {
    auto first = readerConfig();
    first.friendlyName = "First";
    auto second = readerConfig();
    second.friendlyName = "Second";
    second.pid = 0x303b;
    second.instance = "7&aa&0&3";
    install({first, cameraConfig(), second});
    ASSERT_TRUE(find(0));
    EXPECT_EQ(found.entry.friendlyName, "First");
    EXPECT_EQ(found.readerCount, 2);
    // Copied now, because the next find() replaces found.
    const std::string firstInstance = found.entry.instance;
    ASSERT_TRUE(find(1));
    EXPECT_EQ(found.entry.friendlyName, "Second");
    EXPECT_EQ(found.readerCount, 2);
    EXPECT_NE(found.entry.instance, firstInstance);
    EXPECT_FALSE(find(2));
}

TEST_F(DiscoveryTest, IndicesOutsideZeroToSixAskNothing) {
    installReader();
    for (std::int32_t index : {-1, 7, 1000}) {
        // The list would succeed, so a count of 0 with a reader installed shows that the index was
        // turned down before any counting. An index that is merely too high, such as 1 with one
        // reader, still gives the count.
        simulator->faults().failDeviceList = false;
        EXPECT_FALSE(find(index)) << index;
        EXPECT_EQ(found.readerCount, 0);
    }
}

TEST_F(DiscoveryTest, UnlistedDevicesAreNotCounted) {
    install({readerConfig(), readerConfig(), readerConfig()});
    // With the first two readers left out, the third becomes index 0 and the count is 1.
    simulator->faults().unlisted = {0, 1};
    ASSERT_TRUE(find(0));
    EXPECT_EQ(found.readerCount, 1);
}

TEST_F(DiscoveryTest, ASelectedReaderThatCannotBeOpenedFailsEvenWithMoreReaders) {
    install({readerConfig(), readerConfig()});
    simulator->faults().failOpenDevice = {0};
    // The search does not slide on to the second reader, which would silently change what index 0
    // means.
    EXPECT_FALSE(find(0));
    EXPECT_EQ(found.device, nullptr);
    EXPECT_EQ(found.readerCount, 2);  // counted all the same
    EXPECT_TRUE(find(1));
}

TEST_F(DiscoveryTest, AReaderWithoutAVendorTransportIsNotFound) {
    installReader();
    simulator->faults().failVendorTransport = true;
    EXPECT_FALSE(find(0));
}

TEST_F(DiscoveryTest, AFailedDeviceListFindsNothing) {
    installReader();
    simulator->faults().failDeviceList = true;
    EXPECT_FALSE(find(0));
    EXPECT_EQ(found.readerCount, 0);
}

TEST_F(DiscoveryTest, AnUnreadableFriendlyNameGivesAnEmptyName) {
    installReader();
    simulator->faults().failFriendlyName = {0};
    ASSERT_TRUE(find(0));
    EXPECT_EQ(found.entry.friendlyName, "");
    OpenReader reader(0);
    ASSERT_NE(reader.handle, nullptr);
    // Filled beforehand, so an empty string afterwards proves that the call wrote a terminator.
    char out[80] = "untouched";
    FT_GetReaderInfo(reader.handle, FT_INFO_DEVICE_NAME, out);
    EXPECT_STREQ(out, "");
}

TEST_F(DiscoveryTest, ALongFriendlyNameIsCutTo79Characters) {
    auto config = readerConfig();
    config.friendlyName = std::string(100, 'N');
    installReader(config);
    OpenReader reader(0);
    ASSERT_NE(reader.handle, nullptr);
    // The call takes no buffer size, so 79 characters and the terminator must fit these 80 bytes
    // exactly.
    char out[80];
    FT_GetReaderInfo(reader.handle, FT_INFO_DEVICE_NAME, out);
    EXPECT_EQ(std::string(out), std::string(79, 'N'));
}

TEST_F(DiscoveryTest, ACutNeverSplitsAUtf8Sequence) {
    auto config = readerConfig();
    config.friendlyName = std::string(78, 'N') + "\xC3\xA9";  // 80 bytes, the last character two of them
    installReader(config);
    OpenReader reader(0);
    ASSERT_NE(reader.handle, nullptr);
    char out[80];
    FT_GetReaderInfo(reader.handle, FT_INFO_DEVICE_NAME, out);
    // A plain cut at 79 bytes would keep 0xC3 without its second byte, so the whole character goes
    // and 78 remain.
    EXPECT_EQ(std::string(out), std::string(78, 'N'));
}

TEST_F(DiscoveryTest, NoVideoDevicesAtAll) {
    install({});
    EXPECT_FALSE(find(0));
    EXPECT_EQ(FT_OpenReader(0), nullptr);
    // A failed open must also undo its thread initialization, or the balance would stay above 0.
    EXPECT_EQ(simulator->threadInitBalance(), 0);
}

}  // namespace
}  // namespace ftreader
