#include <gtest/gtest.h>

#include "SimTestSupport.h"
#include "platform/sim/Simulator.h"
#include "platform/sim/Text.h"

namespace ftreader::sim {
namespace {

using namespace testing;
using platform::kOk;
using platform::Ref;

DeviceConfig reader(std::string instance, std::string name) {
    DeviceConfig d;
    d.instance = std::move(instance);
    d.friendlyName = std::move(name);
    return d;
}

DeviceConfig camera(std::string instance) {
    DeviceConfig d;
    d.kind = DeviceConfig::Kind::camera;
    d.vid = 0x046d;
    d.pid = 0x0825;
    d.instance = std::move(instance);
    d.friendlyName = "Webcam";
    return d;
}

struct Listed {
    std::string displayName, friendlyName;
};

std::vector<Listed> list(Simulator& sim) {
    Ref<platform::DeviceEnumerator> enumerator;
    EXPECT_EQ(sim.createDeviceEnumerator(enumerator), kOk);
    Ref<platform::MonikerEnumerator> monikers;
    if (enumerator->createVideoInputEnumerator(monikers) != kOk) return {};
    EXPECT_EQ(monikers->reset(), kOk);
    std::vector<Listed> out;
    Ref<platform::DeviceMoniker> moniker;
    while (monikers->next(moniker) == kOk) {
        Listed entry;
        platform::WideString text;
        EXPECT_EQ(moniker->getDisplayName(text), kOk);
        entry.displayName = platform::utf16ToUtf8(text);
        Ref<platform::PropertyBag> bag;
        EXPECT_EQ(moniker->bindToStorage(bag), kOk);
        EXPECT_EQ(bag->readFriendlyName(text), kOk);
        entry.friendlyName = platform::utf16ToUtf8(text);
        out.push_back(entry);
    }
    EXPECT_FALSE(moniker);
    return out;
}

class DeviceListTest : public ::testing::Test {
protected:
    std::shared_ptr<Simulator> sim = std::make_shared<Simulator>(
        std::vector<DeviceConfig>{camera("6&aa&0&2"), reader("5&1a2b3c4d&0&1", "Reader \xE2\x91\xA0"),
                                reader("5&1a2b3c4d&0&3", "Second reader")},
        SimulatorSettings{});

