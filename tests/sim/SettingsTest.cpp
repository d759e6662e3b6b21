// The settings store (registry), the settings file reader and the other
// small services of the simulated platform.
#include <gtest/gtest.h>

#include <thread>

#include "SimTestSupport.h"
#include "platform/sim/IniFile.h"
#include "platform/sim/Simulator.h"

namespace ftreader::sim {
namespace {

using namespace testing;
using platform::kOk;
using platform::KeyAccess;
using platform::Ref;

constexpr const char* kInstanceKey = "SYSTEM\\CurrentControlSet\\Enum\\usb\\vid_0ac8&pid_301b\\5&1a2b3c4d&0&1";

class RegistryTest : public ::testing::Test {
protected:
    RegistryTest() {
        DeviceConfig first;
        DeviceConfig second;
        second.instance = "5&1a2b3c4d&0&2";
        sim = std::make_shared<Simulator>(std::vector<DeviceConfig>{first, second}, SimulatorSettings{});
    }
    std::string driverOf(const std::string& instanceKey) {
        Ref<platform::RegistryKey> key;
        EXPECT_EQ(sim->openMachineKey(instanceKey, KeyAccess::read, key), kOk);
        char text[264] = {};
        std::uint32_t size = sizeof text;
        EXPECT_EQ(key->queryText("driver", text, &size), kOk);
        EXPECT_EQ(size, std::strlen(text) + 1);
        return text;
    }
    std::shared_ptr<Simulator> sim;
};

TEST_F(RegistryTest, EveryDeviceHasInstanceKeyDriverAndSettingsKey) {
    const std::string first = driverOf(kInstanceKey);
    const std::string second = driverOf("SYSTEM\\CurrentControlSet\\Enum\\usb\\vid_0ac8&pid_301b\\5&1a2b3c4d&0&2");
    EXPECT_EQ(first, "{6bdd1fc6-810f-11d0-bec7-08002be2092f}\\0000");
    EXPECT_NE(first, second);
    EXPECT_EQ(sim->settingsKeyPath(0), "SYSTEM\\CurrentControlSet\\Control\\Class\\" + first + "\\Settings");
    Ref<platform::RegistryKey> settings;
    EXPECT_EQ(sim->openMachineKey(sim->settingsKeyPath(1), KeyAccess::allAccess, settings), kOk);
}

TEST_F(RegistryTest, KeyPathsAndValueNamesIgnoreLetterCase) {
    Ref<platform::RegistryKey> key;
    ASSERT_EQ(sim->openMachineKey("system\\currentcontrolset\\ENUM\\USB\\VID_0AC8&PID_301B\\5&1A2B3C4D&0&1",
                                  KeyAccess::read, key),
              kOk);
    char text[264];
    std::uint32_t size = sizeof text;
    EXPECT_EQ(key->queryText("DRIVER", text, &size), kOk);
    EXPECT_EQ(sim->openMachineKey("SYSTEM\\CurrentControlSet\\Enum\\usb\\vid_0ac8&pid_301b\\other", KeyAccess::read,
                                  key),
              platform::kFileNotFound);
}

TEST_F(RegistryTest, QueryTextFollowsTheBufferSizeRules) {
    Ref<platform::RegistryKey> key;
    ASSERT_EQ(sim->openMachineKey(kInstanceKey, KeyAccess::read, key), kOk);
    const std::uint32_t needed = 44;  // 43 characters and the terminator
    char text[64];
    std::memset(text, 'x', sizeof text);
    std::uint32_t size = needed - 1;
    EXPECT_EQ(key->queryText("driver", text, &size), static_cast<Result>(0x800700EAu));
    EXPECT_EQ(size, needed);
    EXPECT_EQ(text[0], 'x');
    size = 0;
    EXPECT_EQ(key->queryText("driver", nullptr, &size), kOk);
    EXPECT_EQ(size, needed);
    size = needed;
    EXPECT_EQ(key->queryText("driver", text, &size), kOk);
    EXPECT_EQ(text[needed - 1], '\0');
    EXPECT_EQ(key->queryText("missing", text, &size), platform::kFileNotFound);
}

TEST_F(RegistryTest, WritesAreRecordedInOrderAndNeedFullAccess) {
    Ref<platform::RegistryKey> key;
    ASSERT_EQ(sim->openMachineKey(sim->settingsKeyPath(0), KeyAccess::read, key), kOk);
    EXPECT_LT(key->setDword("Vertical", 0), 0);
    ASSERT_EQ(sim->openMachineKey(sim->settingsKeyPath(0), KeyAccess::allAccess, key), kOk);
    EXPECT_EQ(key->setDword("Vertical", 0), kOk);
    EXPECT_EQ(key->setDword("Bgain", 48), kOk);
    EXPECT_EQ(key->setDword("Vertical", 7), kOk);
    using Writes = std::vector<std::pair<std::string, std::uint32_t>>;
    EXPECT_EQ(sim->registryWrites(sim->settingsKeyPath(0)), (Writes{{"Vertical", 0}, {"Bgain", 48}, {"Vertical", 7}}));
    EXPECT_TRUE(sim->registryWrites(sim->settingsKeyPath(1)).empty());
    // A 32-bit value reads back as its four bytes.
    char bytes[4];
    std::uint32_t size = 4;
    ASSERT_EQ(key->queryText("bgain", bytes, &size), kOk);
    EXPECT_EQ(bytes[0], 48);
}

TEST_F(RegistryTest, Faults) {
    Ref<platform::RegistryKey> key;
    sim->faults().noInstanceKey = true;
    EXPECT_EQ(sim->openMachineKey(kInstanceKey, KeyAccess::read, key), platform::kFileNotFound);
    sim->faults() = {};
    sim->faults().noDriverValue = true;
    ASSERT_EQ(sim->openMachineKey(kInstanceKey, KeyAccess::read, key), kOk);
    char text[264];
    std::uint32_t size = sizeof text;
    EXPECT_EQ(key->queryText("driver", text, &size), platform::kFileNotFound);
    sim->faults() = {};
    sim->faults().noSettingsKey = true;
    EXPECT_EQ(sim->openMachineKey(sim->settingsKeyPath(0), KeyAccess::allAccess, key), platform::kFileNotFound);
}

// ---- settings file ----

TEST(IniFile, ParsesSectionsKeysCommentsAndMalformedLines) {
    const IniDocument doc = parseIni(
        "\xEF\xBB\xBF; comment\r\n"
        "stray = 1\n"
        "[ Merlin ]\n"
        "  Exposure =  50  \r\n"
        "Name = \"quoted value\"\n"
        "this line has no equals\n"
        "[Osprey]\n"
        "=5\n");
    ASSERT_EQ(doc.sections.size(), 2u);
    EXPECT_EQ(doc.sections[0].name, "Merlin");
    EXPECT_EQ(doc.sections[0].line, 3);
    ASSERT_EQ(doc.sections[0].entries.size(), 2u);
    EXPECT_EQ(doc.sections[0].entries[0].value, "50");
    EXPECT_EQ(doc.sections[0].entries[0].line, 4);
    EXPECT_EQ(doc.sections[0].entries[1].value, "quoted value");
    ASSERT_EQ(doc.entriesOutsideSections.size(), 1u);
    EXPECT_EQ(doc.malformedLines, (std::vector<int>{6, 8}));
    ASSERT_NE(doc.findSection("MERLIN"), nullptr);
    EXPECT_NE(IniDocument::findEntry(*doc.findSection("merlin"), "EXPOSURE"), nullptr);
}

TEST(IniFile, ProfileIntReadsLikeThePlatform) {
    const struct {
        const char* value;
        std::uint32_t expected;
    } cases[] = {
        {"42", 42},        {"  17", 17},      {"+8", 8},       {"-1", 0xFFFFFFFFu}, {"12abc", 12},
        {"abc", 0},        {"0x10", 0},       {"007", 7},      {"4294967297", 1},   {"- 3", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(profileIntOf(c.value), c.expected) << c.value;
}

TEST(IniFile, ProfileIntDefaults) {
    const IniDocument doc = parseIni("[MERLIN]\nExposure=50\nEmpty=\n");
    EXPECT_EQ(profileInt(doc, "merlin", "exposure", 36), 50u);
    EXPECT_EQ(profileInt(doc, "MERLIN", "Brightness", 4), 4u);
    EXPECT_EQ(profileInt(doc, "OSPREY", "Exposure", 6), 6u);
    EXPECT_EQ(profileInt(doc, "MERLIN", "Empty", 9), 9u);
    EXPECT_EQ(profileInt(doc, "MERLIN", "Missing", -2), 0xFFFFFFFEu);
}

TEST(Settings, VelinorIniFromTheSystemDirectory) {
    ScratchFolder folder;
    folder.write("velinor.ini", "[merlin]\nexposure = 50\n");
    Simulator sim({}, SimulatorSettings{folder.path().string() + "/"});
    char directory[260];
    const std::uint32_t length = sim.getSystemDirectory(directory, sizeof directory);
    ASSERT_EQ(length, folder.path().string().size());
    EXPECT_EQ(std::string(directory), folder.path().string());  // no trailing separator
    const std::string path = std::string(directory) + "\\velinor.ini";
    EXPECT_EQ(sim.getProfileInt("MERLIN", "Exposure", 36, path), 50u);
    EXPECT_EQ(sim.getProfileInt("MERLIN", "Hue", 36, path), 36u);
    EXPECT_EQ(sim.getProfileInt("MERLIN", "Exposure", 36, std::string(directory) + "\\other.ini"), 36u);
}

TEST(Settings, SystemDirectoryTooSmallBufferGivesSizeNeeded) {
    Simulator sim({}, SimulatorSettings{"/some/dir"});
    char small[4] = {'x', 'x', 'x', 'x'};
    EXPECT_EQ(sim.getSystemDirectory(small, sizeof small), 10u);
    EXPECT_EQ(small[0], 'x');
    char exact[9];
    EXPECT_EQ(sim.getSystemDirectory(exact, sizeof exact), 10u);
    char enough[10];
    EXPECT_EQ(sim.getSystemDirectory(enough, sizeof enough), 9u);
}

// ---- thread initialisation, messages ----

TEST(Platform, ThreadInitialisationIsCountedPerThread) {
    Simulator sim({}, {});
    EXPECT_EQ(sim.initializeThread(), kOk);
    EXPECT_EQ(sim.initializeThread(), platform::kFalse);
    EXPECT_EQ(sim.threadInitBalance(), 2);
    std::thread([&] {
        EXPECT_EQ(sim.threadInitBalance(), 0);
        EXPECT_EQ(sim.initializeThread(), kOk);
        sim.uninitializeThread();
        EXPECT_EQ(sim.threadInitBalance(), 0);
    }).join();
    sim.uninitializeThread();
    sim.uninitializeThread();
    EXPECT_EQ(sim.threadInitBalance(), 0);

    sim.faults().initializeThread = platform::kChangedMode;
    EXPECT_EQ(sim.initializeThread(), platform::kChangedMode);
    EXPECT_EQ(sim.threadInitBalance(), 0);  // a refused initialisation is not to be balanced
}

TEST(Platform, ModalMessageIsRecordedAndWrittenAsUtf8) {
    Simulator sim({}, {});
    ::testing::internal::CaptureStderr();
    sim.showModalMessage("Memory Not Enough\xA3\xA1");
    const std::string written = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(written, "Memory Not Enough\xEF\xBC\x81\n");
    EXPECT_EQ(sim.messages(), std::vector<std::string>{"Memory Not Enough\xA3\xA1"});
}

TEST(Platform, NarrowTextIsUtf8) {
    Simulator sim({}, {});
    EXPECT_EQ(sim.toNarrow(u"Reader \u00e9\U0001F600"), "Reader \xC3\xA9\xF0\x9F\x98\x80");
}

}  // namespace
}  // namespace ftreader::sim
