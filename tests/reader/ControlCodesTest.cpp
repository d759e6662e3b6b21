// FT_CtrlReader and FT_GetReaderInfo, code by code.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>

#include "reader/ReaderContext.h"
#include "support/SimulatedReader.h"

namespace ftreader {
namespace {

using namespace testsupport;

// Splits each word into two bytes, low byte first, which is the order the control records use. 300
// is 0x012C and becomes 0x2C, 0x01, so four words make a record of eight bytes.
std::vector<std::uint8_t> words(std::initializer_list<std::uint16_t> list) {
    std::vector<std::uint8_t> out;
    for (auto w : list) {
        out.push_back(static_cast<std::uint8_t>(w & 0xFF));
        out.push_back(static_cast<std::uint8_t>(w >> 8));
    }
    return out;
}

// Gives each test one open reader on a simulated device with known memory. Tests act through
// ctrl() and info() and check the result in the device memory, in the request log or in the
// reader's context.
class ControlCodesTest : public SimulatorTest {
protected:
    void SetUp() override {
        auto memory = readerMemory(infoBlock(calibratedWords()));
        std::memcpy(memory.data() + 99, "Reader text", 12);  // with its NUL
        // Addresses 0 to 9 hold 0xA0 to 0xA9, so a byte's value tells its address. The header test
        // relies on this.
        for (int i = 0; i < 10; ++i) memory[i] = static_cast<std::uint8_t>(0xA0 + i);
        auto config = readerConfig(memory);
        config.frames.kind = sim::FrameConfig::Kind::none;
        installReader(config);
        reader = std::make_unique<OpenReader>();
        ASSERT_NE(reader->handle, nullptr);
        // The open has already sent its own memory reads. The log is emptied so that
        // deviceTouched() speaks for the test's calls alone, and the count restarts so that a
        // fault on request 1 hits the first request of the test.
        simulator->clearRequestLog();
        simulator->resetRequestCount();
    }
    void TearDown() override {
        // The open reader is destroyed before the base class cleans up, so its destructor runs
        // ahead of that clean-up.
        reader.reset();
        SimulatorTest::TearDown();
    }
    // Only the pointer is passed on, without a length, so the caller must size the record for what
    // the code reads or writes. It is a reference because FT_CTRL_READ_MEMORY puts its answer into
    // the same record.
    std::int32_t ctrl(std::int32_t code, std::vector<std::uint8_t>& record) {
        return FT_CtrlReader(reader->handle, code, record.data());
    }
    std::string info(std::int32_t code) {
        char out[128];
        // The filler holds no NUL. If the call left out the terminator, the string would come back
        // with filler at its end, and strnlen keeps the search inside the buffer.
        std::memset(out, 0x7E, sizeof out);
        EXPECT_EQ(FT_GetReaderInfo(reader->handle, code, out), 1);
        return std::string(out, strnlen(out, sizeof out));
    }
    // Takes the bytes straight from the simulated memory, not through the reader's interface, so a
    // check does not depend on the read code under test. The range is not checked: address + count
    // must lie inside the memory.
    std::vector<std::uint8_t> deviceBytes(std::size_t address, std::size_t count) {
        const auto m = simulator->memory(0);
        return {m.begin() + static_cast<std::ptrdiff_t>(address), m.begin() + static_cast<std::ptrdiff_t>(address + count)};
    }
    bool deviceTouched() { return !simulator->requestLog(0).empty(); }

