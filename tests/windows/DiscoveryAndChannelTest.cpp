// The system device enumerator and the vendor channel's transport on a
// system without a reader: the video-input category is empty, and no display
// name reaches a kernel-streaming device.

#include <gtest/gtest.h>

#include <ostream>
#include <thread>

#include "WindowsTestSupport.h"
#include "ftreader.h"
#include "platform/windows/KsChannel.h"

namespace ftreader::wintest {
namespace {

// Runs `body` on a thread of its own, so that its COM state starts clean.
template <class F>
void onFreshThread(F body) {
    std::thread(body).join();
}

TEST(DeviceEnumeration, TheVideoInputCategoryIsEmpty) {
    ComThread com;
    ASSERT_EQ(com.result(), S_OK);
    auto system = realSystem();
    com::Ref<com::DeviceEnumerator> devices;
    ASSERT_EQ(system->createDeviceEnumerator(devices), com::kOk);
    ASSERT_TRUE(devices);
    com::Ref<com::MonikerEnumerator> monikers;
    EXPECT_EQ(devices->createVideoInputEnumerator(monikers), com::kFalse);
    EXPECT_FALSE(monikers);

    std::vector<platform::DeviceEntry> list(1);
    EXPECT_TRUE(nativeBackend()->listDevices(list));
    EXPECT_TRUE(list.empty());
}

TEST(DeviceEnumeration, ThreadInitialisationIsCom) {
    onFreshThread([] {
        auto backend = nativeBackend();
        EXPECT_TRUE(backend->initializeThread());
        EXPECT_TRUE(backend->initializeThread());  // S_FALSE: already initialised, balanced as well
        backend->uninitializeThread();
        backend->uninitializeThread();
        EXPECT_TRUE(comIsUninitialised());

        ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
        EXPECT_FALSE(backend->initializeThread());  // RPC_E_CHANGED_MODE
        CoUninitialize();
    });
}

// Without a reader every index fails, and each call balances its own COM
// initialisation.
TEST(OpenReader, ReturnsNullWithoutAReaderAndLeavesComBalanced) {
    for (const std::int32_t index : {0, 1, 6, -1, 7}) {
        onFreshThread([index] {
            nativeBackend();
            EXPECT_EQ(FT_OpenReader(index), nullptr) << index;
            EXPECT_TRUE(comIsUninitialised()) << index;
        });
    }
}

TEST(OpenReader, OnAMultithreadedThreadReturnsNull) {
    onFreshThread([] {
        nativeBackend();
        ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
        EXPECT_EQ(FT_OpenReader(0), nullptr);
        CoUninitialize();
        EXPECT_TRUE(comIsUninitialised());
    });
}

// ---- Vendor channel transport ----
// Wine's ksproxy.ax has KsSynchronousDeviceControl only as a stub that ends
// the process, so no test calls it: a channel that is not ready never does.

struct ChannelCase {
    const char* name;
    const char16_t* displayName;
};

void PrintTo(const ChannelCase& c, std::ostream* out) { *out << c.name; }

class ChannelWithoutDeviceTest : public ::testing::TestWithParam<ChannelCase> {};

TEST_P(ChannelWithoutDeviceTest, IsNotReadyAndSendsNothing) {
    onFreshThread([this] {
        ComThread com;
        auto system = realSystem();
        auto channel = platform::windows::KsChannel::open(*system, GetParam().displayName);
        ASSERT_TRUE(channel);
        EXPECT_FALSE(channel->ready());
        EXPECT_LT(channel->lastResult(), 0);
        std::uint8_t request[72] = {};
        EXPECT_FALSE(channel->send(request));
        channel.reset();
    });
}

INSTANTIATE_TEST_SUITE_P(
    DisplayNames, ChannelWithoutDeviceTest,
    ::testing::Values(
        ChannelCase{"NotADisplayName", u"no such device"},
        ChannelCase{"ReaderPathOfNoDevice",
                    u"@device:pnp:\\\\?\\usb#vid_0ac8&pid_301b#5&1a2b3c4d&0&1#"
                    u"{65e8773d-8f56-11d0-a3b9-00a0c9223196}\\global"}),
    [](const ::testing::TestParamInfo<ChannelCase>& info) { return std::string(info.param.name); });

TEST(KsTransport, BindContextAndParsingAreCom) {
    ComThread com;
    auto system = realSystem();
    com::Ref<com::BindContext> context;
    ASSERT_EQ(system->createBindContext(context), com::kOk);
    ASSERT_TRUE(context);
    com::Ref<com::ParsedMoniker> moniker;
    EXPECT_LT(system->parseDisplayName(*context, u"no such device", moniker), 0);
    EXPECT_FALSE(moniker);
}

}  // namespace
}  // namespace ftreader::wintest
