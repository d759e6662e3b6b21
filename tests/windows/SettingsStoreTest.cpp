// The sensor settings against the real registry and profile files: keys the
// test creates below HKEY_LOCAL_MACHINE, and "velinor.ini" in the system
// directory.

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "WindowsTestSupport.h"
#include "platform/windows/CameraSettings.h"

namespace ftreader::wintest {
namespace {

using com::KeyAccess;
using com::Ref;
using com::RegistryKey;

// The order matters: `numberedSettings` fills by this index and `readBack` returns by it, so entry
// i of both belongs to the same name.
constexpr std::array<const char*, 16> kValueNames = {
    "Vertical", "Mirror",     "WhiteBalanceAuto", "Bgain",       "Rgain",      "Ggain",     "Flicker",  "Exposure",
    "ExposureAuto", "Brightness", "Contrast",     "Hue",         "ColorEnable", "Saturation", "BackLight", "Sharpness"};
using Values = std::array<std::uint32_t, 16>;

// Sixteen values that tell their places apart.
std::array<platform::windows::CameraValue, 16> numberedSettings() {
    std::array<platform::windows::CameraValue, 16> settings{};
    // Index 0 gives 0x10007 and index 15 gives 0x100007. No two values are equal, and each needs
    // more than 16 bits, so a swapped or truncated value shows up in the comparison.
    for (std::size_t i = 0; i < settings.size(); ++i)
        settings[i] = {kValueNames[i], static_cast<std::uint32_t>(0x10000 * (i + 1) + 7)};
    return settings;
}

// The system directory is one for every test program: a test that writes or
// removes "velinor.ini" holds this lock until it has read what it wrote.
class SystemDirectoryLock {
public:
    // The name makes the mutex common to all test processes that use it. It is created unowned and
    // then waited for, which works the same whether this process created it or opened an existing
    // one.
    SystemDirectoryLock() : mutex_(CreateMutexA(nullptr, FALSE, "ftreader-tests-velinor.ini")) {
        if (mutex_) WaitForSingleObject(mutex_, INFINITE);  // an abandoned lock is ours as well
    }
    ~SystemDirectoryLock() {
        if (mutex_) {
            // Closing the handle would not give up ownership, so the release comes first. A mutex
            // belongs to a thread, so the object must be destroyed on the thread that constructed
            // it.
            ReleaseMutex(mutex_);
            CloseHandle(mutex_);
        }
    }
    // A copy would release and close the same handle a second time.
    SystemDirectoryLock(const SystemDirectoryLock&) = delete;
    SystemDirectoryLock& operator=(const SystemDirectoryLock&) = delete;

private:
    HANDLE mutex_;
};

// "velinor.ini" where this process reads it. A 32-bit process reading the
// system directory is redirected to syswow64, so the file also goes to the
// real system32 then.
class SettingsFile {
public:
    explicit SettingsFile(const std::string& content) {
        // Binary mode keeps the "\r\n" of the content as given. The temporary stream is flushed
        // and closed at the end of its statement, so the file is complete when the constructor
        // returns.
        forEachPlace([&](const std::string& path) {
            std::ofstream(path, std::ios::binary) << content;
        });
    }
    ~SettingsFile() { remove(); }
    SettingsFile(const SettingsFile&) = delete;
    SettingsFile& operator=(const SettingsFile&) = delete;

