// The synthetic finger seen through the library's own frame path: every
// second frame cut to the window, the finger detector, the correction of the
// reader's calibration, the inversion of model-flag readers, the framing and
// the whitening.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "imaging/BackgroundWhitening.h"
#include "imaging/ExtractWindow.h"
#include "imaging/FingerDetection.h"
#include "imaging/GeometricCorrection.h"
#include "imaging/InvertPixels.h"
#include "imaging/KeystoneCorrection.h"
#include "imaging/OutputFraming.h"
#include "imaging/QuarterTurn.h"
#include "platform/sim/RidgePattern.h"
#include "platform/sim/Simulator.h"
#include "platform/sim/SyntheticFinger.h"

namespace ftreader::sim {
namespace {

constexpr int kFinishedWidth = 300;
constexpr int kFinishedHeight = 360;
constexpr std::int32_t kTextureThreshold = 11520;
constexpr std::int32_t kChangeThreshold = 10080;

// A reader calibration: information words 0 to 13 and the sensor mode.
struct Calibration {
    std::string name;
    std::array<std::uint16_t, 14> words{};
    std::int32_t sensorMode = 2;

    std::array<std::uint8_t, 30> block() const {
        std::array<std::uint8_t, 30> bytes{};
        std::uint32_t sum = 1;
        for (std::size_t n = 0; n < 14; ++n) {
            bytes[2 * n] = static_cast<std::uint8_t>(words[n] & 0xFF);
            bytes[2 * n + 1] = static_cast<std::uint8_t>(words[n] >> 8);
            sum += words[n];
        }
        bytes[28] = static_cast<std::uint8_t>(sum & 0xFF);
        bytes[29] = static_cast<std::uint8_t>((sum >> 8) & 0xFF);
        return bytes;
    }
};

// The built-in profile's reader, as the simulator stores it.
Calibration defaultReader() {
    const std::vector<std::uint8_t> memory = Simulator::defaultMemory();
    Calibration c{"default reader", {}, memory[140]};
    for (std::size_t n = 0; n < 14; ++n) {
        c.words[n] = static_cast<std::uint16_t>(memory[59 + 2 * n] | (memory[60 + 2 * n] << 8));
    }
    return c;
}

std::vector<Calibration> calibrations() {
    Calibration modelHalfTurn = defaultReader();
    modelHalfTurn.name = "default geometry, model flag and half turn";
    modelHalfTurn.words[12] = static_cast<std::uint16_t>(modelHalfTurn.words[12] | 0x1000 | 0x4000);
    return {
        defaultReader(),
        // A real trapezoid: the far edge narrower, corrected a little higher
        // than the finished image (the framing crops 10 rows at each end).
        {"trapezoid, cropped", {160, 30, 320, 420, 0, 410, 320, 410, 22, 8, 298, 8, 300, 380}, 2},
        // Four corners off the horizontal: the bilinear mapping; the
        // corrected image is smaller than the finished one (white margins).
        {"general quadrilateral, padded", {170, 40, 300, 400, 4, 16, 296, 22, 0, 384, 299, 378, 290, 350}, 2},
        modelHalfTurn,
        // Sensor mode 1: the narrow edge from column 40 to 260, a 256-column
        // band, outWidth 296 by the width rule.
        {"keystone", {170, 40, 300, 400, 260, 40, 0, 0, 0, 0, 0, 0, 256, 360}, 1},
        {"keystone, model flag", {170, 40, 300, 400, 260, 40, 0, 0, 0, 0, 0, 0, 256 | 0x1000, 360}, 1},
    };
}

// What capture start takes from the block for the frame path.
struct FramePathSettings {
    std::int32_t windowX = 0, windowY = 0, windowWidth = 0, windowHeight = 0;
    std::int32_t corners[8] = {};
    std::int32_t targetWidth = 0, outWidth = 0, outHeight = 0;
    std::int32_t modelFlag = 0, rotateImage = 0, sensorMode = 0;
    std::int32_t keystoneLeft = 0, keystoneRight = 0;
};

FramePathSettings settingsOf(const Calibration& c) {
    FramePathSettings s;
    s.windowX = c.words[0];
    s.windowY = c.words[1];
    s.windowWidth = c.words[2];
    s.windowHeight = c.words[3];
    for (int k = 0; k < 8; ++k) s.corners[k] = static_cast<std::int16_t>(c.words[4 + static_cast<std::size_t>(k)]);
    s.targetWidth = c.words[12] & 0xFFF;
    s.modelFlag = (c.words[12] >> 12) & 1;
    s.rotateImage = (c.words[12] >> 14) & 1;
    s.outHeight = c.words[13];
    s.sensorMode = c.sensorMode;
    s.keystoneRight = c.words[4];
    s.keystoneLeft = c.words[5];
    s.outWidth = s.targetWidth;
    if (s.sensorMode == 1) {
        std::int32_t w = s.targetWidth + s.keystoneLeft + (s.windowWidth - s.keystoneRight);
        if (w > 300) w = (s.windowWidth - s.keystoneRight + s.keystoneLeft) / 2 + s.targetWidth;
        if (w > 300) w = s.targetWidth;
        s.outWidth = w;
    }
    return s;
}

// The normal delivery mode of the frame receiver, step by step.
class FramePath {
public:
    explicit FramePath(const FramePathSettings& s)
        : s_(s), raw_(static_cast<std::size_t>(imaging::kDetectorFrameBytes), 0),
          corrected_(static_cast<std::size_t>(s.outWidth) * static_cast<std::size_t>(s.outHeight)),
          final_(static_cast<std::size_t>(kFinishedWidth * kFinishedHeight)),
          work_(static_cast<std::size_t>(imaging::kWorkBufferBytes)) {}

