// Every vendor request that an exported function sends is failed in turn:
// the call ends with its result or fall-back for a failed device access, the
// handle stays usable and the same call succeeds right after. The open's own requests are
// swept by the open-sequence tests.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "imaging/framepath/GrabberCallback.h"
#include "reader/ReaderContext.h"
#include "support/Frames.h"
#include "support/SimulatedReader.h"

namespace ftreader {
namespace {

using namespace testsupport;

using Bytes = std::vector<std::uint8_t>;

Bytes words(std::initializer_list<std::uint16_t> list) {
    Bytes out;
    for (auto w : list) {
        out.push_back(static_cast<std::uint8_t>(w & 0xFF));
        out.push_back(static_cast<std::uint8_t>(w >> 8));
    }
    return out;
}

Bytes concat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// `count` bytes of `data` followed by `rest` from that index on: what a loop
// leaves behind that stopped at byte `count`.
Bytes prefixThen(const Bytes& data, const Bytes& rest, std::size_t count) {
    Bytes out(rest);
    std::copy(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(count), out.begin());
    return out;
}

const char kPassword[] = "Key123";

// A calibrated reader with a stored password, a text, header bytes and a few
// bytes of the general area. It streams nothing: frames are fed by the tests.
Bytes sweepMemory() {
    Bytes memory = readerMemory(infoBlock(calibratedWords()));
    std::memcpy(memory.data() + 141, kPassword, 6);
    std::memcpy(memory.data() + 99, "Reader text", 12);
    for (int i = 0; i < 10; ++i) memory[i] = static_cast<std::uint8_t>(0xA0 + i);
    memory[300] = 0x31;
    memory[301] = 0x32;
    memory[302] = 0x33;
    return memory;
}

class RequestSweepTest : public SimulatorTest {
protected:
    void SetUp() override {
        memory = sweepMemory();
        auto config = readerConfig(memory);
        config.frames.kind = sim::FrameConfig::Kind::none;
        installReader(config);
        reader = std::make_unique<OpenReader>();
        ASSERT_NE(reader->handle, nullptr);
        handle = reader->handle;
        ASSERT_EQ(FT_SetCommPassword(handle, kPassword), 1);
    }
    void TearDown() override {
        reader.reset();
        SimulatorTest::TearDown();
    }

    Bytes device(std::size_t address, std::size_t count) const {
        const auto m = simulator->memory(0);
        return {m.begin() + static_cast<std::ptrdiff_t>(address),
                m.begin() + static_cast<std::ptrdiff_t>(address + count)};
    }
    void restore(std::size_t address, std::size_t count) {
        simulator->setMemory(0, address, Bytes(memory.begin() + static_cast<std::ptrdiff_t>(address),
                                              memory.begin() + static_cast<std::ptrdiff_t>(address + count)));
    }

    struct Sweep {
        std::uint64_t requests;                   // what the call sends when nothing fails
        std::function<void()> prepare;            // undoes what a run changed in the reader
        std::function<void(std::size_t)> failed;  // the call whose request of this byte fails, and its checks
        std::function<void()> succeeds;           // the call without a fault, and its checks
    };

    // The clean call first (it must send exactly `requests`), then each
    // request failing once, each followed by a clean call on the same handle.
    void sweep(const Sweep& s) {
        s.prepare();
        simulator->resetRequestCount();
        s.succeeds();
        ASSERT_EQ(simulator->requestCount(), s.requests);
        for (std::uint64_t n = 1; n <= s.requests; ++n) {
            SCOPED_TRACE("request " + std::to_string(n) + " of " + std::to_string(s.requests) + " fails");
            s.prepare();
            simulator->resetRequestCount();
            simulator->faults().failRequestNumber = n;
            s.failed(static_cast<std::size_t>((n - 1) / 2));  // two requests per byte
            simulator->faults().failRequestNumber = 0;
            s.prepare();
            s.succeeds();
            if (::testing::Test::HasFatalFailure()) return;
        }
    }

