// FT_CtrlReader and FT_GetReaderInfo with random codes and records on one
// simulated reader, opened once per process; the reader's memory, its faults
// and its request log are reset for every input.
//
// Input: the memory to start from (0 the built-in reader, 1 erased, 2 a block
// that fails its checksum, 3 all zeros), a fault (0 none, 1 to 127 the
// request of that number fails, 128 and above every request from number
// value - 127 on fails), then calls until the input ends. A call: a code
// selector (below 224 a code from the table, else a 32-bit code follows),
// how (bit 0 a null argument, bit 1 FT_GetReaderInfo instead of
// FT_CtrlReader, bit 2 a null handle, bit 3 FT_ReadMemory instead of both),
// then the code's record or integer. Every record is exactly as long as the
// code reads, so that any read or write past it is caught.
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "FuzzInput.h"
#include "ftreader.h"
#include "platform/Backend.h"
#include "platform/sim/Simulator.h"

using namespace ftreader;
using namespace ftreader::fuzz;

namespace {

constexpr std::int32_t kCodes[] = {
    990, 991, 992, 994, 996, 999, 1001, 1002, 1003, 9991,  // control codes
    201, 202, 203, 204, 205, 206, 207, 208, 209, 1921,     // information codes
    0,   -1,  200, 210, 989, 993, 995, 997, 998, 1000, 1004, 5000, 9990, 9992, 1920, 1922,
};

bool isListedControl(std::int32_t code) {
    switch (code) {
        case 990: case 991: case 992: case 994: case 996: case 999: case 1001: case 1002: case 1003: case 9991:
            return true;
        default:
            return false;
    }
}

// The room FT_GetReaderInfo may fill for a code; unlisted codes get a small
// buffer that must stay untouched.
std::size_t infoBytes(std::int32_t code) {
    switch (code) {
        case 205: return 30;
        case 206: return 80;
        case 207: return 41;
        case 1921: return 4;
        case 201: case 202: case 203: case 204: case 208: case 209: return 12;
        default: return 16;
    }
}

std::size_t fixedRecordBytes(std::int32_t code) {
    switch (code) {
        case 990: return 8;
        case 992: return 4 + 30;
        case 994: return 10;
        case 996: return 1;
        case 1001: return 40;
        case 1002: case 1003: return 2;
        default: return 0;
    }
}

std::uint16_t word(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }

struct Reader {
    std::shared_ptr<sim::Simulator> simulator;
    FT_HANDLE handle = nullptr;
    std::vector<std::uint8_t> memories[4];
};

Reader& reader() {
    static Reader r = [] {
        Reader made;
        sim::DeviceConfig config;
        config.memory = sim::Simulator::defaultMemory();
        config.frames.kind = sim::FrameConfig::Kind::none;
        made.simulator = std::make_shared<sim::Simulator>(std::vector<sim::DeviceConfig>{config}, sim::SimulatorSettings{});
        platform::setBackendOverride(made.simulator);
        made.handle = FT_OpenReader(0);
        if (made.handle == nullptr) broken("the simulated reader does not open");
        made.memories[0] = config.memory;
        made.memories[1].assign(sim::kMemorySize, 0xFF);
        made.memories[2] = config.memory;
        made.memories[2][59 + 28] ^= 1;
        made.memories[3].assign(sim::kMemorySize, 0x00);
        return made;
    }();
    return r;
}

void expectOneOf(std::int32_t result, std::initializer_list<std::int32_t> allowed, const char* what) {
    for (std::int32_t a : allowed) {
        if (result == a) return;
    }
    broken(what);
}

void control(FT_HANDLE handle, std::int32_t code, bool nullArgument, FuzzInput& in) {
    if (code == FT_CTRL_SET_MODE) {
        const std::uint8_t pick = in.u8();
        const std::intptr_t mode = pick == 0 ? FT_MODE_RAW : pick == 1 ? FT_MODE_CORRECTED : pick == 2 ? 0 : in.i32();
        const std::int32_t result = FT_CtrlReader(handle, code, reinterpret_cast<void*>(mode));
        if (handle == nullptr) return expectOneOf(result, {-2}, "a null handle accepted");
        return expectOneOf(result, {0}, "code 991 with a result other than 0");
    }

    std::size_t size = fixedRecordBytes(code);
    std::uint8_t head[6] = {};
    if (code == FT_CTRL_WRITE_MEMORY || code == FT_CTRL_READ_MEMORY) {
        in.bytes(head, sizeof head);
        size = sizeof head + word(head + 4);
    } else if (!isListedControl(code)) {
        size = in.u8() % 65;
    }
    std::unique_ptr<std::uint8_t[]> record(new std::uint8_t[size]);
    std::size_t filled = 0;
    if (code == FT_CTRL_WRITE_MEMORY || code == FT_CTRL_READ_MEMORY) {
        std::memcpy(record.get(), head, sizeof head);
        filled = sizeof head;
    }
    in.bytes(record.get() + filled, size - filled);

    const std::int32_t result = FT_CtrlReader(handle, code, nullArgument ? nullptr : record.get());
    if (handle == nullptr) return expectOneOf(result, {-2}, "a null handle accepted");
    if (nullArgument || !isListedControl(code)) return expectOneOf(result, {0}, "a code without effect did something");
    switch (code) {
        case FT_CTRL_SET_WINDOW:
            return expectOneOf(result, {0, -1}, "code 990 with an odd result");
        case FT_CTRL_WRITE_INFO_BLOCK:
            if (result < -1 || result > 30) broken("code 992 with an odd result");
            return;
        case FT_CTRL_WRITE_HEADER:
            return expectOneOf(result, {10, -1}, "code 994 with an odd result");
        case FT_CTRL_WRITE_SENSOR_MODE:
            return expectOneOf(result, {1, -1}, "code 996 with an odd result");
        case FT_CTRL_WRITE_MEMORY:
            return expectOneOf(result, {word(head + 4), -1, 0}, "code 999 with an odd result");
        case FT_CTRL_WRITE_TEXT:
            return expectOneOf(result, {40, -1}, "code 1001 with an odd result");
        case FT_CTRL_WRITE_VERSION:
        case FT_CTRL_WRITE_RESERVED:
            return expectOneOf(result, {2, -1}, "code 1002 or 1003 with an odd result");
        case FT_CTRL_READ_MEMORY:
            return expectOneOf(result, {30, -1, 0}, "code 9991 with an odd result");
        default:
            return;
    }
}

void information(FT_HANDLE handle, std::int32_t code, bool nullArgument) {
    const std::size_t size = infoBytes(code);
    std::unique_ptr<std::uint8_t[]> out(new std::uint8_t[size]);
    std::memset(out.get(), 0xA5, size);
    const std::int32_t result = FT_GetReaderInfo(handle, code, nullArgument ? nullptr : out.get());
    if (handle == nullptr) return expectOneOf(result, {-2}, "a null handle accepted");
    expectOneOf(result, {1}, "an information code with a result other than 1");
    const bool listed = (code >= 201 && code <= 209) || code == 1921;
    if (!listed) {
        for (std::size_t i = 0; i < size; ++i) {
            if (out[i] != 0xA5) broken("an unlisted information code wrote an answer");
        }
    }
}

void readMemory(FT_HANDLE handle, FuzzInput& in) {
    const std::int32_t offset = static_cast<std::int8_t>(in.u8());
    const std::int32_t length = static_cast<std::int8_t>(in.u8());
    // Exactly what the call may copy.
    std::int32_t copied = 0;
    if (offset >= 0 && offset <= 29) copied = length < 30 - offset ? length : 30 - offset;
    if (copied < 0) copied = 0;
    std::unique_ptr<std::uint8_t[]> buffer(new std::uint8_t[static_cast<std::size_t>(copied)]);
    const std::int32_t result = FT_ReadMemory(handle, offset, length, buffer.get());
    if (handle == nullptr) return expectOneOf(result, {-2}, "a null handle accepted");
    if (result > copied || result < -1) broken("FT_ReadMemory copied more than was asked for");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Reader& r = reader();
    FuzzInput in(data, size);
    sim::Simulator& simulator = *r.simulator;
    simulator.faults() = sim::Faults{};
    simulator.setMemory(0, 0, r.memories[in.u8() % 4]);
    simulator.clearRequestLog();
    simulator.resetRequestCount();
    const std::uint8_t fault = in.u8();
    if (fault >= 128) {
        simulator.faults().failRequestsFrom = fault - 127u;
    } else if (fault > 0) {
        simulator.faults().failRequestNumber = fault;
    }

    for (int calls = 0; calls < 64 && !in.done(); ++calls) {
        const std::uint8_t selector = in.u8();
        const std::int32_t code =
            selector < 224 ? kCodes[selector % (sizeof kCodes / sizeof kCodes[0])] : in.i32();
        const std::uint8_t how = in.u8();
        FT_HANDLE handle = (how & 4) != 0 ? nullptr : r.handle;
        if ((how & 8) != 0) {
            readMemory(handle, in);
        } else if ((how & 2) != 0) {
            information(handle, code, (how & 1) != 0);
        } else {
            control(handle, code, (how & 1) != 0, in);
        }
    }
    simulator.faults() = sim::Faults{};
    simulator.clearRequestLog();
    return 0;
}