    // Static, so that a test can clear a leftover file without having written one. Deleting a file
    // that is not there just fails, and that is ignored.
    static void remove() {
        forEachPlace([](const std::string& path) { DeleteFileA(path.c_str()); });
    }
    static std::string path() {
        char directory[MAX_PATH] = {};
        GetSystemDirectoryA(directory, MAX_PATH);
        return std::string(directory) + "\\velinor.ini";
    }

private:
    template <class F>
    static void forEachPlace(F f) {
        // Both calls pass the same path text; redirection decides which directory it means. In a
        // 32-bit process on 64-bit Windows the first call reaches syswow64 and the second
        // system32. Elsewhere the first call is the only one.
        f(path());
        BOOL wow64 = FALSE;
        if (IsWow64Process(GetCurrentProcess(), &wow64) && wow64) {
            PVOID previous = nullptr;
            if (Wow64DisableWow64FsRedirection(&previous)) {
                f(path());
                // Redirection is switched off for the calling thread, so it is restored right
                // after `f`, before other code on this thread opens system files or loads DLLs.
                Wow64RevertWow64FsRedirection(previous);
            }
        }
    }
};

// The process id keeps test programs running side by side off each other's keys. Within one
// process the suffix is the same each time, so two `DriverKeys` alive together would share keys
// and the first destroyed would delete them for both.
std::string uniqueSuffix() { return "ftreader-test-" + std::to_string(GetCurrentProcessId()); }

// A camera's keys as its driver installs them: the device's instance key
// with its "Driver" value, and the driver's class key with "Settings".
class DriverKeys {
public:
    DriverKeys() {
        // The same text is stored as the "Driver" value and forms the tail of the class key's
        // path. That is the link by which code starting from the instance key finds "Settings".
        const std::string driver = "{6BDD1FC6-810F-11D0-BEC7-08002BE2092F}\\" + uniqueSuffix();
        instanceKey_ = "SYSTEM\\CurrentControlSet\\Enum\\USB\\VID_0AC8&PID_301B\\" + uniqueSuffix();
        classKey_ = "SYSTEM\\CurrentControlSet\\Control\\Class\\" + driver;
        HKEY key = nullptr;
        if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, instanceKey_.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                            nullptr) == ERROR_SUCCESS) {
            // The size of a REG_SZ value counts the terminator, hence the extra one.
            RegSetValueExA(key, "Driver", 0, REG_SZ, reinterpret_cast<const BYTE*>(driver.c_str()),
                           static_cast<DWORD>(driver.size() + 1));
            RegCloseKey(key);
        }
        // Creating "Settings" also creates the class key above it, so that key needs no call of
        // its own.
        createSettings();
    }
    ~DriverKeys() {
        // Removes the key itself with everything below it, including values that a test added.
        RegDeleteTreeA(HKEY_LOCAL_MACHINE, instanceKey_.c_str());
        RegDeleteTreeA(HKEY_LOCAL_MACHINE, classKey_.c_str());
    }
    DriverKeys(const DriverKeys&) = delete;
    DriverKeys& operator=(const DriverKeys&) = delete;

    // The device path whose instance path is the instance key.
    std::u16string displayName() const {
        // Each "#" between the parts stands for a backslash of the instance path: with process id
        // 1234 the middle reads usb\vid_0ac8&pid_301b\ftreader-test-1234. The lower case still
        // finds the key, since registry names ignore case. The text is plain ASCII, so widening it
        // character by character is enough.
        const std::string path =
            "\\\\?\\usb#vid_0ac8&pid_301b#" + uniqueSuffix() + "#{65e8773d-8f56-11d0-a3b9-00a0c9223196}\\global";
        return std::u16string(path.begin(), path.end());
    }
    std::string settingsKey() const { return classKey_ + "\\Settings"; }
    std::string instanceKey() const { return instanceKey_; }

