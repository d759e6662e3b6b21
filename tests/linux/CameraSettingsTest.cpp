/*
 * Runs the camera settings path of the Linux backend against a fake system, so no camera is
 * needed. The fixture builds a backend over a FakeSystem and points FTREADER_STATE_DIR at a folder
 * beside the fake sysfs; a test then adds a node, opens the first listed device and writes
 * settings through it. What arrives is read back in two places: the node's record of control
 * writes and the state file. The other tests call the settings file functions directly or through
 * the backend, and check the message text on standard error.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "LinuxTestSupport.h"
#include "platform/linux/CameraControls.h"
#include "platform/linux/SettingsFile.h"

namespace ftreader::linux_test {
namespace {

namespace fs = std::filesystem;

// The sixteen values in their order, as the sensor settings write them.
platform::CameraSettings ospreyDefaults() {
    // Tests rely on the order: index 7 is Exposure, and the state file is compared as one run of
    // lines.
    return {{{"Vertical", 0}, {"Mirror", 0}, {"WhiteBalanceAuto", 0}, {"Bgain", 48}, {"Rgain", 4},
             {"Ggain", 48}, {"Flicker", 1}, {"Exposure", 6}, {"ExposureAuto", 0}, {"Brightness", 16},
             {"Contrast", 20}, {"Hue", 0}, {"ColorEnable", 0}, {"Saturation", 48}, {"BackLight", 0},
             {"Sharpness", 4}}};
}

// Sets a variable for the life of the object and then puts the earlier state back. Objects for the
// same name may nest, since they unwind in reverse order.
class ScopedEnvironment {
public:
    ScopedEnvironment(const char* name, const std::string& value) : name_(name) {
        // Copied before setenv, which may invalidate the pointer that getenv returned.
        if (const char* old = std::getenv(name)) old_ = old;
        ::setenv(name, value.c_str(), 1);
    }
    ~ScopedEnvironment() {
        // A variable that was unset is removed again rather than left empty, so the next test
        // starts from the same state.
        if (old_) ::setenv(name_, old_->c_str(), 1);
        else ::unsetenv(name_);
    }

private:
    // Only the pointer is kept, so the name must outlive the object; the callers pass string
    // literals.
    const char* name_;
    std::optional<std::string> old_;
};

// Members are built in the order written, and later ones use system. The variable is set after the
// backend exists, so the tests need it to be read when settings are written. On the way out it is
// restored before the fake system goes.
class CameraSettingsTest : public ::testing::Test {
protected:
    std::shared_ptr<FakeSystem> system = std::make_shared<FakeSystem>();
    std::shared_ptr<platform::Backend> backend = linux_backend::createLinuxBackend(system);
    fs::path stateDir = system->sysfs().parent_path() / "state";
    ScopedEnvironment state{"FTREADER_STATE_DIR", stateDir.string()};

    // Uses EXPECT because ASSERT cannot be used in a function that returns a value. An empty list
    // gives a null pointer, so callers assert on the result.
    std::unique_ptr<platform::Device> openFirst() {
        std::vector<platform::DeviceEntry> entries;
        EXPECT_TRUE(backend->listDevices(entries));
        std::unique_ptr<platform::Device> device;
        if (!entries.empty()) EXPECT_TRUE(backend->openDevice(entries[0], device));
        return device;
    }
};

TEST_F(CameraSettingsTest, ValuesGoToTheirControlsClampedWithModesFirst) {
    FakeNodeConfig config = readerNode();
    // The six numbers are minimum, maximum, step, default, flags and current value.
    config.controls[V4L2_CID_EXPOSURE_AUTO] = {0, 3, 1, 3, 0, 3};
    config.controls[V4L2_CID_EXPOSURE_ABSOLUTE] = {10, 2000, 1, 100, 0, 100};  // 6 is below: 10
    config.controls[V4L2_CID_BRIGHTNESS] = {-64, 64, 1, 0, 0, 0};
    // 20 lies halfway between 16 and 24, so the expected 16 shows that a value between steps goes
    // down.
    config.controls[V4L2_CID_CONTRAST] = {0, 100, 8, 50, 0, 50};  // 20 on a step of 8: 16
    config.controls[V4L2_CID_GAIN] = {0, 32, 1, 0, 0, 0};          // 48 is above: 32
    // A read-only control must be skipped, so Hue is missing from the expected writes. Saturation
    // and other settings without a control on this node are missing too.
    config.controls[V4L2_CID_HUE] = {-40, 40, 1, 0, V4L2_CTRL_FLAG_READ_ONLY, 0};
    config.controls[V4L2_CID_POWER_LINE_FREQUENCY] = {0, 2, 1, 1, 0, 0};
    config.controls[V4L2_CID_AUTO_WHITE_BALANCE] = {0, 1, 1, 1, 0, 1};
    config.controls[V4L2_CID_RED_BALANCE] = {0, 255, 1, 0, 0, 0};
    // The slash could not stand in a file name; the state file below has an underscore in its
    // place.
    system->addUsbCamera("video0", {.serial = "AB/12"}, config);
    auto device = openFirst();
    ASSERT_TRUE(device);
    ASSERT_TRUE(device->writeCameraSettings(ospreyDefaults()));

    using Writes = std::vector<std::pair<std::uint32_t, std::int32_t>>;
    // The two automatic modes come first, then the rest in the order of the settings. ExposureAuto
    // 0 arrives as V4L2_EXPOSURE_MANUAL, which is 1, so that value is translated and not copied.
    EXPECT_EQ(system->node("video0").controlWrites(),
              (Writes{{V4L2_CID_AUTO_WHITE_BALANCE, 0},
                      {V4L2_CID_EXPOSURE_AUTO, V4L2_EXPOSURE_MANUAL},
                      {V4L2_CID_RED_BALANCE, 4},
                      {V4L2_CID_GAIN, 32},
                      {V4L2_CID_POWER_LINE_FREQUENCY, 1},
                      {V4L2_CID_EXPOSURE_ABSOLUTE, 10},
                      {V4L2_CID_BRIGHTNESS, 16},
                      {V4L2_CID_CONTRAST, 16}}));

    // All sixteen, in order, in the reader's state file.
    std::ifstream in(stateDir / "0ac8-301b-AB_12.conf");
    ASSERT_TRUE(in);
    std::stringstream text;
    text << in.rdbuf();
    // The file keeps the values as asked for, not as clamped: Exposure stays 6 here although the
    // control got 10. The leading newline requires some line before Vertical.
    EXPECT_NE(text.str().find("\nVertical=0\nMirror=0\nWhiteBalanceAuto=0\nBgain=48\nRgain=4\nGgain=48\nFlicker=1\n"
                              "Exposure=6\nExposureAuto=0\nBrightness=16\nContrast=20\nHue=0\nColorEnable=0\n"
                              "Saturation=48\nBackLight=0\nSharpness=4\n"),
              std::string::npos)
        << text.str();
    // The device object is still alive here, so the write itself has to close what it opened.
    EXPECT_EQ(system->openDescriptors(), 0u);

    // Every open rewrites the whole file.
    auto changed = ospreyDefaults();
    changed[7].value = 50;
    ASSERT_TRUE(device->writeCameraSettings(changed));
    std::ifstream again(stateDir / "0ac8-301b-AB_12.conf");
    std::stringstream text2;
    text2 << again.rdbuf();
    EXPECT_NE(text2.str().find("Exposure=50\n"), std::string::npos);
    // The old value must be gone, which appending to the file would not achieve.
    EXPECT_EQ(text2.str().find("Exposure=6\n"), std::string::npos);
}

TEST_F(CameraSettingsTest, NoPlaceForTheStateFileFails) {
    system->addUsbCamera("video0", {}, readerNode());
    auto device = openFirst();
    ASSERT_TRUE(device);
    // A plain file stands where a folder would be needed, so nothing can be created below it,
    // whatever the user's rights.
    std::ofstream(stateDir.string() + "-file") << "x";
    ScopedEnvironment blocked{"FTREADER_STATE_DIR", stateDir.string() + "-file/sub"};
    EXPECT_FALSE(device->writeCameraSettings(ospreyDefaults()));
    // The failure has to come before the first control write, so the camera keeps its old values.
    EXPECT_TRUE(system->node("video0").controlWrites().empty());
}

TEST(SettingsFile, ReadsAsTheProfileFunctionsDo) {
    const std::string text =
        "; comment\n[OSPREY]\nExposure = 7\n[merlin]\r\n  EXPOSURE=  50 \r\nBrightness=-3\nContrast=12abc\n"
        "Hue=\nSaturation=4294967297\n[MERLIN]\nRgain=99\n";
    struct Case {
        const char* section;
        const char* key;
        std::uint32_t expected;
    };
    // Section and key match in any case, and blanks and carriage returns are dropped. Digits are
    // read up to the first other character (12abc gives 12), -3 wraps to 4294967293 and 4294967297
    // wraps to 1. An empty value gives the default, and the second MERLIN section is not searched.
    const Case cases[] = {
        {"OSPREY", "Exposure", 7},   {"MERLIN", "Exposure", 50},        {"MERLIN", "Brightness", 0u - 3u},
        {"MERLIN", "Contrast", 12},  {"MERLIN", "Hue", 999},            {"MERLIN", "Saturation", 1},
        {"MERLIN", "Rgain", 999},    {"OSPREY", "Brightness", 999},     {"NONE", "Exposure", 999},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.section) + "/" + c.key);
        EXPECT_EQ(linux_backend::settingsInt(text, c.section, c.key, 999), c.expected);
    }
}

TEST(SettingsFile, FolderFromTheEnvironmentElseEtc) {
    {
        ScopedEnvironment dir{"FTREADER_SYSTEM_DIR", "/opt/readers"};
        EXPECT_EQ(linux_backend::settingsFilePath(), "/opt/readers/velinor.ini");
    }
    // An empty variable counts as unset and leads to the folder under /etc.
    ScopedEnvironment empty{"FTREADER_SYSTEM_DIR", ""};
    EXPECT_EQ(linux_backend::settingsFilePath(), "/etc/ftreader/velinor.ini");
}

TEST_F(CameraSettingsTest, BackendReadsTheSettingsFile) {
    const fs::path dir = system->sysfs().parent_path() / "etc";
    fs::create_directories(dir);
    std::ofstream(dir / "velinor.ini") << "[MERLIN]\nExposure=50\n";
    ScopedEnvironment systemDir{"FTREADER_SYSTEM_DIR", dir.string()};
    EXPECT_EQ(backend->settingsFileInt("MERLIN", "Exposure", 36), 50u);
    EXPECT_EQ(backend->settingsFileInt("MERLIN", "Hue", 36), 36u);
    fs::remove(dir / "velinor.ini");
    // With the file gone the default returns at once, so the backend may not keep the values it
    // read earlier.
    EXPECT_EQ(backend->settingsFileInt("MERLIN", "Exposure", 36), 36u);
}

TEST_F(CameraSettingsTest, TheMessageIsOneLineOnStandardError) {
    ::testing::internal::CaptureStderr();
    // The inner newline becomes a space, which keeps the message on one line.
    backend->showModalMessage("out of\nmemory");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "ftreader: out of memory\n");
}

}  // namespace
}  // namespace ftreader::linux_test
