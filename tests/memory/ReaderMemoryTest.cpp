// What an open reader holds, what capture start adds, and that opening and
// closing a reader again and again leaves the process's memory as it was.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <optional>

#include "memory/AllocationCounter.h"
#include "reader/ReaderContext.h"
#include "support/SimulatedReader.h"

#if defined(__linux__)
#include <unistd.h>
#endif

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define FTREADER_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define FTREADER_SANITIZED 1
#endif
#endif

namespace ftreader {
namespace {

using namespace testsupport;
using allocations::liveBytes;
using allocations::totalCount;

// The frame path's buffers of an open reader: grabberBuffer (one frame of the
// connected format), rawFrame, workBuffer and finalImage.
constexpr std::int64_t kOpenBuffers = 640 * 480 * 3 + kRawFrameBytes + kWorkBufferBytes + kFinalImageBytes;

// Resident set size from /proc/self/statm, where there is one.
std::optional<std::int64_t> residentBytes() {
#if defined(__linux__)
    std::ifstream statm("/proc/self/statm");
    std::int64_t size = 0, resident = 0;
    if (statm >> size >> resident) return resident * sysconf(_SC_PAGESIZE);
#endif
    return std::nullopt;
}

// A reader that streams nothing: what is counted is the reader's, not the frames'.
sim::DeviceConfig quietReader() {
    auto config = readerConfig();
    config.frames.kind = sim::FrameConfig::Kind::none;
    return config;
}

class ReaderMemoryTest : public SimulatorTest {
protected:
    void SetUp() override {
        installReader(quietReader());
        // Whatever the first open sets up once for the process (the handle
        // registry, the simulator's per-thread records, the room of its logs)
        // is not the reader's.
        for (int i = 0; i < 3; ++i) {
            FT_HANDLE handle = FT_OpenReader(0);
            ASSERT_NE(handle, nullptr);
            ASSERT_EQ(FT_BeginCapture(handle, nullptr, nullptr), 1);
            ASSERT_EQ(FT_CloseReader(handle), 0);
        }
        forgetRecords();
    }
    // The simulator's logs of requests and camera setting writes are the test's,
    // not the reader's: they are emptied before memory is counted.
    void forgetRecords() {
        simulator->clearRequestLog();
        simulator->clearCameraSettingWrites();
    }
};

TEST_F(ReaderMemoryTest, AnOpenReaderHoldsAFixedAmountAndCaptureStartAddsTheCorrectedImage) {
    const std::int64_t start = liveBytes();
    const std::uint64_t startCount = totalCount();
    FT_HANDLE handle = FT_OpenReader(0);
    ASSERT_NE(handle, nullptr);
    forgetRecords();
    const std::int64_t open = liveBytes() - start;
    const std::uint64_t openCount = totalCount() - startCount;

    ASSERT_EQ(FT_BeginCapture(handle, nullptr, nullptr), 1);
    forgetRecords();
    const std::int64_t capturing = liveBytes() - start;
    const FrameState& state = context(handle).frameState;
    const std::int32_t outWidth = state.setup.outWidth, outHeight = state.setup.outHeight;
    // The corrected image and the correction worked out for the capture.
    const std::size_t tables = context(handle).grabberCallback->correctionTableBytes();
    EXPECT_GT(tables, 0u);
    EXPECT_EQ(capturing - open, static_cast<std::int64_t>(outWidth) * outHeight + static_cast<std::int64_t>(tables));

    // Later starts replace the corrected image; nothing accumulates.
    for (int i = 0; i < 20; ++i) {
        ASSERT_EQ(FT_StopCapture(handle), 1);
        ASSERT_EQ(FT_BeginCapture(handle, nullptr, nullptr), 1);
        forgetRecords();
    }
    EXPECT_EQ(liveBytes() - start, capturing);
    ASSERT_EQ(FT_CloseReader(handle), 0);
    EXPECT_EQ(liveBytes(), start);

    // The rest of what an open holds: the handle itself and the backend's
    // objects (device, stream, transport, names).
    EXPECT_GE(open, kOpenBuffers + static_cast<std::int64_t>(sizeof(ReaderContext)));
    EXPECT_LE(open, kOpenBuffers + 64 * 1024);
    std::printf("[ figures  ] per open reader: %lld bytes in %llu allocations (frame buffers %lld, handle %zu, "
                "backend objects and names %lld); capture start adds %lld (corrected image %d x %d, correction "
                "tables %zu)\n",
                static_cast<long long>(open), static_cast<unsigned long long>(openCount),
                static_cast<long long>(kOpenBuffers), sizeof(ReaderContext),
                static_cast<long long>(open - kOpenBuffers - static_cast<std::int64_t>(sizeof(ReaderContext))),
                static_cast<long long>(capturing - open), outWidth, outHeight, tables);
    RecordProperty("bytesPerOpenReader", static_cast<int>(open));
    RecordProperty("bytesAddedByCaptureStart", static_cast<int>(capturing - open));
    RecordProperty("correctionTableBytes", static_cast<int>(tables));
}

TEST_F(ReaderMemoryTest, OpeningAndClosingAThousandTimesLeavesTheMemoryWhereItStarted) {
    const std::int64_t start = liveBytes();
    const std::optional<std::int64_t> startResident = residentBytes();
    for (int i = 0; i < 1000; ++i) {
        FT_HANDLE handle = FT_OpenReader(0);
        ASSERT_NE(handle, nullptr) << "open " << i;
        ASSERT_EQ(FT_CloseReader(handle), 0) << "close " << i;
        forgetRecords();
    }
    EXPECT_EQ(liveBytes(), start);
    EXPECT_EQ(simulator->threadInitBalance(), 0);

    const std::optional<std::int64_t> endResident = residentBytes();
    if (!startResident || !endResident) {
        std::printf("[ figures  ] 1,000 opens and closes: live bytes %+lld (no resident set size here)\n",
                    static_cast<long long>(liveBytes() - start));
        return;
    }
    const std::int64_t grown = *endResident - *startResident;
    std::printf("[ figures  ] 1,000 opens and closes: live bytes %+lld, resident set %+lld KiB\n",
                static_cast<long long>(liveBytes() - start), static_cast<long long>(grown / 1024));
#ifndef FTREADER_SANITIZED
    // A sanitizer keeps freed blocks in quarantine, so the bound holds only without one.
    EXPECT_LT(grown, 4 * 1024 * 1024);
#endif
}

// Left alone, the simulator's own logs keep the most recent entries and stop
// growing: a host may run against it for days.
TEST_F(ReaderMemoryTest, TheSimulatorsLogsStayBoundedOverManyOpens) {
    std::int64_t afterFirstRound = 0;
    for (int round = 0; round < 2; ++round) {
        // 600 opens: 46,800 requests and 9,600 registry writes.
        for (int i = 0; i < 600; ++i) {
            FT_HANDLE handle = FT_OpenReader(0);
            ASSERT_NE(handle, nullptr);
            ASSERT_EQ(FT_CloseReader(handle), 0);
        }
        if (round == 0) afterFirstRound = liveBytes();
    }
    // Another 600 opens hold no more than the logs' bound can account for.
    EXPECT_LT(liveBytes() - afterFirstRound, 64 * 1024);

    const auto requests = simulator->requestLog(0);
    EXPECT_GE(requests.size(), sim::kRecordLimit);
    EXPECT_LT(requests.size(), 2 * sim::kRecordLimit);
    // The newest entry is the last one the last open sent: the read of the
    // password's last byte.
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests[requests.size() - 2].value1, 146u);
    const auto writes = simulator->cameraSettingWrites(0);
    EXPECT_GE(writes.size(), sim::kRecordLimit);
    EXPECT_LT(writes.size(), 2 * sim::kRecordLimit);
    ASSERT_FALSE(writes.empty());
    EXPECT_EQ(writes.back().first, "Sharpness");
}

}  // namespace
}  // namespace ftreader
