#include "imaging/FingerDetection.h"

#include <gtest/gtest.h>

#include <cstring>

#include "imaging/ImagingTestSupport.h"
#include "imaging/Reference.h"

namespace ftreader::imaging {
namespace {

using testing::Bytes;
using testing::Random;
using testing::sameBytes;

constexpr std::int32_t kTexture = 11520;
constexpr std::int32_t kChange = 10080;

// A synthetic window. Inside every 16 x 16 block of the detector's patch the
// pixels whose index in the block (row * 16 + column) lies in
// [whiteFrom, whiteTo) are `high`, the others `low`; everything else is 255.
// With a coverage given, pixels of the coverage square outside the patch are
// set to 0 until that share of the square is at or below the patch
// threshold (the `low` pixels of the patch count too).
struct Picture {
    std::int32_t whiteFrom = 0;
    std::int32_t whiteTo = 128;
    std::uint8_t low = 0;
    std::uint8_t high = 255;
    std::int32_t coverage = -1;
    std::uint8_t marker = 0;  // pixel (0, 0), outside the patch and the square
};

struct Geometry {
    std::int32_t width, height;
    std::int32_t patchX() const { return (width >> 1) - 64; }
    std::int32_t patchY() const { return (height >> 1) - 64; }
    std::int32_t squareX() const { return (width >> 1) - 120; }
    std::int32_t squareY() const { return (height >> 1) - 120; }
    std::size_t pixels() const { return static_cast<std::size_t>(width) * height; }
};

constexpr Geometry kSmall{256, 256};

Bytes draw(const Picture& p, Geometry g = kSmall) {
    Bytes image(g.pixels(), 255);
    std::int32_t patchDark = 0;
    for (std::int32_t r = 0; r < 64; ++r) {
        for (std::int32_t c = 0; c < 128; ++c) {
            const std::int32_t index = (r % 16) * 16 + (c % 16);
            const bool white = index >= p.whiteFrom && index < p.whiteTo;
            image[static_cast<std::size_t>(g.patchY() + r) * g.width + g.patchX() + c] = white ? p.high : p.low;
            patchDark += white ? 0 : 1;
        }
    }
    if (p.coverage >= 0) {
        std::int32_t extra = p.coverage * 576 - patchDark;  // 576 pixels are 1 % of the square
        for (std::int32_t r = g.squareY(); r < g.squareY() + 240 && extra > 0; ++r) {
            for (std::int32_t c = g.squareX(); c < g.squareX() + 240 && extra > 0; ++c) {
                const bool inPatch = r >= g.patchY() && r < g.patchY() + 64 && c >= g.patchX() && c < g.patchX() + 128;
                if (!inPatch) {
                    image[static_cast<std::size_t>(r) * g.width + c] = 0;
                    --extra;
                }
            }
        }
    }
    image[0] = p.marker;
    return image;
}

Bytes blank(std::uint8_t level = 128, Geometry g = kSmall) { return Bytes(g.pixels(), level); }

Picture finger(std::int32_t coverage, std::uint8_t marker) {
    Picture p;  // half of every block dark: texture and change 16,257 against a blank reference
    p.coverage = coverage;
    p.marker = marker;
    return p;
}

Bytes inverted(Bytes image) {
    for (auto& v : image) v = static_cast<std::uint8_t>(255 - v);
    return image;
}

class Detector : public ::testing::Test {
protected:
    std::int32_t feed(const Bytes& window, std::int32_t modelFlag = 0, Geometry g = kSmall) {
        std::memcpy(rawFrame.data(), window.data(), window.size());
        return detectFinger(state, rawFrame.data(), g.width, g.height, kTexture, kChange, modelFlag);
    }
    Bytes windowImage(Geometry g = kSmall) const {
        return Bytes(rawFrame.begin(), rawFrame.begin() + static_cast<std::ptrdiff_t>(g.pixels()));
    }
    Bytes referencePatch(Geometry g = kSmall) const {
        const auto at = static_cast<std::ptrdiff_t>(3 * g.pixels());
        return Bytes(rawFrame.begin() + at, rawFrame.begin() + at + kPatchBytes);
    }
    void expectState(DetectorPhase phase, std::int32_t held) const {
        EXPECT_EQ(state.phase, phase);
        EXPECT_EQ(state.heldCoverage, held);
    }

