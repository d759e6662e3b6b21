/*
 * Checks how a machine profile becomes a Simulator: the built-in default, profiles read from text,
 * the reasons given for refused ones, and whether changed reader memory reaches its file. The
 * ProfileTest cases first put the files a profile names into the scratch folder, then call load,
 * which writes the text as machine.ini and leaves its path and any reason in the fixture. Relative
 * names in a profile count from the profile's own folder. A refusal yields no simulator and a
 * reason on a single line.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>

#include "SimTestSupport.h"
#include "capture/Discovery.h"
#include "platform/sim/BmpFrames.h"
#include "platform/sim/Profile.h"
#include "platform/sim/Simulator.h"
#include "platform/sim/Text.h"

#ifdef _WIN32
// The Windows C library has _putenv_s in place of setenv and unsetenv.
static int setenv(const char* name, const char* value, int) { return _putenv_s(name, value); }
// _putenv_s removes a variable when it is given an empty value, which makes it serve as unsetenv.
static int unsetenv(const char* name) { return _putenv_s(name, ""); }
#endif

namespace ftreader::sim {
namespace {

using namespace testing;

// Reads a little-endian 16-bit word: bytes 0x2C 0x01 give 0x012C = 300. It reads address + 1 as
// well, so the address must be at most size - 2.
std::uint16_t word(const std::vector<std::uint8_t>& memory, std::size_t address) {
    return static_cast<std::uint16_t>(memory[address] | (memory[address + 1] << 8));
}

TEST(DefaultProfile, MemoryHoldsAValidCalibratedBlock) {
    const std::vector<std::uint8_t> memory = Simulator::defaultMemory();
    ASSERT_EQ(memory.size(), kMemorySize);
    // The checksum starts from 1, so a block of zeros does not pass: its sum would be 1 while its
    // last word is 0.
    std::uint32_t sum = 1;
    std::uint16_t words[15];
    // Fifteen words lie at 59, 61 and so on up to 87; the first fourteen are summed and the last
    // is the checksum.
    for (int n = 0; n < 15; ++n) words[n] = word(memory, 59 + 2 * n);
    for (int n = 0; n < 14; ++n) sum += words[n];
    // sum has 32 bits and is not cut down, so this also requires the total of the default words to
    // fit the 16-bit checksum word.
    EXPECT_EQ(words[14], sum);
    // Window 300 x 400 inside the frame.
    EXPECT_LE(words[0] + words[2], 640);
    // With a height of 400 the window's offset in words[1] can be at most 80; in the same way
    // words[0] can be at most 340 for a width of 300.
    EXPECT_LE(words[1] + words[3], 480);
    EXPECT_EQ(words[2], 300);
    EXPECT_EQ(words[3], 400);
    // One word carries two things: the low twelve bits are the width, at most 4095, and the top
    // four bits are flags, hence the two masks.
    EXPECT_EQ(words[12] & 0x0FFF, 300);  // corrected width
    EXPECT_EQ(words[12] & 0xF000, 0);     // no model flag, no half turn
    EXPECT_EQ(words[13], 360);
    EXPECT_GT(word(memory, 152), 3);  // firmware version: the sensor mode byte counts
    EXPECT_EQ(memory[140], 2);
    for (std::size_t a = 141; a <= 146; ++a) EXPECT_EQ(memory[a], 0xFF);  // erased password
    // The string is read up to its first zero byte. Its 28 characters fill 99 to 126, so a
    // terminator has to stand at 127.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(memory.data() + 99)), "Simulated fingerprint reader");
    EXPECT_EQ(memory[0], 0xFF);
    EXPECT_EQ(memory[200], 0xFF);
}

TEST(DefaultProfile, OneReaderAtFifteenFramesPerSecond) {
    std::string error;
    std::shared_ptr<Simulator> sim = loadSimulator("default", error);
    ASSERT_NE(sim, nullptr);
    ASSERT_EQ(sim->deviceCount(), 1u);
    // The part between the second and third '#' is the instance a reader gets when its profile
    // names none; the case "same device twice" below relies on this value.
    EXPECT_EQ(sim->displayName(0),
              "\\\\?\\usb#vid_0ac8&pid_301b#5&1a2b3c4d&0&1#{65e8773d-8f56-11d0-a3b9-00a0c9223196}\\global");
    EXPECT_EQ(sim->memory(0), Simulator::defaultMemory());

    EXPECT_FALSE(loadSimulator("", error));
    EXPECT_NE(error.find("FTREADER_SIMULATOR"), std::string::npos);
}

class ProfileTest : public ::testing::Test {
protected:
    // Each call overwrites machine.ini in the same folder, so one test can load several profiles
    // in turn. The reason is cleared first, so that text from an earlier refusal cannot satisfy a
    // later check. path is kept because refusals begin with it.
    std::shared_ptr<Simulator> load(const std::string& text) {
        path = folder.write("machine.ini", text);
        error.clear();
        return Simulator::loadProfile(path, error);
    }
    ScratchFolder folder;
    std::string path;
    std::string error;
};

TEST_F(ProfileTest, DevicesInTheirOrderWithTheirKeys) {
    std::vector<std::uint8_t> image(kMemorySize, 0x00);
    // One byte differs from zero so that the comparison below can tell the loaded file from memory
    // that is merely zeroed.
    image[152] = 4;
    folder.writeBytes("reader.bin", image);
    folder.write("velinor.ini", "[OSPREY]\nExposure=9\n");
    // Section 1 stands before section 0, and section 2 is in capitals: devices are ordered by
    // their number and not by their place in the text, and section names ignore case.
    auto sim = load(
        "; two readers behind a webcam\n"
        "[device.1]\n"
        "kind = reader\n"
        "instance = 7&1&0&1\n"
        "friendly_name = Left reader\n"
        "memory = reader.bin\n"
        "fps = 0\n"
        "[device.0]\n"
        "kind = camera\n"
        "[DEVICE.2]\n"
        "vid = C4F7\n"
        "pid = 090a\n"
        "frames = synthetic\n"
        "placements = 3\n"
        "hold_frames = 20\n"
        "seed = 7\n");
    ASSERT_TRUE(sim) << error;
    ASSERT_EQ(sim->deviceCount(), 3u);
    EXPECT_NE(sim->displayName(0).find("vid_ffff&pid_0001"), std::string::npos);  // an ordinary camera
    EXPECT_NE(sim->displayName(1).find("#7&1&0&1#"), std::string::npos);
    EXPECT_NE(sim->displayName(2).find("vid_c4f7&pid_090a"), std::string::npos);
    EXPECT_EQ(sim->memory(1), image);
    // Without a memory key a reader starts with erased memory, every byte 0xFF.
    EXPECT_EQ(sim->memory(2), std::vector<std::uint8_t>(kMemorySize, 0xFF));
    EXPECT_TRUE(sim->memory(0).empty());  // a camera has no reader memory
    std::vector<platform::DeviceEntry> devices;
    ASSERT_TRUE(sim->listDevices(devices));
    EXPECT_EQ(devices[0].vendorId, kCameraVendorId);
    EXPECT_EQ(devices[0].productId, kCameraProductId);
    EXPECT_EQ(devices[1].friendlyName, "Left reader");
    EXPECT_EQ(devices[2].productId, 0x090a);
    // The system directory defaults to the profile's folder.
    EXPECT_EQ(sim->settingsFileInt("osprey", "exposure", 6), 9u);
}

// The profile that the README shows, as it stands there (comments on the
// value lines included), with the memory file that ftscan sim memory writes.
TEST_F(ProfileTest, DocumentedExampleLoads) {
    // The memory file has to exist before load, since a profile that names an unreadable one is
    // refused.
    folder.writeBytes("reader0.bin", Simulator::defaultMemory());
    std::ifstream readme(std::string(FTREADER_SOURCE_DIR) + "/README.md");
    // The extra parentheses around the first iterator keep the line from being parsed as a
    // function declaration.
    const std::string text((std::istreambuf_iterator<char>(readme)), std::istreambuf_iterator<char>());
    const std::size_t start = text.find("```ini\n[device.0]");
    ASSERT_NE(start, std::string::npos) << "the README's sample profile";
    // The opening fence with its "ini" and newline is 7 characters long. Searching from start + 7
    // skips it, as the search would otherwise find the opening fence again.
    const std::size_t end = text.find("```", start + 7);
    ASSERT_NE(end, std::string::npos);
    // Takes just the text between the fences, beginning at "[device.0]"; the length is end minus
    // the position after the opening fence.
    auto sim = load(text.substr(start + 7, end - start - 7));
    ASSERT_TRUE(sim) << error;
    EXPECT_EQ(sim->deviceCount(), 2u);
    EXPECT_EQ(sim->memory(0), Simulator::defaultMemory());
    folder.write("velinor.ini", "[MERLIN]\nHue=3\n");
    EXPECT_EQ(sim->settingsFileInt("MERLIN", "Hue", 36), 3u);  // system_dir = . is the profile's folder

    // A ';' inside a name stays.
    sim = load("[device.0]\nfriendly_name = Reader;2 ; the second\n");
    ASSERT_TRUE(sim) << error;
    std::vector<platform::DeviceEntry> devices;
    ASSERT_TRUE(sim->listDevices(devices));
    // Only the second ';', which follows a blank, starts a comment, and the blank before it is
    // dropped from the value.
    EXPECT_EQ(devices.at(0).friendlyName, "Reader;2");
}

TEST_F(ProfileTest, SystemDirectoryRelativeToTheProfile) {
    folder.write("sys/velinor.ini", "[MERLIN]\nHue=1\n");
    auto sim = load("[settings]\nsystem_dir = sys\n[device.0]\n");
    ASSERT_TRUE(sim) << error;
    EXPECT_EQ(sim->settingsFileInt("MERLIN", "Hue", 36), 1u);
}

TEST_F(ProfileTest, EmptyProfileGivesAnEmptyMachine) {
    // Having no device section is no error: the profile loads and the machine simply has no
    // devices.
    auto sim = load("");
    ASSERT_TRUE(sim) << error;
    EXPECT_EQ(sim->deviceCount(), 0u);
}

struct BadProfile {
    const char* what;
    const char* text;
    const char* expected;  // the reason's beginning after the file name
};

TEST_F(ProfileTest, RefusalsNameFileLineAndKey) {
    // The number in each expected text is the line of the offending key or section, counted from
    // 1: 'colour' stands in the third line, hence ":3:". Several texts stop early because only the
    // beginning is compared. In "same device twice" the second reader is given the instance that
    // the first has by default.
    const BadProfile cases[] = {
        {"unknown key", "[device.0]\nkind = reader\ncolour = red\n", ":3: key 'colour': unknown key"},
        {"bad number", "[device.0]\nfps = fast\n", ":2: key 'fps': bad number 'fast'"},
        {"number with junk", "[device.0]\nfps = 15x\n", ":2: key 'fps': bad number"},
        {"number out of range", "[device.0]\nfps = 100000\n", ":2: key 'fps': 100000 is outside"},
        {"negative frames", "[device.0]\nhold_frames = -1\n", ":2: key 'hold_frames': -1 is outside"},
        {"no placements", "[device.0]\nplacements = 0\n", ":2: key 'placements': 0 is outside"},
        {"vid not hex", "[device.0]\nvid = 0xg1\n", ":2: key 'vid': expected four hexadecimal digits"},
        {"pid too long", "[device.0]\npid = 301b0\n", ":2: key 'pid': expected four hexadecimal digits"},
        {"kind", "[device.0]\nkind = scanner\n", ":2: key 'kind': expected reader or camera"},
        {"persist word", "[device.0]\npersist = maybe\n", ":2: key 'persist': expected true or false"},
        {"variation word", "[device.0]\nvariation = wild\n", ":2: key 'variation': expected small or none, not 'wild'"},
        {"persist without memory", "[device.0]\npersist = true\n", ":2: key 'persist': needs a memory file"},
        {"missing memory", "[device.0]\n\nmemory = none.bin\n", ":3: key 'memory': cannot read"},
        {"instance with hash", "[device.0]\ninstance = a#b\n", ":2: key 'instance': expected a device instance id"},
        {"same device twice", "[device.0]\n[device.1]\ninstance = 5&1a2b3c4d&0&1\n",
         ":3: key 'instance': [device.1] has the device path of an earlier device"},
        {"key twice", "[device.0]\nfps = 1\nfps = 2\n", ":3: key 'fps': given twice"},
        {"key outside a section", "fps = 1\n[device.0]\n", ":1: key 'fps': outside any section"},
        {"unknown section", "[devices]\n", ":1: unknown section [devices]"},
        {"gap in numbering", "[device.0]\n[device.2]\n", ":2: [device.2] without [device.1]"},
        {"section twice", "[device.0]\n[device.0]\n", ":2: section [device.0] given twice"},
        {"malformed line", "[device.0]\nfps 15\n", ":2: expected [section], key = value"},
        {"settings key", "[settings]\nsystem = x\n", ":2: key 'system': unknown key in [settings]"},
        {"missing frames folder", "[device.0]\nframes = nowhere\n", ":2: key 'frames': "},
    };
    for (const BadProfile& c : cases) {
        EXPECT_FALSE(load(c.text)) << c.what;
        // rfind with position 0 can match only at the very start, so this asks whether error
        // begins with the path followed by the expected text.
        EXPECT_EQ(error.rfind(path + c.expected, 0), 0u) << c.what << ": " << error;
        EXPECT_EQ(error.find('\n'), std::string::npos) << c.what;
    }
}

// A device that loads but that hosts will never see, and a default password
// that cannot be used, are said on standard error (the password never).
TEST_F(ProfileTest, AReaderWithAnUnknownUsbIdAndABadDefaultPasswordAreWarnedAbout) {
    // The profile is written by hand here because parseProfile is called directly: the warnings
    // are in the Profile it returns.
    path = folder.write("machine.ini",
                        "[device.0]\n"
                        "vid = 1234\n"
                        "pid = 0001\n"
                        "[device.1]\n"
                        "kind = camera\n"
                        "[device.2]\n"
                        "pid = 303b\n");
    std::optional<Profile> profile = parseProfile(path, error);
    ASSERT_TRUE(profile) << error;
    // Exactly one warning is expected. The camera may have any id, and device 2 combines the
    // default vendor id with pid 303b, which is a known reader. The line given is that of the vid
    // key.
    EXPECT_EQ(profile->warnings,
              (std::vector<std::string>{path + ":2: [device.0] has the USB id 1234:0001, which is no reader's: hosts "
                                               "will not see it (give it kind = camera, or a reader's vid and pid)"}));

    ::setenv("FTREADER_DEFAULT_PASSWORD", "SECRET77", 1);
    // The value has eight characters and is ignored. Comparing the whole text also proves that the
    // password itself is not repeated in it.
    EXPECT_EQ(defaultPasswordWarning(),
              "FTREADER_DEFAULT_PASSWORD is ignored: it must be exactly six characters, so the library's own default "
              "password applies");
    ::setenv("FTREADER_DEFAULT_PASSWORD", "ABCDEF", 1);
    // Six characters are accepted, so there is nothing to warn about; a variable that is not set,
    // as checked next, gives no warning either.
    EXPECT_EQ(defaultPasswordWarning(), "");
    ::unsetenv("FTREADER_DEFAULT_PASSWORD");
    EXPECT_EQ(defaultPasswordWarning(), "");
}

// The simulator's list of reader ids is the one discovery uses.
TEST(ReaderUsbIds, AreTheIdsDiscoveryKnows) {
    // The sizes must agree before the loop, which indexes both lists with the same i. The lists
    // must also keep the same order, not just the same ids.
    ASSERT_EQ(std::size(kReaderUsbIds), kKnownReaders.size());
    for (std::size_t i = 0; i < kKnownReaders.size(); ++i) {
        EXPECT_EQ(kReaderUsbIds[i][0], kKnownReaders[i].vendorId) << i;
        EXPECT_EQ(kReaderUsbIds[i][1], kKnownReaders[i].productId) << i;
    }
}

TEST_F(ProfileTest, MemoryFileOfTheWrongSize) {
    folder.writeBytes("short.bin", std::vector<std::uint8_t>(65535, 0));
    EXPECT_FALSE(load("[device.0]\nmemory = short.bin\n"));
    // The profile names the file relative to its folder, while the reason gives the full path.
    EXPECT_EQ(error, path + ":2: key 'memory': '" + folder.file("short.bin") + "' holds 65535 bytes, expected 65536");
}

TEST_F(ProfileTest, MissingProfileFile) {
    std::string why;
    // loadProfile is called directly, since load would create the file first.
    EXPECT_FALSE(Simulator::loadProfile(folder.file("absent.ini"), why));
    EXPECT_EQ(why.rfind(folder.file("absent.ini") + ": cannot read", 0), 0u) << why;
    // On some systems a folder can be opened as a stream and fails only when read, so a successful
    // open is not enough to accept a profile.
    EXPECT_FALSE(Simulator::loadProfile(folder.path().string(), why));  // a folder, not a file
}

TEST_F(ProfileTest, FramesFolderWithAFrameOfAnotherSizeIsRefused) {
    std::vector<std::uint8_t> frame(kFrameBytes, 0x80);
    // writeBytes creates no folders, so the one for the frames must exist before b.bmp is written
    // below.
    std::filesystem::create_directories(folder.path() / "frames");
    std::string why;
    ASSERT_TRUE(writeBmpFrame(folder.file("frames/a.bmp"), frame.data(), why)) << why;
    // Loading with the good frame first shows that the later refusal comes from b.bmp and not from
    // the folder or the key.
    ASSERT_TRUE(load("[device.0]\nframes = frames\n")) << error;

    std::vector<std::uint8_t> small = readBytes(folder.file("frames/a.bmp"));
    // A BMP header keeps its width at byte 18 in little-endian order, so 0x40 and 0x01 make 0x0140
    // = 320. Only the header changes; the pixel data keep their length.
    small[18] = 0x40;  // width 320
    small[19] = 0x01;
    folder.writeBytes("frames/b.bmp", small);
    EXPECT_FALSE(load("[device.0]\nframes = frames\n"));
    EXPECT_NE(error.find(":2: key 'frames': "), std::string::npos) << error;
    EXPECT_NE(error.find("b.bmp"), std::string::npos) << error;
    EXPECT_NE(error.find("320 x 480"), std::string::npos) << error;
}

TEST_F(ProfileTest, PersistedMemoryGoesToItsFileAsItIsWritten) {
    folder.writeBytes("reader.bin", std::vector<std::uint8_t>(kMemorySize, 0xFF));
    auto sim = load("[device.0]\nmemory = reader.bin\npersist = true\n");
    ASSERT_TRUE(sim) << error;
    {
        // The inner block holds the transport, so the file can be read once while the reader is
        // still open and again after the block has closed it.
        std::vector<platform::DeviceEntry> devices;
        ASSERT_TRUE(sim->listDevices(devices));
        std::unique_ptr<platform::Device> device;
        ASSERT_TRUE(sim->openDevice(devices.at(0), device));
        std::unique_ptr<platform::VendorTransport> transport;
        ASSERT_TRUE(device->openVendorTransport(transport));
        device.reset();  // the transport keeps the reader open
        // Two complete writes, each an address phase followed by its data phase; the second goes
        // to the last byte of memory.
        for (const Request& r : {addressPhase(141), writePhase('4'), addressPhase(65535), writePhase(0x5A)}) {
            VendorPropertyRequest request = asVendorRequest(r);
            ASSERT_TRUE(transport->transfer(request));
        }
        const std::vector<std::uint8_t> now = readBytes(folder.file("reader.bin"));
        ASSERT_EQ(now.size(), kMemorySize);
        EXPECT_EQ(now[141], '4');  // at once, not at the close
    }
    const std::vector<std::uint8_t> saved = readBytes(folder.file("reader.bin"));
    ASSERT_EQ(saved.size(), kMemorySize);
    EXPECT_EQ(saved[141], '4');
    EXPECT_EQ(saved[65535], 0x5A);
    // No side file of this name may be left next to the memory file once the writes are done.
    EXPECT_FALSE(std::filesystem::exists(folder.file("reader.bin.new")));

    // The first simulator is destroyed before the second loads, so the '4' found below can only
    // have come from the file.
    sim.reset();
    auto again = Simulator::loadProfile(path, error);
    ASSERT_TRUE(again) << error;
    EXPECT_EQ(again->memory(0)[141], '4');
}

TEST_F(ProfileTest, WithoutPersistTheFileStaysAsItWas) {
    folder.writeBytes("reader.bin", std::vector<std::uint8_t>(kMemorySize, 0x11));
    auto sim = load("[device.0]\nmemory = reader.bin\n");
    ASSERT_TRUE(sim) << error;
    sim->setMemory(0, 0, {1, 2, 3});
    // The simulator is destroyed before the file is compared, so a write put off until destruction
    // would be caught too.
    sim.reset();
    EXPECT_EQ(readBytes(folder.file("reader.bin")), std::vector<std::uint8_t>(kMemorySize, 0x11));
}

// Whatever a profile holds, loading it gives a simulator or a reason.
TEST_F(ProfileTest, AnyContentLoadsOrIsRefused) {
    const std::string valid =
        "[device.0]\nkind = reader\nvid = 0ac8\npid = 301b\ninstance = 5&1&0&1\nfriendly_name = R\n"
        "fps = 0\nplacements = 2\npress_frames = 3\n[settings]\nsystem_dir = .\n";
    // The seed is fixed and mt19937 yields the same sequence everywhere, so a failing round comes
    // up again on the next run.
    std::mt19937 random(1234);
    for (int round = 0; round < 400; ++round) {
        std::string text = valid;
        const int edits = 1 + static_cast<int>(random() % 6);
        for (int e = 0; e < edits; ++e) {
            // at may equal the text's size. Inserting there appends, but there is no character to
            // erase or overwrite, which is why the other two cases test it first.
            const std::size_t at = random() % (text.size() + 1);
            switch (random() % 3) {
                case 0: text.insert(at, 1, static_cast<char>(random() % 256)); break;
                case 1: if (at < text.size()) text.erase(at, 1); break;
                // The literal holds 11 characters, the newline, quote and backslash counting as
                // one each, so the index 0 to 10 never picks its terminating zero.
                default: if (at < text.size()) text[at] = "[]=\n.#;0x\"\\"[random() % 11];
            }
        }
        auto sim = load(text);
        // An edited profile may still be valid, so either outcome passes; what fails is a refusal
        // with no reason or with one that spans several lines.
        EXPECT_TRUE(sim || (!error.empty() && error.find('\n') == std::string::npos)) << text;
    }
}

}  // namespace
}  // namespace ftreader::sim