    Bytes memory;
    std::unique_ptr<OpenReader> reader;
    FT_HANDLE handle = nullptr;
};

// Capture start reads the version (2 bytes), the sensor mode (1) and the
// block (30). A failed version read still reads the mode; a failed mode read
// gives sensor mode 1; a failed block read leaves the window and the block,
// and then only raw mode delivers. Capture starts in every case.
TEST_F(RequestSweepTest, CaptureStart) {
    ASSERT_EQ(FT_CtrlReader(handle, FT_CTRL_SET_MODE, reinterpret_cast<void*>(FT_MODE_CORRECTED)), 0);
    Recorder recorder;
    Frame frame = stripedFrame();
    const ReaderContext& c = context(handle);
    const Bytes block(memory.begin() + 59, memory.begin() + 89);

    auto deliveredAfterTwoFrames = [&] {
        const std::size_t before = recorder.count();
        for (int i = 0; i < 2; ++i) {
            c.grabberCallback->onFrame(frame.data(), static_cast<std::int32_t>(frame.size()));
        }
        return recorder.count() - before;
    };
    auto windowIsTheBlocks = [&] {
        const SensorWindow w = c.frameState.window.load();
        EXPECT_EQ(w.windowX, 170);
        EXPECT_EQ(w.windowY, 40);
        EXPECT_EQ(w.windowWidth, 300);
        EXPECT_EQ(w.windowHeight, 400);
    };

    sweep({66, [] {},
           [&](std::size_t byte) {
               ASSERT_EQ(FT_BeginCapture(handle, &recorder, &Recorder::callback), 1);
               if (byte < 2) {
                   EXPECT_EQ(c.firmwareVersion, 0xFFFF);
                   EXPECT_EQ(c.sensorMode, 2);  // read, since 0xFFFF is above 3
                   EXPECT_EQ(c.infoStatus, 30);
                   EXPECT_EQ(deliveredAfterTwoFrames(), 1u);
               } else if (byte == 2) {
                   EXPECT_EQ(c.firmwareVersion, 0x0105);
                   EXPECT_EQ(c.sensorMode, 1);  // the keystone correction runs instead
                   EXPECT_EQ(c.infoStatus, 30);
                   EXPECT_EQ(deliveredAfterTwoFrames(), 1u);
               } else {
                   EXPECT_EQ(c.infoStatus, -1);
                   windowIsTheBlocks();
                   EXPECT_EQ(Bytes(c.infoBlock.bytes.begin(), c.infoBlock.bytes.end()), block);
                   EXPECT_EQ(deliveredAfterTwoFrames(), 0u);
               }
               EXPECT_EQ(FT_StopCapture(handle), 1);
           },
           [&] {
               ASSERT_EQ(FT_BeginCapture(handle, &recorder, &Recorder::callback), 1);
               EXPECT_EQ(c.firmwareVersion, 0x0105);
               EXPECT_EQ(c.sensorMode, 2);
               EXPECT_EQ(c.infoStatus, 30);
               windowIsTheBlocks();
               EXPECT_EQ(deliveredAfterTwoFrames(), 1u);
               EXPECT_EQ(FT_StopCapture(handle), 1);
           }});
    for (const auto& d : recorder.deliveries()) {
        EXPECT_EQ(d.width, 300);
        EXPECT_EQ(d.height, 360);
    }
}

// A failed read of the block: -1, the host's buffer and the handle's copy as
// they were.
TEST_F(RequestSweepTest, ReadMemory) {
    const Bytes block(memory.begin() + 59, memory.begin() + 89);
    const ReaderContext& c = context(handle);
    sweep({60, [] {},
           [&](std::size_t) {
               Bytes buffer(30, 0xAB);
               EXPECT_EQ(FT_ReadMemory(handle, 0, 30, buffer.data()), -1);
               EXPECT_EQ(buffer, Bytes(30, 0xAB));
               EXPECT_EQ(Bytes(c.infoBlock.bytes.begin(), c.infoBlock.bytes.end()), block);
               EXPECT_EQ(c.infoStatus, 30);
           },
           [&] {
               Bytes buffer(30, 0xAB);
               EXPECT_EQ(FT_ReadMemory(handle, 0, 30, buffer.data()), 30);
               EXPECT_EQ(buffer, block);
           }});
}

// A failed write of the new password: -1, the bytes before it written, and
// no failure counted, so the change can be made again at once.
TEST_F(RequestSweepTest, ModifyPassword) {
    const Bytes old(kPassword, kPassword + 6);
    const Bytes fresh{'N', 'E', 'W', '4', '5', '6'};
    sweep({12, [&] { restore(141, 6); },
           [&](std::size_t byte) {
               EXPECT_EQ(FT_ModifyPassword(handle, kPassword, "NEW456"), -1);
               EXPECT_EQ(device(141, 6), prefixThen(fresh, old, byte));
               EXPECT_EQ(context(handle).passwordFailures, 0);
           },
           [&] {
               EXPECT_EQ(FT_ModifyPassword(handle, kPassword, "NEW456"), 6);
               EXPECT_EQ(device(141, 6), fresh);
           }});
}

// Each control code that writes the reader's memory: -1 at the first failing
// byte with the bytes before it written; the same call then writes it all.
TEST_F(RequestSweepTest, ControlCodeWrites) {
    struct Case {
        std::int32_t code;
        Bytes header;  // the record's words before the data
        Bytes data;
        std::size_t address;
        std::int32_t result;
    };
    auto pattern = [](std::size_t n) {
        Bytes b(n);
        for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(0x40 + 3 * i);
        return b;
    };
    const Case cases[] = {
        {FT_CTRL_WRITE_INFO_BLOCK, words({0, 30}), infoBlock({10, 20, 300, 400, 0, 0, 0, 0, 0, 0, 0, 0, 280, 360}),
         59, 30},
        {FT_CTRL_WRITE_HEADER, {}, pattern(10), 0, 10},
        {FT_CTRL_WRITE_SENSOR_MODE, {}, Bytes{7}, 140, 1},
        {FT_CTRL_WRITE_MEMORY, words({300, 5, 3}), pattern(3), 305, 3},
        {FT_CTRL_WRITE_TEXT, {}, pattern(40), 99, 40},
        {FT_CTRL_WRITE_VERSION, {}, Bytes{0x06, 0x01}, 152, 2},
        {FT_CTRL_WRITE_RESERVED, {}, Bytes{0x5A, 0xA5}, 154, 2},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE("code " + std::to_string(k.code));
        const std::size_t n = k.data.size();
        const Bytes old(memory.begin() + static_cast<std::ptrdiff_t>(k.address),
                        memory.begin() + static_cast<std::ptrdiff_t>(k.address + n));
        sweep({2 * n, [&] { restore(k.address, n); },
               [&](std::size_t byte) {
                   Bytes record = concat(k.header, k.data);
                   EXPECT_EQ(FT_CtrlReader(handle, k.code, record.data()), -1);
                   EXPECT_EQ(device(k.address, n), prefixThen(k.data, old, byte));
               },
               [&] {
                   Bytes record = concat(k.header, k.data);
                   EXPECT_EQ(FT_CtrlReader(handle, k.code, record.data()), k.result);
                   EXPECT_EQ(device(k.address, n), k.data);
               }});
    }
}

// Code 9991: -1 with the bytes before the failing one in the room behind the
// record, the rest of it untouched.
TEST_F(RequestSweepTest, ControlCodeRead) {
    const Bytes stored{0x31, 0x32, 0x33};
    const Bytes untouched(3, 0xAB);
    auto record = [&] { return concat(words({300, 0, 3}), untouched); };
    sweep({6, [] {},
           [&](std::size_t byte) {
               Bytes r = record();
               EXPECT_EQ(FT_CtrlReader(handle, FT_CTRL_READ_MEMORY, r.data()), -1);
               EXPECT_EQ(Bytes(r.begin() + 6, r.end()), prefixThen(stored, untouched, byte));
           },
           [&] {
               Bytes r = record();
               EXPECT_EQ(FT_CtrlReader(handle, FT_CTRL_READ_MEMORY, r.data()), 30);
               EXPECT_EQ(Bytes(r.begin() + 6, r.end()), stored);
           }});
}

// Information codes always answer 1: 205 and 207 then write nothing, 1921
// writes the bytes it got and zeros for the rest.
TEST_F(RequestSweepTest, InformationCodes) {
    const Bytes block(memory.begin() + 59, memory.begin() + 89);
    const Bytes untouched(64, 0x7E);
    const Bytes header{0xA3, 0xA4, 0xA5, 0xA6};
    const Bytes text{'R', 'e', 'a', 'd', 'e', 'r', ' ', 't', 'e', 'x', 't', 0};
    auto ask = [&](std::int32_t code, std::size_t count) {
        Bytes out(untouched);
        EXPECT_EQ(FT_GetReaderInfo(handle, code, out.data()), 1);
        return Bytes(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(count));
    };
    {
        SCOPED_TRACE("205");
        sweep({60, [] {}, [&](std::size_t) { EXPECT_EQ(ask(FT_INFO_INFO_BLOCK, 64), untouched); },
               [&] { EXPECT_EQ(ask(FT_INFO_INFO_BLOCK, 30), block); }});
    }
    {
        SCOPED_TRACE("207");
        sweep({80, [] {}, [&](std::size_t) { EXPECT_EQ(ask(FT_INFO_DEVICE_TEXT, 64), untouched); },
               [&] { EXPECT_EQ(ask(FT_INFO_DEVICE_TEXT, text.size()), text); }});
    }
    {
        SCOPED_TRACE("1921");
        sweep({8, [] {},
               [&](std::size_t byte) {
                   EXPECT_EQ(ask(FT_INFO_HEADER_BYTES, 4), prefixThen(header, Bytes(4, 0), byte));
               },
               [&] { EXPECT_EQ(ask(FT_INFO_HEADER_BYTES, 4), header); }});
    }
}

}  // namespace
}  // namespace ftreader
