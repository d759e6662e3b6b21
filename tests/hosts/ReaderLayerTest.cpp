// ft::Reader's typed access: memory, text and block round trips, passwords,
// and failures as one error type with a code and words.
#include <chrono>
#include <cstring>
#include <functional>
#include <set>

#include "HostProfile.h"
#include "ftreader.hpp"

namespace ftreader::hosttest {
namespace {

using namespace std::chrono_literals;
using ReaderLayer = HostTest;

// The error a call throws; fails the test when it throws none.
ft::Error errorOf(const std::function<void()>& call) {
    // Only ft::Error is caught here; an exception of another type passes through to GoogleTest,
    // which reports it as a failure.
    try {
        call();
    } catch (const ft::Error& error) {
        return error;
    }
    ADD_FAILURE() << "no ft::Error was thrown";
    // The failure above does not end the test, so a value is still needed. No caller in these
    // tests expects busy, so their check of the code fails too.
    return ft::Error(ft::Errc::busy, "");
}

// Starts from the calibrated memory and overwrites bytes 141 to 146. Exactly six characters are
// copied without a terminator, so the password must have at least six.
ProfileReader readerWithPassword(const char* password) {
    ProfileReader reader = calibratedReader();
    std::memcpy(reader.memory.data() + 141, password, 6);
    return reader;
}

// Writes 2500 bytes that end on the last address, 65535, so they start at 63036, then reads them
// back whole and in part.
TEST_F(ReaderLayer, GeneralAreaRoundTripsAcrossRequestsUpToTheLastAddress) {
    use({calibratedReader()});
    ft::Reader reader = ft::Reader::open(0);
    std::vector<std::uint8_t> bytes(2500);
    // The pattern repeats only every 256 bytes, because 7 is odd, so a piece stored at a slightly
    // wrong offset shows. Byte 0 is 1, byte 36 is 253 and byte 37 wraps to 4.
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + 1);
    const std::uint32_t address = ft::kAddressSpace - 2500;
    reader.writeMemory(address, bytes);
    EXPECT_EQ(reader.readMemory(address, bytes.size()), bytes);
    // A short read from the middle must start at its own address: bytes 1000 to 1002 of the
    // pattern are 89, 96 and 103.
    EXPECT_EQ(reader.readMemory(address + 1000, 3), std::vector<std::uint8_t>(bytes.begin() + 1000, bytes.begin() + 1003));
    EXPECT_TRUE(reader.readMemory(300, 0).empty());
}

TEST_F(ReaderLayer, TextAndBlockRoundTrip) {
    use({calibratedReader()});
    ft::Reader reader = ft::Reader::open(0);
    EXPECT_EQ(reader.text(), "");  // erased text area
    reader.writeText("left index, desk 4");
    EXPECT_EQ(reader.text(), "left index, desk 4");
    // 40 characters is the longest text accepted; the refusal test below tries 41.
    const std::string longest(40, 'x');
    reader.writeText(longest);
    EXPECT_EQ(reader.text(), longest);

    ft::InfoBlock block = reader.infoBlock();
    EXPECT_EQ(block.window(), (ft::Window{170, 40, 300, 400}));
    EXPECT_EQ(block.corner(1).y, 400);
    EXPECT_EQ(block.targetWidth(), 300);
    EXPECT_EQ(block.outputHeight(), 360);
    EXPECT_FALSE(block.modelFlag());
    EXPECT_TRUE(block.checksumHolds());
    // Sets one bit of word 12 and keeps the others. This turns modelFlag() on and breaks the
    // checksum until seal() renews it, and writeInfoBlock() refuses a block whose checksum does
    // not hold.
    block.setWord(12, static_cast<std::uint16_t>(block.word(12) | 0x1000u));
    EXPECT_FALSE(block.checksumHolds());
    ASSERT_TRUE(block.seal());
    reader.writeInfoBlock(block);
    EXPECT_EQ(reader.infoBlock(), block);
    EXPECT_TRUE(reader.infoBlock().modelFlag());
}

// The password is compared when the reader opens, so the inner block must close the first handle
// before the change can be seen.
TEST_F(ReaderLayer, ChangedPasswordAppliesFromTheNextOpen) {
    use({calibratedReader()});
    {
        ft::Reader reader = ft::Reader::open(0);
        EXPECT_TRUE(reader.passwordAccepted());  // erased area: the default password
        reader.changePassword("471352", "k3y-42");
    }
    ft::Reader reader = ft::Reader::open(0);
    // Opening succeeds even with the wrong password; it is the capture that is refused, and it
    // must leave nothing running.
    EXPECT_FALSE(reader.passwordAccepted());
    EXPECT_EQ(errorOf([&] { reader.capture(1s, ft::Mode::raw); }).code(), ft::Errc::passwordRefused);
    EXPECT_FALSE(reader.capturing());
    // Giving the stored password to the open handle is enough; no reopening is needed before the
    // capture.
    reader.setPassword("k3y-42");
    EXPECT_TRUE(reader.passwordAccepted());
    EXPECT_TRUE(reader.capture(10s, ft::Mode::raw).has_value());
}

TEST_F(ReaderLayer, WrongOldPasswordsLockTheChange) {
    use({readerWithPassword("abc123")});
    ft::Reader reader = ft::Reader::open(0);
    // All three wrong attempts get the ordinary refusal. The lock shows only on the fourth call,
    // which fails although its old password is correct.
    for (int attempt = 0; attempt < 3; ++attempt) {
        const ft::Error error = errorOf([&] { reader.changePassword("wrong!", "zzzzzz"); });
        EXPECT_EQ(error.code(), ft::Errc::passwordRefused);
        EXPECT_STREQ(error.what(), "the old password is wrong (FT_ModifyPassword gave 0)");
    }
    // Even the right one now: locked for this handle.
    EXPECT_EQ(errorOf([&] { reader.changePassword("abc123", "zzzzzz"); }).code(), ft::Errc::passwordLocked);
}

// One call that must be refused: what labels the case in failure output, and words is searched for
// in the error's message.
struct RefusedCase {
    const char* what;
    std::function<void(ft::Reader&)> call;
    const char* words;  // part of the message
};

TEST_F(ReaderLayer, ValuesTheReaderCannotTakeAreRefusedInWords) {
    use({calibratedReader()});
    ft::Reader reader = ft::Reader::open(0);
    // Most values sit just past a limit: address 199 below 200, two bytes from 65535, 41
    // characters, 10 where 9 fit, 5 where 6 are needed. The window starts at 400 and is 300 wide,
    // so it ends at 700, beyond 640. The "\xff" literal is split because the letters after it are
    // hex digits and would join the escape.
    const RefusedCase cases[] = {
        {"below the general area", [](ft::Reader& r) { r.readMemory(199, 1); }, "lies below 200"},
        {"past the last address", [](ft::Reader& r) { r.writeMemory(65535, {1, 2}); }, "run past address 65535"},
        {"text too long", [](ft::Reader& r) { r.writeText(std::string(41, 't')); }, "at most 40 fit"},
        {"window outside the frame", [](ft::Reader& r) { r.setWindow({400, 0, 300, 100}); }, "640 x 480"},
        {"comm password too long", [](ft::Reader& r) { r.setPassword("0123456789"); }, "longer than 9"},
        {"new password not six", [](ft::Reader& r) { r.changePassword("471352", "short"); }, "exactly 6"},
        {"new password not printable", [](ft::Reader& r) { r.changePassword("471352", "\xff" "abcde"); }, "printable"},
        {"block checksum", [](ft::Reader& r) {
             // The block is changed but not sealed, so its checksum no longer matches.
             ft::InfoBlock block = r.infoBlock();
             block.setWord(0, 171);
             r.writeInfoBlock(block);
         }, "checksum"},
    };
    for (const RefusedCase& c : cases) {
        const ft::Error error = errorOf([&] { c.call(reader); });
        EXPECT_EQ(error.code(), ft::Errc::invalidArgument) << c.what;
        EXPECT_NE(std::string(error.what()).find(c.words), std::string::npos) << c.what << ": " << error.what();
    }
    // Nothing reached the reader's memory.
    EXPECT_EQ(reader.infoBlock().window().x, 170);
    // The refused two-byte write began at 65535; had its first byte been stored, a 1 would stand
    // here instead of erased 0xFF.
    EXPECT_EQ(reader.readMemory(65534, 2), (std::vector<std::uint8_t>{0xFF, 0xFF}));
}

// Index 3 is a valid index with no reader behind it, while 7 is refused as an argument.
TEST_F(ReaderLayer, FailuresNameWhatWentWrongAndTheCall) {
    use({ProfileReader{}});  // erased memory: no block verifies
    const ft::Error none = errorOf([] { ft::Reader::open(3); });
    EXPECT_EQ(none.code(), ft::Errc::noReader);
    EXPECT_STREQ(none.what(), "cannot open reader 3: no reader is attached at that index, or it could not be opened");
    EXPECT_EQ(errorOf([] { ft::Reader::open(7); }).code(), ft::Errc::invalidArgument);

    // A reader without a verified block still opens; the error comes only when the block is asked
    // for, and it carries the failing call and its result.
    ft::Reader reader = ft::Reader::open(0);
    EXPECT_FALSE(reader.blockVerifiedAtOpen());
    const ft::Error block = errorOf([&] { reader.infoBlock(); });
    EXPECT_EQ(block.code(), ft::Errc::invalidBlock);
    EXPECT_STREQ(block.call(), "FT_ReadMemory");
    EXPECT_EQ(block.result(), -1);
    EXPECT_NE(std::string(block.what()).find("(FT_ReadMemory gave -1)"), std::string::npos);

    reader.close();
    EXPECT_FALSE(reader.isOpen());
    EXPECT_EQ(errorOf([&] { reader.text(); }).code(), ft::Errc::notOpen);
}

// The set merges equal texts, so two codes sharing words would leave 7 entries. A single empty
// text would still count as one of the 8, hence the second check. The codes are listed by hand: a
// new one must be added here and the count raised.
TEST(ErrorWords, EveryCodeHasWordsOfItsOwn) {
    std::set<std::string> words;
    for (const ft::Errc code : {ft::Errc::noReader, ft::Errc::notOpen, ft::Errc::passwordRefused,
                                ft::Errc::passwordLocked, ft::Errc::invalidBlock, ft::Errc::deviceFailure,
                                ft::Errc::invalidArgument, ft::Errc::busy}) {
        words.insert(ft::describe(code));
    }
    EXPECT_EQ(words.size(), 8u);
    EXPECT_EQ(words.count(""), 0u);
}

// A reader that stops answering: every later request fails.
class UnpluggedReader : public testsupport::SimulatorTest {};

TEST_F(UnpluggedReader, MemoryAccessFailsAsADeviceFailure) {
    installReader();
    ft::Reader reader = ft::Reader::open(0);
    // Set after the open, so that the open itself succeeds. If it had used 5 requests, the sixth
    // and all later ones would fail.
    simulator->faults().failRequestsFrom = simulator->requestCount() + 1;
    // Address 200 is the lowest one allowed, so the call passes the argument check and fails at
    // the device.
    const ft::Error error = errorOf([&] { reader.writeMemory(200, {1, 2, 3}); });
    EXPECT_EQ(error.code(), ft::Errc::deviceFailure);
    EXPECT_NE(std::string(error.what()).find("FT_CtrlReader 999 gave -1"), std::string::npos) << error.what();
    EXPECT_EQ(errorOf([&] { reader.text(); }).code(), ft::Errc::deviceFailure);
    EXPECT_EQ(errorOf([&] { reader.readMemory(300, 4); }).code(), ft::Errc::deviceFailure);
}

}  // namespace
}  // namespace ftreader::hosttest