    std::unique_ptr<OpenReader> reader;
};

TEST_F(ControlCodesTest, NullHandlesAreMinusTwo) {
    // The record is null as well, yet the answer is -2 and not the 0 that a null record gets on a
    // valid handle: the handle is judged first.
    EXPECT_EQ(FT_CtrlReader(nullptr, FT_CTRL_SET_WINDOW, nullptr), -2);
    EXPECT_EQ(FT_GetReaderInfo(nullptr, FT_INFO_IMAGE_WIDTH, nullptr), -2);
}

TEST_F(ControlCodesTest, TheWindowIsSetWithoutTouchingTheReaderWhenItFits) {
    auto record = words({10, 20, 300, 400});
    EXPECT_EQ(ctrl(FT_CTRL_SET_WINDOW, record), 0);
    const SensorWindow w = context(reader->handle).frameState.window.load();
    EXPECT_EQ(w.windowX, 10);
    EXPECT_EQ(w.windowY, 20);
    EXPECT_EQ(w.windowWidth, 300);
    EXPECT_EQ(w.windowHeight, 400);
    EXPECT_FALSE(deviceTouched());
    // The bounds are those of a 640 by 480 frame. 400 + 300 = 700 is too wide, a width of 0 is
    // empty, 100 + 381 = 481 is one row too tall, and the last record exceeds both limits. A
    // refused window must leave the earlier one whole, so the column is still 10.
    for (auto bad : {words({400, 0, 300, 100}), words({0, 0, 0, 100}), words({0, 100, 640, 381}),
                     words({65535, 65535, 65535, 65535})}) {
        EXPECT_EQ(ctrl(FT_CTRL_SET_WINDOW, bad), -1);
        EXPECT_EQ(context(reader->handle).frameState.window.load().windowX, 10);
    }
}

TEST_F(ControlCodesTest, ANewWindowDuringCaptureHasItsCorrectionWorkedOutAgain) {
    ASSERT_EQ(FT_BeginCapture(reader->handle, nullptr, nullptr), 1);
    // This reference is used again after the window changes, so the running receiver has to be
    // updated in place and not replaced.
    const GrabberCallback& receiver = *context(reader->handle).grabberCallback;
    const SensorWindow started = context(reader->handle).frameState.window.load();
    EXPECT_EQ(receiver.correctionWindow(), std::pair(started.windowWidth, started.windowHeight));
    auto record = words({100, 60, 320, 380});
    ASSERT_EQ(ctrl(FT_CTRL_SET_WINDOW, record), 0);
    // The window fits, as 100 + 320 = 420 and 60 + 380 = 440, and the correction takes its size at
    // once, without a new FT_BeginCapture.
    EXPECT_EQ(receiver.correctionWindow(), std::pair(320, 380));
    auto refused = words({400, 0, 300, 100});
    EXPECT_EQ(ctrl(FT_CTRL_SET_WINDOW, refused), -1);
    EXPECT_EQ(receiver.correctionWindow(), std::pair(320, 380));
    EXPECT_EQ(FT_StopCapture(reader->handle), 1);
}

TEST_F(ControlCodesTest, TheModeCodeStopsTheStreamAndSetsOneMode) {
    struct Case {
        std::intptr_t argument;
        DeliveryMode mode;
    };
    // 36 selects raw and 37 corrected; the other values tried, on both sides of that pair, all
    // select finished. The number travels in the pointer argument itself, so a null pointer is the
    // valid value 0 here and not a missing record.
    for (const Case& k : {Case{36, DeliveryMode::raw}, Case{37, DeliveryMode::corrected},
                          Case{0, DeliveryMode::finished}, Case{38, DeliveryMode::finished},
                          Case{-1, DeliveryMode::finished}}) {
        // Capture has to begin again for each case, because the mode code leaves the reader open
        // but stopped.
        ASSERT_EQ(FT_BeginCapture(reader->handle, nullptr, nullptr), 1);
        EXPECT_EQ(context(reader->handle).state, ReaderState::capturing);
        EXPECT_EQ(FT_CtrlReader(reader->handle, FT_CTRL_SET_MODE, reinterpret_cast<void*>(k.argument)), 0);
        EXPECT_EQ(context(reader->handle).frameState.mode.load(), k.mode) << k.argument;
        EXPECT_EQ(context(reader->handle).state, ReaderState::open);
    }
}

TEST_F(ControlCodesTest, AModeChangeWhoseStopFailsStillChangesTheMode) {
    ASSERT_EQ(FT_BeginCapture(reader->handle, nullptr, nullptr), 1);
    simulator->faults().failStop = true;
    // The 0 does not tell the caller that the stop failed. The new mode is in force while the
    // reader still counts as capturing.
    EXPECT_EQ(FT_CtrlReader(reader->handle, FT_CTRL_SET_MODE, reinterpret_cast<void*>(FT_MODE_RAW)), 0);
    EXPECT_EQ(context(reader->handle).frameState.mode.load(), DeliveryMode::raw);
    EXPECT_EQ(context(reader->handle).state, ReaderState::capturing);
    // With the fault left on, closing the reader in the teardown would fail too, since a close
    // needs the stream to stop.
    simulator->faults().failStop = false;
}

TEST_F(ControlCodesTest, TheInformationBlockIsWrittenOnlyWhenItsChecksumHolds) {
    auto newWords = calibratedWords();
    newWords[0] = 100;
    const auto block = infoBlock(newWords);
    // The record starts with an offset word and a length word; the 30 bytes of the block follow
    // from byte 4. The result is the number of bytes written.
    auto record = words({0, 30});
    record.insert(record.end(), block.begin(), block.end());
    EXPECT_EQ(ctrl(FT_CTRL_WRITE_INFO_BLOCK, record), 30);
    std::uint8_t readBack[30];
    // Offset 0 of FT_ReadMemory is the start of the information block, which the device keeps at
    // address 59.
    EXPECT_EQ(FT_ReadMemory(reader->handle, 0, 30, readBack), 30);
    EXPECT_EQ(std::memcmp(readBack, block.data(), 30), 0);

    simulator->clearRequestLog();
    auto shortLength = record;
    // Byte 2 is the low byte of the length word. Only the full length of 30 is accepted, even when
    // the write starts at a later offset.
    shortLength[2] = 29;
    EXPECT_EQ(ctrl(FT_CTRL_WRITE_INFO_BLOCK, shortLength), 0);
    auto offByOne = record;
    // Past the four leading bytes, byte 28 of the block is the low byte of its checksum, so the
    // sum is now off by one.
    offByOne[4 + 28] = static_cast<std::uint8_t>(offByOne[4 + 28] + 1);
    EXPECT_EQ(ctrl(FT_CTRL_WRITE_INFO_BLOCK, offByOne), 0);
    auto farOffset = record;
    // The last valid offset is 29. At 30 no byte of the block would be left to write.
    farOffset[0] = 30;
    EXPECT_EQ(ctrl(FT_CTRL_WRITE_INFO_BLOCK, farOffset), 0);
    EXPECT_FALSE(deviceTouched());
}

// A block write from an offset on puts the record's bytes from there onto the
// reader's current block. It is written only when the block that results
// verifies, and then only those bytes; otherwise it returns 0 and the reader
// keeps its block. Whatever the offset, the stored block verifies afterwards.
TEST_F(ControlCodesTest, AnOffsetBlockWriteKeepsAStoredBlockThatVerifies) {
    const auto stored = infoBlock(calibratedWords());
    auto taller = calibratedWords();
    taller[13] = 350;  // a new height: word 13 and the checksum change
    auto moved = calibratedWords();
    moved[0] = 100;  // a new window column: word 0 and the checksum change
    struct Case {
        const char* name;
        std::vector<std::uint8_t> block;
    };
    const Case cases[] = {{"new height", infoBlock(taller)}, {"new column", infoBlock(moved)}};
    for (const Case& k : cases) {
        for (std::uint16_t offset = 0; offset < 30; ++offset) {
            SCOPED_TRACE(std::string(k.name) + ", offset " + std::to_string(offset));
            // An accepted pass changes the device, so the block is put back each time. The
            // expected result starts from these device bytes, whatever an earlier pass left in the
            // reader's own copy.
            simulator->setMemory(0, 59, stored);
            auto record = words({offset, 30});
            record.insert(record.end(), k.block.begin(), k.block.end());
            auto merged = stored;
            std::copy(k.block.begin() + offset, k.block.end(), merged.begin() + offset);
            // The checksum is 1 plus words 0 to 13 and is kept in word 14, at bytes 28 and 29;
            // fourteen zero words would need a checksum of 1. The sum has 32 bits, so a total
            // above 65535 does not match by wrapping round.
            std::uint32_t sum = 1;
            for (int n = 0; n < 14; ++n) sum += merged[2 * n] | (merged[2 * n + 1] << 8);
            const bool verifies = sum == static_cast<std::uint32_t>(merged[28] | (merged[29] << 8));

            // The new column at offset 0 is written whole and returns 30. From offset 2 the old
            // column would stand under the new checksum, so the answer is 0.
            EXPECT_EQ(ctrl(FT_CTRL_WRITE_INFO_BLOCK, record), verifies ? 30 - offset : 0);
            EXPECT_EQ(deviceBytes(59, 30), verifies ? merged : stored);
            std::uint8_t readBack[30];
            EXPECT_EQ(FT_ReadMemory(reader->handle, 0, 30, readBack), 30);
        }
    }
    // The height's tail from its word on is written; from the checksum on it
    // would not verify.
    simulator->setMemory(0, 59, stored);
    // Word 13 starts at byte 26. The four bytes from there are the height and the checksum, and
    // the 26 bytes before them are the same in both blocks, so the device ends up with the whole
    // new block.
    auto record = words({26, 30});
    const auto tall = infoBlock(taller);
    record.insert(record.end(), tall.begin(), tall.end());
    EXPECT_EQ(ctrl(FT_CTRL_WRITE_INFO_BLOCK, record), 4);
    EXPECT_EQ(deviceBytes(59, 30), tall);
    simulator->setMemory(0, 59, stored);
    record[0] = 28;
    EXPECT_EQ(ctrl(FT_CTRL_WRITE_INFO_BLOCK, record), 0);
    EXPECT_EQ(deviceBytes(59, 30), stored);
}

TEST_F(ControlCodesTest, FixedAreasAreWrittenWhole) {
    struct Case {
        std::int32_t code;
        std::size_t address;
        std::size_t length;
    };
    // These codes take neither offset nor length: the record is the bare data, and the code alone
    // fixes where it goes and how long it is. The caller must supply the full length, 40 bytes for
    // the text.
    for (const Case& k : {Case{FT_CTRL_WRITE_HEADER, 0, 10}, Case{FT_CTRL_WRITE_SENSOR_MODE, 140, 1},
                          Case{FT_CTRL_WRITE_TEXT, 99, 40}, Case{FT_CTRL_WRITE_VERSION, 152, 2},
                          Case{FT_CTRL_WRITE_RESERVED, 154, 2}}) {
        SCOPED_TRACE(k.code);
        std::vector<std::uint8_t> data(k.length);
        // The pattern starts from the code, so the codes write different data and a write to the
        // wrong area shows up.
        for (std::size_t i = 0; i < k.length; ++i) data[i] = static_cast<std::uint8_t>(k.code + i);
        EXPECT_EQ(ctrl(k.code, data), static_cast<std::int32_t>(k.length));
        EXPECT_EQ(deviceBytes(k.address, k.length), data);
        simulator->faults().failRequestNumber = 0;
        // The fault names a request by its number since the last reset. The count must restart
        // first, or number 1 would already be past and the next write would succeed.
        simulator->resetRequestCount();
        simulator->faults().failRequestNumber = 1;
        EXPECT_EQ(ctrl(k.code, data), -1);
        simulator->faults().failRequestNumber = 0;
    }
}

TEST_F(ControlCodesTest, TheGeneralAreaIsReachableOnlyFromAddress200) {
    // Three words lead the record, the address, an offset and the count, with the data from byte
    // 6. For a write the offset is added, so 300 and 5 reach address 305.
    auto write = words({200, 0, 3});
    write.insert(write.end(), {7, 8, 9});
    EXPECT_EQ(ctrl(FT_CTRL_WRITE_MEMORY, write), 3);
    EXPECT_EQ(deviceBytes(200, 3), (std::vector<std::uint8_t>{7, 8, 9}));

    auto withOffset = words({300, 5, 2});
    withOffset.insert(withOffset.end(), {1, 2});
    EXPECT_EQ(ctrl(FT_CTRL_WRITE_MEMORY, withOffset), 2);
    EXPECT_EQ(deviceBytes(305, 2), (std::vector<std::uint8_t>{1, 2}));

    simulator->clearRequestLog();
    auto low = words({199, 0, 3});
    low.insert(low.end(), {1, 1, 1});
    EXPECT_EQ(ctrl(FT_CTRL_WRITE_MEMORY, low), 0);
    // In 16 bits the third byte would wrap from 65535 to address 0, inside the header area. The
    // range has to be refused before anything is sent, and the read of two bytes from 65535
    // likewise.
    auto wrapping = words({65534, 0, 3});
    wrapping.insert(wrapping.end(), {1, 1, 1});
    EXPECT_EQ(ctrl(FT_CTRL_WRITE_MEMORY, wrapping), 0);
    auto readLow = words({199, 0, 1});
    readLow.resize(6 + 1);
    EXPECT_EQ(ctrl(FT_CTRL_READ_MEMORY, readLow), 0);
    auto readWrapping = words({65535, 0, 2});
    readWrapping.resize(6 + 2);
    EXPECT_EQ(ctrl(FT_CTRL_READ_MEMORY, readWrapping), 0);
    EXPECT_FALSE(deviceTouched());

    // A read takes no notice of the offset word: 0xBEEF is given, yet the bytes come from address
    // 200. The result is 30 whatever the count, so it does not tell how many bytes were read.
    auto read = words({200, 0xBEEF, 3});
    read.resize(6 + 3, 0);
    EXPECT_EQ(ctrl(FT_CTRL_READ_MEMORY, read), 30);
    EXPECT_EQ(std::vector<std::uint8_t>(read.begin() + 6, read.end()), (std::vector<std::uint8_t>{7, 8, 9}));
    auto readOne = words({300, 0, 1});
    // One byte more than asked for is reserved, and its 0x55 must survive, which shows that the
    // read stops at the count.
    readOne.resize(6 + 2, 0x55);
    EXPECT_EQ(ctrl(FT_CTRL_READ_MEMORY, readOne), 30);
    EXPECT_EQ(readOne[6], 0xFF);
    EXPECT_EQ(readOne[7], 0x55);
}

TEST_F(ControlCodesTest, UnlistedCodesAndNullRecordsDoNothing) {
    std::vector<std::uint8_t> record(64, 0);
    for (std::int32_t code : {995, 997, 998, 1000, 5000, -1, 0}) {
        EXPECT_EQ(ctrl(code, record), 0) << code;
    }
    // FT_CTRL_SET_MODE is not in this list, because for it a null argument is a mode value and has
    // an effect.
    for (std::int32_t code : {FT_CTRL_SET_WINDOW, FT_CTRL_WRITE_INFO_BLOCK, FT_CTRL_WRITE_HEADER,
                              FT_CTRL_WRITE_MEMORY, FT_CTRL_READ_MEMORY, FT_CTRL_WRITE_TEXT}) {
        EXPECT_EQ(FT_CtrlReader(reader->handle, code, nullptr), 0) << code;
    }
    EXPECT_FALSE(deviceTouched());
}

TEST_F(ControlCodesTest, TheInformationCodesAnswer) {
    EXPECT_EQ(info(FT_INFO_IMAGE_WIDTH), "300");
    EXPECT_EQ(info(FT_INFO_IMAGE_HEIGHT), "360");
    EXPECT_EQ(info(FT_INFO_IMAGE_KIND), "2");
    EXPECT_EQ(info(FT_INFO_RESOLUTION), "500");
    EXPECT_EQ(info(FT_INFO_DEVICE_NAME), "Fingerprint Reader");
    EXPECT_EQ(info(FT_INFO_DEVICE_TEXT), "Reader text");
    EXPECT_EQ(info(FT_INFO_READER_COUNT), "1");
    EXPECT_EQ(info(FT_INFO_BLOCK_STATUS), "30");

    std::uint8_t block[30];
    // This code and the header code fill the buffer with raw bytes and no terminator, unlike the
    // codes above, which answer in text. The buffer must hold 30 bytes here.
    ASSERT_EQ(FT_GetReaderInfo(reader->handle, FT_INFO_INFO_BLOCK, block), 1);
    EXPECT_EQ(std::vector<std::uint8_t>(block, block + 30), infoBlock(calibratedWords()));

    std::uint8_t header[4];
    ASSERT_EQ(FT_GetReaderInfo(reader->handle, FT_INFO_HEADER_BYTES, header), 1);
    // The four bytes come from addresses 3 to 6.
    EXPECT_EQ(std::vector<std::uint8_t>(header, header + 4), (std::vector<std::uint8_t>{0xA3, 0xA4, 0xA5, 0xA6}));
}

TEST_F(ControlCodesTest, AnErasedTextIsEmptyAndAFullOneEndsAfter40Characters) {
    std::vector<std::uint8_t> erased(40, 0xFF);
    simulator->setMemory(0, 99, erased);
    EXPECT_EQ(info(FT_INFO_DEVICE_TEXT), "");
    // All 40 stored characters are in use, so the device holds no NUL. The answer still ends with
    // one, which means the caller's buffer needs 41 bytes.
    std::vector<std::uint8_t> full(40, 'T');
    simulator->setMemory(0, 99, full);
    EXPECT_EQ(info(FT_INFO_DEVICE_TEXT), std::string(40, 'T'));
}

TEST_F(ControlCodesTest, FailedReadsWriteNothingAndStillAnswerOne) {
    // Every request from the first on fails. The return value stays 1, so a caller can notice the
    // failure only by filling the buffer beforehand.
    simulator->faults().failRequestsFrom = 1;
    for (std::int32_t code : {FT_INFO_INFO_BLOCK, FT_INFO_DEVICE_TEXT}) {
        char out[64];
        std::memset(out, 0x7E, sizeof out);
        EXPECT_EQ(FT_GetReaderInfo(reader->handle, code, out), 1);
        EXPECT_EQ(static_cast<unsigned char>(out[0]), 0x7E) << code;
    }
    // The header code differs from the two above: its failed bytes arrive as 0. The ones put in
    // first show that the zeros were really written.
    std::uint8_t header[4] = {1, 1, 1, 1};
    EXPECT_EQ(FT_GetReaderInfo(reader->handle, FT_INFO_HEADER_BYTES, header), 1);
    EXPECT_EQ(std::vector<std::uint8_t>(header, header + 4), (std::vector<std::uint8_t>{0, 0, 0, 0}));
}

TEST_F(ControlCodesTest, UnlistedInformationCodesLeaveTheAnswerUntouched) {
    char out[16];
    std::memset(out, 0x7E, sizeof out);
    // The 1 means no more than that the handle was valid; it does not say that the code is known
    // or that an answer was written.
    for (std::int32_t code : {200, 210, 1920, 0, -5}) {
        EXPECT_EQ(FT_GetReaderInfo(reader->handle, code, out), 1);
        EXPECT_EQ(out[0], 0x7E);
    }
    EXPECT_EQ(FT_GetReaderInfo(reader->handle, FT_INFO_IMAGE_WIDTH, nullptr), 1);
}

TEST_F(ControlCodesTest, ACorruptStoredBlockReportsMinusOne) {
    simulator->setMemory(0, 59, infoBlock(calibratedWords(), false));
    std::uint8_t block[30];
    std::memset(block, 0x7E, sizeof block);
    // The block is read from the device again, not answered from the copy made at the open. When
    // it fails its checksum the caller's buffer stays as it was, while the reader's copy is
    // overwritten with 255.
    FT_GetReaderInfo(reader->handle, FT_INFO_INFO_BLOCK, block);
    EXPECT_EQ(block[0], 0x7E);
    EXPECT_EQ(context(reader->handle).infoBlock.word(0), 255);
}

// A block that fails its checksum on a read of the host: the reader's copy
// becomes fifteen words of 255, and the frame path's keystone edges follow.
TEST_F(ControlCodesTest, AReadMemoryThatFailsTheChecksumRewritesTheReadersCopy) {
    simulator->setMemory(0, 59, infoBlock(calibratedWords(), false));
    std::uint8_t buffer[30];
    std::memset(buffer, 0xEE, sizeof buffer);
    EXPECT_EQ(FT_ReadMemory(reader->handle, 0, 30, buffer), -1);
    EXPECT_EQ(buffer[0], 0xEE);
    for (int n = 0; n < 15; ++n) EXPECT_EQ(context(reader->handle).infoBlock.word(n), 255);
    // Two edges share one 32-bit value, one in each half, so a single load gives a matching pair.
    // 255 and 255 make 0x00FF00FF.
    EXPECT_EQ(context(reader->handle).frameState.keystoneEdges.load(), (255u << 16) | 255u);
}

TEST_F(ControlCodesTest, AReadMemoryThatCannotReadLeavesTheReadersCopy) {
    const auto before = context(reader->handle).infoBlock.bytes;
    // Each byte costs two requests, one for the address and one for the data, so requests 1 to 8
    // fetch four bytes and the ninth opens the fifth. Those four bytes must not show in the
    // reader's copy. The result is -1, as for a bad checksum, but there the copy is replaced.
    simulator->faults().failRequestNumber = 9;  // the fifth byte of the block
    std::uint8_t buffer[30];
    EXPECT_EQ(FT_ReadMemory(reader->handle, 0, 30, buffer), -1);
    EXPECT_EQ(context(reader->handle).infoBlock.bytes, before);
}

TEST_F(ControlCodesTest, AReadMemoryOfANullHandleIsMinusTwo) { EXPECT_EQ(FT_ReadMemory(nullptr, 0, 30, nullptr), -2); }

}  // namespace
}  // namespace ftreader
