// The camera settings written at every open.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "capture/SensorSettings.h"
#include "support/SimulatedReader.h"

namespace ftreader {
namespace {

using namespace testsupport;
using Values = std::vector<std::pair<std::string, std::uint32_t>>;

Values named(const std::vector<std::uint32_t>& v) {
    const char* names[] = {"Vertical",     "Mirror",     "WhiteBalanceAuto", "Bgain",      "Rgain",      "Ggain",
                           "Flicker",      "Exposure",   "ExposureAuto",     "Brightness", "Contrast",   "Hue",
                           "ColorEnable",  "Saturation", "BackLight",        "Sharpness"};
    Values out;
    for (std::size_t i = 0; i < 16; ++i) out.emplace_back(names[i], v[i]);
    return out;
}

const Values kMerlinDefaults = named({0, 0, 0, 60, 60, 96, 1, 36, 0, 4, 28, 36, 0, 8, 0, 4});
const Values kOspreyDefaults = named({0, 0, 0, 48, 4, 48, 1, 6, 0, 16, 20, 0, 0, 48, 0, 4});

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
        {R"(\\?\usb#vid_0ac8&pid_301b#5&1)", nullptr},                                  // no "{": nothing left
        {R"(\\?\usb#vid_0ac8&pid_301b#..#{x})", nullptr},
        {R"(\\?\usb#vid_0ac8&pid_301b##{x})", nullptr},
        {R"(usb#.#{x})", nullptr},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.displayName);
        const auto path = instancePath(k.displayName);
        if (k.path == nullptr) {
            EXPECT_FALSE(path.has_value());
        } else {
            ASSERT_TRUE(path.has_value());
            EXPECT_EQ(*path, k.path);
        }
    }
}

class SensorSettingsTest : public SimulatorTest {
protected:
    void SetUp() override {
        directory = std::filesystem::temp_directory_path() /
                    ("ftreader-settings-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
                     ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(directory);
    }
    void TearDown() override {
        SimulatorTest::TearDown();
        std::filesystem::remove_all(directory);
    }
    void writeIni(const std::string& text) { std::ofstream(directory / "velinor.ini") << text; }
    Values openAndReadBack(sim::DeviceConfig config) {
        sim::SimulatorSettings settings;
        settings.systemDirectory = directory.string();
        install({std::move(config)}, settings);
        OpenReader reader;
        EXPECT_NE(reader.handle, nullptr);
        return simulator->registryWrites(simulator->settingsKeyPath(0));
    }
    static sim::DeviceConfig merlinReader() {
        auto words = calibratedWords();
        words[12] = static_cast<std::uint16_t>(words[12] | (1u << 12));
        return readerConfig(readerMemory(infoBlock(words)));
    }

    std::filesystem::path directory;
};

TEST_F(SensorSettingsTest, WithoutASettingsFileEachModelGetsItsDefaults) {
    EXPECT_EQ(openAndReadBack(merlinReader()), kMerlinDefaults);
    TearDown();
    SetUp();
    EXPECT_EQ(openAndReadBack(readerConfig()), kOspreyDefaults);
}

TEST_F(SensorSettingsTest, AFileValueReplacesOnlyItsKeyOfTheModelsSection) {
    writeIni("[merlin]\nexposure=50\n[OTHER]\nExposure=7\n");
    Values expected = kMerlinDefaults;
    expected[7].second = 50;
    EXPECT_EQ(openAndReadBack(merlinReader()), expected);
    TearDown();
    SetUp();
    writeIni("[MERLIN]\nExposure=50\n");
    EXPECT_EQ(openAndReadBack(readerConfig()), kOspreyDefaults);  // the MERLIN section is not consulted
}

TEST_F(SensorSettingsTest, AReaderWhoseBlockCannotBeReadGetsTheMerlinSection) {
    auto config = readerConfig(readerMemory(infoBlock(calibratedWords(), false)));
    EXPECT_EQ(openAndReadBack(config), kMerlinDefaults);
}

TEST_F(SensorSettingsTest, ABusNameInCapitalsFindsNoInstanceKey) {
    auto config = readerConfig();
    config.displayName = R"(\\?\USB#vid_0ac8&pid_301b#5&1a2b3c4d&0&1#{65e8773d-8f56-11d0-a3b9-00a0c9223196}\global)";
    install({config});
    EXPECT_EQ(FT_OpenReader(0), nullptr);
}

TEST_F(SensorSettingsTest, AnInstancePathLeavingTheEnumRootFailsTheOpen) {
    auto config = readerConfig();
    config.displayName = R"(\\?\usb#vid_0ac8&pid_301b#..\..\Control#{65e8773d-8f56-11d0-a3b9-00a0c9223196}\global)";
    install({config});
    EXPECT_EQ(FT_OpenReader(0), nullptr);
}

}  // namespace
}  // namespace ftreader
