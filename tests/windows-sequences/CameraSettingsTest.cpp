// The camera settings and the settings file of the Windows backend: the
// instance path cut from the device path, the registry calls in order, and
// the settings file in the system directory.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <functional>

#include "FakeCom.h"
#include "platform/windows/InstancePath.h"
#include "platform/windows/WindowsBackend.h"

namespace ftreader::windows_test {
namespace {

using platform::windows::instancePath;

TEST(InstancePath, IsCutFromTheDevicePath) {
    struct Case {
        const char* displayName;
        const char* path;  // null: refused
    };
    const Case cases[] = {
        {R"(\\?\usb#vid_0ac8&pid_301b#5&1a2b3c4d&0&1#{65e8773d-8f56-11d0-a3b9-00a0c9223196}\global)",
         R"(usb\vid_0ac8&pid_301b\5&1a2b3c4d&0&1)"},
        // Nothing is dropped before a bus name in capitals; the "\\?\" left in
        // front cannot name a key below the Enum root.
        {R"(\\?\USB#vid_0ac8&pid_301b#5&1#{x})", nullptr},
        {R"(\\?\usb#vid_0ac8&pid_301b#5&1)", nullptr},  // no "{": nothing left
        {R"(\\?\usb#vid_0ac8&pid_301b#..#{x})", nullptr},
        {R"(\\?\usb#vid_0ac8&pid_301b##{x})", nullptr},
        {R"(usb#.#{x})", nullptr},
        {R"({x})", nullptr},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.displayName);
        const auto path = instancePath(k.displayName);
        if (k.path == nullptr) {
            EXPECT_FALSE(path.has_value());
        } else {
            // An assertion that ends the test, since the next line dereferences the optional.
            ASSERT_TRUE(path.has_value());
            EXPECT_EQ(*path, k.path);
        }
    }
}

// Every value is 100 plus its position, so a value seen in a call tells which setting it belongs
// to: Bgain at index 3 is 103 and Sharpness at index 15 is 115. The names must number at least
// settings.size(), because the loop indexes them by that size.
platform::CameraSettings sixteenValues() {
    static const char* const names[] = {"Vertical",    "Mirror",     "WhiteBalanceAuto", "Bgain",
                                        "Rgain",       "Ggain",      "Flicker",          "Exposure",
                                        "ExposureAuto", "Brightness", "Contrast",         "Hue",
                                        "ColorEnable", "Saturation", "BackLight",        "Sharpness"};
    platform::CameraSettings settings;
    for (std::size_t i = 0; i < settings.size(); ++i) settings[i] = {names[i], static_cast<std::uint32_t>(100 + i)};
    return settings;
}

// The members are public because the case tables below use lambdas that take a
// CameraSettingsTest&. Each TEST_F body belongs to a derived class, which could not reach
// protected members through a reference to the base.
class CameraSettingsTest : public ::testing::Test {
public:
    void SetUp() override { reset(devicePath("vid_0ac8&pid_301b")); }

    // Builds a new fake and backend and opens its one device at the given path. The driver keys
    // are always installed for the usual device, so a different path tests how the backend looks
    // them up, not a registry without keys. The calls of listing and opening are cleared last,
    // leaving each test only its own calls to compare.
    void reset(const std::u16string& path) {
        // The old device and list entries are let go while this fixture still holds the fake they
        // came from.
        device.reset();
        list.clear();
        fake = std::make_shared<FakeCom>();
        fake->devices = {{path}};
        fake->installDriverKeys(devicePath("vid_0ac8&pid_301b"));
        backend = platform::windows::createWindowsBackend(fake);
        ASSERT_TRUE(backend->listDevices(list));
        ASSERT_TRUE(backend->openDevice(list.at(0), device));
        fake->clearCalls();
    }
    // The fake registry is indexed by lower-case paths, since registry names do not depend on
    // case.
    RegistryKeyData& settingsKey() { return fake->registry[lowerPath(fake->settingsKeyPath())]; }
    static std::string lowerPath(std::string s) {
        // The cast to unsigned char matters: tolower is undefined for a negative char.
        for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return s;
    }

