// Random reader memories through open, capture start and the frame path in
// all three delivery modes, with random frames.
//
// The reader's frames kind is none, so no streaming thread runs: the frames
// go straight into the handle's frame receiver, on this thread. Every image
// the host receives is read whole, every frame and output buffer is exactly
// as large as it should be, and in the corrected and window modes the part of
// rawFrame behind the window image is poisoned while a frame is processed, so
// that any access outside an image is caught (AddressSanitizer).
//
// Input:
//   flags (bit 0: fix the block's checksum; bit 1: erased password area;
//   bit 2: present the stored password before capture), the 30-byte
//   information block, the firmware version (16 bits), the sensor mode
//   byte, the six password bytes; then a script of steps that runs once in
//   each mode - finished images, corrected images (FT_MODE_CORRECTED) and
//   window images (FT_MODE_RAW), each after code 991 and FT_BeginCapture.
// A step: an opcode and its operands (see runStep).
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "FuzzInput.h"
#include "ScratchFolder.h"
#include "ftreader.h"
#include "imaging/framepath/GrabberCallback.h"
#include "platform/Backend.h"
#include "platform/sim/FrameSequence.h"
#include "platform/sim/Simulator.h"
#include "reader/HandleRegistry.h"
#include "reader/ReaderContext.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define FTREADER_FUZZ_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define FTREADER_FUZZ_ASAN 1
#endif
#ifdef FTREADER_FUZZ_ASAN
#include <sanitizer/asan_interface.h>
// Memory that the code under test must not touch.
#define FTREADER_FUZZ_POISON(p, n) ((p) != nullptr ? __asan_poison_memory_region((p), (n)) : (void)0)
#define FTREADER_FUZZ_UNPOISON(p, n) ((p) != nullptr ? __asan_unpoison_memory_region((p), (n)) : (void)0)
#else
#define FTREADER_FUZZ_POISON(p, n) ((void)(p), (void)(n))
#define FTREADER_FUZZ_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

using namespace ftreader;
using namespace ftreader::fuzz;

namespace {

constexpr std::size_t kFrameBytes = sim::kFrameBytes;
constexpr int kMaxStepsPerMode = 24;
constexpr std::int32_t kModes[] = {FT_MODE_FINISHED, FT_MODE_CORRECTED, FT_MODE_RAW};

struct Run {
    FT_HANDLE handle = nullptr;
    ReaderContext* context = nullptr;
    std::int32_t mode = FT_MODE_FINISHED;
    bool capturing = false;
    std::vector<std::uint8_t> block;  // as stored in the reader
    std::uint64_t deliveries = 0;
    // Pixels the frame path may still work through for this input: a block
    // may ask for corrected images of up to 4095 x 65535 pixels, and such an
    // input gets its first frames, not a long script of them.
    std::int64_t pixelBudget = 40'000'000;
    std::shared_ptr<sim::Simulator> simulator;
};

// The host: reads every byte it is given and checks the size against the
// buffer it came from.
std::int32_t FT_CALL receive(FT_USER_CONTEXT userContext, std::int32_t width, std::int32_t height,
                             std::int32_t resolution, const std::uint8_t* image) {
    Run& run = *static_cast<Run*>(userContext);
    const FrameState& state = run.context->frameState;
    if (resolution != 500) broken("an image not at 500 dpi");
    if (width <= 0 || height <= 0 || image == nullptr) broken("an empty image delivered");
    const std::size_t bytes = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    if (image == state.finalImage.get()) {
        if (width != 300 || height != 360) broken("a finished image not 300 x 360");
        if (run.mode != FT_MODE_FINISHED) broken("a finished image in another mode");
    } else if (image == state.correctedImage.get()) {
        if (width != state.setup.outWidth || height != state.setup.outHeight) broken("a corrected image of another size");
        if (run.mode != FT_MODE_CORRECTED) broken("a corrected image in another mode");
    } else if (image == state.rawFrame.get()) {
        if (bytes > 640u * 480u) broken("a window image larger than the frame");
        if (run.mode != FT_MODE_RAW) broken("a window image in another mode");
    } else {
        broken("an image from none of the reader's buffers");
    }
    // One copy of the whole image: every byte of it must lie in its buffer.
    static std::vector<std::uint8_t> copy;
    if (copy.size() < bytes) copy.resize(bytes);
    std::memcpy(copy.data(), image, bytes);
    ++run.deliveries;
    return 7;
}

std::uint32_t nextRandom(std::uint32_t& state) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
}