    // Parses the display name and binds down to the kernel handle.
    Ref<platform::KsObject> open(const std::string& displayName) {
        Ref<platform::BindContext> context;
        EXPECT_EQ(sim->createBindContext(context), kOk);
        Ref<platform::ParsedMoniker> parsed;
        if (sim->parseDisplayName(*context, utf8ToUtf16(displayName), parsed) != kOk) return nullptr;
        Ref<platform::KsObject> ks;
        EXPECT_EQ(parsed->bindToKsObject(ks), kOk);
        return ks;
    }
    Result control(platform::DeviceHandle handle, Request& r) {
        std::uint32_t returned = 99;
        return sim->deviceControl(handle, platform::kIoctlKsProperty, r.data(), 72, &returned);
    }
    Result control(platform::DeviceHandle handle, Request&& r) { return control(handle, r); }
};

TEST_F(DeviceListTest, ListsDevicesInOrderWithDevicePathsAndNames) {
    const std::vector<Listed> devices = list(*sim);
    ASSERT_EQ(devices.size(), 3u);
    EXPECT_EQ(devices[0].displayName,
              "\\\\?\\usb#vid_046d&pid_0825#6&aa&0&2#{65e8773d-8f56-11d0-a3b9-00a0c9223196}\\global");
    EXPECT_EQ(devices[1].displayName,
              "\\\\?\\usb#vid_0ac8&pid_301b#5&1a2b3c4d&0&1#{65e8773d-8f56-11d0-a3b9-00a0c9223196}\\global");
    EXPECT_EQ(devices[1].friendlyName, "Reader \xE2\x91\xA0");
    EXPECT_EQ(devices[2].friendlyName, "Second reader");
    EXPECT_EQ(sim->displayName(2), devices[2].displayName);
    // The same order every time.
    EXPECT_EQ(list(*sim)[2].displayName, devices[2].displayName);
}

TEST_F(DeviceListTest, WideFriendlyNameCarriesNonAsciiText) {
    Ref<platform::DeviceEnumerator> enumerator;
    sim->createDeviceEnumerator(enumerator);
    Ref<platform::MonikerEnumerator> monikers;
    enumerator->createVideoInputEnumerator(monikers);
    Ref<platform::DeviceMoniker> moniker;
    monikers->next(moniker);
    monikers->next(moniker);
    Ref<platform::PropertyBag> bag;
    moniker->bindToStorage(bag);
    platform::WideString name;
    bag->readFriendlyName(name);
    EXPECT_EQ(name, u"Reader \u2460");
}

TEST(DeviceList, EmptyListGivesFalse) {
    Simulator sim({}, {});
    Ref<platform::DeviceEnumerator> enumerator;
    ASSERT_EQ(sim.createDeviceEnumerator(enumerator), kOk);
    Ref<platform::MonikerEnumerator> monikers;
    EXPECT_EQ(enumerator->createVideoInputEnumerator(monikers), platform::kFalse);
    EXPECT_FALSE(monikers);
}

TEST_F(DeviceListTest, EnumerationFaults) {
    sim->faults().failBindToStorage = {0};
    sim->faults().failGetDisplayName = {1};
    sim->faults().failBindToSource = {2};
    sim->faults().failFriendlyName = {2};
    Ref<platform::DeviceEnumerator> enumerator;
    sim->createDeviceEnumerator(enumerator);
    Ref<platform::MonikerEnumerator> monikers;
    ASSERT_EQ(enumerator->createVideoInputEnumerator(monikers), kOk);
    Ref<platform::DeviceMoniker> m0, m1, m2;
    monikers->next(m0);
    monikers->next(m1);
    monikers->next(m2);
    Ref<platform::PropertyBag> bag;
    platform::WideString text;
    Ref<platform::Filter> source;
    EXPECT_LT(m0->bindToStorage(bag), 0);
    EXPECT_LT(m1->getDisplayName(text), 0);
    EXPECT_EQ(m1->bindToSource(source), kOk);
    EXPECT_LT(m2->bindToSource(source), 0);
    ASSERT_EQ(m2->bindToStorage(bag), kOk);
    EXPECT_LT(bag->readFriendlyName(text), 0);

    sim->faults().createVideoInputEnumerator = platform::kFalse;
    EXPECT_EQ(enumerator->createVideoInputEnumerator(monikers), platform::kFalse);
    sim->faults().createDeviceEnumerator = platform::kFail;
    EXPECT_EQ(sim->createDeviceEnumerator(enumerator), platform::kFail);
}

TEST_F(DeviceListTest, DisplayNameOverrideWithoutHash) {
    DeviceConfig odd = reader("1", "Odd");
    odd.displayName = "usb-vid_0ac8-pid_301b";
    Simulator other({odd}, {});
    EXPECT_EQ(list(other).at(0).displayName, "usb-vid_0ac8-pid_301b");
}

TEST_F(DeviceListTest, DisplayNameResolvesToItsDevice) {
    Ref<platform::KsObject> first = open(sim->displayName(1));
    Ref<platform::KsObject> second = open(sim->displayName(2));
    ASSERT_TRUE(first && second);
    EXPECT_NE(first->getObjectHandle(), nullptr);
    EXPECT_NE(first->getObjectHandle(), second->getObjectHandle());

    // A write through one handle lands in that device's memory only.
    ASSERT_EQ(control(second->getObjectHandle(), addressPhase(300)), kOk);
    ASSERT_EQ(control(second->getObjectHandle(), writePhase(0x42)), kOk);
    EXPECT_EQ(sim->memory(2)[300], 0x42);
    EXPECT_EQ(sim->memory(1)[300], 0xFF);
    EXPECT_EQ(sim->requestLog(2).size(), 2u);
    EXPECT_TRUE(sim->requestLog(1).empty());
}

TEST_F(DeviceListTest, UnknownDisplayNameFailsToParse) {
    Ref<platform::BindContext> context;
    sim->createBindContext(context);
    Ref<platform::ParsedMoniker> parsed;
    EXPECT_LT(sim->parseDisplayName(*context, u"\\\\?\\usb#vid_0ac8&pid_301b#nothing#{x}\\global", parsed), 0);
    EXPECT_FALSE(parsed);
    // Device paths ignore letter case.
    std::string upper = sim->displayName(1);
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_TRUE(open(upper));
}

TEST_F(DeviceListTest, ChannelOpenFaults) {
    Ref<platform::BindContext> context;
    sim->faults().createBindContext = platform::kOutOfMemory;
    EXPECT_EQ(sim->createBindContext(context), platform::kOutOfMemory);
    sim->faults() = {};
    ASSERT_EQ(sim->createBindContext(context), kOk);

    Ref<platform::ParsedMoniker> parsed;
    sim->faults().parseDisplayName = platform::kFail;
    EXPECT_EQ(sim->parseDisplayName(*context, utf8ToUtf16(sim->displayName(1)), parsed), platform::kFail);
    sim->faults() = {};
    ASSERT_EQ(sim->parseDisplayName(*context, utf8ToUtf16(sim->displayName(1)), parsed), kOk);

    Ref<platform::KsObject> ks;
    sim->faults().bindKsObject = platform::kNoInterface;
    EXPECT_EQ(parsed->bindToKsObject(ks), platform::kNoInterface);
    sim->faults() = {};
    sim->faults().nullDeviceHandle = true;
    ASSERT_EQ(parsed->bindToKsObject(ks), kOk);
    EXPECT_EQ(ks->getObjectHandle(), nullptr);
}

TEST_F(DeviceListTest, HandleIsValidOnlyWhileItsObjectLives) {
    Ref<platform::KsObject> ks = open(sim->displayName(1));
    platform::DeviceHandle handle = ks->getObjectHandle();
    EXPECT_EQ(control(handle, addressPhase(0)), kOk);
    ks.reset();
    EXPECT_EQ(control(handle, addressPhase(0)), answers::kInvalidHandle);
    int unrelated = 0;
    EXPECT_EQ(control(&unrelated, addressPhase(0)), answers::kInvalidHandle);
    EXPECT_EQ(control(nullptr, addressPhase(0)), answers::kInvalidHandle);
    EXPECT_EQ(sim->requestCount(), 1u);  // refused handles reach no device
}

TEST_F(DeviceListTest, CameraKnowsNoVendorPropertySet) {
    Ref<platform::KsObject> ks = open(sim->displayName(0));
    ASSERT_TRUE(ks);
    EXPECT_EQ(control(ks->getObjectHandle(), addressPhase(0)), answers::kSetNotFound);
}

TEST_F(DeviceListTest, DeviceControlChecksCodeAndLength) {
    Ref<platform::KsObject> ks = open(sim->displayName(1));
    Request r = addressPhase(5);
    EXPECT_EQ(sim->deviceControl(ks->getObjectHandle(), 0x2F0007, r.data(), 72, nullptr), answers::kInvalidFunction);
    EXPECT_EQ(sim->deviceControl(ks->getObjectHandle(), platform::kIoctlKsProperty, r.data(), 64, nullptr),
              answers::kBadLength);
    std::uint32_t returned = 7;
    ASSERT_EQ(sim->deviceControl(ks->getObjectHandle(), platform::kIoctlKsProperty, r.data(), 72, &returned), kOk);
    EXPECT_EQ(returned, 0u);
    Request get = readPhase();
    ASSERT_EQ(sim->deviceControl(ks->getObjectHandle(), platform::kIoctlKsProperty, get.data(), 72, &returned), kOk);
    EXPECT_EQ(returned, 72u);
    const std::vector<RequestRecord> log = sim->requestLog(1);
    ASSERT_EQ(log.size(), 4u);
    EXPECT_EQ(log[0].result, answers::kInvalidFunction);
    EXPECT_EQ(log[2].flags, 2u);
    EXPECT_EQ(log[2].value1, 5u);
    EXPECT_EQ(log[2].value3, 2u);
    EXPECT_EQ(log[3].flags, 1u);
    EXPECT_EQ(log[3].result, kOk);
}

TEST_F(DeviceListTest, NthRequestFailsAndWritesNothing) {
    Ref<platform::KsObject> ks = open(sim->displayName(1));
    sim->setMemory(1, 20, {0x12});
    sim->faults().failRequestNumber = 2;
    ASSERT_EQ(control(ks->getObjectHandle(), addressPhase(20)), kOk);
    Request get = readPhase();
    get[24] = 0x77;  // whatever the caller left there stays
    const Request before = get;
    EXPECT_LT(control(ks->getObjectHandle(), get), 0);
    EXPECT_EQ(get, before);
    // Only the second request failed; the address phase still stands.
    Request again = readPhase();
    ASSERT_EQ(control(ks->getObjectHandle(), again), kOk);
    EXPECT_EQ(u32At(again.data() + 24), 0x12u);
    EXPECT_LT(sim->requestLog(1)[1].result, 0);

    sim->resetRequestCount();  // counted from 1 again
    EXPECT_EQ(control(ks->getObjectHandle(), addressPhase(0)), kOk);
    EXPECT_LT(control(ks->getObjectHandle(), addressPhase(0)), 0);
}

TEST_F(DeviceListTest, UnpluggedReaderFailsEveryRequestFromN) {
    Ref<platform::KsObject> ks = open(sim->displayName(1));
    sim->faults().failRequestsFrom = 3;
    EXPECT_EQ(control(ks->getObjectHandle(), addressPhase(1)), kOk);
    EXPECT_EQ(control(ks->getObjectHandle(), writePhase(1)), kOk);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(control(ks->getObjectHandle(), addressPhase(1)), platform::kDeviceNotConnected);
    }
    EXPECT_EQ(sim->requestLog(1).size(), 6u);
}

}  // namespace
}  // namespace ftreader::sim
