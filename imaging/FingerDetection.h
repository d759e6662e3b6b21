// Finger presence detection: decides, per processed frame, whether the window
// image at the start of rawFrame is to be delivered as a new placement.
#pragma once

#include <cstdint>

#include "imaging/CpuFeatures.h"

namespace ftreader::imaging {

// Where the detector stands between frames.
enum class DetectorPhase : std::int32_t {
    idle,     // waits for an empty or changed sensor before it looks for a finger
    armed,    // looks for a finger
    holding,  // holds one candidate frame, to deliver it or a better covered successor
};

// One per reader: two readers capturing at once must not share it.
struct DetectorState {
    DetectorPhase phase = DetectorPhase::idle;
    std::int32_t heldCoverage = 0;  // coverage of the held candidate
};

inline constexpr std::int32_t kPatchWidth = 128;
inline constexpr std::int32_t kPatchHeight = 64;
inline constexpr std::int32_t kPatchBytes = kPatchWidth * kPatchHeight;

// Size of the reader's rawFrame. Behind the W x H window image it holds the
// held frame (offset W*H) and, from offset 3*W*H, the reference, match and
// current patches.
inline constexpr std::int32_t kDetectorFrameBytes = 640 * 480 * 4;

// rawFrame: the reader's 1,228,800-byte work buffer whose start holds the
// W x H window image; the held frame and the patches live behind it.
// Returns 1 when the window image (possibly replaced by the held frame) is to
// be delivered, else 0. Windows smaller than 240 x 240, or too large for the
// work areas to fit in kDetectorFrameBytes, give 0 and change nothing.
std::int32_t detectFinger(DetectorState& state, std::uint8_t* rawFrame, std::int32_t width,
                          std::int32_t height, std::int32_t textureThreshold, std::int32_t changeThreshold,
                          std::int32_t modelFlag, VectorPath path = VectorPath::fastest);

// Building blocks, exposed for tests.
// copyPatch returns 0 (and copies nothing) when the patch does not lie inside
// the image or a buffer is missing, else 1.
std::int32_t copyPatch(const std::uint8_t* image, std::uint8_t* patch, std::int32_t x0, std::int32_t y0,
                       std::int32_t width, std::int32_t height, std::int32_t patchWidth,
                       std::int32_t patchHeight);
std::int32_t binarizePatch(std::uint8_t* patch, std::int32_t patchWidth, std::int32_t patchHeight,
                           std::int32_t offset);
std::int32_t measureTexture(const std::uint8_t* patch, std::int32_t patchWidth, std::int32_t patchHeight,
                            VectorPath path = VectorPath::fastest);
std::int32_t measureCoverage(const std::uint8_t* image, std::int32_t width, std::int32_t height,
                             std::int32_t modelFlag, std::int32_t threshold, VectorPath path = VectorPath::fastest);

struct CandidateCheck {
    bool candidate = false;
    std::int32_t coverage = 0;
};
CandidateCheck checkCandidate(const std::uint8_t* image, std::int32_t width, std::int32_t height,
                              std::int32_t texture, std::int32_t change, std::int32_t threshold,
                              std::int32_t textureThreshold, std::int32_t changeThreshold,
                              std::int32_t modelFlag, VectorPath path = VectorPath::fastest);

}  // namespace ftreader::imaging
