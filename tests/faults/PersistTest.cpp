// A simulated reader whose memory persists in a file, with the file's
// surroundings going wrong under it: a write that does not reach the file
// fails the host's call, a second simulator on the same file is refused, and
// a linked file is written through its link.
#include <gtest/gtest.h>

#ifndef _WIN32

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/sim/Simulator.h"
#include "stress/HostCalls.h"
#include "support/SimulatedReader.h"

namespace ftreader {
namespace {

namespace fs = std::filesystem;
using namespace testsupport;

std::vector<std::uint8_t> readBytes(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class PersistTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::path(::testing::TempDir()) / "ftreader_persist_XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir = pattern;
        writeMemory(dir / "reader.bin", memoryWithPassword());
        std::ofstream(dir / "machine.ini") << "[device.0]\nmemory = reader.bin\npersist = true\nframes = none\n";
    }
    void TearDown() override {
        platform::setBackendOverride(nullptr);
        std::error_code ec;
        fs::permissions(dir, fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(dir, ec);
    }
    static void writeMemory(const fs::path& file, const std::vector<std::uint8_t>& bytes) {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    // A simulator of the profile, installed as the library's platform.
    std::shared_ptr<sim::Simulator> load() {
        const fs::path profile = dir / "machine.ini";
        std::string error;
        auto simulator = sim::Simulator::loadProfile(profile.string(), error);
        EXPECT_TRUE(simulator) << error;
        platform::setBackendOverride(simulator);
        return simulator;
    }

    fs::path dir;
};

TEST_F(PersistTest, AWriteGoesToTheFileBeforeTheCallReturns) {
    auto simulator = load();
    OpenReader reader;
    ASSERT_NE(reader.handle, nullptr);
    ASSERT_EQ(writeArea(reader.handle, 300, {1, 2, 3}), 3);
    const auto bytes = readBytes(dir / "reader.bin");
    ASSERT_EQ(bytes.size(), sim::kMemorySize);
    EXPECT_EQ(bytes[300], 1);
    EXPECT_EQ(bytes[302], 3);
}

// The folder goes away while the reader is open: the write fails (-1), the
// reader's memory keeps what it had, and the close, with nothing left
// unsaved, succeeds.
TEST_F(PersistTest, AWriteAfterTheFolderWasRemovedFails) {
    auto simulator = load();
    FT_HANDLE handle = FT_OpenReader(0);
    ASSERT_NE(handle, nullptr);
    fs::remove_all(dir);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(writeArea(handle, 300, {1, 2, 3}), -1);
    const std::string reason = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(reason.find("was removed or replaced"), std::string::npos) << reason;
    std::vector<std::uint8_t> back(3);
    EXPECT_EQ(readArea(handle, 300, back), 30);
    EXPECT_EQ(back, (std::vector<std::uint8_t>{0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(FT_CloseReader(handle), 0);
}

// A file replaced by another one under the same name is not written into.
TEST_F(PersistTest, AWriteAfterTheFileWasReplacedFails) {
    auto simulator = load();
    OpenReader reader;
    ASSERT_NE(reader.handle, nullptr);
    writeMemory(dir / "other.bin", std::vector<std::uint8_t>(sim::kMemorySize, 0x22));
    fs::rename(dir / "other.bin", dir / "reader.bin");
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(writeArea(reader.handle, 300, {1}), -1);
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(readBytes(dir / "reader.bin"), std::vector<std::uint8_t>(sim::kMemorySize, 0x22));
}

// A read-only folder does not keep a write from its file (written in place);
// a read-only file does, and the write fails.
TEST_F(PersistTest, ReadOnlyFolderAndReadOnlyFile) {
    fs::permissions(dir, fs::perms::owner_read | fs::perms::owner_exec);
    {
        auto simulator = load();
        OpenReader reader;
        ASSERT_NE(reader.handle, nullptr);
        EXPECT_EQ(writeArea(reader.handle, 400, {7, 8}), 2);
    }
    EXPECT_EQ(readBytes(dir / "reader.bin")[401], 8);
    fs::permissions(dir, fs::perms::owner_all);

    if (::geteuid() == 0) GTEST_SKIP() << "the superuser writes read-only files";
    fs::permissions(dir / "reader.bin", fs::perms::owner_read);
    auto simulator = load();
    OpenReader reader;
    ASSERT_NE(reader.handle, nullptr);  // the memory can still be read
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(writeArea(reader.handle, 400, {9}), -1);
    const std::string reason = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(reason.find("read-only"), std::string::npos) << reason;
    EXPECT_EQ(readBytes(dir / "reader.bin")[400], 7);
}

// While one simulator has the reader open, another one on the same memory
// file (as a second process on the same profile) is refused with a reason of
// one line; once the first has closed it, the second opens and sees what
// the first wrote.
TEST_F(PersistTest, ASecondSimulatorOnTheSameFileIsRefusedWhileTheFirstHoldsIt) {
    auto first = load();
    FT_HANDLE held = FT_OpenReader(0);
    ASSERT_NE(held, nullptr);
    ASSERT_EQ(writeArea(held, 500, {0x5A}), 1);

    auto second = load();
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(FT_OpenReader(0), nullptr);
    const std::string reason = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(reason.find("is in use by another process"), std::string::npos) << reason;
    EXPECT_EQ(std::count(reason.begin(), reason.end(), '\n'), 1) << reason;

    EXPECT_EQ(FT_CloseReader(held), 0);
    OpenReader reader;
    ASSERT_NE(reader.handle, nullptr);
    std::vector<std::uint8_t> back(1);
    EXPECT_EQ(readArea(reader.handle, 500, back), 30);
    EXPECT_EQ(back[0], 0x5A);
}

// The memory file is a symbolic link: writes go through it to its target,
// the link stays a link, and the target keeps its mode.
TEST_F(PersistTest, ALinkedFileIsWrittenThroughItsLinkAndKeepsItsMode) {
    fs::create_directory(dir / "store");
    fs::rename(dir / "reader.bin", dir / "store" / "real.bin");
    fs::permissions(dir / "store" / "real.bin", fs::perms::owner_read | fs::perms::owner_write |
                                                    fs::perms::group_read);
    fs::create_symlink("store/real.bin", dir / "reader.bin");
    {
        auto simulator = load();
        OpenReader reader;
        ASSERT_NE(reader.handle, nullptr);
        ASSERT_EQ(writeArea(reader.handle, 600, {4, 5, 6}), 3);
    }
    EXPECT_TRUE(fs::is_symlink(dir / "reader.bin"));
    const auto bytes = readBytes(dir / "store" / "real.bin");
    ASSERT_EQ(bytes.size(), sim::kMemorySize);
    EXPECT_EQ(bytes[600], 4);
    EXPECT_EQ(bytes[602], 6);
    EXPECT_EQ(fs::status(dir / "store" / "real.bin").permissions(),
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}

}  // namespace
}  // namespace ftreader

#endif  // _WIN32
