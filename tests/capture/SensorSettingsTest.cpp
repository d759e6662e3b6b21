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

// Checks the sixteen camera settings a reader gets when it is opened, by value and by order. One
// test calls sensorSettings with a small backend that records which keys are asked for. The others
// open a simulated reader, whose system directory is a temporary one that may hold a settings
// file, and read back what was written to the camera. Expected lists are built here from bare
// numbers in write order, so a test changes one entry by its position.
Values named(const std::vector<std::uint32_t>& v) {
    const char* names[] = {"Vertical",     "Mirror",     "WhiteBalanceAuto", "Bgain",      "Rgain",      "Ggain",
                           "Flicker",      "Exposure",   "ExposureAuto",     "Brightness", "Contrast",   "Hue",
                           "ColorEnable",  "Saturation", "BackLight",        "Sharpness"};
    Values out;
    // The list must hold at least sixteen numbers, as v[i] is not checked.
    for (std::size_t i = 0; i < 16; ++i) out.emplace_back(names[i], v[i]);
    return out;
}

// Position 7 is Exposure, 36 here and 6 below; position 11 is Hue, 36 here and 0 below.
const Values kMerlinDefaults = named({0, 0, 0, 60, 60, 96, 1, 36, 0, 4, 28, 36, 0, 8, 0, 4});
const Values kOspreyDefaults = named({0, 0, 0, 48, 4, 48, 1, 6, 0, 16, 20, 0, 0, 48, 0, 4});

// The values and their order, read from the backend's settings file.
class SettingsFile final : public platform::Backend {
public:
    bool initializeThread() override { return true; }
    void uninitializeThread() override {}
    bool listDevices(std::vector<platform::DeviceEntry>&) override { return false; }
    bool openDevice(const platform::DeviceEntry&, std::unique_ptr<platform::Device>&) override { return false; }
    std::uint32_t settingsFileInt(std::string_view section, std::string_view key, std::int32_t fallback) override {
        asked.emplace_back(std::string(section) + "/" + std::string(key));
        // One key gets a value unlike its default and the rest fall back, so a mix-up of file
        // value and default would show.
        return key == "Hue" ? 7u : static_cast<std::uint32_t>(fallback);
    }
    void showModalMessage(std::string_view) override {}
    std::vector<std::string> asked;
};

TEST(SensorSettings, NineKeysOfTheModelsSectionInOrderFillSixteenValues) {
    SettingsFile file;
    const platform::CameraSettings settings = sensorSettings(file, ReaderModel::osprey);
    // The order of asking differs from the order of writing, which begins with Vertical. The seven
    // settings not asked for, such as Mirror and Sharpness, are fixed values.
    const std::vector<std::string> asked{"OSPREY/Exposure", "OSPREY/Brightness", "OSPREY/Contrast",
                                         "OSPREY/Hue",      "OSPREY/Saturation", "OSPREY/Rgain",
                                         "OSPREY/Ggain",    "OSPREY/Bgain",      "OSPREY/Flicker"};
    EXPECT_EQ(file.asked, asked);
    Values expected = kOspreyDefaults;
    // Hue, 0 by default, takes the 7 from the file.
    expected[11].second = 7;
    Values got;
    for (const auto& s : settings) got.emplace_back(std::string(s.name), s.value);
    EXPECT_EQ(got, expected);
}

class SensorSettingsTest : public SimulatorTest {
protected:
    void SetUp() override {
        // The test's name in the path keeps tests of one run apart.
        directory = std::filesystem::temp_directory_path() /
                    ("ftreader-settings-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
                     ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(directory);
    }
    void TearDown() override {
        // The simulator goes before the directory it was pointed at.
        SimulatorTest::TearDown();
        std::filesystem::remove_all(directory);
    }
    // The stream is a temporary, closed at the end of the statement, so the text is on disk before
    // a reader is opened.
    void writeIni(const std::string& text) { std::ofstream(directory / "velinor.ini") << text; }
    Values openAndReadBack(sim::DeviceConfig config) {
        sim::SimulatorSettings settings;
        // Points the lookup at the test's own directory, so a settings file on the machine cannot
        // change the outcome.
        settings.systemDirectory = directory.string();
        install({std::move(config)}, settings);
        OpenReader reader;
        EXPECT_NE(reader.handle, nullptr);
        // The writes are fetched before the local reader is destroyed.
        return simulator->cameraSettingWrites(0);
    }
    static sim::DeviceConfig merlinReader() {
        auto words = calibratedWords();
        // Bit 12 of word 12 marks the merlin model; the calibrated words without it give an
        // osprey.
        words[12] = static_cast<std::uint16_t>(words[12] | (1u << 12));
        return readerConfig(readerMemory(infoBlock(words)));
    }

    std::filesystem::path directory;
};

TEST_F(SensorSettingsTest, WithoutASettingsFileEachModelGetsItsDefaults) {
    EXPECT_EQ(openAndReadBack(merlinReader()), kMerlinDefaults);
    // Run by hand to give the second model a new simulator and an empty directory.
    TearDown();
    SetUp();
    EXPECT_EQ(openAndReadBack(readerConfig()), kOspreyDefaults);
}

TEST_F(SensorSettingsTest, AFileValueReplacesOnlyItsKeyOfTheModelsSection) {
    // Section and key match without regard to case: exposure=50 under [merlin] turns 36 into 50,
    // while the same key under [OTHER] is passed over.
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
    // These words have the model flag clear, so with a good checksum they would give the osprey
    // values.
    auto config = readerConfig(readerMemory(infoBlock(calibratedWords(), false)));
    EXPECT_EQ(openAndReadBack(config), kMerlinDefaults);
}

TEST_F(SensorSettingsTest, NoPlaceForTheSettingsFailsTheOpen) {
    installReader();
    simulator->faults().failCameraSettings = true;
    EXPECT_EQ(FT_OpenReader(0), nullptr);
    // The open gives up after it has begun, and its thread initialization must be undone all the
    // same.
    EXPECT_EQ(simulator->threadInitBalance(), 0);
}

}  // namespace
}  // namespace ftreader
