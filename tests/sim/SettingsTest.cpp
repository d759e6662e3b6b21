// The settings file reader, thread initialisation and the other
// small services of the simulated platform.
#include <gtest/gtest.h>

#include <thread>

#include "SimTestSupport.h"
#include "platform/sim/IniFile.h"
#include "platform/sim/Simulator.h"

namespace ftreader::sim {
namespace {

using namespace testing;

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
    // Reading stops at the first character that is not a digit, so "12abc" gives 12 and "0x10"
    // gives 0. A sign must touch its digits, hence 0 for "- 3". Results wrap at 32 bits: -1
    // becomes 0xFFFFFFFF, and 4294967297, which is 2^32 + 1, becomes 1.
    for (const auto& c : cases) EXPECT_EQ(profileIntOf(c.value), c.expected) << c.value;
}

TEST(IniFile, ProfileIntDefaults) {
    const IniDocument doc = parseIni("[MERLIN]\nExposure=50\nEmpty=\n");
    EXPECT_EQ(profileInt(doc, "merlin", "exposure", 36), 50u);
    EXPECT_EQ(profileInt(doc, "MERLIN", "Brightness", 4), 4u);
    EXPECT_EQ(profileInt(doc, "OSPREY", "Exposure", 6), 6u);
    // An empty value counts as missing and gives the default, unlike text without digits such as
    // "abc", which reads as 0.
    EXPECT_EQ(profileInt(doc, "MERLIN", "Empty", 9), 9u);
    // A negative default is converted to unsigned as well: -2 becomes 2^32 - 2.
    EXPECT_EQ(profileInt(doc, "MERLIN", "Missing", -2), 0xFFFFFFFEu);
}

TEST(Settings, VelinorIniFromTheSystemDirectory) {
    ScratchFolder folder;
    folder.write("velinor.ini", "[merlin]\nexposure = 50\n");
    // The directory must work both with and without a slash at its end.
    for (const std::string& directory : {folder.path().string(), folder.path().string() + "/"}) {
        Simulator sim({}, SimulatorSettings{directory});
        EXPECT_EQ(sim.settingsFileInt("MERLIN", "Exposure", 36), 50u) << directory;
        EXPECT_EQ(sim.settingsFileInt("MERLIN", "Hue", 36), 36u);
        EXPECT_EQ(sim.settingsFileInt("OSPREY", "Exposure", 6), 6u);
        EXPECT_EQ(sim.settingsFileInt("", "Exposure", 6), 6u);
    }
    // A directory that does not exist is no error; lookups fall back to the default.
    Simulator elsewhere({}, SimulatorSettings{folder.file("missing")});
    EXPECT_EQ(elsewhere.settingsFileInt("MERLIN", "Exposure", 36), 36u);
}

// ---- thread initialisation, messages ----

TEST(Platform, ThreadInitialisationIsCountedPerThread) {
    Simulator sim({}, {});
    EXPECT_TRUE(sim.initializeThread());
    EXPECT_TRUE(sim.initializeThread());
    EXPECT_EQ(sim.threadInitBalance(), 2);
    // The new thread starts at 0 although the main thread already stands at 2. It is joined at
    // once, because the lambda uses sim by reference and the main thread's count is checked next.
    std::thread([&] {
        EXPECT_EQ(sim.threadInitBalance(), 0);
        EXPECT_TRUE(sim.initializeThread());
        sim.uninitializeThread();
        EXPECT_EQ(sim.threadInitBalance(), 0);
    }).join();
    sim.uninitializeThread();
    sim.uninitializeThread();
    EXPECT_EQ(sim.threadInitBalance(), 0);

    sim.faults().refuseThread = true;
    EXPECT_FALSE(sim.initializeThread());
    EXPECT_EQ(sim.threadInitBalance(), 0);  // a refused initialisation is not to be balanced
}

TEST(Platform, ModalMessageIsRecordedAndWrittenAsUtf8) {
    Simulator sim({}, {});
    ::testing::internal::CaptureStderr();
    // The bytes A3 A1 are one GBK character, U+FF01, which takes the three bytes EF BC 81 in
    // UTF-8. Only the text on standard error is converted; the recorded message keeps its original
    // bytes.
    sim.showModalMessage("Memory Not Enough\xA3\xA1");
    const std::string written = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(written, "Memory Not Enough\xEF\xBC\x81\n");
    EXPECT_EQ(sim.messages(), std::vector<std::string>{"Memory Not Enough\xA3\xA1"});
}

}  // namespace
}  // namespace ftreader::sim
