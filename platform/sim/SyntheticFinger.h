// The simulated reader's synthetic finger: camera frames of a finger pressed
// onto the sensor, held and lifted again, drawn into the sensor window of the
// reader's calibration so that the finished image shows it upright.
//
// The finger is defined in finished-image pixels (300 x 360, fingertip up).
// Every pixel of the sensor window is traced back through the frame path -
// window rows top first, the optional half turn, the quadrilateral or
// keystone correction, the inversion of readers with the model flag, and the
// framing that mirrors rows - to the finished-image point it will show, and
// takes the finger's grey there. A block that does not verify or a window
// outside the frame gets the finger 1:1, upright and centred in the whole
// frame (capture start then uses the whole frame, or the frame path skips the
// frames); corners or keystone columns that give no defined correction get it
// 1:1 and centred in the window.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/sim/FrameSequence.h"
#include "platform/sim/Simulator.h"

namespace ftreader::sim {

class RidgePattern;

// The geometry a reader's information block gives the frame path.
struct SensorCalibration {
    bool blockVerified = false;
    std::int32_t windowX = 0, windowY = 0, windowWidth = 640, windowHeight = 480;
    std::int32_t cornerPoints[8] = {};
    std::int32_t targetWidth = 0;
    std::int32_t outWidth = 0;
    std::int32_t outHeight = 0;
    std::int32_t modelFlag = 0;
    std::int32_t rotateImage = 0;
    std::int32_t sensorMode = 0;
    std::int32_t keystoneLeft = 0;   // word 5
    std::int32_t keystoneRight = 0;  // word 4
};

// infoBlock: 30 bytes, fifteen little-endian words; null reads as a block
// that does not verify.
SensorCalibration readCalibration(const std::uint8_t* infoBlock, std::int32_t sensorMode);

// Grey levels of the finished picture (before the inversion of model-flag
// readers, which the frames carry inverted).
inline constexpr int kEmptySensorGrey = 214;
inline constexpr int kCrestGrey = 46;
inline constexpr int kUnusedSensorGrey = 48;  // frame pixels outside the window

// At most this many distinct pictures for the press and for the lift; longer
// phases repeat pictures, so the memory stays bounded.
inline constexpr std::int32_t kMaxStages = 8;

// Varied placements take this many poses in turn (each with its own press,
// hold and lift pictures): placement p shows pose p modulo the poses.
inline constexpr std::int32_t kMaxPoses = 4;

class SyntheticFinger final : public FrameSequence {
public:
    SyntheticFinger(const SensorCalibration& calibration, const SyntheticSchedule& schedule);
    ~SyntheticFinger() override;

    std::size_t size() const override { return size_; }
    // index is taken modulo size(), so any index names a frame. A picture
    // is drawn when a frame of it is first asked for; frame() also keeps the
    // whole frame it composes (and may throw std::bad_alloc doing so), while
    // copyFrame() allocates nothing.
    const std::uint8_t* frame(std::size_t index) const override;
    void copyFrame(std::size_t index, std::uint8_t* to) const override;
    // A finger does not stay on the sensor across a stop: capture that
    // starts again begins with the next placement's empty sensor. (Resumed
    // in the middle of one, the detector would take the held finger as its
    // idle picture, and every later placement, drawn pixel for pixel alike,
    // would look unchanged to it.)
    std::size_t restartAt(std::size_t next) const override;

    // What a frame shows, for tests and tools.
    enum class Phase { blank, press, hold, lift };
    Phase phase(std::size_t index) const;
    std::size_t placement(std::size_t index) const;
    std::size_t distinctFrames() const { return pictures_; }
    // Varied placements: the pose placement p shows is p modulo poses().
    std::size_t poses() const { return poses_; }
    struct Pose {
        double dx = 0, dy = 0;  // finished-image pixels
        double turn = 0;        // radians, about the finger's centre
    };
    static Pose poseOf(std::uint32_t seed, std::size_t pose);
    std::size_t framesPerPlacement() const { return perPlacement_; }

private:
    struct Geometry;
    struct PoseTransform;
    struct PoseView;
    struct PoseSlot {
        std::once_flag once;
        std::unique_ptr<PoseView> view;
        std::atomic<std::size_t> picturesLeft{0};
    };
    struct Drawn {
        std::once_flag window;                 // drawn into windows_
        std::once_flag frame;                  // composed for frame()
        std::unique_ptr<std::uint8_t[]> full;  // kFrameBytes
    };
    // The finished-image points of window pixels first..first + n - 1, NaN
    // where a pixel shows none.
    void finishedPoints(std::size_t first, std::size_t n, double* x, double* y) const;
    const PoseView& poseView(std::size_t pose) const;
    void makePoseView(std::size_t pose, PoseView& into) const;
    double contactRadius(const PoseView& view, double x, double y, double scale) const;
    int greyAt(const PoseView& view, std::size_t k, double scale) const;
    int shade(const PoseView& view, std::size_t k, double e) const;
    void shadeNear(const PoseView& view, std::size_t first, const std::uint16_t* near, std::size_t m,
                   const double* es, std::int32_t* greys) const;
    std::size_t pictureOf(std::size_t index) const;  // the stored picture a frame shows
    // The window of stored picture k: drawn on the first call, on whichever
    // thread asks.
    const std::uint8_t* window(std::size_t stored) const;
    void drawPicture(std::size_t stored, std::uint8_t* pixels) const;
    void compose(const std::uint8_t* window, std::uint8_t* to) const;

    std::shared_ptr<const RidgePattern> pattern_;
    std::uint32_t seed_ = 0;
    bool inverted_ = false;
    std::int32_t windowX_ = 0, windowY_ = 0, width_ = 0, height_ = 0;
    std::unique_ptr<const Geometry> geometry_;
    // The finished-image point of each window pixel, kept only where working
    // it out again could give other bits: a pixel's point found from its
    // neighbour's, or doubles evaluated in wider registers (x87). Elsewhere
    // each pose works its points out as it goes, which costs less than
    // first touching two tables of doubles.
    std::vector<double> fx_, fy_;
    std::size_t pixels_ = 0;
    std::size_t pictures_ = 0;
    std::size_t windowBytes_ = 0;
    std::unique_ptr<std::uint8_t[]> windows_;         // each picture's window, drawn on first use
    mutable std::unique_ptr<Drawn[]> drawn_;          // the distinct pictures
    mutable std::unique_ptr<PoseSlot[]> poseViews_;  // one per pose
    std::size_t size_ = 1;
    std::size_t perPlacement_ = 1;
    std::int32_t blank_ = 0, press_ = 0, hold_ = 0, lift_ = 0;
    std::int32_t pressStages_ = 0, liftStages_ = 0;
    std::size_t firstPress_ = 0, firstHold_ = 0, firstLift_ = 0;
    std::size_t poses_ = 1, poseStride_ = 0;  // pictures of one pose
};

}  // namespace ftreader::sim
