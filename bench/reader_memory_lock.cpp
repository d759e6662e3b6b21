// What the locks of a call cost: FT_ReadMemory of the whole information
// block on the simulated reader as hosts call it (the handle held, its call
// lock and the reader's lock taken), the library's read of the block over
// the channel (the reader's lock only), and the same 30 register reads and
// the check with no lock at all; the reader's lock alone, and the mark that
// the frame path sets per processed frame.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "device/DeviceMemory.h"
#include "device/ReaderInfoBlock.h"
#include "device/VendorChannel.h"
#include "ftreader.h"
#include "imaging/framepath/Delivering.h"
#include "platform/Backend.h"
#include "platform/sim/Simulator.h"
#include "reader/HandleRegistry.h"
#include "reader/ReaderContext.h"

namespace {

using namespace ftreader;

// One open reader of the built-in profile whose source delivers nothing.
struct Reader {
    Reader() {
        sim::DeviceConfig config;
        config.memory = sim::Simulator::defaultMemory();
        config.frames.kind = sim::FrameConfig::Kind::none;
        simulator = std::make_shared<sim::Simulator>(std::vector<sim::DeviceConfig>{config}, sim::SimulatorSettings{});
        platform::setBackendOverride(simulator);
        handle = FT_OpenReader(0);
        context = handle != nullptr ? ftreader::testing::peekHandle(handle) : nullptr;
    }
    ~Reader() {
        if (handle) FT_CloseReader(handle);
        platform::setBackendOverride(nullptr);
    }
    std::shared_ptr<sim::Simulator> simulator;
    FT_HANDLE handle = nullptr;
    ReaderContext* context = nullptr;
};

bool opened(benchmark::State& state, const Reader& reader) {
    if (reader.context == nullptr) state.SkipWithError("the simulated reader did not open");
    return reader.context != nullptr;
}

void BM_ReadMemoryBlock(benchmark::State& state) {
    Reader reader;
    if (!opened(state, reader)) return;
    std::uint8_t block[30];
    for (auto _ : state) {
        benchmark::DoNotOptimize(FT_ReadMemory(reader.handle, 0, 30, block));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}

// The same requests and check without the handle, the call lock or the
// reader's lock.
void BM_ReadMemoryBlockWithoutLocks(benchmark::State& state) {
    Reader reader;
    if (!opened(state, reader)) return;
    VendorChannel& channel = *reader.context->channel;
    std::uint8_t block[30];
    for (auto _ : state) {
        bool read = true;
        for (std::uint16_t i = 0; i < 30 && read; ++i) {
            std::uint32_t value = 0;
            read = channel.readRegister(static_cast<std::uint16_t>(address::infoBlock + i), &value);
            block[i] = static_cast<std::uint8_t>(value);
        }
        benchmark::DoNotOptimize(read && infoBlockVerifies(block));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}

// The library's read of the block over the channel: the reader's lock
// taken, no handle and no call lock.
void BM_ReadMemoryBlockOverTheChannel(benchmark::State& state) {
    Reader reader;
    if (!opened(state, reader)) return;
    VendorChannel& channel = *reader.context->channel;
    std::uint8_t block[30];
    for (auto _ : state) {
        benchmark::DoNotOptimize(readMemory(channel, 0, 30, block));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_ReaderLockAlone(benchmark::State& state) {
    Reader reader;
    if (!opened(state, reader)) return;
    VendorChannel& channel = *reader.context->channel;
    for (auto _ : state) {
        const VendorChannel::Access access(channel);
        benchmark::DoNotOptimize(access.held());
    }
    state.SetItemsProcessed(state.iterations());
}

// What the frame path adds per processed frame: the mark of the thread that
// delivers.
void BM_DeliveryMark(benchmark::State& state) {
    int reader = 0;
    for (auto _ : state) {
        const DeliveryScope scope(&reader);
        benchmark::DoNotOptimize(deliveringReader());
    }
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_ReadMemoryBlock);
BENCHMARK(BM_ReadMemoryBlockOverTheChannel);
BENCHMARK(BM_ReadMemoryBlockWithoutLocks);
BENCHMARK(BM_ReaderLockAlone);
BENCHMARK(BM_DeliveryMark);

}  // namespace

BENCHMARK_MAIN();