    // If the key already exists, this opens it and leaves its values alone.
    void createSettings() {
        HKEY key = nullptr;
        if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, settingsKey().c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                            nullptr) == ERROR_SUCCESS)
            RegCloseKey(key);
    }
    // The instance key, its "Driver" value and the class key stay, so a lookup gets as far as the
    // missing "Settings".
    void deleteSettings() { RegDeleteTreeA(HKEY_LOCAL_MACHINE, settingsKey().c_str()); }

    bool settingsExist() const {
        HKEY key = nullptr;
        if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, settingsKey().c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
        RegCloseKey(key);
        return true;
    }

    // The sixteen values read back one by one, in the order of the table;
    // a value that is missing or not a REG_DWORD reads as 0xFFFFFFFF.
    Values readBack(std::vector<std::string>& problems) const {
        Values out{};
        HKEY key = nullptr;
        if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, settingsKey().c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) {
            problems.push_back("Settings key missing");
            // Without the key the result is all zeros and the only sign of failure is the entry in
            // `problems`, so callers must check that as well as the values.
            return out;
        }
        for (std::size_t i = 0; i < kValueNames.size(); ++i) {
            // Declared inside the loop because the query overwrites `size`; each value must start
            // again with room for four bytes. Longer data makes the query fail, and shorter data
            // is caught by the size check.
            DWORD type = 0, value = 0, size = sizeof value;
            if (RegQueryValueExA(key, kValueNames[i], nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) !=
                    ERROR_SUCCESS ||
                type != REG_DWORD || size != 4) {
                problems.push_back(kValueNames[i]);
                value = 0xFFFFFFFF;
            }
            out[i] = value;
        }
        RegCloseKey(key);
        return out;
    }

private:
    std::string instanceKey_;
    std::string classKey_;
};

// The settings file's integers through the backend: "velinor.ini" in the
// system directory, names in any letter case, the default for what is missing.
struct FileCase {
    const char* name;
    // Written to disk byte for byte, line ends included.
    const char* file;  // null: no settings file
    const char* section;
    const char* key;
    std::int32_t defaultValue;
    std::uint32_t expected;
};

// Makes a failure message show the case's name instead of the struct's raw bytes.
void PrintTo(const FileCase& c, std::ostream* out) { *out << c.name; }

class SettingsFileTest : public ::testing::TestWithParam<FileCase> {};

TEST_P(SettingsFileTest, GivesTheFilesValueOrTheDefault) {
    const FileCase& c = GetParam();
    // Declared before `file`, so it is destroyed after it: the settings file is deleted while the
    // lock is still held. The removal that follows clears whatever an earlier run left behind.
    SystemDirectoryLock lock;
    SettingsFile::remove();
    std::unique_ptr<SettingsFile> file;
    if (c.file) file = std::make_unique<SettingsFile>(c.file);
    EXPECT_EQ(nativeBackend()->settingsFileInt(c.section, c.key, c.defaultValue), c.expected);
}

// The defaults differ from the values in the files, so the result tells where it came from:
// "OtherSection" must give 6 although the file has an Exposure of 50, while "NamesInOtherCase"
// must give 7 and not 48.
INSTANTIATE_TEST_SUITE_P(
    Files, SettingsFileTest,
    ::testing::Values(FileCase{"WithoutFile", nullptr, "MERLIN", "Exposure", 36, 36},
                      FileCase{"KeyOfTheSection", "[MERLIN]\r\nExposure=50\r\n", "MERLIN", "Exposure", 36, 50},
                      FileCase{"OtherSection", "[MERLIN]\r\nExposure=50\r\n", "OSPREY", "Exposure", 6, 6},
                      FileCase{"OtherKey", "[MERLIN]\r\nExposure=50\r\n", "MERLIN", "Contrast", 28, 28},
                      FileCase{"NamesInOtherCase", "[osprey]\r\nbgain=7\r\n", "OSPREY", "Bgain", 48, 7}),
    [](const ::testing::TestParamInfo<FileCase>& info) { return std::string(info.param.name); });

TEST(WriteCameraSettings, WritesTheSixteenValuesUnderTheDriversSettingsKey) {
    DriverKeys keys;
    auto system = realSystem();
    ASSERT_TRUE(platform::windows::writeCameraSettings(*system, keys.displayName(), numberedSettings()));
    std::vector<std::string> problems;
    const Values written = keys.readBack(problems);
    // The streamed operand is evaluated only when the check fails, so `front()` is not called on
    // an empty vector.
    EXPECT_TRUE(problems.empty()) << problems.front();
    for (std::size_t i = 0; i < kValueNames.size(); ++i)
        EXPECT_EQ(written[i], numberedSettings()[i].value) << kValueNames[i];
}

