/*
 * Verifies the calibration block and unpacks its words into plain fields. Decoding does not depend
 * on the check, so a caller that needs a verified block calls infoBlockVerifies itself first.
 */
#include "device/ReaderInfoBlock.h"

namespace ftreader {

namespace {

// The corrected width of a sensor-mode-1 reader: the band plus the width the
// wide edge gains, or half of it, or the band alone, whichever fits 300.
std::int32_t keystoneOutWidth(std::int32_t target, std::int32_t windowWidth, std::int32_t right, std::int32_t left) {
    // With window 280, right 250 and left 30, a target of 200 gives 260. A target of 260 gives
    // 320, too wide, so half the gain is used: 290. A target of 290 fails both ways, at 350 and
    // 320, and stays 290.
    std::int32_t w = target + left + (windowWidth - right);
    if (w > 300) {
        w = (windowWidth - right + left) / 2 + target;
    }
    if (w > 300) {
        w = target;
    }
    return w;
}

}  // namespace

std::uint32_t infoBlockChecksum(const std::uint8_t* block) {
    // Starting at 1 keeps a block of all zeros from verifying, since its sum is 1 and its stored
    // word 0.
    std::uint32_t sum = 1;
    for (int n = 0; n < 14; ++n) {
        sum += static_cast<std::uint32_t>(block[2 * n] | (block[2 * n + 1] << 8));
    }
    return sum;
}

bool infoBlockVerifies(const std::uint8_t* block) {
    const std::uint32_t stored = static_cast<std::uint32_t>(block[28] | (block[29] << 8));
    return infoBlockChecksum(block) == stored;
}

InfoBlockGeometry decodeInfoBlock(const ReaderInfoBlock& block, std::int32_t sensorMode) {
    InfoBlockGeometry g;
    g.windowX = block.word(infoword::windowX);
    g.windowY = block.word(infoword::windowY);
    g.windowWidth = block.word(infoword::windowWidth);
    g.windowHeight = block.word(infoword::windowHeight);
    const std::uint16_t flags = block.word(infoword::flagsAndWidth);
    g.targetWidth = flags & kTargetWidthMask;
    g.invert = (flags & kModelFlagBit) != 0;
    g.halfTurn = (flags & kHalfTurnBit) != 0;
    g.outHeight = block.word(infoword::outHeight);
    g.keystoneRight = block.word(infoword::keystoneRight);
    g.keystoneLeft = block.word(infoword::keystoneLeft);
    for (int i = 0; i < 8; ++i) {
        // Words 4 and 5 are also the keystone columns read above; here they are taken as signed,
        // so 0xFFFF becomes -1.
        g.cornerPoints[static_cast<std::size_t>(i)] = static_cast<std::int16_t>(block.word(infoword::corners + i));
    }
    g.outWidth = sensorMode == 1 ? keystoneOutWidth(g.targetWidth, g.windowWidth, g.keystoneRight, g.keystoneLeft)
                                 : g.targetWidth;
    return g;
}

}  // namespace ftreader