// A frame of exactly one capture format's size.
struct Frame {
    std::unique_ptr<std::uint8_t[]> bytes{new std::uint8_t[kFrameBytes]};
    std::uint8_t* data() { return bytes.get(); }
};

void deliver(Run& run, std::uint8_t* buffer, std::size_t length) {
    if (!run.capturing || run.pixelBudget <= 0) return;  // a stopped graph delivers nothing
    const FrameState& state = run.context->frameState;
    const SensorWindow window = state.window.load();
    const std::int64_t corrected = state.correctedImage ? static_cast<std::int64_t>(state.setup.outWidth) * state.setup.outHeight : 0;
    // Every second frame is processed.
    run.pixelBudget -= (static_cast<std::int64_t>(window.windowWidth) * window.windowHeight + corrected) / 2 + 1;
    // Without finger detection, which keeps its held frame and patches behind
    // the window image, nothing of rawFrame behind the window image may be
    // touched: it is made unreachable for the frame.
    std::uint8_t* behind = nullptr;
    std::size_t behindBytes = 0;
    if (run.mode != FT_MODE_FINISHED && window.fitsFrame()) {
        const auto windowBytes = static_cast<std::size_t>(window.windowWidth) * static_cast<std::size_t>(window.windowHeight);
        behind = state.rawFrame.get() + windowBytes;
        behindBytes = static_cast<std::size_t>(kRawFrameBytes) - windowBytes;
    }
    FTREADER_FUZZ_POISON(behind, behindBytes);
    run.context->grabberCallback->onFrame(buffer, static_cast<std::int32_t>(length));
    FTREADER_FUZZ_UNPOISON(behind, behindBytes);
}

// Noise to copy frames from: cheaper than drawing every frame anew.
const std::uint8_t* noise() {
    static const std::vector<std::uint8_t> bytes = [] {
        std::vector<std::uint8_t> made(2 * kFrameBytes);
        std::uint32_t state = 2463534242u;
        for (std::size_t i = 0; i < made.size(); i += 4) {
            const std::uint32_t r = nextRandom(state);
            std::memcpy(made.data() + i, &r, 4);
        }
        return made;
    }();
    return bytes.data();
}

// A synthetic finger pressed onto this reader's sensor window. The finger
// is drawn 1:1 in the window (a calibration of window and model flag only):
// detection looks at the window alone, and drawing a finger costs more than
// the rest of an input, so the last one drawn is kept while the fuzzer
// changes the script or the geometry of the block.
const sim::FrameSequence& fingerFor(const std::vector<std::uint8_t>& block) {
    std::vector<std::uint8_t> drawn(30, 0);
    std::memcpy(drawn.data(), block.data(), 8);
    drawn[25] = block[25] & 0x10;  // the model flag: the finger drawn inverted
    std::uint32_t sum = 1;
    for (int n = 0; n < 14; ++n) sum += static_cast<std::uint32_t>(drawn[2 * n] | (drawn[2 * n + 1] << 8));
    std::uint32_t stored = 1;
    for (int n = 0; n < 14; ++n) stored += static_cast<std::uint32_t>(block[2 * n] | (block[2 * n + 1] << 8));
    const bool verifies = stored == static_cast<std::uint32_t>(block[28] | (block[29] << 8));
    // A block that does not verify gets the finger in the whole frame.
    sum += verifies ? 0 : 1;
    drawn[28] = static_cast<std::uint8_t>(sum);
    drawn[29] = static_cast<std::uint8_t>(sum >> 8);

    static std::vector<std::uint8_t> key;
    static std::unique_ptr<sim::FrameSequence> frames;
    if (!frames || drawn != key) {
        sim::SyntheticSchedule schedule;
        schedule.blankFrames = 2;
        schedule.pressFrames = 2;
        schedule.holdFrames = 4;
        schedule.liftFrames = 2;
        frames.reset();
        frames = sim::makeSyntheticFinger(drawn.data(), 2, schedule);
        key = std::move(drawn);
    }
    return *frames;
}

