// Raw images at fps 0 from a simulated reader: a C host's callback that copies
// each image, beside the same images taken through ft::Stream (ftreader.hpp).
// The difference per image is what the C++ layer adds. Items per second are
// images per second.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "ftreader.hpp"

namespace {

// Compares two ways of receiving the same raw images: a callback that copies and counts, and a
// loop pulling from ft::Stream. Both first point the environment at a generated simulator set-up,
// then open reader 0 and take one image before timing starts. A timed iteration covers a batch of
// 500 images, which keeps the cost of the loop itself small beside them.
constexpr int kImagesPerIteration = 500;

// A calibrated reader (window 300 x 400) delivering as fast as it is taken.
void selectFastReader() {
    // The files are written on the first call only; later calls just set the variable again. It
    // has to be set before a reader is opened.
    static const std::filesystem::path folder = [] {
        const auto dir = std::filesystem::temp_directory_path() / "ftreader-bench-hosts";
        std::filesystem::create_directories(dir);
        std::vector<std::uint8_t> memory(65536, 0xFF);
        // Stored low byte first from offset 59: 300, the third word, puts 0x2C at 63 and 0x01 at
        // 64.
        const std::uint16_t words[14] = {170, 40, 300, 400, 0, 400, 300, 400, 0, 0, 300, 0, 300, 360};
        std::uint32_t sum = 1;
        for (int n = 0; n < 14; ++n) {
            memory[59 + 2 * n] = static_cast<std::uint8_t>(words[n] & 0xFF);
            memory[60 + 2 * n] = static_cast<std::uint8_t>(words[n] >> 8);
            sum += words[n];
        }
        // The checksum starts at 1 and adds the 14 words, giving 2971 (0x0B9B), so 0x9B goes to
        // offset 87 and 0x0B to 88.
        memory[59 + 28] = static_cast<std::uint8_t>(sum & 0xFF);
        memory[60 + 28] = static_cast<std::uint8_t>(sum >> 8);
        memory[140] = 2;
        memory[152] = 5;
        memory[153] = 1;
        std::ofstream(dir / "reader0.bin", std::ios::binary)
            .write(reinterpret_cast<const char*>(memory.data()), static_cast<std::streamsize>(memory.size()));
        std::ofstream(dir / "fast.ini") << "[device.0]\nkind = reader\nmemory = reader0.bin\nfps = 0\n";
        return dir;
    }();
    ::setenv("FTREADER_SIMULATOR", (folder / "fast.ini").c_str(), 1);
}

// Shared between the callback and the waiting benchmark, hence the atomic count. The buffer's
// 307,200 bytes are ample for a 300 x 400 image.
struct CopyingHost {
    std::vector<std::uint8_t> copy = std::vector<std::uint8_t>(640 * 480);
    std::atomic<std::int64_t> images{0};
};

std::int32_t FT_CALL onImage(FT_USER_CONTEXT context, std::int32_t width, std::int32_t height, std::int32_t,
                             const std::uint8_t* image) {
    auto* host = static_cast<CopyingHost*>(context);
    const auto size = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    if (size <= host->copy.size()) std::memcpy(host->copy.data(), image, size);
    // Counted after the copy; the release pairs with the acquire loads in the waiting loop. An
    // image too large to copy still counts.
    host->images.fetch_add(1, std::memory_order_release);
    return 0;
}

void BM_CHostCopies(benchmark::State& state) {
    selectFastReader();
    CopyingHost host;
    FT_HANDLE reader = FT_OpenReader(0);
    if (reader == nullptr) {
        state.SkipWithError("no simulated reader");
        return;
    }
    FT_CtrlReader(reader, FT_CTRL_SET_MODE, reinterpret_cast<void*>(static_cast<std::intptr_t>(FT_MODE_RAW)));
    FT_BeginCapture(reader, &host, onImage);
    while (host.images.load() == 0) std::this_thread::yield();  // the first frame is slow
    for (auto _ : state) {
        // The target is relative to the count now: at 1 image the iteration ends once 501 have
        // arrived.
        const std::int64_t until = host.images.load(std::memory_order_acquire) + kImagesPerIteration;
        while (host.images.load(std::memory_order_acquire) < until) std::this_thread::yield();
    }
    // Capture stops before `host` goes out of scope, because the callback writes through its
    // address.
    FT_StopCapture(reader);
    FT_CloseReader(reader);
    state.SetItemsProcessed(state.iterations() * kImagesPerIteration);
}

void BM_CppStreamNext(benchmark::State& state) {
    selectFastReader();
    ft::Reader reader = ft::Reader::open(0);
    ft::Stream stream = reader.images(ft::Mode::raw);
    // Takes the slow first image outside the timing, as the callback case does.
    if (!stream.next(std::chrono::seconds(10))) {
        state.SkipWithError("no image");
        return;
    }
    std::int64_t taken = 0;
    for (auto _ : state) {
        for (int i = 0; i < kImagesPerIteration; ++i) {
            std::optional<ft::Image> image = stream.next(std::chrono::seconds(10));
            benchmark::DoNotOptimize(image);
            // A wait that times out gives no image, so only images really received enter the rate.
            taken += image.has_value() ? 1 : 0;
        }
    }
    state.counters["dropped"] = static_cast<double>(stream.dropped());
    state.SetItemsProcessed(taken);
}

}  // namespace

// Wall time is used because images are produced outside the measuring thread, whose own processor
// time would not give images per second.
BENCHMARK(BM_CHostCopies)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CppStreamNext)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_MAIN();
