// The vendor transport of the Windows backend: the device object bound from
// its display name, and each request one IOCTL_KS_PROPERTY call of 72 bytes.
#include <gtest/gtest.h>

#include <cstring>

#include "FakeCom.h"
#include "platform/windows/KsChannel.h"
#include "platform/windows/WindowsBackend.h"

namespace ftreader::windows_test {
namespace {

using platform::windows::KsChannel;

const std::u16string kReader = devicePath("vid_0ac8&pid_301b");

class VendorTransportTest : public ::testing::Test {
protected:
    VendorTransportTest() { fake->devices = {{kReader}}; }
    std::shared_ptr<FakeCom> fake = std::make_shared<FakeCom>();
};

TEST_F(VendorTransportTest, OpensInTheOrderOfItsStepsAndClosesInTheOrderOfItsReleases) {
    auto channel = KsChannel::open(*fake, kReader);
    ASSERT_TRUE(channel);
    EXPECT_TRUE(channel->ready());
    EXPECT_EQ(channel->lastResult(), com::kOk);
    EXPECT_EQ(fake->comBalance(), 1);
    channel.reset();
    const std::vector<std::string> expected{
        "CoInitialize", "CreateBindCtx", "MkParseDisplayName", "BindToObject IKsObject", "KsGetObjectHandle",
        "Release IMoniker parsed", "Release IKsObject", "Release IBindCtx", "CoUninitialize"};
    EXPECT_EQ(fake->calls(), expected);
    EXPECT_EQ(fake->comBalance(), 0);
    EXPECT_EQ(fake->liveObjects(), 0);
}

// Any step that does not give exactly 0, success codes included, or a null
// kernel handle: not ready, the step's result kept, nothing sent, and the
// objects obtained so far released at close with the CoInitialize balanced.
TEST_F(VendorTransportTest, EachFailingStepLeavesAChannelThatIsNotReady) {
    struct Case {
        const char* step;
        com::Result result;
        com::Result lastResult;
    };
    const Case cases[] = {
        {"CreateBindCtx", com::kOutOfMemory, com::kOutOfMemory},
        {"CreateBindCtx", com::kFalse, com::kFalse},
        {"MkParseDisplayName", static_cast<com::Result>(0x800401E4u), static_cast<com::Result>(0x800401E4u)},
        {"MkParseDisplayName", com::kFalse, com::kFalse},
        {"BindToObject IKsObject", com::kNoInterface, com::kNoInterface},
        {"BindToObject IKsObject", com::kFalse, com::kFalse},
        {"KsGetObjectHandle", com::kFail, com::kOk},  // a null handle with every step at 0
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(std::string(k.step) + " " + std::to_string(k.result));
        fake = std::make_shared<FakeCom>();
        fake->devices = {{kReader}};
        fake->fail(k.step, k.result);
        auto channel = KsChannel::open(*fake, kReader);
        ASSERT_TRUE(channel);
        EXPECT_FALSE(channel->ready());
        EXPECT_EQ(channel->lastResult(), k.lastResult);
        std::uint8_t request[72] = {};
        EXPECT_FALSE(channel->send(request));
        EXPECT_TRUE(fake->requests().empty());
        channel.reset();
        EXPECT_EQ(fake->comBalance(), 0);
        EXPECT_EQ(fake->liveObjects(), 0);
    }
}

// A refused CoInitialize is not examined: the steps run, and no
// CoUninitialize is owed.
TEST_F(VendorTransportTest, ARefusedCoInitializeIsNotBalanced) {
    fake->fail("CoInitialize", com::kChangedMode);
    auto channel = KsChannel::open(*fake, kReader);
    ASSERT_TRUE(channel);
    EXPECT_TRUE(channel->ready());
    channel.reset();
    const auto calls = fake->calls();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "CoUninitialize"), 0);
    EXPECT_EQ(fake->comBalance(), 0);
}

TEST_F(VendorTransportTest, ARequestIsOneDeviceControlCallWithTheSame72BytesInAndOut) {
    auto backend = platform::windows::createWindowsBackend(fake);
    std::vector<platform::DeviceEntry> list;
    ASSERT_TRUE(backend->listDevices(list));
    std::unique_ptr<platform::Device> device;
    ASSERT_TRUE(backend->openDevice(list.at(0), device));
    std::unique_ptr<platform::VendorTransport> transport;
    ASSERT_TRUE(device->openVendorTransport(transport));
    fake->memory[300] = 0x5A;

    VendorPropertyRequest address;
    address.set = kVendorPropertySet;
    address.id = kRegisterProperty;
    address.flags = kPropertyTypeSet;
    address.value1 = 300;
    address.value3 = 2;
    address.data[31] = 0x77;
    ASSERT_TRUE(transport->transfer(address));
    VendorPropertyRequest read;
    read.set = kVendorPropertySet;
    read.id = kRegisterProperty;
    read.flags = kPropertyTypeGet;
    ASSERT_TRUE(transport->transfer(read));
    EXPECT_EQ(read.value1, 0x5Au);  // the reply, in the same buffer

    const auto requests = fake->requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(std::memcmp(requests[0].data(), &address, 72), 0);  // every byte as given

    fake->fail("KsSynchronousDeviceControl", com::kFail, 3);
    EXPECT_FALSE(transport->transfer(read));
    EXPECT_TRUE(transport->transfer(read));  // the next request goes as usual

    const std::size_t before = fake->calls().size();
    transport.reset();
    const auto calls = fake->calls();
    EXPECT_EQ(std::vector<std::string>(calls.begin() + static_cast<std::ptrdiff_t>(before), calls.end()),
              (std::vector<std::string>{"Release IMoniker parsed", "Release IKsObject", "Release IBindCtx",
                                        "CoUninitialize"}));
}

// A channel that does not become ready fails the transport's open and is
// gone at once, its CoInitialize balanced.
TEST_F(VendorTransportTest, ATransportThatIsNotReadyIsNotOpened) {
    auto backend = platform::windows::createWindowsBackend(fake);
    std::vector<platform::DeviceEntry> list;
    ASSERT_TRUE(backend->listDevices(list));
    std::unique_ptr<platform::Device> device;
    ASSERT_TRUE(backend->openDevice(list.at(0), device));
    fake->fail("BindToObject IKsObject", com::kNoInterface);
    std::unique_ptr<platform::VendorTransport> transport;
    EXPECT_FALSE(device->openVendorTransport(transport));
    EXPECT_FALSE(transport);
    EXPECT_EQ(fake->comBalance(), 0);
}

}  // namespace
}  // namespace ftreader::windows_test