    // One frame; true when a finished image was delivered. heldPath tells
    // whether a candidate had been held back when it was.
    bool onFrame(const std::uint8_t* frame, bool& heldPath) {
        if (++counter_ < 2) return false;
        counter_ = 0;
        imaging::extractWindow(frame, raw_.data(), s_.windowX, s_.windowY, s_.windowWidth, s_.windowHeight);
        heldPath = state_.phase == imaging::DetectorPhase::holding;
        if (imaging::detectFinger(state_, raw_.data(), s_.windowWidth, s_.windowHeight, kTextureThreshold,
                                  kChangeThreshold, s_.modelFlag) != 1) {
            return false;
        }
        finishWindowImage(true);
        return true;
    }

    // The finished image of one frame, without detection.
    std::vector<std::uint8_t> finish(const std::uint8_t* frame, bool whiten) {
        imaging::extractWindow(frame, raw_.data(), s_.windowX, s_.windowY, s_.windowWidth, s_.windowHeight);
        finishWindowImage(whiten);
        return final_;
    }

    std::vector<std::uint8_t> windowImage(const std::uint8_t* frame) {
        imaging::extractWindow(frame, raw_.data(), s_.windowX, s_.windowY, s_.windowWidth, s_.windowHeight);
        return {raw_.begin(), raw_.begin() + s_.windowWidth * s_.windowHeight};
    }

    const std::vector<std::uint8_t>& finished() const { return final_; }

private:
    void finishWindowImage(bool whiten) {
        if (s_.rotateImage != 0) imaging::halfTurn(raw_.data(), s_.windowWidth, s_.windowHeight);
        if (s_.sensorMode == 1) {
            imaging::correctKeystone(s_.windowWidth, s_.windowHeight, raw_.data(), s_.targetWidth, s_.outWidth,
                                     s_.outHeight, corrected_.data(), s_.keystoneLeft, s_.keystoneRight,
                                     s_.modelFlag);
        } else {
            imaging::correctGeometry(raw_.data(), corrected_.data(), s_.outWidth, s_.outHeight, s_.windowWidth,
                                     s_.windowHeight, s_.corners);
            if (s_.modelFlag != 0) imaging::invertPixels(corrected_.data(), s_.outWidth, s_.outHeight);
        }
        std::fill(final_.begin(), final_.end(), std::uint8_t{255});
        imaging::fitToOutput(corrected_.data(), final_.data(), s_.outWidth, s_.outHeight, kFinishedWidth,
                             kFinishedHeight, 1);
        if (whiten) imaging::whitenBackground(final_.data(), work_.data(), kFinishedWidth, kFinishedHeight, s_.modelFlag);
    }

