// The quality figure on the simulator's synthetic finger, made worse step by
// step in each of the ways a capture goes wrong, and on images with no
// finger at all.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "ftimage.h"
#include "ftimage/SimulatedFinger.h"

namespace ftimage::test {
namespace {

using Pixels = std::vector<std::uint8_t>;
constexpr int kWidth = 300, kHeight = 360;

FtImageQuality score(const Pixels& pixels) {
    FtImageQuality q{};
    EXPECT_EQ(ftimage_quality(pixels.data(), kWidth, kHeight, 500, &q), FTIMAGE_OK);
    return q;
}

// A square box blur of the given radius, the borders clamped.
Pixels blur(const Pixels& in, int radius) {
    Pixels out(in.size());
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            int sum = 0, n = 0;
            for (int dy = -radius; dy <= radius; ++dy) {
                for (int dx = -radius; dx <= radius; ++dx) {
                    const int xx = std::clamp(x + dx, 0, kWidth - 1), yy = std::clamp(y + dy, 0, kHeight - 1);
                    sum += in[yy * kWidth + xx];
                    ++n;
                }
            }
            out[y * kWidth + x] = static_cast<std::uint8_t>(sum / n);
        }
    }
    return out;
}

// Uniform noise of +-amplitude grey levels from a fixed generator.
Pixels noise(const Pixels& in, int amplitude) {
    Pixels out(in.size());
    std::uint32_t state = 12345;
    for (std::size_t i = 0; i < in.size(); ++i) {
        state = state * 1664525u + 1013904223u;
        const int offset = static_cast<int>((state >> 16) % static_cast<std::uint32_t>(2 * amplitude + 1)) - amplitude;
        out[i] = static_cast<std::uint8_t>(std::clamp(in[i] + offset, 0, 255));
    }
    return out;
}

// Grey levels pulled towards mid-grey: sixteenths of the contrast kept.
Pixels lowContrast(const Pixels& in, int sixteenths) {
    Pixels out(in.size());
    for (std::size_t i = 0; i < in.size(); ++i) out[i] = static_cast<std::uint8_t>(128 + (in[i] - 128) * sixteenths / 16);
    return out;
}

// Only the top rows touch the sensor: the rest shows the empty sensor.
Pixels partialContact(const Pixels& in, int percentLifted) {
    Pixels out = in;
    const int from = kHeight - kHeight * percentLifted / 100;
    std::fill(out.begin() + from * kWidth, out.end(), std::uint8_t{255});
    return out;
}

struct Degradation {
    const char* name;
    std::function<Pixels(const Pixels&, int)> apply;
    std::vector<int> steps;
};

class QualityFigureTest : public ::testing::Test {
protected:
    void SetUp() override {
        const Finished& finger = simulatedFinger();
        ASSERT_EQ(finger.width, kWidth);
        ASSERT_EQ(finger.height, kHeight);
        ASSERT_EQ(finger.resolution, 500);
        pixels = finger.pixels;
    }
    Pixels pixels;
};

TEST_F(QualityFigureTest, TheFigureFallsAsEachDegradationGrows) {
    const FtImageQuality clean = score(pixels);
    std::printf("clean: figure %d (coverage %d, mean %d, contrast %d, OCL %d, LCS %d, FDS %d, RVU %d, period %d)\n",
                clean.figure, clean.coverage, clean.mean, clean.contrast, clean.orientationCertainty,
                clean.localClarity, clean.frequencyStrength, clean.ridgeValleyUniformity, clean.ridgePeriod);
    EXPECT_GE(clean.figure, 70);
    const std::vector<Degradation> degradations = {
        {"blur radius", blur, {1, 2, 3, 4}},
        {"noise amplitude", noise, {30, 60, 100, 160}},
        {"contrast kept (1/16)", lowContrast, {12, 8, 6, 4}},
        {"percent lifted", partialContact, {25, 50, 70, 85}},
    };
    for (const Degradation& d : degradations) {
        int previous = clean.figure;
        for (const int step : d.steps) {
            const FtImageQuality q = score(d.apply(pixels, step));
            std::printf("%s %d: figure %d limit %d (coverage %d, mean %d, contrast %d, OCL %d, LCS %d, FDS %d, RVU %d)\n",
                        d.name, step, q.figure, q.limit, q.coverage, q.mean, q.contrast, q.orientationCertainty,
                        q.localClarity, q.frequencyStrength, q.ridgeValleyUniformity);
            // Once nothing is left to judge the figure stays 0.
            EXPECT_TRUE(q.figure < previous || (previous == 0 && q.figure == 0)) << d.name << " " << step;
            previous = q.figure;
        }
    }
}

TEST_F(QualityFigureTest, ImagesWithoutAFingerScoreZero) {
    for (const int grey : {255, 0, 128}) {
        const FtImageQuality q = score(Pixels(pixels.size(), static_cast<std::uint8_t>(grey)));
        EXPECT_EQ(q.figure, 0) << grey;
        EXPECT_EQ(q.coverage, 0) << grey;
        EXPECT_EQ(q.limit, FTIMAGE_LIMIT_CONTACT) << grey;
    }
}

// Rings of 9 pixels around a point, drawn with integers only, so that the
// image and its figure are the same wherever the test runs.
Pixels rings() {
    Pixels out(kWidth * kHeight, 255);
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            const int dx = x - 150, dy = y - 170;
            if (dx * dx * 36 + dy * dy * 25 > 130 * 130 * 36) continue;  // an ellipse of contact
            int root = 0;  // distance in tenths of a pixel
            while ((root + 1) * (root + 1) <= (dx * dx + dy * dy) * 100) ++root;
            out[y * kWidth + x] = (root % 90) < 40 ? 50 : 235;
        }
    }
    return out;
}

TEST(QualityFigure, TheFigureOfAnImageIsTheSameOnEveryRunAndPlatform) {
    const Pixels image = rings();
    const FtImageQuality first = score(image);
    const FtImageQuality second = score(image);
    EXPECT_EQ(std::memcmp(&first, &second, sizeof first), 0);
    // The measures of this image, fixed: integer arithmetic gives them on
    // every compiler and processor.
    const std::vector<std::int32_t> measures = {first.figure, first.coverage, first.mean, first.contrast,
                                                first.orientationCertainty, first.localClarity,
                                                first.frequencyStrength, first.ridgeValleyUniformity,
                                                first.ridgePeriod};
    EXPECT_EQ(measures, (std::vector<std::int32_t>{100, 674, 165, 92, 799, 781, 574, 620, 89}));
}

// The largest image taken, bright and busy in every block, so that every
// sum the measures keep reaches its largest.
TEST(QualityFigure, TheLargestImageIsScoredWithinItsRange) {
    constexpr int kSide = 4096;
    Pixels image(std::size_t{kSide} * kSide);
    for (int y = 0; y < kSide; ++y) {
        for (int x = 0; x < kSide; ++x) image[std::size_t(y) * kSide + x] = (x / 4 + y / 4) % 2 != 0 ? 255 : 200;
    }
    FtImageQuality q{};
    ASSERT_EQ(ftimage_quality(image.data(), kSide, kSide, 500, &q), FTIMAGE_OK);
    EXPECT_EQ(q.coverage, 1000);
    EXPECT_EQ(q.mean, 227);
    EXPECT_EQ(q.contrast, 27);
    EXPECT_GE(q.figure, 0);
    EXPECT_LE(q.figure, 100);
    EXPECT_EQ(ftimage_quality(image.data(), kSide + 1, kSide, 500, &q), FTIMAGE_E_ARGUMENT);
}

}  // namespace
}  // namespace ftimage::test