TEST(WriteCameraSettings, WithoutTheDriversSettingsKeyNothingIsWritten) {
    DriverKeys keys;
    keys.deleteSettings();
    auto system = realSystem();
    EXPECT_FALSE(platform::windows::writeCameraSettings(*system, keys.displayName(), numberedSettings()));
    // The failed call must not have created the key on its way.
    EXPECT_FALSE(keys.settingsExist());
}

TEST(WriteCameraSettings, ADeviceWithoutInstanceKeyFails) {
    // These keys put another instance below the same device key, so the lookup fails on the
    // instance name alone.
    DriverKeys keys;
    auto system = realSystem();
    EXPECT_FALSE(platform::windows::writeCameraSettings(
        *system, u"\\\\?\\usb#vid_0ac8&pid_301b#no-such-instance#{65e8773d-8f56-11d0-a3b9-00a0c9223196}\\global",
        numberedSettings()));
}

// ---- The registry and profile calls on their own ----

class RegistryKeyTest : public ::testing::Test {
protected:
    // The caller gives the exact byte count and type, which lets a test store text without its
    // terminator or data that is not text.
    void setText(const char* name, const void* data, DWORD size, DWORD type = REG_SZ) {
        HKEY key = nullptr;
        ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, keys_.instanceKey().c_str(), 0, KEY_ALL_ACCESS, &key),
                  ERROR_SUCCESS);
        RegSetValueExA(key, name, 0, type, static_cast<const BYTE*>(data), size);
        RegCloseKey(key);
    }
    Ref<RegistryKey> open(KeyAccess access) {
        Ref<RegistryKey> key;
        // EXPECT, because ASSERT cannot be used in a function that returns a value. Callers
        // therefore assert the returned key before using it.
        EXPECT_EQ(system_->openMachineKey(keys_.instanceKey(), access, key), com::kOk);
        return key;
    }

    DriverKeys keys_;
    std::shared_ptr<com::System> system_ = realSystem();
};

TEST_F(RegistryKeyTest, ReadsTextWithTerminatorAndMatchesNamesWithoutCase) {
    auto key = open(KeyAccess::read);
    ASSERT_TRUE(key);
    char buffer[264];
    std::uint32_t size = sizeof buffer;
    // Asks for "driver" although the value was stored as "Driver".
    ASSERT_EQ(key->queryText("driver", buffer, &size), com::kOk);
    const std::string expected = "{6BDD1FC6-810F-11D0-BEC7-08002BE2092F}\\" + uniqueSuffix();
    EXPECT_EQ(std::string(buffer), expected);
    // The size comes back with the terminator counted: with process id 1234 the text has 38 + 1 +
    // 18 = 57 characters, so 58.
    EXPECT_EQ(size, expected.size() + 1);
}

TEST_F(RegistryKeyTest, TextStoredWithoutTerminatorGetsOne) {
    setText("Bare", "abc", 3);
    auto key = open(KeyAccess::read);
    ASSERT_TRUE(key);
    char buffer[8];
    // With the buffer full of 'x', the string can end after "abc" only if the call wrote the
    // terminator itself.
    std::memset(buffer, 'x', sizeof buffer);
    std::uint32_t size = sizeof buffer;
    ASSERT_EQ(key->queryText("Bare", buffer, &size), com::kOk);
    EXPECT_STREQ(buffer, "abc");
    EXPECT_EQ(size, 4u);

    // No room for the terminator: more data, and the size that would do.
    size = 3;
    EXPECT_EQ(key->queryText("Bare", buffer, &size), static_cast<com::Result>(HRESULT_FROM_WIN32(ERROR_MORE_DATA)));
    EXPECT_EQ(size, 4u);
}

