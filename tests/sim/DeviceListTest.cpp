// The simulated machine's device list, its opened devices and the vendor
// transport to each reader's firmware.
#include <gtest/gtest.h>

#include "SimTestSupport.h"
#include "platform/sim/Simulator.h"

namespace ftreader::sim {
namespace {

using namespace testing;

DeviceConfig reader(std::string instance, std::string name) {
    DeviceConfig d;
    d.instance = std::move(instance);
    d.friendlyName = std::move(name);
    return d;
}

DeviceConfig camera(std::string instance) {
    DeviceConfig d;
    d.kind = DeviceConfig::Kind::camera;
    d.vid = kCameraVendorId;
    d.pid = kCameraProductId;
    d.instance = std::move(instance);
    d.friendlyName = "Webcam";
    return d;
}

// The EXPECT_TRUE lets a helper that returns the list still record a failed listing.
std::vector<platform::DeviceEntry> list(Simulator& sim) {
    std::vector<platform::DeviceEntry> out;
    EXPECT_TRUE(sim.listDevices(out));
    return out;
}

class DeviceListTest : public ::testing::Test {
protected:
    // The order matters, because tests address devices by index: 0 is the camera, 1 and 2 are the
    // readers. The two readers share their USB ids and differ in instance and name.
    std::shared_ptr<Simulator> sim = std::make_shared<Simulator>(
        std::vector<DeviceConfig>{camera("6&aa&0&2"), reader("5&1a2b3c4d&0&1", "Reader \xE2\x91\xA0"),
                                reader("5&1a2b3c4d&0&3", "Second reader")},
        SimulatorSettings{});

