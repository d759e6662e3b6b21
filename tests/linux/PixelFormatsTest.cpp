#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/linux/PixelFormats.h"

namespace ftreader::linux_test {
namespace {

using linux_backend::ConversionForm;
using linux_backend::FrameGeometry;
using linux_backend::PixelFormat;
using Bytes = std::vector<std::uint8_t>;

const char* nameOf(ConversionForm form) {
    switch (form) {
    case ConversionForm::portable:
        return "portable";
    case ConversionForm::ssse3:
        return "SSSE3";
    case ConversionForm::avx2:
        return "AVX2";
    case ConversionForm::avx512:
        return "AVX-512";
    }
    return "?";
}

// Every form this processor runs, the portable one first.
std::vector<ConversionForm> formsThatRun() {
    std::vector<ConversionForm> forms;
    for (ConversionForm form :
         {ConversionForm::portable, ConversionForm::ssse3, ConversionForm::avx2, ConversionForm::avx512}) {
        if (linux_backend::formRuns(form)) forms.push_back(form);
    }
    return forms;
}

std::vector<ConversionForm> vectorFormsThatRun() {
    auto forms = formsThatRun();
    forms.erase(forms.begin());
    return forms;
}

struct FrameCase {
    const char* what;
    FrameGeometry geometry;
    Bytes source;    // top row first, rows of bytesPerLine
    Bytes expected;  // B G R, bottom row first, no padding
};

TEST(PixelFormats, SmallFramesConvertBitExactly) {
    const FrameCase cases[] = {
        {"BGR24: rows reversed",
         {2, 2, 6, PixelFormat::bgr24},
         {1, 2, 3, 4, 5, 6, /**/ 7, 8, 9, 10, 11, 12},
         {7, 8, 9, 10, 11, 12, /**/ 1, 2, 3, 4, 5, 6}},
        {"BGR24: padding after each row dropped",
         {1, 3, 4, PixelFormat::bgr24},
         {1, 2, 3, 0xEE, /**/ 4, 5, 6, 0xEE, /**/ 7, 8, 9},
         {7, 8, 9, /**/ 4, 5, 6, /**/ 1, 2, 3}},
        {"RGB24: red and blue swapped",
         {2, 1, 6, PixelFormat::rgb24},
         {10, 20, 30, 40, 50, 60},
         {30, 20, 10, 60, 50, 40}},
        {"YUYV: black, white and the limits of the range",
         {4, 1, 8, PixelFormat::yuyv},
         {16, 128, 235, 128, /**/ 0, 128, 255, 128},
         {0, 0, 0, 255, 255, 255, /**/ 0, 0, 0, 255, 255, 255}},
        {"YUYV: grey levels round to nearest",
         {2, 1, 4, PixelFormat::yuyv},
         {17, 128, 126, 128},
         // (298 * 1 + 128) >> 8 = 1; (298 * 110 + 128) >> 8 = 128
         {1, 1, 1, 128, 128, 128}},
        {"YUYV: the chroma extremes clamp",
         {4, 1, 8, PixelFormat::yuyv},
         {128, 240, 128, 16, /**/ 128, 16, 128, 240},
         // Y 128: c = 112. U 240 V 16: d = 112, e = -112.
         // B = (33376 + 57792 + 128) >> 8 = 356 -> 255; G = (33376 - 11200 + 23296 + 128) >> 8 = 178;
         // R = (33376 - 45808 + 128) >> 8 = -49 -> 0. U 16 V 240: B -> 0,
         // G = (33376 + 11200 - 23296 + 128) >> 8 = 83, R = (33376 + 45808 + 128) >> 8 -> 255.
         {255, 178, 0, 255, 178, 0, /**/ 0, 83, 255, 0, 83, 255}},
        {"YUYV: rows reversed, pairs share their chroma",
         {2, 2, 4, PixelFormat::yuyv},
         {16, 128, 16, 128, /**/ 235, 128, 235, 128},
         {255, 255, 255, 255, 255, 255, /**/ 0, 0, 0, 0, 0, 0}},
    };
    for (ConversionForm form : formsThatRun()) {
        SCOPED_TRACE(nameOf(form));
        for (const FrameCase& c : cases) {
            SCOPED_TRACE(c.what);
            ASSERT_GE(c.source.size(), linux_backend::bytesNeeded(c.geometry));
            Bytes out(c.expected.size(), 0xAA);
            linux_backend::toBottomUpBgr(c.geometry, c.source.data(), out.data(), form);
            EXPECT_EQ(out, c.expected);
        }
    }
}

// The matrix against its formula in floating point, over the whole cube of
// inputs at a coarse step and along its edges: never more than one level off.
TEST(PixelFormats, YuyvMatrixStaysWithinOneLevelOfTheExactForm) {
    auto exact = [](double y, double u, double v, int channel) {
        const double c = y - 16, d = u - 128, e = v - 128;
        double value = channel == 0   ? 1.164383 * c + 2.017232 * d
                       : channel == 1 ? 1.164383 * c - 0.391762 * d - 0.812968 * e
                                      : 1.164383 * c + 1.596027 * e;
        return std::clamp(value, 0.0, 255.0);
    };
    std::vector<int> levels;
    for (int v = 0; v < 256; v += 15) levels.push_back(v);
    for (int v : {16, 235, 240, 255}) levels.push_back(v);
    for (int y : levels) {
        for (int u : levels) {
            for (int v : levels) {
                std::uint8_t out[6];
                linux_backend::yuyvPairToBgr(static_cast<std::uint8_t>(y), static_cast<std::uint8_t>(u),
                                             static_cast<std::uint8_t>(y), static_cast<std::uint8_t>(v), out);
                for (int channel = 0; channel < 3; ++channel) {
                    EXPECT_NEAR(out[channel], exact(y, u, v, channel), 1.0) << y << ' ' << u << ' ' << v;
                    EXPECT_EQ(out[channel], out[channel + 3]);
                }
            }
        }
    }
}

// Whole frames of every width the vector forms meet at a row's end (AVX2
// steps of 16 pixels, AVX-512 steps of 64): the same bytes as the portable
// form, nothing read or written past the frame.
TEST(PixelFormats, VectorFormsGiveThePortableFormsBytes) {
    const auto forms = vectorFormsThatRun();
    if (forms.empty()) GTEST_SKIP() << "this processor runs only the portable form";
    const std::pair<std::uint32_t, PixelFormat> frames[] = {
        {640, PixelFormat::yuyv}, {2, PixelFormat::yuyv},    {16, PixelFormat::yuyv},  {18, PixelFormat::yuyv},
        {30, PixelFormat::yuyv},  {32, PixelFormat::yuyv},   {34, PixelFormat::yuyv},  {42, PixelFormat::yuyv},
        {44, PixelFormat::yuyv},  {62, PixelFormat::yuyv},   {64, PixelFormat::yuyv},  {66, PixelFormat::yuyv},
        {86, PixelFormat::yuyv},  {126, PixelFormat::yuyv},  {128, PixelFormat::yuyv}, {130, PixelFormat::yuyv},
        {640, PixelFormat::rgb24}, {1, PixelFormat::rgb24},  {5, PixelFormat::rgb24},  {6, PixelFormat::rgb24},
        {10, PixelFormat::rgb24}, {11, PixelFormat::rgb24},  {640, PixelFormat::bgr24}, {1, PixelFormat::bgr24}};
    std::uint32_t seed = 7;
    for (ConversionForm form : forms) {
        SCOPED_TRACE(nameOf(form));
        for (const auto& [width, format] : frames) {
            SCOPED_TRACE(width);
            const std::uint32_t stride = width * linux_backend::bytesPerPixel(format);
            // No padding after the rows: a read past a row would leave the frame.
            const FrameGeometry geometry{width, 5, stride, format};
            Bytes source(linux_backend::bytesNeeded(geometry));
            for (auto& b : source) b = static_cast<std::uint8_t>((seed = seed * 1103515245u + 12345u) >> 24);
            if (format == PixelFormat::yuyv) {
                for (std::size_t i = 0; i < source.size() && i < 64; ++i) {
                    source[i] = i % 2 ? (i % 4 == 1 ? 16 : 240) : 255;
                }
            }
            const std::size_t bytes = static_cast<std::size_t>(width) * 5 * 3;
            Bytes portable(bytes), vector(bytes + 64, 0x5A);
            linux_backend::toBottomUpBgrPortable(geometry, source.data(), portable.data());
            linux_backend::toBottomUpBgr(geometry, source.data(), vector.data(), form);
            EXPECT_EQ(Bytes(vector.begin(), vector.begin() + static_cast<std::ptrdiff_t>(bytes)), portable);
            EXPECT_EQ(Bytes(vector.begin() + static_cast<std::ptrdiff_t>(bytes), vector.end()), Bytes(64, 0x5A));
        }
    }
}

// Every (Y, U, V) through each vector form, as the first and as the second
// pixel of a pair: one frame per U, a row per V, pair k holding Y k and
// 255 - k. (No threads here: ThreadSanitizer, which would take seconds over
// it, leaves it to the other builds.)
TEST(PixelFormats, VectorFormsGiveThePortableFormsBytesForEveryColour) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "single-threaded and long under ThreadSanitizer; the other builds run it";
#endif
    const auto forms = vectorFormsThatRun();
    if (forms.empty()) GTEST_SKIP() << "this processor runs only the portable form";
    const FrameGeometry geometry{512, 256, 1024, PixelFormat::yuyv};
    Bytes source(linux_backend::bytesNeeded(geometry)), portable(512 * 256 * 3), vector(portable.size());
    for (std::size_t row = 0; row < 256; ++row) {
        for (std::size_t k = 0; k < 256; ++k) {
            std::uint8_t* pair = &source[row * 1024 + 4 * k];
            pair[0] = static_cast<std::uint8_t>(k);
            pair[2] = static_cast<std::uint8_t>(255 - k);
            pair[3] = static_cast<std::uint8_t>(row);
        }
    }
    for (int u = 0; u < 256; ++u) {
        for (std::size_t i = 1; i < source.size(); i += 4) source[i] = static_cast<std::uint8_t>(u);
        linux_backend::toBottomUpBgrPortable(geometry, source.data(), portable.data());
        for (ConversionForm form : forms) {
            if (form == ConversionForm::ssse3) continue;  // YUYV's portable rows
            linux_backend::toBottomUpBgr(geometry, source.data(), vector.data(), form);
            // One comparison per frame: a difference is then looked up.
            if (std::memcmp(vector.data(), portable.data(), portable.size()) == 0) continue;
            const auto at = static_cast<std::size_t>(
                std::mismatch(vector.begin(), vector.end(), portable.begin()).first - vector.begin());
            const std::size_t pixel = at / 3, row = 255 - pixel / 512, x = pixel % 512;
            ADD_FAILURE() << nameOf(form) << ": Y " << (x % 2 ? 255 - x / 2 : x / 2) << " U " << u << " V " << row
                          << " channel " << at % 3 << ": " << int{vector[at]} << " for " << int{portable[at]};
            return;
        }
    }
}

// FTREADER_VECTORS=baseline keeps the conversion on its portable form (ctest
// runs this test once more with it set), avx2 off its AVX-512 form; otherwise
// the fastest form runs.
TEST(PixelFormats, ChosenFormIsTheFastestUnlessBaselineIsAsked) {
    const char* choice = std::getenv("FTREADER_VECTORS");
    if (choice != nullptr && std::strcmp(choice, "baseline") == 0) {
        EXPECT_EQ(linux_backend::chosenForm(), ConversionForm::portable);
    } else if (choice != nullptr && std::strcmp(choice, "avx2") == 0) {
        EXPECT_NE(linux_backend::chosenForm(), ConversionForm::avx512);
    } else {
        EXPECT_EQ(linux_backend::chosenForm(), formsThatRun().back());
    }
}

TEST(PixelFormats, BytesNeededLeavesOutTheLastRowsPadding) {
    EXPECT_EQ(linux_backend::bytesNeeded({640, 480, 1920, PixelFormat::bgr24}), 921600u);
    EXPECT_EQ(linux_backend::bytesNeeded({640, 480, 2048, PixelFormat::bgr24}), 2048u * 479 + 1920);
    EXPECT_EQ(linux_backend::bytesNeeded({640, 480, 1280, PixelFormat::yuyv}), 614400u);
}

}  // namespace
}  // namespace ftreader::linux_test
