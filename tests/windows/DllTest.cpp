// ftreader.dll as a host loads it: the nine functions found by their plain
// names, called with the C calling convention, and a host callback called
// back from the DLL's streaming thread, with the simulated reader.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "WindowsTestSupport.h"
#include "ftreader.h"

namespace ftreader::wintest {
namespace {

using namespace std::chrono_literals;

// Loads the DLL for one test and gives it back on scope exit. Pointers from `get` are valid only
// while this object lives, so it is declared before anything that calls through them.
struct Dll {
    HMODULE module = LoadLibraryA(FTREADER_BINARY_DIR "/ftreader.dll");
    ~Dll() {
        if (module) FreeLibrary(module);
    }
    template <class F>
    F* get(const char* name) const {
        // The step through `void (*)()` keeps compilers from warning about a direct cast between
        // unlike function types. `F` must match the export's real signature, since nothing checks
        // it here; the tests take it from the header with `decltype`.
        return reinterpret_cast<F*>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
    }
};

// Atomic because the callback counts on the DLL's streaming thread while the test thread polls.
struct Seen {
    std::atomic<int> images{0};
    std::atomic<int> badArguments{0};
};

std::int32_t FT_CALL onImage(FT_USER_CONTEXT userContext, std::int32_t width, std::int32_t height,
                             std::int32_t resolution, const std::uint8_t* image) {
    auto* seen = static_cast<Seen*>(userContext);
    // Bad arguments are counted before the image, so once the test sees three images their faults
    // are already in `badArguments`.
    if (width <= 0 || height <= 0 || resolution != 500 || image == nullptr) ++seen->badArguments;
    ++seen->images;
    return 0;
}

TEST(Dll, ExportsTheNineFunctionsByTheirPlainNames) {
    Dll dll;
    ASSERT_NE(dll.module, nullptr) << GetLastError();
    for (const char* name : {"FT_OpenReader", "FT_CloseReader", "FT_BeginCapture", "FT_StopCapture",
                             "FT_SetCommPassword", "FT_ModifyPassword", "FT_ReadMemory", "FT_CtrlReader",
                             "FT_GetReaderInfo"})
        EXPECT_NE(GetProcAddress(dll.module, name), nullptr) << name;
    EXPECT_EQ(GetProcAddress(dll.module, "_FT_OpenReader"), nullptr);
    EXPECT_EQ(GetProcAddress(dll.module, "createNativePlatform"), nullptr);
}

TEST(Dll, CapturesFromTheSimulatedReader) {
    // Set before the load and the open, then cleared straight after `open`, ahead of the
    // assertion, so a failed open does not leave it set for later tests.
    _putenv_s("FTREADER_SIMULATOR", "default");
    Dll dll;
    ASSERT_NE(dll.module, nullptr) << GetLastError();
    auto* open = dll.get<decltype(FT_OpenReader)>("FT_OpenReader");
    auto* close = dll.get<decltype(FT_CloseReader)>("FT_CloseReader");
    auto* begin = dll.get<decltype(FT_BeginCapture)>("FT_BeginCapture");
    auto* stop = dll.get<decltype(FT_StopCapture)>("FT_StopCapture");
    auto* control = dll.get<decltype(FT_CtrlReader)>("FT_CtrlReader");
    auto* info = dll.get<decltype(FT_GetReaderInfo)>("FT_GetReaderInfo");
    ASSERT_TRUE(open && close && begin && stop && control && info);

    FT_HANDLE reader = open(0);
    _putenv_s("FTREADER_SIMULATOR", "");
    ASSERT_NE(reader, nullptr);
    // Twelve bytes hold any signed 32-bit number as text: eleven characters and the terminator.
    char width[12] = {};
    EXPECT_EQ(info(reader, FT_INFO_IMAGE_WIDTH, width), 1);
    EXPECT_STREQ(width, "300");

    // Every processed frame, so that images come without a finger.
    EXPECT_EQ(control(reader, FT_CTRL_SET_MODE, reinterpret_cast<void*>(std::intptr_t{FT_MODE_RAW})), 0);
    Seen seen;
    ASSERT_EQ(begin(reader, &seen, &onImage), 1);
    // The deadline ends the wait if no images come. The checks after it are EXPECT, so `stop` and
    // `close` still run and `seen` is not left in use by a running capture.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (seen.images < 3 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
    EXPECT_EQ(stop(reader), 1);
    EXPECT_GE(seen.images, 3);
    EXPECT_EQ(seen.badArguments, 0);
    EXPECT_EQ(close(reader), 0);
    EXPECT_EQ(close(nullptr), -2);
}

}  // namespace
}  // namespace ftreader::wintest