    FramePathSettings s_;
    std::vector<std::uint8_t> raw_, corrected_, final_, work_;
    imaging::DetectorState state_{};
    int counter_ = 0;
};

SyntheticSchedule schedule(std::int32_t placements, std::int32_t blank, std::int32_t press, std::int32_t hold,
                           std::int32_t lift) {
    SyntheticSchedule s;
    s.placements = placements;
    s.blankFrames = blank;
    s.pressFrames = press;
    s.holdFrames = hold;
    s.liftFrames = lift;
    return s;
}

std::unique_ptr<SyntheticFinger> fingerFor(const Calibration& c, const SyntheticSchedule& s) {
    const auto block = c.block();
    return std::make_unique<SyntheticFinger>(readCalibration(block.data(), c.sensorMode), s);
}

// Pixels of the finished image that show ridge texture: the local spread of
// grey in a 9 x 9 neighbourhood is large. With skipMargins, neighbourhoods
// that touch the correction's margins (255, or 0 once inverted) are left out.
std::vector<std::uint8_t> textureMask(const std::vector<std::uint8_t>& image, bool skipMargins = false) {
    std::vector<std::uint8_t> mask(image.size(), 0);
    for (int y = 4; y < kFinishedHeight - 4; ++y) {
        for (int x = 4; x < kFinishedWidth - 4; ++x) {
            double sum = 0, squares = 0;
            bool margin = false;
            for (int dy = -4; dy <= 4; ++dy) {
                for (int dx = -4; dx <= 4; ++dx) {
                    const double v = image[static_cast<std::size_t>((y + dy) * kFinishedWidth + x + dx)];
                    margin = margin || v == 0 || v == 255;
                    sum += v;
                    squares += v * v;
                }
            }
            if (skipMargins && margin) continue;
            const double mean = sum / 81, spread = std::sqrt(std::max(0.0, squares / 81 - mean * mean));
            mask[static_cast<std::size_t>(y * kFinishedWidth + x)] = spread > 25 ? 1 : 0;
        }
    }
    return mask;
}

// Dominant ridge wavelength of the finished image: per 32 x 32 block well
// inside the finger, the strongest plane wave over directions and
// wavelengths 5 to 16 pixels; the median over the blocks.
double ridgeWavelength(const std::vector<std::uint8_t>& image, const std::vector<std::uint8_t>& mask) {
    constexpr double kPi = 3.14159265358979323846;
    constexpr int kBlock = 32;
    std::vector<double> wavelengths;
    double block[kBlock][kBlock];
    for (int by = 0; by + kBlock <= kFinishedHeight; by += 24) {
        for (int bx = 0; bx + kBlock <= kFinishedWidth; bx += 24) {
            int covered = 0;
            double mean = 0;
            for (int y = 0; y < kBlock; ++y) {
                for (int x = 0; x < kBlock; ++x) {
                    const std::size_t k = static_cast<std::size_t>((by + y) * kFinishedWidth + bx + x);
                    covered += mask[k];
                    mean += image[k];
                }
            }
            if (covered < kBlock * kBlock) continue;
            mean /= kBlock * kBlock;
            for (int y = 0; y < kBlock; ++y) {
                for (int x = 0; x < kBlock; ++x) {
                    const double wx = 0.5 - 0.5 * std::cos(2 * kPi * (x + 0.5) / kBlock);
                    const double wy = 0.5 - 0.5 * std::cos(2 * kPi * (y + 0.5) / kBlock);
                    block[y][x] = (image[static_cast<std::size_t>((by + y) * kFinishedWidth + bx + x)] - mean) * wx * wy;
                }
            }
            double best = -1, bestWavelength = 0;
            for (double wavelength = 5.0; wavelength <= 16.0; wavelength += 0.25) {
                for (int a = 0; a < 24; ++a) {
                    const double angle = a * kPi / 24;
                    const double kx = 2 * kPi * std::cos(angle) / wavelength, ky = 2 * kPi * std::sin(angle) / wavelength;
                    // The plane wave is separable: sum each row against its x
                    // part, then the rows against the y part.
                    double cx[kBlock], sx[kBlock];
                    for (int x = 0; x < kBlock; ++x) {
                        cx[x] = std::cos(kx * x);
                        sx[x] = std::sin(kx * x);
                    }
                    double re = 0, im = 0;
                    for (int y = 0; y < kBlock; ++y) {
                        double rowRe = 0, rowIm = 0;
                        for (int x = 0; x < kBlock; ++x) {
                            rowRe += block[y][x] * cx[x];
                            rowIm += block[y][x] * sx[x];
                        }
                        const double c = std::cos(ky * y), sn = std::sin(ky * y);
                        re += rowRe * c - rowIm * sn;
                        im += rowRe * sn + rowIm * c;
                    }
                    if (re * re + im * im > best) {
                        best = re * re + im * im;
                        bestWavelength = wavelength;
                    }
                }
            }
            wavelengths.push_back(bestWavelength);
        }
    }
    if (wavelengths.empty()) return 0;
    std::sort(wavelengths.begin(), wavelengths.end());
    return wavelengths[wavelengths.size() / 2];
}

// ---- Detection: one finished image per placement ----

struct DetectionCase {
    std::string name;
    SyntheticSchedule schedule;
    enum class Path { any, immediate, held } path = Path::any;
    bool fullContact = false;  // the image delivered shows the whole finger
};

std::vector<DetectionCase> detectionCases() {
    return {
        {"default profile", SyntheticSchedule{}, DetectionCase::Path::any, false},
        // Full contact on the first textured frame: delivered on that frame.
        {"strong press", schedule(1, 8, 1, 12, 2), DetectionCase::Path::immediate, true},
        // Contact growing over many frames: the first candidate is held back
        // and the better of it and the next one is delivered.
        {"slow press", schedule(1, 8, 16, 12, 2), DetectionCase::Path::held, false},
        // Three press frames: whichever frame capture starts on, the full
        // contact is delivered (a held first touch loses against it).
        {"three press frames", schedule(1, 8, 3, 12, 2), DetectionCase::Path::any, true},
        {"long hold, slow lift", schedule(1, 6, 4, 48, 8), DetectionCase::Path::any, false},
    };
}

class SyntheticFingerDetection : public ::testing::TestWithParam<std::tuple<Calibration, DetectionCase>> {};

TEST_P(SyntheticFingerDetection, DeliversExactlyOneImagePerPlacement) {
    const auto& [calibration, detection] = GetParam();
    const FramePathSettings settings = settingsOf(calibration);
    for (std::int32_t placements = 1; placements <= 3; ++placements) {
        SyntheticSchedule s = detection.schedule;
        s.placements = placements;
        const auto finger = fingerFor(calibration, s);
        ASSERT_EQ(finger->size(), finger->framesPerPlacement() * static_cast<std::size_t>(placements));
        std::size_t hold = 0;
        while (finger->phase(hold) != SyntheticFinger::Phase::hold) ++hold;
        const auto holdMask = textureMask(FramePath(settings).finish(finger->frame(hold), true));
        const auto holdArea = std::count(holdMask.begin(), holdMask.end(), 1);
        // Capture may start on either parity of the sequence: the receiver
        // drops one frame and processes the next.
        for (std::size_t start = 0; start < 2; ++start) {
            SCOPED_TRACE("placements " + std::to_string(placements) + ", first frame " + std::to_string(start));
            FramePath path(settings);
            std::map<std::size_t, int> deliveries;  // per placement, over two passes
            int held = 0, total = 0;
            const std::size_t frames = 2 * finger->size();
            for (std::size_t n = start; n < start + frames; ++n) {
                bool heldPath = false;
                if (!path.onFrame(finger->frame(n), heldPath)) continue;
                EXPECT_NE(finger->phase(n), SyntheticFinger::Phase::blank) << "frame " << n;
                ++deliveries[n / finger->framesPerPlacement()];
                if (detection.fullContact) {
                    const auto mask = textureMask(path.finished());
                    EXPECT_GT(std::count(mask.begin(), mask.end(), 1), holdArea * 97 / 100) << "frame " << n;
                }
                held += heldPath ? 1 : 0;
                ++total;
            }
            for (std::size_t p = 0; p < 2 * static_cast<std::size_t>(placements); ++p) {
                EXPECT_EQ(deliveries[p], 1) << "placement " << p;
            }
            if (detection.path == DetectionCase::Path::immediate) {
                EXPECT_EQ(held, 0);
            } else if (detection.path == DetectionCase::Path::held) {
                EXPECT_EQ(held, total);
            }
        }
    }
}

std::string caseName(const ::testing::TestParamInfo<std::tuple<Calibration, DetectionCase>>& info) {
    std::string name = std::get<0>(info.param).name + "_" + std::get<1>(info.param).name;
    for (char& ch : name) {
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
    }
    return name;
}

INSTANTIATE_TEST_SUITE_P(Calibrations, SyntheticFingerDetection,
                         ::testing::Combine(::testing::ValuesIn(calibrations()), ::testing::ValuesIn(detectionCases())),
                         caseName);

// ---- The finished image ----

class SyntheticFingerImage : public ::testing::TestWithParam<Calibration> {};

TEST_P(SyntheticFingerImage, FinishedImageShowsTheFingerUpright) {
    const Calibration& calibration = GetParam();
    const auto finger = fingerFor(calibration, SyntheticSchedule{});
    std::size_t hold = 0;
    while (finger->phase(hold) != SyntheticFinger::Phase::hold) ++hold;
    FramePath path(settingsOf(calibration));
    const std::vector<std::uint8_t> image = path.finish(finger->frame(hold), false);
    const std::vector<std::uint8_t> mask = textureMask(image, true);

    int top = -1;
    double sumX = 0, sumY = 0, count = 0;
    for (int y = 0; y < kFinishedHeight; ++y) {
        int inRow = 0;
        for (int x = 0; x < kFinishedWidth; ++x) {
            if (mask[static_cast<std::size_t>(y * kFinishedWidth + x)] == 0) continue;
            ++inRow;
            sumX += x;
            sumY += y;
            ++count;
        }
        if (top < 0 && inRow >= 10) top = y;
    }
    ASSERT_GT(count, 0);
    // The fingertip lies whole in the upper quarter; the pad's middle above
    // the image's middle.
    EXPECT_GE(top, 4);
    EXPECT_LT(top, kFinishedHeight / 4);
    EXPECT_LT(sumY / count, kFinishedHeight / 2.0);
    EXPECT_NEAR(sumX / count, kFinishedWidth / 2.0, 20.0);
    // Most of the picture is finger: the outline holds about 63,000 pixels.
    EXPECT_GT(count, 50000);
}

// The finished image is the finger as defined, point for point: its grey
// follows the pattern's ridges; upside down or mirrored it would not.
TEST_P(SyntheticFingerImage, FinishedImageMatchesThePattern) {
    const Calibration& calibration = GetParam();
    const SyntheticSchedule s;
    const auto finger = fingerFor(calibration, s);
    std::size_t hold = 0;
    while (finger->phase(hold) != SyntheticFinger::Phase::hold) ++hold;
    FramePath path(settingsOf(calibration));
    const std::vector<std::uint8_t> image = path.finish(finger->frame(hold), false);
    const auto pattern = ridgePatternFor(s.seed);

    auto correlation = [&](bool upsideDown) {
        double n = 0, sa = 0, sb = 0, saa = 0, sbb = 0, sab = 0;
        for (int y = 0; y < kFinishedHeight; ++y) {
            for (int x = 0; x < kFinishedWidth; ++x) {
                const int py = upsideDown ? kFinishedHeight - 1 - y : y;
                if (pattern->shape().radius(x, py) > 0.85) continue;
                const double a = image[static_cast<std::size_t>(y * kFinishedWidth + x)];
                const double b = 1.0 - pattern->ridge(x, py);
                n += 1;
                sa += a;
                sb += b;
                saa += a * a;
                sbb += b * b;
                sab += a * b;
            }
        }
        return (sab - sa * sb / n) / std::sqrt((saa - sa * sa / n) * (sbb - sb * sb / n));
    };
    EXPECT_GT(correlation(false), 0.8);
    EXPECT_LT(std::fabs(correlation(true)), 0.2);
}

TEST_P(SyntheticFingerImage, RidgePeriodIsNinePixels) {
    const Calibration& calibration = GetParam();
    const auto finger = fingerFor(calibration, SyntheticSchedule{});
    std::size_t hold = 0;
    while (finger->phase(hold) != SyntheticFinger::Phase::hold) ++hold;
    FramePath path(settingsOf(calibration));
    const std::vector<std::uint8_t> image = path.finish(finger->frame(hold), true);
    EXPECT_NEAR(ridgeWavelength(image, textureMask(image)), kRidgePeriod, 0.75);
}

std::string calibrationName(const ::testing::TestParamInfo<Calibration>& info) {
    std::string name = info.param.name;
    for (char& ch : name) {
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
    }
    return name;
}

INSTANTIATE_TEST_SUITE_P(Calibrations, SyntheticFingerImage, ::testing::ValuesIn(calibrations()), calibrationName);

// Press frames show the contact growing, lift frames shrinking; the hold is
// full contact.
TEST(SyntheticFinger, ContactGrowsDuringPressAndShrinksDuringLift) {
    const Calibration calibration = defaultReader();
    const auto finger = fingerFor(calibration, schedule(1, 2, 4, 2, 3));
    FramePath path(settingsOf(calibration));
    std::vector<std::pair<SyntheticFinger::Phase, int>> areas;
    for (std::size_t n = 0; n < finger->size(); ++n) {
        const auto mask = textureMask(path.finish(finger->frame(n), false));
        areas.emplace_back(finger->phase(n), static_cast<int>(std::count(mask.begin(), mask.end(), 1)));
    }
    using Phase = SyntheticFinger::Phase;
    EXPECT_EQ(areas[0].second, 0);
    EXPECT_EQ(areas[1].second, 0);
    for (std::size_t n = 3; n < 6; ++n) EXPECT_GT(areas[n].second, areas[n - 1].second) << "press frame " << n;
    EXPECT_EQ(areas[5].first, Phase::press);
    EXPECT_EQ(areas[6].first, Phase::hold);
    EXPECT_NEAR(areas[6].second, areas[5].second, 200);
    for (std::size_t n = 8; n < 11; ++n) {
        EXPECT_EQ(areas[n].first, Phase::lift);
        EXPECT_LT(areas[n].second, areas[n - 1].second) << "lift frame " << n;
        EXPECT_GT(areas[n].second, 0);
    }
    // Even the first touch covers a good part of the finger.
    EXPECT_GT(areas[2].second, areas[6].second / 3);
}

TEST(SyntheticFinger, FramesFollowTheScheduleAndLoop) {
    const auto finger = fingerFor(defaultReader(), schedule(2, 3, 2, 4, 1));
    using Phase = SyntheticFinger::Phase;
    const std::vector<Phase> onePlacement = {Phase::blank, Phase::blank, Phase::blank, Phase::press, Phase::press,
                                             Phase::hold,  Phase::hold,  Phase::hold,  Phase::hold,  Phase::lift};
    ASSERT_EQ(finger->size(), 20u);
    for (std::size_t n = 0; n < 20; ++n) {
        EXPECT_EQ(finger->phase(n), onePlacement[n % 10]) << "frame " << n;
        EXPECT_EQ(finger->placement(n), n / 10) << "frame " << n;
        // Any index names a frame: the sequence loops.
        EXPECT_EQ(finger->frame(n + 20), finger->frame(n));
        EXPECT_EQ(finger->frame(n + 20 * 1000), finger->frame(n));
    }
    // The press pictures differ from each other and from the hold.
    EXPECT_NE(std::memcmp(finger->frame(3), finger->frame(4), kFrameBytes), 0);
    EXPECT_NE(std::memcmp(finger->frame(4), finger->frame(5), kFrameBytes), 0);
}

// Long phases repeat a bounded set of pictures, so a long or huge schedule
// costs no more memory than a short one.
TEST(SyntheticFinger, LongSchedulesShareABoundedSetOfPictures) {
    const auto finger = fingerFor(defaultReader(), schedule(3, 40, 100, 500, 60));
    std::set<const std::uint8_t*> pictures;
    for (std::size_t n = 0; n < finger->size(); ++n) pictures.insert(finger->frame(n));
    EXPECT_EQ(pictures.size(), finger->distinctFrames());
    EXPECT_EQ(finger->poses(), 3u);  // one pose per placement, up to kMaxPoses
    EXPECT_LE(finger->distinctFrames(), static_cast<std::size_t>(2 + 3 * (kMaxStages + 3 + kMaxStages)));

    const auto huge = fingerFor(defaultReader(), schedule(2000000000, 2000000000, 2000000000, 2000000000, 2000000000));
    EXPECT_GT(huge->size(), 0u);
    EXPECT_LE(huge->size(), 0x7FFFFFFFu);
    EXPECT_EQ(huge->size() % huge->framesPerPlacement(), 0u);
    EXPECT_EQ(huge->poses(), static_cast<std::size_t>(kMaxPoses));
    EXPECT_LE(huge->distinctFrames(), static_cast<std::size_t>(2 + kMaxPoses * (kMaxStages + 3 + kMaxStages)));
}

// Each placement shows the finger a little shifted and turned, the same way
// for the same seed; without variation every placement is the same picture.
TEST(SyntheticFinger, PlacementsDifferByASmallShiftAndTurnUnlessVariationIsNone) {
    SyntheticSchedule s;  // four placements, varied
    const auto varied = fingerFor(defaultReader(), s);
    ASSERT_EQ(varied->poses(), 4u);
    const auto again = fingerFor(defaultReader(), s);
    s.vary = false;
    const auto same = fingerFor(defaultReader(), s);
    EXPECT_EQ(same->poses(), 1u);

    FramePath path(settingsOf(defaultReader()));
    const auto holdOf = [](const SyntheticFinger& finger, std::size_t placement) {
        std::size_t n = placement * finger.framesPerPlacement();
        while (finger.phase(n) != SyntheticFinger::Phase::hold) ++n;
        return n;
    };
    const auto first = path.finish(varied->frame(holdOf(*varied, 0)), false);
    const auto firstArea = [&] {
        const auto mask = textureMask(first);
        return std::count(mask.begin(), mask.end(), 1);
    }();
    for (std::size_t p = 1; p < 4; ++p) {
        SCOPED_TRACE("placement " + std::to_string(p));
        const std::size_t n = holdOf(*varied, p);
        EXPECT_EQ(std::memcmp(varied->frame(n), again->frame(n), kFrameBytes), 0);
        EXPECT_EQ(same->frame(holdOf(*same, p)), same->frame(holdOf(*same, 0)));
        const auto image = path.finish(varied->frame(n), false);
        int differing = 0;
        for (std::size_t k = 0; k < first.size(); ++k) differing += std::abs(first[k] - image[k]) > 60 ? 1 : 0;
        EXPECT_GT(differing, 5000) << "the pose should move the ridges";
        const auto mask = textureMask(image);
        EXPECT_GT(std::count(mask.begin(), mask.end(), 1), firstArea * 9 / 10) << "still a well-covered finger";
        const SyntheticFinger::Pose pose = SyntheticFinger::poseOf(s.seed, p);
        EXPECT_LE(std::abs(pose.dx), 8.0);
        EXPECT_LE(std::abs(pose.dy), 8.0);
        EXPECT_GE(std::abs(pose.turn), 2.0 * 3.14159 / 180);
        EXPECT_LE(std::abs(pose.turn), 5.0 * 3.14159 / 180);
    }
}

TEST(SyntheticFinger, EmptyOrNegativeScheduleGivesOneEmptySensorFrame) {
    for (const SyntheticSchedule& s : {schedule(1, 0, 0, 0, 0), schedule(-3, -1, -5, -2, -7), schedule(0, 0, 0, 0, 0)}) {
        const auto finger = fingerFor(defaultReader(), s);
        ASSERT_EQ(finger->size(), 1u);
        EXPECT_EQ(finger->phase(0), SyntheticFinger::Phase::blank);
        ASSERT_NE(finger->frame(0), nullptr);
        EXPECT_EQ(finger->frame(7), finger->frame(0));
    }
}

TEST(SyntheticFinger, SameSeedSameFramesOtherSeedOtherFinger) {
    SyntheticSchedule s;
    const auto a = fingerFor(defaultReader(), s);
    const auto b = fingerFor(defaultReader(), s);
    for (std::size_t n = 0; n < a->size(); ++n) {
        ASSERT_EQ(std::memcmp(a->frame(n), b->frame(n), kFrameBytes), 0) << "frame " << n;
    }
    s.seed = 2;
    const auto other = fingerFor(defaultReader(), s);
    std::size_t hold = 0;
    while (a->phase(hold) != SyntheticFinger::Phase::hold) ++hold;
    FramePath path(settingsOf(defaultReader()));
    const auto first = path.finish(a->frame(hold), false);
    const auto second = path.finish(other->frame(hold), false);
    int differing = 0;
    for (std::size_t k = 0; k < first.size(); ++k) differing += std::abs(first[k] - second[k]) > 60 ? 1 : 0;
    EXPECT_GT(differing, 10000);
}

// The pictures of a finger are drawn faster than they once were, but not
// one byte differs: the digests were taken from the drawing as it was before,
// over the ridge pattern's grid and every distinct frame. Float arithmetic
// rounds differently where it runs in the x87 unit's wider registers (32-bit
// x86 builds without SSE2 math), so those builds have digests of their own.
std::uint64_t digest(const void* data, std::size_t bytes, std::uint64_t h = 0xCBF29CE484222325ull) {
    const auto* p = static_cast<const std::uint8_t*>(data);
    for (std::size_t k = 0; k < bytes; ++k) h = (h ^ p[k]) * 0x100000001B3ull;
    return h;
}

std::uint64_t gridDigest(const RidgePattern& pattern) {
    std::uint64_t grid = 0xCBF29CE484222325ull;
    for (int y = -RidgePattern::kMargin; y < RidgePattern::kGridHeight - RidgePattern::kMargin; ++y) {
        for (int x = -RidgePattern::kMargin; x < RidgePattern::kGridWidth - RidgePattern::kMargin; ++x) {
            const float v = pattern.ridge(x, y);
            grid = digest(&v, sizeof v, grid);
        }
    }
    return grid;
}

std::uint64_t framesDigest(const SyntheticFinger& finger) {
    std::uint64_t frames = 0xCBF29CE484222325ull;
    for (std::size_t n = 0; n < finger.size(); ++n) frames = digest(finger.frame(n), kFrameBytes, frames);
    return frames;
}

struct DrawingCase {
    std::size_t calibration;  // of calibrations()
    std::uint32_t seed;
    bool vary;
    struct Digests {
        std::uint64_t pattern, frames;
    } sse, x87;
};

const DrawingCase kDrawingCases[] = {
    {0, 1, false, {0x806b3c8ed179f0c4ull, 0xbd8246d66483e3cdull}, {0x6aba80fd3bc448d2ull, 0xbd8246d66483e3cdull}},
    {1, 2, true, {0x82bbb3b89759a030ull, 0xf6c7d21ec80e2b1full}, {0x1cdd38a1fe5f3942ull, 0x134a19171b970251ull}},
    {2, 7, true, {0xbc9c90a6bafbabd4ull, 0x7d090f66326d9773ull}, {0x7205d9842a9e9742ull, 0xc4521f569b1e3c3aull}},
    {3, 0x51ED0001u, false, {0x317f778137c545f6ull, 0x8ef31891e5d73dd5ull}, {0x1956753148f9d97full, 0x8ef31891e5d73dd5ull}},
};

SyntheticSchedule drawingSchedule(const DrawingCase& c) {
    SyntheticSchedule s;
    s.seed = c.seed;
    s.vary = c.vary;
    s.placements = 4;
    return s;
}

TEST(SyntheticFinger, DrawingIsTheSameToTheLastByte) {
#if defined(__x86_64__) || defined(_M_X64) || (defined(__i386__) && FLT_EVAL_METHOD == 0)
    constexpr bool x87 = false;
#elif defined(__i386__)
    constexpr bool x87 = true;
#else
    GTEST_SKIP() << "the drawing's digests were taken on x86 only";
#endif
    const std::vector<Calibration> all = calibrations();
    for (const DrawingCase& c : kDrawingCases) {
        const Calibration& calibration = all[c.calibration % all.size()];
        SCOPED_TRACE(calibration.name + " seed " + std::to_string(c.seed));
        const DrawingCase::Digests& expected = x87 ? c.x87 : c.sse;
        EXPECT_EQ(gridDigest(*ridgePatternFor(c.seed)), expected.pattern);
        // The grid grown here, as for a seed the build did not draw.
        EXPECT_EQ(gridDigest(RidgePattern(c.seed)), expected.pattern);
        EXPECT_EQ(framesDigest(*fingerFor(calibration, drawingSchedule(c))), expected.frames);
    }
}

// Geometries whose window points the drawing works out per row, as it goes,
// where doubles are evaluated as doubles (x87 builds keep a table of them,
// as they always did): the keystone, turned or not, and the finger centred
// without a correction. Digests taken from the drawing as it was before.
TEST(SyntheticFinger, PointsWorkedOutPerRowDrawTheSame) {
#if !(defined(__x86_64__) || defined(_M_X64) || (defined(__i386__) && FLT_EVAL_METHOD == 0))
    GTEST_SKIP() << "these digests were taken where doubles are evaluated as doubles";
#endif
    const std::vector<Calibration> all = calibrations();
    Calibration keystoneTurned = all[4];
    keystoneTurned.name = "keystone, half turn";
    keystoneTurned.words[12] = static_cast<std::uint16_t>(keystoneTurned.words[12] | 0x4000);
    Calibration keystoneReversed = all[4];
    keystoneReversed.name = "keystone edges reversed (no defined correction)";
    std::swap(keystoneReversed.words[4], keystoneReversed.words[5]);
    const struct {
        Calibration calibration;
        std::uint32_t seed;
        std::uint64_t frames;
    } cases[] = {
        {all[4], 3, 0x1786d17470928b11ull},
        {all[5], 4, 0x3b85ca0bac8be0dcull},
        {keystoneTurned, 5, 0xa5cdda7741e94845ull},
        {keystoneReversed, 6, 0xf0488f588d3ab7eaull},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.calibration.name);
        const DrawingCase varied{0, c.seed, true, {}, {}};
        EXPECT_EQ(framesDigest(*fingerFor(c.calibration, drawingSchedule(varied))), c.frames);
    }
    // A block that does not verify: the finger 1:1 in the whole frame.
    const DrawingCase unverified{0, 1, true, {}, {}};
    EXPECT_EQ(framesDigest(SyntheticFinger(readCalibration(nullptr, 2), drawingSchedule(unverified))),
              0x2e48c56fd11632e0ull);
}

// The build's own grid of the default finger is the grid the drawing grows.
TEST(SyntheticFinger, BuiltInGridIsTheGrownOne) {
    const float* builtIn = builtInRidgeGrid(kBuiltInRidgeSeed);
    EXPECT_EQ(builtInRidgeGrid(kBuiltInRidgeSeed + 1), nullptr);
    if (builtIn == nullptr) GTEST_SKIP() << "a cross build carries no grid";
    const RidgePattern grown(kBuiltInRidgeSeed);
    constexpr std::size_t kValues = static_cast<std::size_t>(RidgePattern::kGridWidth) * RidgePattern::kGridHeight;
    EXPECT_EQ(std::memcmp(grown.grid(), builtIn, kValues * sizeof(float)), 0);
    EXPECT_EQ(ridgePatternFor(kBuiltInRidgeSeed)->grid(), builtIn);  // used in place, not copied
}

// Pictures are drawn when first asked for: in any order, and from several
// threads at once, they come out the same.
TEST(SyntheticFinger, PicturesAreTheSameInAnyOrderAndFromAnyThread) {
    const std::vector<Calibration> all = calibrations();
    const DrawingCase& c = kDrawingCases[1];  // varied poses
    const Calibration& calibration = all[c.calibration % all.size()];
    const std::uint64_t inOrder = framesDigest(*fingerFor(calibration, drawingSchedule(c)));

    const auto backwards = fingerFor(calibration, drawingSchedule(c));
    for (std::size_t n = backwards->size(); n-- > 0;) (void)backwards->frame(n);
    EXPECT_EQ(framesDigest(*backwards), inOrder);

    const auto shared = fingerFor(calibration, drawingSchedule(c));
    std::thread other([&] {
        for (std::size_t n = shared->size(); n-- > 0;) (void)shared->frame(n);
    });
    const std::uint64_t concurrently = framesDigest(*shared);
    other.join();
    EXPECT_EQ(concurrently, inOrder);
}

// The frame layout of the capture format: grey pixels (blue = green = red),
// the window's empty sensor bright with slight noise, the rest of the frame
// the unused sensor area; a model-flag reader sees its picture inverted.
TEST(SyntheticFinger, EmptySensorFrameLayout) {
    for (const Calibration& calibration : calibrations()) {
        SCOPED_TRACE(calibration.name);
        const FramePathSettings settings = settingsOf(calibration);
        const auto finger = fingerFor(calibration, SyntheticSchedule{});
        const std::uint8_t* frame = finger->frame(0);
        ASSERT_EQ(finger->phase(0), SyntheticFinger::Phase::blank);
        int minimum = 255, maximum = 0, outside = 0, grey = 0;
        for (int row = 0; row < 480; ++row) {
            for (int column = 0; column < 640; ++column) {
                const std::uint8_t* p = frame + (static_cast<std::size_t>(row) * 640 + static_cast<std::size_t>(column)) * 3;
                grey += (p[0] == p[1] && p[1] == p[2]) ? 1 : 0;
                const bool inWindow = column >= settings.windowX && column < settings.windowX + settings.windowWidth &&
                                      row >= settings.windowY && row < settings.windowY + settings.windowHeight;
                if (!inWindow) {
                    outside += p[0] == kUnusedSensorGrey ? 1 : 0;
                    continue;
                }
                const int value = settings.modelFlag != 0 ? 255 - p[0] : p[0];
                minimum = std::min(minimum, value);
                maximum = std::max(maximum, value);
            }
        }
        EXPECT_EQ(grey, 640 * 480);
        EXPECT_EQ(outside, 640 * 480 - settings.windowWidth * settings.windowHeight);
        EXPECT_GE(minimum, kEmptySensorGrey - 3);
        EXPECT_LE(maximum, kEmptySensorGrey + 3);
        EXPECT_LT(minimum, maximum);  // noise, not a flat picture
    }
}

// Calibrations that give the frame path no defined picture still give a
// finger, centred and upright, and never a failure.
TEST(SyntheticFinger, UnusableCalibrationsStillShowAFinger) {
    auto withWords = [](std::array<std::uint16_t, 14> words, std::int32_t sensorMode) {
        Calibration c{"", words, sensorMode};
        const auto bytes = c.block();
        return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
    };
    std::vector<std::uint8_t> wrongChecksum = withWords(defaultReader().words, 2);
    wrongChecksum[28] = static_cast<std::uint8_t>(wrongChecksum[28] + 1);
    struct Case {
        std::string name;
        std::vector<std::uint8_t> block;  // empty: no block at all
        std::int32_t sensorMode;
    };
    const std::vector<Case> cases = {
        {"no block", {}, 2},
        {"checksum wrong", wrongChecksum, 2},
        {"erased memory", std::vector<std::uint8_t>(30, 0xFF), 2},
        {"window outside the frame", withWords({500, 40, 300, 400, 0, 20, 300, 20, 0, 380, 300, 380, 300, 360}, 2), 2},
        {"edge of no width", withWords({170, 40, 300, 400, 0, 20, 0, 20, 0, 380, 300, 380, 300, 360}, 2), 2},
        {"all corners on one point", withWords({170, 40, 300, 400, 5, 5, 5, 6, 5, 7, 5, 8, 300, 360}, 2), 2},
        {"keystone edge reversed", withWords({170, 40, 300, 400, 40, 260, 0, 0, 0, 0, 0, 0, 256, 360}, 1), 1},
        {"keystone wider than the window", withWords({170, 40, 300, 400, 400, 10, 0, 0, 0, 0, 0, 0, 256, 360}, 1), 1},
        {"no corrected size", withWords({170, 40, 300, 400, 0, 20, 300, 20, 0, 380, 300, 380, 0, 0}, 2), 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto finger = std::make_unique<SyntheticFinger>(
            readCalibration(c.block.empty() ? nullptr : c.block.data(), c.sensorMode), SyntheticSchedule{});
        ASSERT_GT(finger->size(), 0u);
        std::size_t hold = 0;
        while (finger->phase(hold) != SyntheticFinger::Phase::hold) ++hold;
        auto darkPixels = [](const std::uint8_t* frame) {
            int dark = 0;
            for (std::size_t k = 0; k < kFrameBytes; k += 3) dark += frame[k] < 120 ? 1 : 0;
            return dark;
        };
        EXPECT_GT(darkPixels(finger->frame(hold)) - darkPixels(finger->frame(0)), 15000);
    }
    // The factory reads the block the same way.
    EXPECT_NE(makeSyntheticFinger(nullptr, 2, SyntheticSchedule{}), nullptr);
}

}  // namespace
}  // namespace ftreader::sim
