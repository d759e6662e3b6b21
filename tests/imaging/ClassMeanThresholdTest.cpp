#include "imaging/ClassMeanThreshold.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <span>
#include <utility>
#include <vector>

#include "imaging/ImagingTestSupport.h"
#include "imaging/LevelHistograms.h"
#include "imaging/Reference.h"

namespace ftreader::imaging {
namespace {

using testing::Bytes;
using testing::kCreepsUpward;
using testing::kEightLevels;
using testing::kSlowToSettle;
using testing::LevelCount;
using testing::pictureOf;
using testing::Random;

// The fastest form, the AVX2 one (the same where the processor has no
// AVX-512) and the portable one.
constexpr VectorPath kPaths[] = {VectorPath::fastest, VectorPath::avx2, VectorPath::baseline};

std::int32_t plainLevel(const Bytes& image) {
    return reference::backgroundThreshold(image.data(), static_cast<std::int32_t>(image.size()), 1, 0);
}

TEST(ClassMeanThreshold, WorkedLevels) {
    struct Case {
        const char* name;
        Bytes image;
        std::int32_t level;
    };
    Bytes twoLevels(1000, 50);
    for (std::size_t k = 0; k < twoLevels.size(); k += 3) twoLevels[k] = 200;
    Bytes unevenTwoLevels(777, 200);
    unevenTwoLevels[5] = 50;
    const Case cases[] = {
        {"all black", Bytes(108000, 0), 0},
        {"one pixel", Bytes(1, 77), 0},
        {"uniform grey", Bytes(4099, 90), 0},
        {"uniform white", Bytes(33, 255), 0},
        {"uniform white, finished size", Bytes(300 * 360, 255), 0},
        {"50 and 200", twoLevels, 25},
        {"one 50 among 200", unevenTwoLevels, 25},
        {"0 and 1", Bytes{0, 1, 1, 0}, 0},
    };
    for (const Case& c : cases) {
        for (VectorPath path : kPaths) {
            EXPECT_EQ(classMeanLevel(c.image.data(), c.image.size(), path), c.level) << c.name;
        }
    }
    EXPECT_EQ(classMeanLevel(nullptr, 10), 0);
    EXPECT_EQ(classMeanLevel(twoLevels.data(), 0), 0);
}

// Iterations of many levels, far more than the single-level passes take
// on: the histogram or band passes finish the work, down or up, at lengths
// that end between vector steps, on the benchmark's 300 x 360, and with more
// pixels in a band than its packing buffer holds at once (scale 1000).
TEST(ClassMeanThreshold, AnIterationOfManyLevels) {
    struct Case {
        const char* name;
        std::span<const LevelCount> histogram;
    };
    const Case cases[] = {
        {"slow to settle", kSlowToSettle}, {"eight levels", kEightLevels}, {"creeps upward", kCreepsUpward}};
    Random random(30);
    for (const Case& c : cases) {
        for (std::size_t scale : {1, 2, 3, 41, 150, 1000}) {
            for (std::size_t size : {std::size_t{0}, std::size_t{300 * 360}}) {
                const Bytes image = pictureOf(c.histogram, scale, random, size);
                for (VectorPath path : kPaths) {
                    EXPECT_EQ(classMeanLevel(image.data(), image.size(), path), plainLevel(image))
                        << c.name << ", scale " << scale << ", " << image.size() << " pixels";
                }
            }
        }
    }
}

// More pixels of one level than a 16-bit counter holds, all in the same
// one of the histogram's eight tables (every eighth pixel is the maximum,
// which leaves the iteration as it is), over more than one merge of the
// tables and with a length that ends inside a step of eight.
TEST(ClassMeanThreshold, OneLevelPastTheCountersWidth) {
    Random random(33);
    const Bytes levels = pictureOf(kSlowToSettle, 1500, random);
    Bytes image;
    image.reserve(levels.size() + levels.size() / 7 + 8);
    for (std::size_t k = 0; k < levels.size(); ++k) {
        if (image.size() % 8 == 0) image.push_back(255);
        image.push_back(levels[k]);
    }
    ASSERT_GT(image.size() / 8, std::size_t{2} * 65536);
    ASSERT_NE(image.size() % 8, 0u);
    const std::int32_t expected = plainLevel(image);
    for (VectorPath path : kPaths) {
        EXPECT_EQ(classMeanLevel(image.data(), image.size(), path), expected) << static_cast<int>(path);
    }
}

// n pixels drawn from the given levels with random weights from 1 to
// heaviest.
Bytes weightedLevels(Random& random, const std::vector<std::uint8_t>& levels, std::size_t n, std::int32_t heaviest) {
    std::vector<std::int32_t> weights(levels.size());
    for (auto& w : weights) w = random.between(1, heaviest);
    std::discrete_distribution<std::size_t> pick(weights.begin(), weights.end());
    Bytes image(n);
    for (auto& p : image) p = levels[pick(random.engine())];
    return image;
}

// Images of 1, 2, 8 and 30 levels in random proportions, at lengths around
// the 32- and 64-pixel vector steps, the 63 and 255 steps after which byte
// counters are widened, and the buffer in which band passes pack their
// pixels.
TEST(ClassMeanThreshold, FewLevelsAtEveryLength) {
    Random random(32);
    const std::size_t lengths[] = {1,           2,           63,          64,          65,          127,
                                   63 * 64 - 1, 63 * 64,     63 * 64 + 1, 255 * 64 - 1, 255 * 64,    255 * 64 + 1,
                                   16384 + 197, 300 * 360,   301 * 359};
    for (std::size_t n : lengths) {
        for (std::int32_t levels : {1, 2, 8, 30}) {
            std::vector<std::uint8_t> chosen(static_cast<std::size_t>(levels));
            for (auto& g : chosen) g = static_cast<std::uint8_t>(random.between(0, 255));
            const Bytes image = weightedLevels(random, chosen, n, 50);
            const std::int32_t expected = plainLevel(image);
            for (VectorPath path : kPaths) {
                ASSERT_EQ(classMeanLevel(image.data(), n, path), expected)
                    << levels << " levels, " << n << " pixels, path " << static_cast<int>(path);
            }
            ASSERT_EQ(histogramClassMeanLevel(image.data(), n), expected) << levels << " levels, " << n << " pixels";
        }
    }
}

// Pictures of a few levels far apart, some at the ends of the range, so that
// the search walks from level to the nearest one holding pixels (up and
// down, finding one or none), at lengths that end inside a vector step.
TEST(ClassMeanThreshold, SparseLevelsUpToTheEnds) {
    const std::vector<std::uint8_t> levelSets[] = {
        {0, 3, 200}, {1, 250, 255}, {0, 255}, {0, 1, 2, 254, 255}, {5, 9, 13, 17, 240}, {30, 31, 90, 160, 161, 254}};
    Random random(33);
    for (const auto& levels : levelSets) {
        for (std::size_t n : {std::size_t{65}, std::size_t{127}, std::size_t{1000}, std::size_t{300 * 360 + 7}}) {
            for (int round = 0; round < 4; ++round) {
                const Bytes image = weightedLevels(random, levels, n, 40);
                const std::int32_t expected = plainLevel(image);
                for (VectorPath path : kPaths) {
                    ASSERT_EQ(classMeanLevel(image.data(), n, path), expected)
                        << levels.size() << " levels, " << n << " pixels, round " << round;
                }
            }
        }
    }
}

// Pictures whose iteration settles after one level or after several, at
// lengths around the 32-byte vector steps and past the 255 steps after which
// the byte counters are widened.
Bytes randomPicture(Random& random, std::size_t n) {
    Bytes image(n);
    switch (random.between(0, 4)) {
        case 0: {  // noise over a narrow range: many small steps
            const std::int32_t low = random.between(0, 255);
            const std::int32_t high = std::min(255, low + random.between(0, 60));
            for (auto& p : image) p = static_cast<std::uint8_t>(random.between(low, high));
            break;
        }
        case 1: {  // ridges on a background
            const std::int32_t dark = random.between(0, 120);
            const std::int32_t bright = random.between(130, 255);
            for (std::size_t k = 0; k < n; ++k) {
                const std::int32_t centre = (k / 5) % 2 == 0 ? dark : bright;
                image[k] = static_cast<std::uint8_t>(std::clamp(centre + random.between(-15, 15), 0, 255));
            }
            break;
        }
        case 2: {  // a few levels in random proportions
            const std::uint8_t levels[] = {static_cast<std::uint8_t>(random.between(0, 255)),
                                           static_cast<std::uint8_t>(random.between(0, 255)),
                                           static_cast<std::uint8_t>(random.between(0, 255))};
            const std::int32_t weight = random.between(0, 20);
            for (auto& p : image) p = levels[random.between(0, 20) < weight ? 0 : random.between(1, 2)];
            break;
        }
        case 3:  // a gradient
            for (std::size_t k = 0; k < n; ++k) image[k] = static_cast<std::uint8_t>(k * 255 / n);
            break;
        default:
            image = random.bytes(n);
    }
    return image;
}

TEST(ClassMeanThreshold, BothPathsMatchThePlainIteration) {
    Random random(31);
    const std::size_t lengths[] = {1, 31, 32, 33, 255 * 32, 255 * 32 + 1, 300 * 360, 640 * 480};
    for (int round = 0; round < 400; ++round) {
        const std::size_t n = round % 3 == 0 ? lengths[static_cast<std::size_t>(round / 3) % std::size(lengths)]
                                             : static_cast<std::size_t>(random.between(1, 20000));
        const Bytes image = randomPicture(random, n);
        const std::int32_t expected = plainLevel(image);
        for (VectorPath path : kPaths) {
            ASSERT_EQ(classMeanLevel(image.data(), n, path), expected)
                << "round " << round << ", " << n << " pixels, path " << static_cast<int>(path);
        }
    }
}

}  // namespace
}  // namespace ftreader::imaging