TEST_F(RegistryKeyTest, RefusesWhatIsNotText) {
    const DWORD number = 7;
    setText("Number", &number, sizeof number, REG_DWORD);
    auto key = open(KeyAccess::read);
    ASSERT_TRUE(key);
    char buffer[16] = {};
    std::uint32_t size = sizeof buffer;
    EXPECT_LT(key->queryText("Number", buffer, &size), 0);
    // The size is both input and output, so it is set again before the next query.
    size = sizeof buffer;
    EXPECT_EQ(key->queryText("Missing", buffer, &size), com::kFileNotFound);
}

TEST_F(RegistryKeyTest, AMissingKeyIsFileNotFound) {
    Ref<RegistryKey> key;
    EXPECT_EQ(system_->openMachineKey("SYSTEM\\CurrentControlSet\\Enum\\USB\\no-such-key", KeyAccess::read, key),
              com::kFileNotFound);
    EXPECT_FALSE(key);
}

TEST_F(RegistryKeyTest, WritesDwordsWithFullAccess) {
    auto key = open(KeyAccess::allAccess);
    ASSERT_TRUE(key);
    EXPECT_EQ(key->setDword("Probe", 0xDEADBEEF), com::kOk);
    // Read back through the plain registry call, so that the wrapper is not checked against
    // itself. The probe value has its top bit set, which shows that all 32 bits arrive unchanged.
    HKEY raw = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, keys_.instanceKey().c_str(), 0, KEY_READ, &raw), ERROR_SUCCESS);
    DWORD type = 0, value = 0, size = sizeof value;
    EXPECT_EQ(RegQueryValueExA(raw, "Probe", nullptr, &type, reinterpret_cast<BYTE*>(&value), &size), ERROR_SUCCESS);
    RegCloseKey(raw);
    EXPECT_EQ(type, static_cast<DWORD>(REG_DWORD));
    EXPECT_EQ(value, 0xDEADBEEFu);
}

TEST(SystemDirectory, HasNoTrailingSeparatorAndReportsTheSizeNeeded) {
    auto system = realSystem();
    char buffer[260] = {};
    const std::uint32_t length = system->getSystemDirectory(buffer, sizeof buffer);
    // More than three characters also means that the four-byte buffer below cannot hold the path
    // and its terminator.
    ASSERT_GT(length, 3u);
    ASSERT_LT(length, sizeof buffer);
    EXPECT_EQ(std::strlen(buffer), length);
    EXPECT_NE(buffer[length - 1], '\\');

    char small[4] = {};
    // A successful call returns the length without the terminator, a too small buffer the size
    // with it. For C:\Windows\system32 that is 19 and then 20.
    EXPECT_EQ(system->getSystemDirectory(small, sizeof small), length + 1);
}

TEST(ProfileInt, DefaultsWhenFileSectionOrKeyIsMissing) {
    auto system = realSystem();
    SystemDirectoryLock lock;
    SettingsFile::remove();
    EXPECT_EQ(system->getPrivateProfileInt("MERLIN", "Exposure", 36, SettingsFile::path()), 36u);

    // Created after the lock and so removed before the lock is released. The first query repeats
    // the one above, so the change from 36 to 50 comes from the file.
    SettingsFile file("[MERLIN]\r\nExposure=50\r\n");
    EXPECT_EQ(system->getPrivateProfileInt("MERLIN", "Exposure", 36, SettingsFile::path()), 50u);
    EXPECT_EQ(system->getPrivateProfileInt("merlin", "EXPOSURE", 36, SettingsFile::path()), 50u);
    EXPECT_EQ(system->getPrivateProfileInt("MERLIN", "Contrast", 28, SettingsFile::path()), 28u);
    EXPECT_EQ(system->getPrivateProfileInt("OSPREY", "Exposure", 6, SettingsFile::path()), 6u);
}

}  // namespace
}  // namespace ftreader::wintest