    // The vendor transport of the device at `index` of the list.
    std::unique_ptr<platform::VendorTransport> open(std::size_t index) {
        const auto devices = list(*sim);
        std::unique_ptr<platform::Device> device;
        EXPECT_TRUE(sim->openDevice(devices.at(index), device));
        std::unique_ptr<platform::VendorTransport> transport;
        if (device) EXPECT_TRUE(device->openVendorTransport(transport));
        return transport;  // outlives its device object
    }
    // Copies the bytes into the structure the transport takes and copies them back afterwards,
    // whether or not the transfer succeeded. A get's reply thus appears in r, and a test can also
    // inspect what a failed request left behind.
    static bool send(platform::VendorTransport& transport, Request& r) {
        VendorPropertyRequest request = asVendorRequest(r);
        const bool done = transport.transfer(request);
        std::memcpy(r.data(), &request, r.size());
        return done;
    }
    // Accepts a request built in place, for callers that do not need the reply. Inside the body r
    // is an lvalue, so the call goes to the overload above and not back to this one.
    static bool send(platform::VendorTransport& transport, Request&& r) { return send(transport, r); }
};

TEST_F(DeviceListTest, ListsDevicesInOrderWithUsbIdsInstancesAndNames) {
    const auto devices = list(*sim);
    ASSERT_EQ(devices.size(), 3u);
    EXPECT_EQ(devices[0].vendorId, 0xffff);
    EXPECT_EQ(devices[0].productId, 0x0001);
    EXPECT_EQ(devices[1].vendorId, 0x0ac8);
    EXPECT_EQ(devices[1].productId, 0x301b);
    // The name carries three bytes outside ASCII, which must come through the list unchanged.
    EXPECT_EQ(devices[1].friendlyName, "Reader \xE2\x91\xA0");
    EXPECT_EQ(devices[2].friendlyName, "Second reader");
    // The listed instance is made of both USB ids and the configured instance, so two readers of
    // the same model still get different ones.
    EXPECT_EQ(devices[1].instance, "0ac8:301b/5&1a2b3c4d&0&1");
    EXPECT_NE(devices[1].instance, devices[2].instance);
    for (const auto& d : devices) EXPECT_NE(d.token, nullptr);
    // The same order and the same instances every time.
    const auto again = list(*sim);
    EXPECT_EQ(again[2].instance, devices[2].instance);
    EXPECT_EQ(sim->displayName(1),
              "\\\\?\\usb#vid_0ac8&pid_301b#5&1a2b3c4d&0&1#{65e8773d-8f56-11d0-a3b9-00a0c9223196}\\global");
}

TEST(DeviceList, AnEmptyMachineListsNothingAndThatIsNoFailure) {
    Simulator sim({}, {});
    // The vector starts with two entries, so an empty result proves that listing clears it and
    // does not append.
    std::vector<platform::DeviceEntry> devices(2);
    EXPECT_TRUE(sim.listDevices(devices));
    EXPECT_TRUE(devices.empty());
}

// A device path given by the profile: the identifiers are read from it the
// way the system's paths carry them, letter case ignored.
TEST(DeviceList, TheIdentifiersOfAGivenDevicePath) {
    struct Case {
        const char* path;
        std::uint16_t vid, pid;
    };
    // The ids count only when four hex digits for each are present and the pid is directly
    // followed by '#'. With "&mi_00" after the pid, with no '#' at all or with "30zb", both become
    // 0, even where the vid alone could be read.
    const Case cases[] = {
        {R"(\\?\usb#vid_0ac8&pid_301b#5&1a2b3c4d&0&1#{65e8773d-8f56-11d0-a3b9-00a0c9223196}\global)", 0x0ac8, 0x301b},
        {R"(\\?\usb#VID_C4F7&PID_090A#x#{y})", 0xc4f7, 0x090a},
        {R"(\\?\usb#vID_0AC8&pId_303B#x)", 0x0ac8, 0x303b},
        {R"(\\?\usb#vid_c4f7&pid_0909&mi_00#x#{y})", 0, 0},
        {R"(\\?\usb#vid_0ac8&pid_301b)", 0, 0},
        {R"(\\?\usb#vid_0ac8&pid_30zb#x)", 0, 0},
        {"usb-vid_0ac8-pid_301b", 0, 0},
        {"##", 0, 0},
    };
    for (const auto& k : cases) {
        DeviceConfig d = reader("1", "Odd");
        // A path given here replaces the one otherwise built from the ids and the instance. It is
        // returned unchanged even when no ids can be read from it.
        d.displayName = k.path;
        Simulator sim({d}, {});
        const auto devices = list(sim);
        ASSERT_EQ(devices.size(), 1u) << k.path;
        EXPECT_EQ(devices[0].vendorId, k.vid) << k.path;
        EXPECT_EQ(devices[0].productId, k.pid) << k.path;
        EXPECT_EQ(sim.displayName(0), k.path);
    }
}

TEST_F(DeviceListTest, ListFaults) {
    // Fault indexes count the simulator's devices, not places in the resulting list. With 0 and 2
    // hidden, device 1 moves to list position 0 and is still the one whose name fails.
    sim->faults().unlisted = {0, 2};
    sim->faults().failFriendlyName = {1};
    auto devices = list(*sim);
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_EQ(devices[0].productId, 0x301b);
    // A device whose name cannot be read stays in the list with an empty name.
    EXPECT_EQ(devices[0].friendlyName, "");
    sim->faults().failDeviceList = true;
    EXPECT_FALSE(sim->listDevices(devices));
    // The vector still held one entry from the listing before, so a failed listing has to empty
    // it.
    EXPECT_TRUE(devices.empty());
}

TEST_F(DeviceListTest, OpenFaultsAndTokensOfOtherSimulators) {
    const auto devices = list(*sim);
    std::unique_ptr<platform::Device> device;
    sim->faults().failOpenDevice = {1};
    EXPECT_FALSE(sim->openDevice(devices[1], device));
    EXPECT_TRUE(sim->openDevice(devices[2], device));
    sim->faults() = {};

    Simulator other({reader("1", "Other")}, {});
    std::unique_ptr<platform::Device> foreign;
    // The entry comes from another simulator, and its token must not open a device here. A default
    // entry, which has no listed device behind it, is refused as well.
    EXPECT_FALSE(other.openDevice(devices[1], foreign));
    EXPECT_FALSE(sim->openDevice(platform::DeviceEntry{}, foreign));

    std::unique_ptr<platform::VendorTransport> transport;
    sim->faults().failVendorTransport = true;
    // Uses the device opened above, so the transport is refused by the fault and not for want of a
    // device.
    EXPECT_FALSE(device->openVendorTransport(transport));
    EXPECT_EQ(transport, nullptr);
}

TEST_F(DeviceListTest, EachTransportReachesItsOwnDevice) {
    auto first = open(1);
    auto second = open(2);
    ASSERT_TRUE(first && second);
    // A write through one transport lands in that device's memory only.
    ASSERT_TRUE(send(*second, addressPhase(300)));
    ASSERT_TRUE(send(*second, writePhase(0x42)));
    EXPECT_EQ(sim->memory(2)[300], 0x42);
    // The same address on the other reader still has the value it started with.
    EXPECT_EQ(sim->memory(1)[300], 0xFF);
    EXPECT_EQ(sim->requestLog(2).size(), 2u);
    EXPECT_TRUE(sim->requestLog(1).empty());
}

TEST_F(DeviceListTest, CameraKnowsNoVendorPropertySet) {
    auto transport = open(0);
    ASSERT_TRUE(transport);
    EXPECT_FALSE(send(*transport, addressPhase(0)));
    // The refused request is logged too, together with the answer it was given.
    EXPECT_EQ(sim->requestLog(0).at(0).result, answers::kSetNotFound);
}

TEST_F(DeviceListTest, RequestsAreDecodedAndAGetReplyComesBack) {
    auto transport = open(1);
    sim->setMemory(1, 5, {0x5C});
    ASSERT_TRUE(send(*transport, addressPhase(5)));
    Request get = readPhase();
    ASSERT_TRUE(send(*transport, get));
    // The reply to a get lies at byte 24 of the request.
    EXPECT_EQ(u32At(get.data() + 24), 0x5Cu);
    const std::vector<RequestRecord> log = sim->requestLog(1);
    ASSERT_EQ(log.size(), 2u);
    // The address phase is logged with flags 2 and the get with flags 1. For the first, value1 is
    // the address 5 that was sent.
    EXPECT_EQ(log[0].flags, 2u);
    EXPECT_EQ(log[0].value1, 5u);
    EXPECT_EQ(log[0].value3, 2u);
    EXPECT_EQ(log[1].flags, 1u);
    EXPECT_EQ(log[1].result, answers::kOk);
}

TEST_F(DeviceListTest, NthRequestFailsAndWritesNothing) {
    auto transport = open(1);
    sim->setMemory(1, 20, {0x12});
    // Fails the second request only, which here is the first get. The third succeeds without a new
    // address phase.
    sim->faults().failRequestNumber = 2;
    ASSERT_TRUE(send(*transport, addressPhase(20)));
    Request get = readPhase();
    EXPECT_FALSE(send(*transport, get));
    // A failed get must not let the stored value slip into the reply.
    EXPECT_NE(u32At(get.data() + 24), 0x12u);
    // Only the second request failed; the address phase still stands.
    Request again = readPhase();
    ASSERT_TRUE(send(*transport, again));
    EXPECT_EQ(u32At(again.data() + 24), 0x12u);
    EXPECT_EQ(sim->requestLog(1)[1].result, answers::kInjectedFailure);

    sim->resetRequestCount();  // counted from 1 again
    EXPECT_TRUE(send(*transport, addressPhase(0)));
    // The fault for request 2 is still set, so after the reset the first request passes and the
    // second fails again.
    EXPECT_FALSE(send(*transport, addressPhase(0)));
}

TEST_F(DeviceListTest, UnpluggedReaderFailsEveryRequestFromN) {
    auto transport = open(1);
    sim->faults().failRequestsFrom = 3;
    EXPECT_TRUE(send(*transport, addressPhase(1)));
    EXPECT_TRUE(send(*transport, writePhase(1)));
    // Requests 1 and 2 passed, and 3 to 6 all fail. Failed ones are logged as well, which gives
    // six entries.
    for (int i = 0; i < 4; ++i) EXPECT_FALSE(send(*transport, addressPhase(1)));
    const auto log = sim->requestLog(1);
    ASSERT_EQ(log.size(), 6u);
    EXPECT_EQ(log.back().result, answers::kNotConnected);
}

TEST_F(DeviceListTest, CameraSettingsAreKeptPerDevice) {
    const auto devices = list(*sim);
    std::unique_ptr<platform::Device> device;
    ASSERT_TRUE(sim->openDevice(devices[2], device));
    platform::CameraSettings settings{};
    // Two names take turns over the 16 entries, so each is written eight times. Even numbers go to
    // Exposure, the last being 14, and odd ones to Hue, the last being 15.
    for (std::size_t i = 0; i < settings.size(); ++i) {
        settings[i] = {i % 2 == 0 ? "Exposure" : "Hue", static_cast<std::uint32_t>(i)};
    }
    ASSERT_TRUE(device->writeCameraSettings(settings));
    const auto writes = sim->cameraSettingWrites(2);
    ASSERT_EQ(writes.size(), 16u);
    EXPECT_EQ(writes[0], (std::pair<std::string, std::uint32_t>{"Exposure", 0}));
    EXPECT_EQ(sim->cameraSetting(2, "exposure"), 14u);  // the last one written; names ignore letter case
    EXPECT_EQ(sim->cameraSetting(2, "HUE"), 15u);
    EXPECT_FALSE(sim->cameraSetting(1, "Hue").has_value());
    EXPECT_TRUE(sim->cameraSettingWrites(1).empty());

    sim->faults().failCameraSettings = true;
    EXPECT_FALSE(device->writeCameraSettings(settings));
    // A failed write adds nothing to the record, so the count stays at the 16 of the first call.
    EXPECT_EQ(sim->cameraSettingWrites(2).size(), 16u);
    sim->clearCameraSettingWrites();
    EXPECT_TRUE(sim->cameraSettingWrites(2).empty());
    EXPECT_EQ(sim->cameraSetting(2, "Hue"), 15u);  // the values stay
}

}  // namespace
}  // namespace ftreader::sim