void storeBlock(Run& run, const std::vector<std::uint8_t>& block) { run.simulator->setMemory(0, 59, block); }

void beginCapture(Run& run) { run.capturing = FT_BeginCapture(run.handle, &run, receive) == 1; }

// Opcodes:
//   0 grey: one level everywhere
//   1 noise: a 32-bit seed
//   2 tiles: a count n (1 to 64), n bytes repeated over the frame
//   3 stripes: period, dark, bright, direction
//   4 finger: a frame of the synthetic finger drawn for this reader
//   5 window: code 990 with an 8-byte record
//   6 short frame: a length below a whole frame (0: no buffer at all)
//   7 host call: 0 stop, 1 start again, 2 spoil the stored block's checksum
//     and read it (the frame path's keystone edges become 255), 3 restore
//     the block and read it, 4 code 991 with a mode (stops the graph)
void runStep(Run& run, Frame& frame, FuzzInput& in) {
    const std::uint8_t op = in.u8() % 8;
    std::uint8_t* f = frame.data();
    switch (op) {
        case 0:
            std::memset(f, in.u8(), kFrameBytes);
            deliver(run, f, kFrameBytes);
            break;
        case 1:
            std::memcpy(f, noise() + in.u32() % kFrameBytes, kFrameBytes);
            deliver(run, f, kFrameBytes);
            break;
        case 2: {
            // A tile of n bytes, doubled until it fills the frame.
            const std::size_t n = in.u8() % 64 + 1;
            in.bytes(f, n);
            for (std::size_t filled = n; filled < kFrameBytes; filled *= 2) {
                std::memcpy(f + filled, f, std::min(filled, kFrameBytes - filled));
            }
            deliver(run, f, kFrameBytes);
            break;
        }
        case 3: {
            const int period = in.u8() % 32 + 2;
            const std::uint8_t dark = in.u8();
            const std::uint8_t bright = in.u8();
            const bool vertical = (in.u8() & 1) != 0;
            constexpr std::size_t kRow = 640 * 3;
            for (std::size_t row = 0; row < 480; ++row) {
                if (vertical && row > 0) {
                    std::memcpy(f + row * kRow, f, kRow);
                } else if (vertical) {
                    for (std::size_t col = 0; col < 640; ++col) {
                        std::memset(f + col * 3, static_cast<int>(col) % period < period / 2 ? dark : bright, 3);
                    }
                } else {
                    std::memset(f + row * kRow, static_cast<int>(row) % period < period / 2 ? dark : bright, kRow);
                }
            }
            deliver(run, f, kFrameBytes);
            break;
        }
        case 4:
            std::memcpy(f, fingerFor(run.block).frame(in.u8()), kFrameBytes);
            deliver(run, f, kFrameBytes);
            break;
        case 5: {
            std::uint8_t record[8];
            in.bytes(record, sizeof record);
            const std::int32_t result = FT_CtrlReader(run.handle, FT_CTRL_SET_WINDOW, record);
            if (result != 0 && result != -1) broken("code 990 with an odd result");
            break;
        }
        case 6: {
            const std::size_t length = in.u32() % kFrameBytes;
            if (length == 0) {
                const std::uint64_t before = run.deliveries;
                if (run.capturing) run.context->grabberCallback->onFrame(nullptr, 0);
                if (run.deliveries != before) broken("a frame without a buffer delivered");
                break;
            }
            const std::unique_ptr<std::uint8_t[]> shortFrame(new std::uint8_t[length]);
            std::memset(shortFrame.get(), in.u8(), length);
            deliver(run, shortFrame.get(), length);
            break;
        }
        default: {
            const std::uint8_t call = in.u8() % 5;
            if (call == 0) {
                if (FT_StopCapture(run.handle) == 1) run.capturing = false;
            } else if (call == 1) {
                beginCapture(run);
            } else if (call == 2 || call == 3) {
                std::vector<std::uint8_t> block = run.block;
                if (call == 2) block[28] = static_cast<std::uint8_t>(block[28] + 1);
                storeBlock(run, block);
                std::uint8_t copy[30];
                FT_ReadMemory(run.handle, 0, 30, copy);
            } else {
                const std::uint8_t pick = in.u8() % 3;
                run.mode = kModes[pick];
                FT_CtrlReader(run.handle, FT_CTRL_SET_MODE, reinterpret_cast<void*>(static_cast<std::intptr_t>(run.mode)));
                run.capturing = false;
            }
            break;
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // No settings file: every open takes the model's defaults.
    static ScratchFolder systemDirectory("reader");
    FuzzInput in(data, size);

    const std::uint8_t flags = in.u8();
    Run run;
    run.block.resize(30);
    in.bytes(run.block.data(), 30);
    if ((flags & 1) != 0) {
        std::uint32_t sum = 1;
        for (int n = 0; n < 14; ++n) sum += static_cast<std::uint32_t>(run.block[2 * n] | (run.block[2 * n + 1] << 8));
        run.block[28] = static_cast<std::uint8_t>(sum);
        run.block[29] = static_cast<std::uint8_t>(sum >> 8);
    }
    const std::uint16_t firmwareVersion = in.u16();
    const std::uint8_t sensorModeByte = in.u8();
    std::uint8_t password[7] = {};
    in.bytes(password, 6);
    if ((flags & 2) != 0) std::memset(password, 0xFF, 6);
    const std::vector<std::uint8_t> script = in.rest();

    std::vector<std::uint8_t> memory(sim::kMemorySize, 0xFF);
    std::memcpy(memory.data() + 59, run.block.data(), 30);
    memory[140] = sensorModeByte;
    std::memcpy(memory.data() + 141, password, 6);
    memory[152] = static_cast<std::uint8_t>(firmwareVersion);
    memory[153] = static_cast<std::uint8_t>(firmwareVersion >> 8);

    sim::DeviceConfig config;
    config.memory = std::move(memory);
    config.frames.kind = sim::FrameConfig::Kind::none;
    run.simulator = std::make_shared<sim::Simulator>(std::vector<sim::DeviceConfig>{config},
                                                     sim::SimulatorSettings{systemDirectory.path().string()});
    platform::setBackendOverride(run.simulator);

    run.handle = FT_OpenReader(0);
    if (run.handle == nullptr) broken("a reader that answers every request does not open");
    run.context = ftreader::testing::peekHandle(run.handle);
    if ((flags & 4) != 0) FT_SetCommPassword(run.handle, reinterpret_cast<const char*>(password));

    Frame frame;
    for (const std::int32_t mode : kModes) {
        run.mode = mode;
        FT_CtrlReader(run.handle, FT_CTRL_SET_MODE, reinterpret_cast<void*>(static_cast<std::intptr_t>(mode)));
        run.capturing = false;
        beginCapture(run);
        FuzzInput steps(script.data(), script.size());
        for (int n = 0; n < kMaxStepsPerMode && !steps.done(); ++n) runStep(run, frame, steps);
    }
    if (FT_CloseReader(run.handle) != 0) broken("the reader does not close");
    platform::setBackendOverride(nullptr);
    return 0;
}
