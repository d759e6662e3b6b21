#include "imaging/ExtractWindow.h"

#include <gtest/gtest.h>

#include "imaging/ImagingTestSupport.h"
#include "imaging/Reference.h"

namespace ftreader::imaging {
namespace {

using testing::Bytes;
using testing::Random;
using testing::sameBytes;

constexpr std::size_t kStride = 640 * 3;

void setPixel(Bytes& frame, std::int32_t bufferRow, std::int32_t column, std::uint8_t r, std::uint8_t g,
              std::uint8_t b) {
    std::uint8_t* p = frame.data() + static_cast<std::size_t>(bufferRow) * kStride + static_cast<std::size_t>(column) * 3;
    p[0] = b;
    p[1] = g;
    p[2] = r;
}

struct GreyCase {
    std::uint8_t r, g, b, grey;
};

TEST(ExtractWindow, GreyIsThreeRedSixGreenOneBlueOverTenTruncated) {
    const GreyCase cases[] = {
        {255, 255, 255, 255}, {100, 50, 200, 80}, {0, 0, 9, 0}, {1, 1, 1, 1},
        {0, 0, 0, 0},         {0, 0, 10, 1},      {255, 0, 0, 76}, {0, 255, 0, 153},
    };
    for (const GreyCase& c : cases) {
        Bytes frame(kFrameBytes, 0);
        setPixel(frame, 7, 11, c.r, c.g, c.b);
        std::uint8_t out = 99;
        extractWindow(frame.data(), &out, 11, 7, 1, 1);
        EXPECT_EQ(out, c.grey) << "R G B = " << int(c.r) << " " << int(c.g) << " " << int(c.b);
    }
}

TEST(ExtractWindow, WholeFrameStartsWithTheLastBufferRow) {
    Random random(1);
    const Bytes frame = random.bytes(kFrameBytes);
    Bytes window(640 * 480, 0);
    extractWindow(frame.data(), window.data(), 0, 0, 640, 480);
    for (std::int32_t c = 0; c < 640; ++c) {
        const std::uint8_t* p = frame.data() + 479 * kStride + static_cast<std::size_t>(c) * 3;
        ASSERT_EQ(window[static_cast<std::size_t>(c)], (3 * p[2] + 6 * p[1] + p[0]) / 10) << c;
    }
    // ...and ends with the first.
    const std::uint8_t* p = frame.data();
    EXPECT_EQ(window[479 * 640], (3 * p[2] + 6 * p[1] + p[0]) / 10);
}

TEST(ExtractWindow, MatchesThePlainFormOnRandomWindows) {
    Random random(2);
    const Bytes frame = random.bytes(kFrameBytes);
    for (int round = 0; round < 300; ++round) {
        const std::int32_t width = random.chance(0.2) ? random.between(1, 40) : random.between(1, 640);
        const std::int32_t height = random.between(1, 480);
        const std::int32_t x = random.between(0, 640 - width);
        const std::int32_t y = random.between(0, 480 - height);
        Bytes plain(static_cast<std::size_t>(width) * height + 16, 0xA5);
        reference::extractWindow(frame.data(), plain.data(), x, y, width, height);
        for (VectorPath path : {VectorPath::fastest, VectorPath::baseline}) {
            Bytes fast(plain.size(), 0xA5);
            extractWindow(frame.data(), fast.data(), x, y, width, height, path);
            ASSERT_TRUE(sameBytes(plain, fast))
                << x << "," << y << " " << width << "x" << height << ", path " << static_cast<int>(path);
        }
    }
}

TEST(ExtractWindow, WindowOutsideTheFrameWritesNothing) {
    const Bytes frame(kFrameBytes, 200);
    struct Window {
        std::int32_t x, y, width, height;
    };
    const Window windows[] = {{-1, 0, 10, 10}, {0, -1, 10, 10}, {631, 0, 10, 10}, {0, 471, 10, 10},
                              {0, 0, 0, 10},   {0, 0, 10, 0},   {0, 0, -5, 10},   {2147483647, 0, 1, 1},
                              {1, 1, 2147483647, 1}};
    for (const Window& w : windows) {
        Bytes out(1024, 7);
        extractWindow(frame.data(), out.data(), w.x, w.y, w.width, w.height);
        EXPECT_TRUE(sameBytes(Bytes(1024, 7), out)) << w.x << "," << w.y << " " << w.width << "x" << w.height;
    }
}

}  // namespace
}  // namespace ftreader::imaging