    std::shared_ptr<FakeCom> fake;
    std::shared_ptr<platform::Backend> backend;
    std::vector<platform::DeviceEntry> list;
    std::unique_ptr<platform::Device> device;
};

TEST_F(CameraSettingsTest, ReadsTheDriverOfTheInstanceKeyAndWritesEveryValueInOrder) {
    ASSERT_TRUE(device->writeCameraSettings(sixteenValues()));
    std::vector<std::string> expected{
        R"(RegOpenKeyExA KEY_READ SYSTEM\CurrentControlSet\Enum\usb\vid_0ac8&pid_301b\5&1a2b3c4d&0&1)",
        "RegQueryValueExA driver",
        "RegCloseKey",
        R"(RegOpenKeyExA KEY_ALL_ACCESS SYSTEM\CurrentControlSet\Control\Class\{6bdd1fc6}\0001\Settings)",
    };
    // Runs from "RegSetValueExA Vertical REG_DWORD 100" to "RegSetValueExA Sharpness REG_DWORD
    // 115".
    for (const auto& s : sixteenValues())
        expected.push_back("RegSetValueExA " + std::string(s.name) + " REG_DWORD " + std::to_string(s.value));
    expected.push_back("RegCloseKey");
    EXPECT_EQ(fake->calls(), expected);
    EXPECT_EQ(settingsKey().values.size(), 16u);
}

// Every way of not finding the Settings key: false, and nothing written.
TEST_F(CameraSettingsTest, EachMissingKeyOrValueFailsWithNothingWritten) {
    struct Case {
        const char* name;
        std::function<void(CameraSettingsTest&)> arrange;
    };
    const Case cases[] = {
        {"instance key does not open",
         [](CameraSettingsTest& t) {
             // The fault is matched by the text of the call, so only the opening of the instance
             // key is refused.
             t.fake->fail(R"(RegOpenKeyExA KEY_READ SYSTEM\CurrentControlSet\Enum\usb\vid_0ac8&pid_301b\5&1a2b3c4d&0&1)",
                          kAccessDenied);
         }},
        {"no driver value",
         [](CameraSettingsTest& t) { t.fake->fail("RegQueryValueExA driver", com::kFileNotFound); }},
        {"driver value not text",
         [](CameraSettingsTest& t) {
             // Looks through the whole registry for the key holding "driver", so the case need not
             // repeat the instance path.
             for (auto& [path, key] : t.fake->registry)
                 if (key.values.count("driver")) key.values["driver"] = RegistryValue{false, {}, 7};
         }},
        {"driver text too long for the Settings path",
         [](CameraSettingsTest& t) {
             for (auto& [path, key] : t.fake->registry)
                 if (key.values.count("driver")) key.values["driver"].text = std::string(240, 'd');
         }},
        {"no Settings key", [](CameraSettingsTest& t) { t.fake->registry.erase(lowerPath(t.fake->settingsKeyPath())); }},
        {"Settings key without full access", [](CameraSettingsTest& t) { t.settingsKey().readOnly = true; }},
        {"bus name in capitals",
         [](CameraSettingsTest& t) {
             // reset replaces the fake and the device, so what follows in the loop must use the
             // new ones.
             t.reset(u"\\\\?\\USB#vid_0ac8&pid_301b#5&1a2b3c4d&0&1#{65e8773d-8f56-11d0-a3b9-00a0c9223196}\\global");
         }},
        {"instance path leaving the Enum root",
         [](CameraSettingsTest& t) {
             // Here the dots stand with backslashes inside one part, unlike the plain ".." part in
             // the InstancePath table.
             t.reset(u"\\\\?\\usb#vid_0ac8&pid_301b#..\\..\\Control#{65e8773d-8f56-11d0-a3b9-00a0c9223196}\\global");
         }},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // Called again by hand for every case, so that no fault or registry change of the previous
        // case remains.
        SetUp();
        k.arrange(*this);
        // Counted after arrange, which may have opened a new device. The open device and the list
        // hold objects of their own, so the count is compared with this one and not with zero.
        const int live = fake->liveObjects();
        EXPECT_FALSE(device->writeCameraSettings(sixteenValues()));
        // rfind with position 0 gives 0 only when the call starts with that text.
        for (const auto& call : fake->calls()) EXPECT_NE(call.rfind("RegSetValueExA", 0), 0u) << call;
        EXPECT_EQ(fake->liveObjects(), live) << "every key that opened is closed";
    }
}

// Bgain is the fourth value, written as 103. Its failure is passed over: the result is still true,
// fifteen values are stored, and Sharpness, the last one, shows that the writing went on to the
// end.
TEST_F(CameraSettingsTest, AValueThatCannotBeWrittenDoesNotStopTheOthers) {
    fake->fail("RegSetValueExA Bgain REG_DWORD 103", kAccessDenied);
    EXPECT_TRUE(device->writeCameraSettings(sixteenValues()));
    EXPECT_EQ(settingsKey().values.size(), 15u);
    EXPECT_EQ(settingsKey().values.count("bgain"), 0u);
    EXPECT_EQ(settingsKey().values.at("sharpness").number, 115u);
}

// The settings file is "velinor.ini" in the system directory; without a
// usable directory every key has its default.
TEST_F(CameraSettingsTest, TheSettingsFileIsInTheSystemDirectory) {
    fake->profilePath = R"(C:\Windows\system32\velinor.ini)";
    // The fake keeps section and key in lower case, joined by a slash; Contrast has no entry and
    // so gets the default passed in.
    fake->profile["merlin/exposure"] = 50;
    // The fixture cleared the calls after opening, so the GetSystemDirectoryA expected below
    // belongs to this first read and not to the opening.
    EXPECT_EQ(backend->settingsFileInt("MERLIN", "Exposure", 36), 50u);
    EXPECT_EQ(backend->settingsFileInt("MERLIN", "Contrast", 28), 28u);
    // The directory is asked for once per opened device.
    EXPECT_EQ(fake->calls(), (std::vector<std::string>{
                                 "GetSystemDirectoryA",
                                 R"(GetPrivateProfileIntA MERLIN Exposure 36 C:\Windows\system32\velinor.ini)",
                                 R"(GetPrivateProfileIntA MERLIN Contrast 28 C:\Windows\system32\velinor.ini)",
                             }));

    struct Case {
        const char* name;
        std::string directory;
        com::Result length;  // what GetSystemDirectoryA returns; -1: as it would
    };
    // The second directory has 3 + 300 = 303 characters and is itself too long. The third has 253,
    // which is within 259, but "\velinor.ini" adds 12 and the path reaches 265.
    const Case cases[] = {
        {"no system directory", "C:\\Windows\\system32", 0},
        {"longer than 259 characters", "C:\\" + std::string(300, 'x'), -1},
        {"path longer than 263 bytes", "C:\\" + std::string(250, 'x'), -1},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        fake->clearCalls();
        // Otherwise the length 0 of the first case would still apply to the later ones.
        fake->clearFaults();
        fake->systemDirectory = k.directory;
        // The stored exposure of 50 is still there, so reading the file would give 50 instead of
        // the default 36.
        fake->profilePath = k.directory + "\\velinor.ini";
        if (k.length >= 0) fake->fail("GetSystemDirectoryA", k.length);
        std::unique_ptr<platform::Device> next;
        // Opening another device makes the backend ask for the directory again; without it the
        // path found earlier would still be used.
        ASSERT_TRUE(backend->openDevice(list.at(0), next));
        fake->clearCalls();
        EXPECT_EQ(backend->settingsFileInt("MERLIN", "Exposure", 36), 36u);
        EXPECT_EQ(backend->settingsFileInt("MERLIN", "Contrast", 28), 28u);
        // One call for two reads: a failed lookup is remembered just as a good one is.
        EXPECT_EQ(fake->calls(), std::vector<std::string>{"GetSystemDirectoryA"});  // the file is not asked
    }
}

}  // namespace
}  // namespace ftreader::windows_test
