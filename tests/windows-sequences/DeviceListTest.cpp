// The device list of the Windows backend: the device enumerator's calls in
// order, the devices that are skipped, and the USB ids cut from the path.
#include <gtest/gtest.h>

#include "FakeCom.h"
#include "platform/windows/DeviceList.h"
#include "platform/windows/WindowsBackend.h"

namespace ftreader::windows_test {
namespace {

using platform::windows::parseUsbIdentifier;
using platform::windows::usbIdentifier;

// The identifier is cut out whatever it contains; parsing is the strict step. It accepts vid_ and
// pid_ in either case, each with four hex digits, joined by "&" and with nothing after them. So
// "&mi_00" at the end, a "g" among the digits or "vid-" all fail, and a path with fewer than two
// hashes gives an empty identifier.
TEST(UsbIdentifier, IsTheTextBetweenTheFirstTwoHashesAndGivesIdsOnlyInItsExactForm) {
    struct Case {
        const char* path;
        const char* identifier;
        bool parsed;
        std::uint16_t vendor, product;
    };
    const Case cases[] = {
        {R"(\\?\usb#vid_0ac8&pid_301b#5&1a2b3c4d&0&1#{65e8773d-8f56-11d0-a3b9-00a0c9223196}\global)",
         "vid_0ac8&pid_301b", true, 0x0ac8, 0x301b},
        {R"(\\?\usb#VID_C4F7&PID_090A#x#{y})", "VID_C4F7&PID_090A", true, 0xc4f7, 0x090a},
        {R"(\\?\usb#vID_0AC8&pId_303B#x)", "vID_0AC8&pId_303B", true, 0x0ac8, 0x303b},
        {R"(\\?\usb#vid_c4f7&pid_0909&mi_00#x#{y})", "vid_c4f7&pid_0909&mi_00", false, 0, 0},
        {R"(\\?\usb#vid_0ac8&pid_30g1#x#{y})", "vid_0ac8&pid_30g1", false, 0, 0},
        {R"(\\?\usb#vid-0ac8&pid_301b#x#{y})", "vid-0ac8&pid_301b", false, 0, 0},
        {R"(\\?\usb#vid_0ac8&pid_301b)", "", false, 0, 0},
        {"no hashes at all", "", false, 0, 0},
        {"##", "", false, 0, 0},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.path);
        EXPECT_EQ(usbIdentifier(k.path), k.identifier);
        // Both start at zero and must still be zero when parsing fails. In the "30g1" case the
        // vendor digits are good, yet no vendor may be left behind.
        std::uint16_t vendor = 0, product = 0;
        EXPECT_EQ(parseUsbIdentifier(usbIdentifier(k.path), vendor, product), k.parsed);
        EXPECT_EQ(vendor, k.vendor);
        EXPECT_EQ(product, k.product);
    }
}

class DeviceListTest : public ::testing::Test {
protected:
    // Declared before the backend because members are initialised in that order and the backend is
    // created from it.
    std::shared_ptr<FakeCom> fake = std::make_shared<FakeCom>();
    std::shared_ptr<platform::Backend> backend = platform::windows::createWindowsBackend(fake);
};

// The ids are the hex digits of the path, so vid_046d becomes 0x046d. The second device has its
// own instance part, which must come back unchanged in the entry's path.
TEST_F(DeviceListTest, ListsEveryDeviceInTheSystemsOrderWithItsIdsNameAndPath) {
    fake->devices = {{devicePath("vid_046d&pid_0825"), u"Webcam"},
                     {devicePath("vid_0ac8&pid_301b", "7&aa&0&3"), u"Reader \u00e9"}};
    std::vector<platform::DeviceEntry> list;
    ASSERT_TRUE(backend->listDevices(list));
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].vendorId, 0x046d);
    EXPECT_EQ(list[0].productId, 0x0825);
    EXPECT_EQ(list[0].friendlyName, "Webcam");
    EXPECT_EQ(list[1].vendorId, 0x0ac8);
    EXPECT_EQ(list[1].productId, 0x301b);
    EXPECT_EQ(list[1].friendlyName, "Reader ?");  // in the system's narrow code page
    EXPECT_EQ(list[1].instance, R"(\\?\usb#vid_0ac8&pid_301b#7&aa&0&3#{65e8773d-8f56-11d0-a3b9-00a0c9223196}\global)");
    EXPECT_TRUE(list[0].token && list[1].token);

    // Each device is finished, its property bag released, before Next is asked for another. The
    // third Next finds nothing and ends the loop; then the enumerator of the category is released
    // before the device enumerator that made it.
    const std::vector<std::string> expected{
        "CoCreateInstance SystemDeviceEnum",
        "CreateClassEnumerator VideoInputDeviceCategory",
        "Reset",
        "Next", "BindToStorage", "GetDisplayName", "Read FriendlyName", "Release IPropertyBag",
        "Next", "BindToStorage", "GetDisplayName", "Read FriendlyName", "Release IPropertyBag",
        "Next",
        "Release IEnumMoniker",
        "Release ICreateDevEnum",
    };
    EXPECT_EQ(fake->calls(), expected);
    // Cleared only after the calls were compared, because the entries' tokens keep the monikers
    // alive.
    list.clear();
    EXPECT_EQ(fake->liveObjects(), 0);  // the monikers went with the list
}