    Bytes rawFrame = Bytes(kDetectorFrameBytes, 0);
    DetectorState state;
};

TEST_F(Detector, BlankSensorArmsTheDetector) {
    EXPECT_EQ(feed(blank()), 0);
    expectState(DetectorPhase::armed, 0);
    EXPECT_EQ(referencePatch(), Bytes(kPatchBytes, 255));  // a uniform patch binarizes to all 255
}

TEST_F(Detector, FingerAboveThirtySixPerCentIsDeliveredOnItsFrameOnce) {
    ASSERT_EQ(feed(blank()), 0);
    const Bytes placed = draw(finger(40, 1));
    EXPECT_EQ(feed(placed), 1);
    expectState(DetectorPhase::idle, 0);
    EXPECT_EQ(windowImage(), placed);
    // Lying still: textured, but equal to the reference.
    EXPECT_EQ(feed(placed), 0);
    expectState(DetectorPhase::idle, 0);
    // Lifted: the blank sensor arms again.
    EXPECT_EQ(feed(blank()), 0);
    expectState(DetectorPhase::armed, 0);
}

TEST_F(Detector, SecondCandidateDeliversTheBetterCoveredFrame) {
    struct Case {
        std::int32_t first, second;
        std::uint8_t delivered;
    };
    const Case cases[] = {{30, 25, 1}, {25, 30, 2}, {30, 30, 2}};
    for (const Case& c : cases) {
        rawFrame.assign(rawFrame.size(), 0);
        state = DetectorState{};
        ASSERT_EQ(feed(blank()), 0);
        const Bytes first = draw(finger(c.first, 1));
        const Bytes second = draw(finger(c.second, 2));
        EXPECT_EQ(feed(first), 0);
        expectState(DetectorPhase::holding, c.first);
        EXPECT_EQ(feed(second), 1) << c.first << " then " << c.second;
        expectState(DetectorPhase::idle, 0);
        EXPECT_EQ(windowImage(), c.delivered == 1 ? first : second) << c.first << " then " << c.second;
    }
}

TEST_F(Detector, HeldCandidateIsDeliveredWhenTheNextFrameFails) {
    ASSERT_EQ(feed(blank()), 0);
    const Bytes held = draw(finger(30, 1));
    ASSERT_EQ(feed(held), 0);
    EXPECT_EQ(feed(blank(90)), 1);
    expectState(DetectorPhase::idle, 0);
    EXPECT_EQ(windowImage(), held);
    // The reference is the failing frame's patch, not the delivered one's.
    EXPECT_EQ(referencePatch(), Bytes(kPatchBytes, 255));
}

TEST_F(Detector, ArmedWithoutCandidateKeepsWaiting) {
    ASSERT_EQ(feed(blank()), 0);
    EXPECT_EQ(feed(draw(finger(10, 1))), 0);  // passes the tests, covers too little
    expectState(DetectorPhase::armed, 0);
    EXPECT_EQ(feed(blank()), 0);
    expectState(DetectorPhase::armed, 0);
    EXPECT_EQ(feed(draw(finger(40, 2))), 1);
}

TEST_F(Detector, CoverageMinimumIsSixteenOrTwentyFourWithModelFlag) {
    struct Case {
        std::int32_t modelFlag, coverage;
        bool candidate;
    };
    const Case cases[] = {{0, 20, true}, {1, 20, false}, {1, 24, true}, {1, 23, false}, {0, 16, true}, {0, 15, false}};
    for (const Case& c : cases) {
        rawFrame.assign(rawFrame.size(), 0);
        state = DetectorState{};
        ASSERT_EQ(feed(blank(), c.modelFlag), 0);
        // Readers with the model flag see the picture with inverted grey values.
        Bytes picture = draw(finger(c.coverage, 1));
        if (c.modelFlag != 0) picture = inverted(picture);
        EXPECT_EQ(feed(picture, c.modelFlag), 0);
        EXPECT_EQ(state.phase, c.candidate ? DetectorPhase::holding : DetectorPhase::armed)
            << "modelFlag " << c.modelFlag << ", coverage " << c.coverage;
        EXPECT_EQ(state.heldCoverage, c.candidate ? c.coverage : 0);
    }
}

// Texture, change and threshold the detector sees for `picture` against the
// reference left by `arming`, worked out with the plain building blocks.
struct Measures {
    std::int32_t texture, change, threshold;
};

Measures measure(const Bytes& arming, const Bytes& picture) {
    auto binarized = [](const Bytes& image, std::int32_t& t) {
        Bytes patch(kPatchBytes);
        reference::copyPatch(image.data(), patch.data(), kSmall.patchX(), kSmall.patchY(), kSmall.width, kSmall.height);
        t = reference::binarizePatch(patch.data(), -8);
        return patch;
    };
    std::int32_t unused = 0;
    std::int32_t t = 0;
    const Bytes ref = binarized(arming, unused);
    const Bytes current = binarized(picture, t);
    Bytes match(kPatchBytes);
    for (std::size_t k = 0; k < match.size(); ++k) match[k] = current[k] == ref[k] ? 255 : 0;
    return {reference::measureTexture(current.data()), reference::measureTexture(match.data()), t};
}

TEST_F(Detector, ThresholdBandsShiftTheTests) {
    // The arming frame is white in block indices g..255, the candidate in
    // 0..k-1: texture follows k, change follows k - g.
    struct Case {
        const char* name;
        std::uint8_t low, high;
        std::int32_t k, g;
        std::int32_t band;  // -1: threshold below 75, 0: 75 to 175, 1: above 175
        std::int32_t textureMin, textureMax, changeMin, changeMax;
        std::int32_t result;
    };
    const Case cases[] = {
        {"dark, within 1200 below both", 0, 120, 54, 9, -1, 10321, 11520, 8881, 10080, 1},
        {"dark, texture not above threshold - 1200", 0, 120, 50, 5, -1, 0, 10320, 8881, 10080, 0},
        {"middle, within 1200 below both", 100, 255, 54, 9, 0, 10321, 11520, 8881, 10080, 0},
        {"middle, above both", 100, 255, 60, 8, 0, 11521, 12320, 10081, 10880, 1},
        {"bright, within 1200 below both", 200, 255, 54, 9, 1, 10321, 11520, 8881, 10080, 0},
        {"bright, above both but not by 800: first test", 200, 255, 60, 8, 1, 11521, 12320, 10081, 10880, 1},
        {"bright, above both by more than 800", 200, 255, 66, 8, 1, 12321, 16257, 10881, 16257, 1},
    };
    for (const Case& c : cases) {
        rawFrame.assign(rawFrame.size(), 0);
        state = DetectorState{};
        Picture armingPicture;
        armingPicture.whiteFrom = c.g;
        armingPicture.whiteTo = 256;
        const Bytes arming = draw(armingPicture);
        Picture candidatePicture;
        candidatePicture.whiteFrom = 0;
        candidatePicture.whiteTo = c.k;
        candidatePicture.low = c.low;
        candidatePicture.high = c.high;
        candidatePicture.coverage = 40;
        const Bytes candidate = draw(candidatePicture);

        const Measures m = measure(arming, candidate);
        ASSERT_EQ(m.threshold < 75 ? -1 : m.threshold > 175 ? 1 : 0, c.band) << c.name << ": t " << m.threshold;
        ASSERT_TRUE(m.texture >= c.textureMin && m.texture <= c.textureMax) << c.name << ": texture " << m.texture;
        ASSERT_TRUE(m.change >= c.changeMin && m.change <= c.changeMax) << c.name << ": change " << m.change;

        ASSERT_EQ(feed(arming), 0) << c.name;
        ASSERT_EQ(state.phase, DetectorPhase::armed) << c.name;
        EXPECT_EQ(feed(candidate), c.result) << c.name;
        EXPECT_EQ(state.phase == DetectorPhase::idle, c.result == 1) << c.name;
    }
}

TEST_F(Detector, WindowsTooSmallOrTooLargeChangeNothing) {
    Random random(30);
    const std::pair<std::int32_t, std::int32_t> sizes[] = {{100, 480}, {239, 480}, {480, 239}, {128, 64},
                                                           {0, 0},     {-5, 300},  {1000, 1000}};
    for (auto [width, height] : sizes) {
        Bytes raw = random.bytes(kDetectorFrameBytes);
        const Bytes before = raw;
        DetectorState s{DetectorPhase::holding, 30};
        EXPECT_EQ(detectFinger(s, raw.data(), width, height, kTexture, kChange, 0), 0) << width << "x" << height;
        EXPECT_EQ(s.phase, DetectorPhase::holding);
        EXPECT_EQ(s.heldCoverage, 30);
        EXPECT_TRUE(sameBytes(before, raw)) << width << "x" << height;
    }
}

TEST(DetectorBlocks, BinarizeAroundTheMeanLessEight) {
    Bytes uniform(kPatchBytes, 100);
    EXPECT_EQ(binarizePatch(uniform.data(), 128, 64, -8), 92);
    EXPECT_EQ(uniform, Bytes(kPatchBytes, 255));

    Bytes dark(kPatchBytes, 3);  // threshold -5: every byte is above it
    EXPECT_EQ(binarizePatch(dark.data(), 128, 64, -8), -5);
    EXPECT_EQ(dark, Bytes(kPatchBytes, 255));

    Bytes ramp(kPatchBytes);
    for (std::size_t k = 0; k < ramp.size(); ++k) ramp[k] = static_cast<std::uint8_t>(k % 256);
    EXPECT_EQ(binarizePatch(ramp.data(), 128, 64, -8), 127 - 8);
    for (std::size_t k = 0; k < ramp.size(); ++k) ASSERT_EQ(ramp[k], k % 256 <= 119 ? 0 : 255) << k;
}

TEST(DetectorBlocks, TextureOfKnownBlocks) {
    struct Case {
        const char* name;
        std::int32_t white;  // white pixels per block, the first ones in block order
        std::int32_t texture;
    };
    const Case cases[] = {{"uniform black", 0, 2}, {"uniform white", 256, 2}, {"one in sixteen", 16, 3811},
                          {"54 of 256", 54, 10823}, {"half and half", 128, 16257}};
    for (const Case& c : cases) {
        Picture p;
        p.whiteTo = c.white;
        const Bytes image = draw(p);
        Bytes patch(kPatchBytes);
        ASSERT_EQ(copyPatch(image.data(), patch.data(), kSmall.patchX(), kSmall.patchY(), 256, 256, 128, 64), 1);
        EXPECT_EQ(measureTexture(patch.data(), 128, 64), c.texture) << c.name;
        EXPECT_EQ(reference::measureTexture(patch.data()), c.texture) << c.name;
    }
}

TEST(DetectorBlocks, TextureMatchesThePlainFormOnRandomPatches) {
    Random random(31);
    for (int round = 0; round < 200; ++round) {
        Bytes patch = random.bytes(kPatchBytes);
        if (round % 3 == 0) {
            for (auto& v : patch) v = v < 128 ? 0 : 255;
        }
        const std::int32_t plain = reference::measureTexture(patch.data());
        ASSERT_EQ(measureTexture(patch.data(), 128, 64, VectorPath::fastest), plain) << round;
        ASSERT_EQ(measureTexture(patch.data(), 128, 64, VectorPath::baseline), plain) << round;
    }
}

TEST(DetectorBlocks, CoverageCountsDarkPixelsOfTheMiddleSquare) {
    Bytes image(300 * 400, 255);
    // 5,760 dark pixels (10 %) inside the square, more outside it.
    for (std::int32_t r = 80; r < 104; ++r)
        for (std::int32_t c = 30; c < 270; ++c) image[static_cast<std::size_t>(r) * 300 + c] = 40;
    for (std::int32_t c = 0; c < 300; ++c) image[c] = 0;
    EXPECT_EQ(measureCoverage(image.data(), 300, 400, 0, 40), 10);
    EXPECT_EQ(measureCoverage(image.data(), 300, 400, 0, 39), 0);
    EXPECT_EQ(measureCoverage(image.data(), 300, 400, 0, 255), 100);
    EXPECT_EQ(measureCoverage(image.data(), 300, 400, 0, -1), 0);
    // With the model flag 255 - p is compared: the white rest counts.
    EXPECT_EQ(measureCoverage(image.data(), 300, 400, 1, 0), 90);
    EXPECT_EQ(measureCoverage(image.data(), 300, 400, 1, 215), 100);
    Random random(32);
    for (int round = 0; round < 50; ++round) {
        const Bytes noise = random.bytes(300 * 400);
        const std::int32_t t = random.between(-20, 280);
        const std::int32_t flag = random.between(0, 1);
        const std::int32_t plain = reference::measureCoverage(noise.data(), 300, 400, flag, t);
        for (VectorPath path : {VectorPath::fastest, VectorPath::baseline}) {
            ASSERT_EQ(measureCoverage(noise.data(), 300, 400, flag, t, path), plain) << round;
        }
    }
}

TEST(DetectorBlocks, PatchOutsideTheImageIsNotCopied) {
    const Bytes image(200 * 100, 1);
    Bytes patch(kPatchBytes, 9);
    struct Case {
        std::int32_t x0, y0, width, height;
    };
    const Case cases[] = {{0, 0, 127, 100}, {0, 0, 200, 63}, {-1, 0, 200, 100}, {0, -1, 200, 100}, {73, 0, 200, 100},
                          {0, 37, 200, 100}};
    for (const Case& c : cases) {
        EXPECT_EQ(copyPatch(image.data(), patch.data(), c.x0, c.y0, c.width, c.height, 128, 64), 0);
    }
    EXPECT_EQ(copyPatch(nullptr, patch.data(), 0, 0, 200, 100, 128, 64), 0);
    EXPECT_EQ(patch, Bytes(kPatchBytes, 9));
    EXPECT_EQ(copyPatch(image.data(), patch.data(), 72, 36, 200, 100, 128, 64), 1);
    EXPECT_EQ(patch, Bytes(kPatchBytes, 1));
}

// Random pictures for whole sequences: blank sensors, fingers of random
// texture, cover and contrast, noise, and repeated frames.
Bytes randomFrame(Random& random, Geometry g, const Bytes& previous) {
    switch (random.between(0, 9)) {
        case 0:
            return blank(static_cast<std::uint8_t>(random.between(0, 255)), g);
        case 1:
            if (!previous.empty()) return previous;
            [[fallthrough]];
        case 2:
            return random.bytes(g.pixels());
        default: {
            Picture p;
            p.whiteFrom = random.chance(0.5) ? 0 : random.between(0, 40);
            p.whiteTo = random.between(p.whiteFrom, 256);
            p.low = static_cast<std::uint8_t>(random.between(0, 210));
            p.high = static_cast<std::uint8_t>(random.between(p.low, 255));
            p.coverage = random.between(8, 60);
            p.marker = static_cast<std::uint8_t>(random.between(0, 255));
            Bytes image = draw(p, g);
            if (random.chance(0.3)) {
                for (std::int32_t n = random.between(0, 2000); n > 0; --n) {
                    image[static_cast<std::size_t>(random.between(0, static_cast<std::int32_t>(g.pixels()) - 1))] =
                        static_cast<std::uint8_t>(random.between(0, 255));
                }
            }
            return image;
        }
    }
}

TEST(DetectorSequences, MatchThePlainFormFrameByFrame) {
    Random random(33);
    const Geometry geometries[] = {{256, 256}, {300, 400}, {241, 263}, {640, 480}, {240, 240}, {333, 250}};
    std::int32_t delivered = 0;
    std::int32_t held = 0;
    std::int32_t swapped = 0;
    for (int sequence = 0; sequence < 36; ++sequence) {
        const Geometry g = geometries[static_cast<std::size_t>(sequence) % std::size(geometries)];
        const std::int32_t modelFlag = (sequence / 6) % 2;
        Bytes fastFrame(kDetectorFrameBytes, 0);
        Bytes plainFrame(kDetectorFrameBytes, 0);
        DetectorState fastState;
        reference::DetectorCounts plainState;
        Bytes previous;
        for (int frame = 0; frame < 40; ++frame) {
            Bytes window = randomFrame(random, g, previous);
            if (modelFlag != 0 && random.chance(0.7)) window = inverted(window);
            previous = window;
            std::memcpy(fastFrame.data(), window.data(), window.size());
            std::memcpy(plainFrame.data(), window.data(), window.size());
            // The portable form on sequences 12 to 23: every geometry, with and without the model flag.
            const VectorPath path = (sequence / 12) % 2 == 0 ? VectorPath::fastest : VectorPath::baseline;
            const std::int32_t fast =
                detectFinger(fastState, fastFrame.data(), g.width, g.height, kTexture, kChange, modelFlag, path);
            const std::int32_t plain =
                reference::detectFinger(plainState, plainFrame.data(), g.width, g.height, kTexture, kChange, modelFlag);
            ASSERT_EQ(fast, plain) << "sequence " << sequence << ", frame " << frame;
            const DetectorPhase plainPhase = plainState.armed == 0        ? DetectorPhase::idle
                                             : plainState.candidateCount == 0 ? DetectorPhase::armed
                                                                              : DetectorPhase::holding;
            ASSERT_EQ(fastState.phase, plainPhase);
            ASSERT_EQ(fastState.heldCoverage, plainState.heldCoverage);
            ASSERT_TRUE(sameBytes(plainFrame, fastFrame)) << "sequence " << sequence << ", frame " << frame;
            delivered += fast;
            held += fastState.phase == DetectorPhase::holding ? 1 : 0;
            swapped += (fast == 1 && std::memcmp(fastFrame.data(), window.data(), window.size()) != 0) ? 1 : 0;
        }
    }
    // The sequences reach every way out of the state machine.
    EXPECT_GT(delivered, 20);
    EXPECT_GT(held, 10);
    EXPECT_GT(swapped, 3);
}

}  // namespace
}  // namespace ftreader::imaging
