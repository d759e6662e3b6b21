// ft::Reader capture: one image per call in each mode, the timeout, streams
// with their bounded queue, and two readers at once.
#include <chrono>
#include <set>

#include "HostProfile.h"
#include "ftreader.hpp"

namespace ftreader::hosttest {
namespace {

using namespace std::chrono_literals;

// Width stays 300 in all three cases, so height is what tells a raw image (400 rows) from the two
// 360-row modes.
struct ModeCase {
    ft::Mode mode;
    std::int32_t width, height;  // the calibrated reader: window 300 x 400, corrected 300 x 360
};

class CaptureInEachMode : public HostTest, public ::testing::WithParamInterface<ModeCase> {};

// capture() starts the reader itself and stops it before returning, so capturing() is false
// although an image came. The second call then proves that the stop leaves the reader able to
// start again.
TEST_P(CaptureInEachMode, ReturnsAnOwnedImageAndLeavesCaptureStopped) {
    use({calibratedReader()});
    ft::Reader reader = ft::Reader::open(0);
    const std::optional<ft::Image> image = reader.capture(10s, GetParam().mode);
    ASSERT_TRUE(image.has_value());
    EXPECT_EQ(image->mode, GetParam().mode);
    EXPECT_EQ(image->width, GetParam().width);
    EXPECT_EQ(image->height, GetParam().height);
    EXPECT_EQ(image->dpi, 500);
    // One byte per pixel: 300 x 360 gives 108000 bytes, 300 x 400 gives 120000. Both factors are
    // widened before the multiplication.
    EXPECT_EQ(image->size(), static_cast<std::size_t>(image->width) * static_cast<std::size_t>(image->height));
    EXPECT_GE(image->sequence, 1u);  // the newest when more arrived before this thread woke
    EXPECT_FALSE(reader.capturing());

    // A second call starts capture again.
    EXPECT_TRUE(reader.capture(10s, GetParam().mode).has_value());
}

// The mode names become test name suffixes, so each must be unique and hold only letters, digits
// or underscores, as GoogleTest demands.
INSTANTIATE_TEST_SUITE_P(Modes, CaptureInEachMode,
                         ::testing::Values(ModeCase{ft::Mode::finished, 300, 360},
                                           ModeCase{ft::Mode::corrected, 300, 360}, ModeCase{ft::Mode::raw, 300, 400}),
                         [](const auto& info) { return std::string(ft::modeName(info.param.mode)); });

using CaptureLayer = HostTest;

TEST_F(CaptureLayer, TimesOutWithNothingAndStopsCapture) {
    // Without a verified block no finished image ever comes.
    use({ProfileReader{}});
    ft::Reader reader = ft::Reader::open(0);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(reader.capture(150ms, ft::Mode::finished).has_value());
    // Only the lower bound is checked; a loaded machine may return later than 150 ms.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 150ms);
    EXPECT_FALSE(reader.capturing());
    // The same reader still delivers window images.
    EXPECT_TRUE(reader.capture(10s, ft::Mode::raw).has_value());
}

// Nothing is taken from the stream until 12 images have arrived, so a queue of two must overflow.
TEST_F(CaptureLayer, FullQueueDropsTheOldestImagesAndCountsThem) {
    use({calibratedReader()});
    ft::Reader reader = ft::Reader::open(0);
    ft::Stream stream = reader.images(ft::Mode::raw, 2);
    ASSERT_TRUE(testsupport::waitFor([&] { return stream.stats().received >= 12; }));
    // The stream keeps running, so this snapshot is taken before next(). Later counts can only be
    // higher, hence the comparisons with "at least".
    const ft::CaptureStats seen = stream.stats();

    // Two images fit: everything older than the newest two was pushed out.
    const std::optional<ft::Image> oldest = stream.next(1s);
    ASSERT_TRUE(oldest.has_value());
    // With 12 received, the queue holds 11 and 12: the older one gives 11 + 1 >= 12, and at least
    // 12 - 2 = 10 were dropped.
    EXPECT_GE(oldest->sequence + 1, seen.received);
    EXPECT_GE(stream.dropped(), seen.received - 2);
    const std::optional<ft::Image> following = stream.next(1s);
    ASSERT_TRUE(following.has_value());
    EXPECT_GT(following->sequence, oldest->sequence);

    stream.stop();
    EXPECT_FALSE(reader.capturing());
    EXPECT_FALSE(stream.next(10ms).has_value());
}

// A running stream is shared, not restarted: capture() in the stream's mode takes an image and
// leaves the stream going, while another mode or a second stream is refused.
TEST_F(CaptureLayer, CaptureTakesFromARunningStreamOfItsModeOnly) {
    use({calibratedReader()});
    ft::Reader reader = ft::Reader::open(0);
    ft::Stream stream = reader.images(ft::Mode::raw);
    EXPECT_TRUE(reader.capture(10s, ft::Mode::raw).has_value());
    EXPECT_TRUE(reader.capturing());
    // A plain try block, because the error's code is checked as well as its type.
    try {
        reader.capture(1s, ft::Mode::corrected);
        ADD_FAILURE() << "a capture in another mode while a stream runs was not refused";
    } catch (const ft::Error& error) {
        EXPECT_EQ(error.code(), ft::Errc::busy);
    }
    EXPECT_THROW(reader.images(ft::Mode::raw), ft::Error);
    // The stream survives both refusals and still delivers.
    EXPECT_TRUE(stream.next(10s).has_value());
}

TEST_F(CaptureLayer, StreamStopsWhenItsReaderCloses) {
    use({calibratedReader()});
    // Declared outside the block so that the stream outlives its reader; optional because it can
    // only be filled once the reader exists.
    std::optional<ft::Stream> stream;
    {
        ft::Reader reader = ft::Reader::open(0);
        stream.emplace(reader.images(ft::Mode::raw));
        ASSERT_TRUE(stream->next(10s).has_value());
        // The moved-to reader dies at the end of this block, and that closes the device under the
        // stream.
        ft::Reader moved = std::move(reader);  // the stream follows the reader it came from
        EXPECT_TRUE(stream->running());
        EXPECT_TRUE(stream->next(10s).has_value());
    }
    EXPECT_FALSE(stream->running());
    EXPECT_FALSE(stream->next(10ms).has_value());
}

TEST_F(CaptureLayer, TwoReadersStreamAtOnce) {
    use({calibratedReader(), calibratedReader()});
    const std::vector<ft::ReaderEntry> listed = ft::readers();
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0].name, "Reader 0");
    EXPECT_EQ(listed[1].name, "Reader 1");

    ft::Reader first = ft::Reader::open(0);
    ft::Reader second = ft::Reader::open(1);
    ft::Stream a = first.images(ft::Mode::raw);
    ft::Stream b = second.images(ft::Mode::corrected);
    // The two modes differ in height, so an image that reached the wrong stream would show as 360
    // instead of 400 or the reverse.
    for (int i = 0; i < 5; ++i) {
        const std::optional<ft::Image> fromFirst = a.next(10s);
        const std::optional<ft::Image> fromSecond = b.next(10s);
        ASSERT_TRUE(fromFirst && fromSecond);
        EXPECT_EQ(fromFirst->height, 400);
        EXPECT_EQ(fromSecond->height, 360);
    }
}

}  // namespace
}  // namespace ftreader::hosttest