// Each failing call of the listing and what it leaves: a device whose
// storage or display name cannot be had is not listed; a name that cannot be
// read is empty; a failing Next ends the list.
TEST_F(DeviceListTest, EachFailingCallGivesItsDocumentedList) {
    // The result of listDevices and the names are checked apart: a listing can succeed with no
    // devices, or with fewer than the three installed. The occurrence counts calls from 1, so it
    // selects the device that is hit.
    struct Case {
        const char* call;
        int occurrence;
        com::Result result;
        bool listed;
        std::vector<std::string> names;  // of the devices listed
    };
    // With devices A, B and C, a fault in the second GetDisplayName drops only B, while one in the
    // third name read keeps C with an empty name. A second Next that fails or reports the end
    // leaves only A, and the listing still counts as successful.
    const Case cases[] = {
        {"CoCreateInstance SystemDeviceEnum", 1, com::kFail, false, {}},
        {"CreateClassEnumerator VideoInputDeviceCategory", 1, com::kFail, false, {}},
        {"CreateClassEnumerator VideoInputDeviceCategory", 1, com::kFalse, true, {}},  // an empty category
        {"CreateClassEnumerator VideoInputDeviceCategory", 1, 2, false, {}},  // any other success code
        {"Next", 1, com::kFail, true, {}},
        {"Next", 2, com::kFalse, true, {"A"}},
        {"BindToStorage", 1, com::kFail, true, {"B", "C"}},
        {"GetDisplayName", 2, com::kFail, true, {"A", "C"}},
        {"Read FriendlyName", 3, com::kFail, true, {"A", "B", ""}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(std::string(k.call) + " #" + std::to_string(k.occurrence));
        // A new fake and backend for each case, so that neither faults nor call counts carry over.
        fake = std::make_shared<FakeCom>();
        fake->devices = {{devicePath("vid_0ac8&pid_301b", "1"), u"A"},
                         {devicePath("vid_0ac8&pid_301b", "2"), u"B"},
                         {devicePath("vid_0ac8&pid_301b", "3"), u"C"}};
        backend = platform::windows::createWindowsBackend(fake);
        fake->fail(k.call, k.result, k.occurrence);
        std::vector<platform::DeviceEntry> list;
        EXPECT_EQ(backend->listDevices(list), k.listed);
        std::vector<std::string> names;
        for (const auto& e : list) names.push_back(e.friendlyName);
        EXPECT_EQ(names, k.names);
        // The listed devices hold their monikers until here; after that a count above zero would
        // mean that a failure path kept an object.
        list.clear();
        EXPECT_EQ(fake->liveObjects(), 0);
    }
}

TEST_F(DeviceListTest, NoVideoDevicesIsAnEmptyList) {
    // Starts with one entry, to show that listDevices empties the list it is given instead of
    // adding to it.
    std::vector<platform::DeviceEntry> list(1);
    EXPECT_TRUE(backend->listDevices(list));
    EXPECT_TRUE(list.empty());
}

// Opening binds the capture filter and takes the display name once more;
// either failing fails the open.
TEST_F(DeviceListTest, OpeningADeviceBindsItsFilterAndTakesItsDisplayNameAgain) {
    // The empty string is the run without a fault; the other two name the call that fails.
    for (const char* failing : {"", "BindToObject IBaseFilter", "GetDisplayName"}) {
        SCOPED_TRACE(failing);
        fake = std::make_shared<FakeCom>();
        fake->devices = {{devicePath("vid_0ac8&pid_301b")}};
        backend = platform::windows::createWindowsBackend(fake);
        std::vector<platform::DeviceEntry> list;
        ASSERT_TRUE(backend->listDevices(list));
        ASSERT_EQ(list.size(), 1u);
        // Drops the calls of the listing, so that calls[0] is the first call of the opening.
        fake->clearCalls();
        if (*failing) fake->fail(failing);
        std::unique_ptr<platform::Device> device;
        // Success is expected only in the run without a fault, and a failed open must also leave
        // the device pointer null.
        EXPECT_EQ(backend->openDevice(list[0], device), *failing == '\0');
        EXPECT_EQ(device != nullptr, *failing == '\0');
        const auto calls = fake->calls();
        // The size is asserted before indexing, since reading past the end of the vector would be
        // undefined.
        ASSERT_GE(calls.size(), 1u);
        EXPECT_EQ(calls[0], "BindToObject IBaseFilter");
        // After a failed bind the display name is not required, so the second call is checked only
        // when the filter was bound.
        if (std::string(failing) != "BindToObject IBaseFilter") {
            ASSERT_GE(calls.size(), 2u);
            EXPECT_EQ(calls[1], "GetDisplayName");
        }
        // The device and the list each hold objects, so both must go before the count can be zero.
        // This also covers the failed opens, where a filter already bound has to be released when
        // the display name fails.
        device.reset();
        list.clear();
        EXPECT_EQ(fake->liveObjects(), 0);
    }
}

// A token of another backend is not opened.
TEST_F(DeviceListTest, AnEntryWithoutAWindowsTokenDoesNotOpen) {
    // Built by hand and not by listDevices, so it carries no token from this backend. The open
    // must be refused before any call reaches the system, which the empty call list shows.
    platform::DeviceEntry entry;
    std::unique_ptr<platform::Device> device;
    EXPECT_FALSE(backend->openDevice(entry, device));
    EXPECT_TRUE(fake->calls().empty());
}

}  // namespace
}  // namespace ftreader::windows_test
