// Plain, step-by-step transcriptions of the image steps, written for clarity
// rather than speed. The production forms in imaging/ must give the same bytes;
// the tests compare the two on worked examples and on random inputs.
#pragma once

#include <cstdint>
#include <vector>

#include "imaging/FingerDetection.h"
#include "imaging/GeometricCorrection.h"
#include "imaging/KeystoneCorrection.h"

namespace ftreader::imaging::reference {

void extractWindow(const std::uint8_t* frame, std::uint8_t* windowImage, std::int32_t x, std::int32_t y,
                   std::int32_t width, std::int32_t height);

void quarterTurn(std::uint8_t* image, std::int32_t width, std::int32_t height);
void invertPixels(std::uint8_t* image, std::int32_t width, std::int32_t height);

// Detector, on the same rawFrame layout as the production one.
std::int32_t copyPatch(const std::uint8_t* image, std::uint8_t* patch, std::int32_t x0, std::int32_t y0,
                       std::int32_t width, std::int32_t height);
std::int32_t binarizePatch(std::uint8_t* patch, std::int32_t offset);
std::int32_t measureTexture(const std::uint8_t* patch);
std::int32_t measureCoverage(const std::uint8_t* image, std::int32_t width, std::int32_t height,
                             std::int32_t modelFlag, std::int32_t threshold);
// The detector's state in the words of its description: armed or not, and
// how many candidates in a row.
struct DetectorCounts {
    std::int32_t armed = 0;
    std::int32_t candidateCount = 0;
    std::int32_t heldCoverage = 0;
};

std::int32_t detectFinger(DetectorCounts& state, std::uint8_t* rawFrame, std::int32_t width, std::int32_t height,
                          std::int32_t textureThreshold, std::int32_t changeThreshold, std::int32_t modelFlag);

std::int32_t warpQuadrilateral(const std::uint8_t* src, std::uint8_t* dst, const WarpParams& params);

bool keystoneCoefficients(std::int32_t width, std::int32_t height, std::int32_t left, std::int32_t right,
                          std::int32_t targetWidth, std::int32_t outHeight, KeystoneCoefficients& out);
void correctKeystone(std::int32_t width, std::int32_t height, const std::uint8_t* src, std::int32_t targetWidth,
                     std::int32_t outWidth, std::int32_t outHeight, std::uint8_t* dst, std::int32_t left,
                     std::int32_t right, std::int32_t modelFlag);

void fitToOutput(const std::uint8_t* src, std::uint8_t* dst, std::int32_t srcWidth, std::int32_t srcHeight,
                 std::int32_t dstWidth, std::int32_t dstHeight, std::int32_t flip);

std::int32_t backgroundThreshold(const std::uint8_t* image, std::int32_t width, std::int32_t height,
                                 std::int32_t margin);
void computeBackgroundMask(const std::uint8_t* image, std::uint8_t* mask, std::int32_t width,
                           std::int32_t height, std::int32_t margin);
void maskUpperCorners(const std::uint8_t* mask, const std::uint8_t* image, std::uint8_t* outline,
                      std::uint8_t* result, std::int32_t width, std::int32_t height);
std::int32_t whitenBackground(std::uint8_t* image, std::uint8_t* workBuffer, std::int32_t width,
                              std::int32_t height, std::int32_t modelFlag);

}  // namespace ftreader::imaging::reference
