/*
 * Carries out the image steps between a colour frame and a whitened picture pixel by pixel, mostly
 * in integer arithmetic, on buffers that the caller owns and sizes. detectFinger drives the
 * detector: it cuts a patch, thresholds it, measures its texture and coverage, and decides whether
 * the frame in the buffer is to be used. It alone carries state from call to call, partly in
 * DetectorCounts and partly in the held frame and reference patch inside rawFrame.
 * whitenBackground chains the threshold, mask and corner steps over one work buffer. The
 * truncating divisions are part of each result, so regrouping them changes output bytes.
 */
#include "imaging/Reference.h"

#include <cmath>
#include <cstring>

namespace ftreader::imaging::reference {

namespace {
// A patch is 128 x 64 = 8192 bytes. The literal 8192 in binarizePatch, the buffer offsets in
// detectFinger and the 32 blocks of measureTexture all follow from this size and must change with
// it.
constexpr std::int64_t kPatchW = 128;
constexpr std::int64_t kPatchH = 64;
constexpr std::int64_t kPatchN = kPatchW * kPatchH;
}  // namespace

// ---------------------------------------------------------------- window

void extractWindow(const std::uint8_t* frame, std::uint8_t* windowImage, std::int32_t x, std::int32_t y,
                   std::int32_t width, std::int32_t height) {
    // The window must lie inside the frame, as nothing is clipped here.
    for (std::int32_t i = y; i < y + height; ++i) {
        // Rows are written in reverse: frame row y lands in the last output row and row y + height
        // - 1 in the first.
        const std::int32_t outRow = height - 1 - (i - y);
        std::uint8_t* out = windowImage + static_cast<std::int64_t>(outRow) * width;
        for (std::int32_t j = x; j < x + width; ++j) {
            // The frame is 640 pixels wide with three bytes a pixel, blue first. The grey value is
            // a weighted sum cut down to an integer: b 10, g 20, r 30 gives (90 + 120 + 10) / 10 =
            // 22.
            const std::uint8_t* p = frame + (static_cast<std::int64_t>(i) * 640 + j) * 3;
            const std::int32_t b = p[0];
            const std::int32_t g = p[1];
            const std::int32_t r = p[2];
            *out++ = static_cast<std::uint8_t>((3 * r + 6 * g + b) / 10);
        }
    }
}

// Turns an image of a columns and b rows counterclockwise in place, leaving b columns and a rows.
// With a = 3 and b = 2, the top right pixel (x 2, y 0) moves to row 0, column 0. The caller has to
// swap its width and height afterwards.
void quarterTurn(std::uint8_t* image, std::int32_t a, std::int32_t b) {
    // Source and target positions overlap, so the pixels are read from a copy; otherwise some
    // would be overwritten before they were moved.
    std::vector<std::uint8_t> copy(image, image + static_cast<std::int64_t>(a) * b);
    for (std::int32_t y = 0; y < b; ++y) {
        for (std::int32_t x = 0; x < a; ++x) {
            image[static_cast<std::int64_t>(a - 1 - x) * b + y] = copy[static_cast<std::int64_t>(y) * a + x];
        }
    }
}

void invertPixels(std::uint8_t* image, std::int32_t width, std::int32_t height) {
    for (std::int64_t k = 0; k < static_cast<std::int64_t>(width) * height; ++k) {
        image[k] = static_cast<std::uint8_t>(255 - image[k]);
    }
}

// ---------------------------------------------------------------- detector

std::int32_t copyPatch(const std::uint8_t* image, std::uint8_t* patch, std::int32_t x0, std::int32_t y0,
                       std::int32_t width, std::int32_t height) {
    // Only the image size is checked, not x0 and y0: the caller picks an origin that keeps the
    // whole patch inside. On a refusal the patch is left as it was.
    if (kPatchW > width || kPatchH > height) {
        return 0;
    }
    for (std::int32_t r = 0; r < kPatchH; ++r) {
        for (std::int32_t c = 0; c < kPatchW; ++c) {
            patch[r * kPatchW + c] = image[static_cast<std::int64_t>(y0 + r) * width + x0 + c];
        }
    }
    return 1;
}

// Splits the patch at its truncated mean plus offset and returns that level, which detectFinger
// uses again for the coverage. The sum is at most 8192 * 255 and fits 32 bits.
std::int32_t binarizePatch(std::uint8_t* patch, std::int32_t offset) {
    std::int32_t sum = 0;
    for (std::int64_t k = 0; k < kPatchN; ++k) {
        sum += patch[k];
    }
    const std::int32_t t = sum / 8192 + offset;
    for (std::int64_t k = 0; k < kPatchN; ++k) {
        // A pixel equal to the level turns black. The level may be negative, for example mean 3
        // with offset -8 gives -5, and then the whole patch turns white.
        patch[k] = patch[k] <= t ? 0 : 255;
    }
    return t;
}

// Averages the variance of the 32 blocks of 16 x 16 pixels. A flat patch gives 2, not 0, because
// of the rounding below, while a patch whose blocks are half 0 and half 255 gives 16257.
std::int32_t measureTexture(const std::uint8_t* patch) {
    std::int32_t total = 0;
    for (std::int32_t by = 0; by < kPatchH; by += 16) {
        for (std::int32_t bx = 0; bx < kPatchW; bx += 16) {
            std::int32_t s = 0;
            for (std::int32_t r = 0; r < 16; ++r) {
                for (std::int32_t c = 0; c < 16; ++c) {
                    s += patch[(by + r) * kPatchW + bx + c];
                }
            }
            // This is the truncated mean plus one, not a rounded mean. A block of zeros gets m =
            // 1, so sq = 256 and the block adds (256 + 256) / 256 = 2.
            const std::int32_t m = (s + 256) / 256;
            std::int32_t sq = 0;
            for (std::int32_t r = 0; r < 16; ++r) {
                for (std::int32_t c = 0; c < 16; ++c) {
                    const std::int32_t d = patch[(by + r) * kPatchW + bx + c] - m;
                    sq += d * d;
                }
            }
            total += (sq + 256) / 256;
        }
    }
    return (total + 16) / 32;
}

// Returns the truncated percentage of pixels at or below threshold in the central 240 x 240
// square. The image must be at least 240 pixels each way, which detectFinger checks first.
std::int32_t measureCoverage(const std::uint8_t* image, std::int32_t width, std::int32_t height,
                             std::int32_t modelFlag, std::int32_t threshold) {
    const std::int32_t col0 = (width >> 1) - 120;
    const std::int32_t row0 = (height >> 1) - 120;
    std::int32_t count = 0;
    for (std::int32_t r = row0; r < row0 + 240; ++r) {
        for (std::int32_t c = col0; c < col0 + 240; ++c) {
            std::int32_t q = image[static_cast<std::int64_t>(r) * width + c];
            if (modelFlag != 0) {
                // The threshold comes from a patch that was inverted under the same flag, so the
                // pixels must be inverted here to be comparable with it.
                q = 255 - q;
            }
            if (q <= threshold) {
                ++count;
            }
        }
    }
    // 57600 is 240 * 240; a count of 13824 gives 24.
    return count * 100 / 57600;
}

// Returns 1 when the window at the start of rawFrame holds the frame to use, else 0. Unarmed, it
// waits for the scene to change or lose texture; armed, it looks for candidates. A weak first
// candidate is held for one call, and the next call then reports either that frame or its own. The
// reference patch always comes from the current frame, even when the held frame is the one handed
// back.
std::int32_t detectFinger(DetectorCounts& state, std::uint8_t* rawFrame, std::int32_t width, std::int32_t height,
                          std::int32_t textureThreshold, std::int32_t changeThreshold, std::int32_t modelFlag) {
    if (width < 240 || height < 240) {
        return 0;
    }
    // With n pixels a frame, rawFrame holds the window at 0, the held frame at n and three patches
    // from 3 * n on, so it needs 3 * n + 24576 bytes. The bytes from 2 * n to 3 * n are not
    // touched here.
    const std::int64_t n = static_cast<std::int64_t>(width) * height;
    std::uint8_t* window = rawFrame;
    std::uint8_t* heldFrame = rawFrame + n;
    std::uint8_t* referencePatch = rawFrame + 3 * n;
    std::uint8_t* matchPatch = referencePatch + 8192;
    std::uint8_t* currentPatch = referencePatch + 16384;

    if (copyPatch(window, currentPatch, (width >> 1) - 64, (height >> 1) - 64, width, height) == 0) {
        return 0;
    }
    // Only the patch is inverted; the window keeps its original pixels, since it may be returned
    // to the caller.
    if (modelFlag != 0) {
        invertPixels(currentPatch, 128, 64);
    }
    const std::int32_t t = binarizePatch(currentPatch, -8);
    for (std::int64_t k = 0; k < kPatchN; ++k) {
        // White marks the pixels that equal the reference. An unchanged scene therefore gives a
        // flat patch and a change of 2, while scattered differences raise the value.
        matchPatch[k] = currentPatch[k] == referencePatch[k] ? 255 : 0;
    }
    const std::int32_t texture = measureTexture(currentPatch);
    const std::int32_t change = measureTexture(matchPatch);

    // After a report the detector stays unarmed until this test passes, so a finger resting
    // unchanged is not reported again. The call that arms it still returns 0 and stores its patch
    // as the new reference.
    if (state.armed == 0) {
        if (texture < changeThreshold || change > changeThreshold) {
            state.armed = 1;
            std::memcpy(referencePatch, currentPatch, 8192);
        }
        state.candidateCount = 0;
        state.heldCoverage = 0;
        return 0;
    }

    bool candidate = false;
    std::int32_t coverage = 0;
    // Both texture and change must be high enough. A dark patch, with a level below 75, gets by
    // with 1200 less on each.
    const bool passes =
        (texture > textureThreshold && change > changeThreshold) ||
        (t < 75 && texture > textureThreshold - 1200 && change > changeThreshold - 1200) ||
        (t > 175 && texture > textureThreshold + 800 && change > changeThreshold + 800);
    if (passes) {
        coverage = measureCoverage(window, width, height, modelFlag, t);
        // Coverage is worked out only for frames that pass, and must reach 24 percent with the
        // flag set or 16 without it.
        candidate = coverage >= (modelFlag != 0 ? 24 : 16);
    }

    if (candidate) {
        state.candidateCount += 1;
        // The second candidate in a row ends the wait. The frame with the larger coverage wins,
        // and on a tie the current one stays in the window.
        if (state.candidateCount == 2) {
            state.armed = 0;
            std::memcpy(referencePatch, currentPatch, 8192);
            if (state.heldCoverage > coverage) {
                std::memcpy(window, heldFrame, static_cast<std::size_t>(n));
            }
            state.heldCoverage = 0;
            state.candidateCount = 0;
            return 1;
        }
        state.heldCoverage = coverage;
        // Coverage above 36 percent is reported at once, without waiting for a second frame to
        // compare.
        if (coverage > 36) {
            state.armed = 0;
            std::memcpy(referencePatch, currentPatch, 8192);
            state.heldCoverage = 0;
            state.candidateCount = 0;
            return 1;
        }
        std::memcpy(heldFrame, window, static_cast<std::size_t>(n));
        return 0;
    }

    // The frame after a held candidate failed the tests, so the held one is copied back into the
    // window and reported. It would otherwise be lost.
    if (state.candidateCount > 0) {
        state.armed = 0;
        std::memcpy(window, heldFrame, static_cast<std::size_t>(n));
        std::memcpy(referencePatch, currentPatch, 8192);
        state.candidateCount = 0;
        state.heldCoverage = 0;
        return 1;
    }
    state.candidateCount = 0;
    state.heldCoverage = 0;
    return 0;
}

// ---------------------------------------------------------------- quadrilateral

std::int32_t warpQuadrilateral(const std::uint8_t* src, std::uint8_t* dst, const WarpParams& p) {
    const std::int64_t srcW = p.srcWidth;
    const std::int64_t srcH = p.srcHeight;
    const std::int64_t outW = p.outWidth;
    const std::int64_t outH = p.outHeight;
    const std::int64_t x0 = p.x0, y0 = p.y0, x1 = p.x1, y1 = p.y1;
    const std::int64_t x2 = p.x2, y2 = p.y2, x3 = p.x3, y3 = p.y3;

    // With both edges 0-1 and 2-3 horizontal, the rows follow a perspective mapping: output row 0
    // lies on edge 2-3, and the rows run towards edge 0-1. For outH 4, a 8, b 4, y2 0 and y0 4,
    // row 2 has d = 32 - 8 = 24 and sy = (32 + 12) / 24 = 1, where even spacing would give 2.
    if (p.y0 == p.y1 && p.y2 == p.y3) {
        const std::int64_t a = x1 - x0;
        const std::int64_t b = x3 - x2;
        for (std::int64_t i = 0; i < outH; ++i) {
            std::uint8_t* row = dst + i * outW;
            const std::int64_t d = outH * a + (b - a) * i;
            // The divisor can reach zero, for example when both edges have no length. Such a row
            // is filled with white instead of being divided out.
            if (d == 0) {
                std::memset(row, 255, static_cast<std::size_t>(outW));
                continue;
            }
            const std::int64_t sy = (outH * a * y2 + (y0 * b - y2 * a) * i + d / 2) / d;
            if (sy < 0 || sy >= srcH) {
                std::memset(row, 255, static_cast<std::size_t>(outW));
                continue;
            }
            for (std::int64_t j = 0; j < outW; ++j) {
                const std::int64_t u = (j * b + outW / 2) / outW;
                const std::int64_t sx = (-i * (x1 * x2 - x0 * x3) + (x2 + u) * outH * a + d / 2) / d;
                row[j] = (sx < 0 || sx >= srcW) ? 255 : src[sy * srcW + sx];
            }
        }
        return static_cast<std::int32_t>(outH);
    }

    // Other shapes are interpolated along straight lines. (lx, ly) is where the row starts on the
    // line from corner 0 to corner 2, and (ax, ay) is the row's extent scaled by outH, which is
    // why the step divides by outW * outH.
    const std::int64_t n = outW * outH;
    const std::int64_t h = n / 2;
    for (std::int64_t i = 0; i < outH; ++i) {
        const std::int64_t lx = x0 - ((x0 - x2) * i) / outH;
        const std::int64_t ly = y0 - ((y0 - y2) * i) / outH;
        const std::int64_t ax = (x1 - x0) * outH - (x1 + x2 - x0 - x3) * i;
        const std::int64_t ay = (y1 - y0) * outH - (y1 + y2 - y0 - y3) * i;
        for (std::int64_t j = 0; j < outW; ++j) {
            const std::int64_t sx = (ax * j + h) / n + lx;
            const std::int64_t sy = (ay * j + h) / n + ly;
            // A pixel that maps outside the source turns white; this test is also what keeps the
            // read inside the buffer.
            dst[i * outW + j] = (sx < 0 || sx >= srcW || sy < 0 || sy >= srcH) ? 255 : src[sy * srcW + sx];
        }
    }
    return static_cast<std::int32_t>(outH);
}

// ---------------------------------------------------------------- keystone

bool keystoneCoefficients(std::int32_t width, std::int32_t height, std::int32_t left, std::int32_t right,
                          std::int32_t targetWidth, std::int32_t outHeight, KeystoneCoefficients& out) {
    const std::int64_t w = width, hh = height, l = left, p = targetWidth, oh = outHeight;
    const std::int64_t a = static_cast<std::int64_t>(right) - l;
    const std::int64_t d = w - a;
    // A narrow edge strictly between 0 and w makes d positive, so none of the divisions below can
    // be by zero. On refusal out is left unset.
    if (!(0 < a && a < w) || p <= 0) {
        return false;
    }
    // For w 300, left 30, right 270 and outHeight 360, a is 240 and d is 60, which gives n =
    // 108030 / 60 = 1800. As w exceeds d, n is at least outHeight, and so n - i stays positive for
    // each output row.
    out.n = (w * oh + d / 2) / d;
    out.m = (hh * a + d / 2) / d;
    out.k = (oh * a * w + p * d) / (2 * p * d);
    out.j = (-2 * a * l + d / 2) / d;
    return true;
}

void correctKeystone(std::int32_t width, std::int32_t height, const std::uint8_t* src, std::int32_t targetWidth,
                     std::int32_t outWidth, std::int32_t outHeight, std::uint8_t* dst, std::int32_t left,
                     std::int32_t right, std::int32_t modelFlag) {
    if (outWidth <= 0 || outHeight <= 0) {
        return;
    }
    // White goes in first, because the loops below skip or leave early for pixels without a
    // source.
    std::memset(dst, 255, static_cast<std::size_t>(outWidth) * static_cast<std::size_t>(outHeight));
    KeystoneCoefficients c;
    // The qualified name switches off argument-dependent lookup, so just the function above can be
    // chosen.
    if (!reference::keystoneCoefficients(width, height, left, right, targetWidth, outHeight, c)) {
        return;
    }
    const std::int64_t w = width;
    // Centres targetWidth within outWidth; the start of each row is shifted back by this many
    // output pixels.
    const std::int64_t x0 = (static_cast<std::int64_t>(outWidth) - targetWidth) / 2;
    for (std::int64_t i = 0; i < outHeight; ++i) {
        const std::int64_t d = c.n - i;
        const std::int64_t h = d / 2;
        const std::int64_t y = (c.m * i + h) / d;
        // The source row grows with i, so once it passes the last row the remaining output rows
        // stay white.
        if (y >= height) {
            break;
        }
        // Positions have 12 fraction bits. The factor is 8192, not 4096, because k already holds a
        // half. With the numbers above, height 400 and targetWidth 300, k is 720 and row 0 steps
        // by 3277, about 0.8 source pixels, spreading 240 pixels over 300.
        const std::int64_t s = (c.k * 8192 + h) / d;
        std::int64_t x = static_cast<std::int64_t>(left) * 4096 + (c.j * i * 2048 - c.k * 8192 * x0 + h) / d;
        for (std::int64_t j = 0; j < outWidth; ++j) {
            if (x >= 0) {
                const std::int64_t xi = x >> 12;
                const std::int64_t f = x & 4095;
                // Interpolation reads pixel xi + 1, so the last column cannot be a left neighbour.
                // The step is not negative, so nothing further along the row could fit either.
                if (xi >= w - 1) {
                    break;
                }
                const std::int64_t p0 = src[y * w + xi];
                const std::int64_t p1 = src[y * w + xi + 1];
                dst[i * outWidth + j] = static_cast<std::uint8_t>(((4096 - f) * p0 + f * p1) >> 12);
            }
            x += s;
        }
    }
    // The inversion covers the white fill too, so uncovered pixels end up as 0.
    if (modelFlag != 0) {
        invertPixels(dst, outWidth, outHeight);
    }
}

// ---------------------------------------------------------------- framing

void fitToOutput(const std::uint8_t* src, std::uint8_t* dst, std::int32_t srcWidth, std::int32_t srcHeight,
                 std::int32_t dstWidth, std::int32_t dstHeight, std::int32_t flip) {
    // Each axis is cropped or centred by itself, without scaling. Pixels of dst outside the copied
    // area are not written, so the caller fills them beforehand.
    if (srcWidth <= 0 || srcHeight <= 0 || dstWidth <= 0 || dstHeight <= 0) {
        return;
    }
    const std::int32_t rowOffset = (srcHeight - dstHeight) / 2;
    const std::int32_t colOffset = (srcWidth - dstWidth) / 2;
    std::int32_t firstSrc, count, firstDst, bandEnd;
    // For 400 source rows and 360 output rows the offset is 20, and source rows 20 to 379 are
    // used. For 300 source rows it is -30, and the picture starts at output row 30.
    if (srcHeight >= dstHeight) {
        firstSrc = rowOffset;
        count = dstHeight;
        firstDst = 0;
        bandEnd = rowOffset + dstHeight;
    } else {
        firstSrc = 0;
        count = srcHeight;
        firstDst = -rowOffset;
        bandEnd = srcHeight;
    }
    for (std::int32_t k = 0; k < count; ++k) {
        // The flip reverses rows within the chosen band only; in the 400 row example it reads from
        // 379 down to 20.
        const std::int32_t srcRow = flip != 0 ? bandEnd - 1 - k : firstSrc + k;
        const std::uint8_t* from = src + static_cast<std::int64_t>(srcRow) * srcWidth;
        std::uint8_t* to = dst + static_cast<std::int64_t>(firstDst + k) * dstWidth;
        if (srcWidth >= dstWidth) {
            for (std::int32_t c = 0; c < dstWidth; ++c) {
                to[c] = from[colOffset + c];
            }
        } else {
            for (std::int32_t c = 0; c < srcWidth; ++c) {
                to[-colOffset + c] = from[c];
            }
        }
    }
}

// ---------------------------------------------------------------- whitening

std::int32_t backgroundThreshold(const std::uint8_t* image, std::int32_t width, std::int32_t height,
                                 std::int32_t margin) {
    std::int64_t histogram[256] = {};
    std::int32_t minLevel = 255;
    std::int32_t maxLevel = 0;
    for (std::int64_t k = 0; k < static_cast<std::int64_t>(width) * height; ++k) {
        const std::int32_t g = image[k];
        ++histogram[g];
        if (g < minLevel) minLevel = g;
        if (g > maxLevel) maxLevel = g;
    }
    // Starts midway between the extremes, then moves to the midpoint of the mean levels below and
    // above it until it settles. The cap of 100 rounds ends the loop if the level should swing
    // between values.
    std::int32_t t = (minLevel + maxLevel) / 2;
    std::int32_t p = 0;
    std::int32_t iterations = 0;
    while (t != p && iterations < 100) {
        p = t;
        std::int64_t count1 = 0, sum1 = 0, count2 = 0, sum2 = 0;
        // Level p belongs to neither class, and maxLevel is left out of the upper one. With levels
        // 10, 100 and 110, the start of 60 gives means 10 and 100, then t = 55, which repeats and
        // ends the loop.
        for (std::int32_t g = minLevel; g < p; ++g) {
            count1 += histogram[g];
            sum1 += histogram[g] * g;
        }
        for (std::int32_t g = p + 1; g < maxLevel; ++g) {
            count2 += histogram[g];
            sum2 += histogram[g] * g;
        }
        // An empty class counts as mean 0. An image of a single level thus settles at 0, and the
        // result is just margin.
        const std::int64_t m1 = sum1 / (count1 == 0 ? 1 : count1);
        const std::int64_t m2 = sum2 / (count2 == 0 ? 1 : count2);
        t = static_cast<std::int32_t>((m1 + m2) / 2);
        ++iterations;
    }
    return p + margin;
}

void computeBackgroundMask(const std::uint8_t* image, std::uint8_t* mask, std::int32_t width,
                           std::int32_t height, std::int32_t margin) {
    const std::int32_t threshold = backgroundThreshold(image, width, height, margin);
    for (std::int64_t k = 0; k < static_cast<std::int64_t>(width) * height; ++k) {
        mask[k] = image[k] > threshold ? 255 : 0;
    }
}

namespace {
// Whitens columns from up to but not including to. Both row and column are clipped, so the arcs
// below may run past the plane.
void fillRow(std::uint8_t* plane, std::int32_t width, std::int32_t height, std::int32_t row, std::int32_t from,
             std::int32_t to) {
    if (row < 0 || row >= height) {
        return;
    }
    for (std::int32_t c = from; c < to; ++c) {
        if (c >= 0 && c < width) {
            plane[static_cast<std::int64_t>(row) * width + c] = 255;
        }
    }
}
}  // namespace

// Adds to the mask the areas outside two quarter circles of radius 128, centred at column 168 on
// the right and 128 on the left, both at row 120. Then whitens every image pixel marked in the
// result; image itself is only read.
void maskUpperCorners(const std::uint8_t* mask, const std::uint8_t* image, std::uint8_t* outline,
                      std::uint8_t* result, std::int32_t width, std::int32_t height) {
    const std::int64_t n = static_cast<std::int64_t>(width) * height;
    for (std::int64_t k = 0; k < n; ++k) {
        outline[k] = mask[k];
    }
    std::int32_t previous = 0;
    for (std::int32_t a = 0; a <= 89; ++a) {
        const double theta = a * 3.1415926 / 180;
        const auto row = static_cast<std::int32_t>(120 - 128 * std::sin(theta));
        const auto col = static_cast<std::int32_t>(168 + 128 * std::cos(theta));
        fillRow(outline, width, height, row, col, width);
        if (previous == 0) previous = row;
        // One degree can move the arc by more than one row. The rows passed over are filled with
        // the current column, so no unfilled stripe remains.
        for (std::int32_t r = row + 1; r <= previous; ++r) fillRow(outline, width, height, r, col, width);
        previous = row;
    }
    // The right arc leaves previous at -7, above the plane, so the first step of the left arc
    // finds no rows to bridge.
    for (std::int32_t a = 180; a >= 91; --a) {
        const double theta = a * 3.1415926 / 180;
        const auto row = static_cast<std::int32_t>(120 - 128 * std::sin(theta));
        const auto col = static_cast<std::int32_t>(128 + 128 * std::cos(theta));
        fillRow(outline, width, height, row, 0, col);
        if (previous == 0) previous = row;
        for (std::int32_t r = row + 1; r <= previous; ++r) fillRow(outline, width, height, r, 0, col);
        previous = row;
    }
    for (std::int64_t k = 0; k < n; ++k) {
        result[k] = outline[k] == 255 ? 255 : image[k];
    }
}

std::int32_t whitenBackground(std::uint8_t* image, std::uint8_t* workBuffer, std::int32_t width,
                              std::int32_t height, std::int32_t modelFlag) {
    const std::int32_t margin = modelFlag != 0 ? 16 : 24;
    const std::int64_t n = static_cast<std::int64_t>(width) * height;
    // The work buffer holds three planes of n bytes. The result needs its own plane because the
    // original pixels are still read while it is built, and image is replaced only at the end.
    std::uint8_t* mask = workBuffer;
    std::uint8_t* outline = workBuffer + n;
    std::uint8_t* result = workBuffer + 2 * n;
    computeBackgroundMask(image, mask, width, height, margin);
    maskUpperCorners(mask, image, outline, result, width, height);
    std::memcpy(image, result, static_cast<std::size_t>(n));
    return 1;
}

}  // namespace ftreader::imaging::reference
