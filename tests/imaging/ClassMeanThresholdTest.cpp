#include "imaging/ClassMeanThreshold.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <utility>

#include "imaging/ImagingTestSupport.h"
#include "imaging/Reference.h"

namespace ftreader::imaging {
namespace {

using testing::Bytes;
using testing::Random;

constexpr VectorPath kPaths[] = {VectorPath::fastest, VectorPath::baseline};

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

// A histogram (level, count) found by search whose iteration tries 30
// levels before it settles: far more than the vector passes take on, so the
// histogram has to finish the work. Scaling every count by the same factor
// leaves each class mean, and so the iteration, unchanged.
constexpr std::pair<std::uint8_t, std::uint16_t> kSlowToSettle[] = {
    {7, 23},  {8, 3},   {11, 1},  {12, 1},  {16, 1},  {19, 10}, {33, 2},  {36, 2},  {39, 6},  {41, 1},
    {42, 2},  {43, 68}, {44, 27}, {45, 3},  {47, 42}, {89, 4},  {91, 4},  {92, 3},  {94, 3},  {95, 3},
    {96, 2},  {98, 5},  {100, 2}, {101, 4}, {102, 1}, {104, 3}, {105, 2}, {106, 1}, {107, 2}, {109, 2},
    {110, 2}, {111, 1}, {112, 2}, {119, 9}, {126, 1}, {133, 1}, {151, 1}, {156, 1}, {157, 1}, {166, 2},
    {168, 1}, {173, 5}, {174, 1}, {178, 1}, {181, 1}, {183, 1}, {190, 1}, {193, 2}, {194, 6}, {198, 1},
    {200, 3}, {201, 1}, {210, 2}, {217, 2}, {222, 3}, {229, 1}, {236, 1}, {255, 407}};

Bytes slowToSettle(Random& random, std::size_t scale) {
    Bytes image;
    for (auto [level, count] : kSlowToSettle) image.insert(image.end(), count * scale, level);
    std::shuffle(image.begin(), image.end(), random.engine());
    return image;
}

TEST(ClassMeanThreshold, AnIterationOfManyLevels) {
    Random random(30);
    for (std::size_t scale : {1, 2, 150}) {
        const Bytes image = slowToSettle(random, scale);
        for (VectorPath path : kPaths) {
            EXPECT_EQ(classMeanLevel(image.data(), image.size(), path), plainLevel(image)) << "scale " << scale;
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
