// include/ftimage.hpp over an image from ftreader.hpp's Reader under the
// simulator: the figure, a record written and read back, and the errors.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "ftimage.hpp"
#include "ftreader.hpp"

namespace ftimage::test {
namespace {

// Takes an image from a simulated reader through scoring, recording and decoding, and checks the
// C++ wrapper against the C function's figure and the original pixels. Failure is checked apart,
// with a record cut by one byte and an image of 4 x 2. The simulator variable must be set before
// the reader opens.
TEST(CppLayer, AnImageFromTheReaderIsScoredAndRecorded) {
    ::setenv("FTREADER_SIMULATOR", "default", 1);
    // Declared outside the block so that the pixels outlive the reader, which is closed before the
    // variable is unset.
    ft::Image image;
    {
        ft::Reader reader = ft::Reader::open(0);
        std::optional<ft::Image> captured = reader.capture(std::chrono::seconds(20));
        ASSERT_TRUE(captured.has_value());
        image = std::move(*captured);
    }
    ::unsetenv("FTREADER_SIMULATOR");
    const ft::image::Quality quality = ft::image::quality(image);
    FtImageQuality direct{};
    ASSERT_EQ(ftimage_quality(image.data(), image.width, image.height, image.dpi, &direct), FTIMAGE_OK);
    EXPECT_EQ(quality.figure, direct.figure);
    EXPECT_EQ(quality.localClarity, direct.localClarity);
    EXPECT_GT(quality.figure, 50);

    const std::vector<std::uint8_t> record =
        ft::image::writeRecord(image, {ft::image::Edition::iso2011, ft::image::Payload::png, 2});
    const ft::image::Record read = ft::image::readRecord(record);
    ASSERT_EQ(read.views.size(), 1u);
    EXPECT_EQ(read.views[0].fingerPosition, 2);
    EXPECT_EQ(read.views[0].qualityBlocks[0].score, quality.figure);
    EXPECT_EQ(ft::image::decodeView(record, read.views[0]), image.pixels);
}

TEST(CppLayer, FailuresThrowWithTheLibrarysCodeAndReason) {
    // The temporary vector lives until the end of this full expression, so its pointer stays valid
    // throughout the call.
    std::vector<std::uint8_t> record = ft::image::writeRecord(std::vector<std::uint8_t>(8, 7).data(), 4, 2, 500);
    // The length field now promises one byte more than the vector holds.
    record.pop_back();
    try {
        ft::image::readRecord(record);
        FAIL() << "a truncated record was read";
    } catch (const ft::image::Error& e) {
        EXPECT_EQ(e.code(), FTIMAGE_E_TRUNCATED);
        EXPECT_NE(std::string(e.what()).find("record length field"), std::string::npos) << e.what();
    }
    EXPECT_THROW(ft::image::quality(record.data(), 4, 2), ft::image::Error);
}

}  // namespace
}  // namespace ftimage::test
