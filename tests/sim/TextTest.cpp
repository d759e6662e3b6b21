#include <gtest/gtest.h>

#include "platform/sim/Simulator.h"
#include "platform/sim/Text.h"

namespace ftreader::sim {
namespace {

// The modal message goes to stderr as UTF-8.
TEST(Text, MessageTextFromGbk) {
    Simulator sim({}, {});
    const struct {
        const char* gbk;
        const char* utf8;
    } cases[] = {
        {"Memory Not Enough\xA3\xA1", "Memory Not Enough\xEF\xBC\x81"},  // U+FF01
        {"\xA3\xFE", "\xEF\xBD\x9E"},                                    // U+FF5E
        {"\xA3\xC1\xA3\xE1", "\xEF\xBC\xA1\xEF\xBD\x81"},                // full-width A, a
        {"\xB0\xA1", "\xEF\xBF\xBD"},                                    // other characters: U+FFFD
        {"x\x80y", "x\xEF\xBF\xBDy"},                                    // a stray byte
        {"end\xA3", "end\xEF\xBF\xBD"},                                  // a lead byte without its trail
        {"", ""},
    };
    for (const auto& c : cases) {
        ::testing::internal::CaptureStderr();
        sim.showModalMessage(c.gbk);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), std::string(c.utf8) + "\n") << c.gbk;
    }
}

TEST(Text, LetterCaseAndBlanks) {
    EXPECT_TRUE(equalsIgnoreCase("Vid_0AC8&Pid_301b", "vid_0ac8&pid_301B"));
    EXPECT_FALSE(equalsIgnoreCase("abc", "abcd"));
    EXPECT_EQ(trimBlanks(" \tkey \r"), "key");
}

}  // namespace
}  // namespace ftreader::sim
