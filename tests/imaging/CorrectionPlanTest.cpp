#include "imaging/CorrectionPlan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>

#include "imaging/ImagingTestSupport.h"
#include "imaging/Reference.h"

namespace ftreader::imaging {
namespace {

using testing::Bytes;
using testing::Random;
using testing::sameBytes;

constexpr VectorPath kPaths[] = {VectorPath::fastest, VectorPath::baseline};

CorrectionInputs quadrilateral(std::int32_t srcW, std::int32_t srcH, std::int32_t outW, std::int32_t outH,
                               const std::array<std::int32_t, 8>& corners, std::int32_t modelFlag) {
    CorrectionInputs in;
    in.srcWidth = srcW;
    in.srcHeight = srcH;
    in.outWidth = outW;
    in.outHeight = outH;
    in.modelFlag = modelFlag;
    std::copy(corners.begin(), corners.end(), in.cornerPoints);
    return in;
}

// The plain steps of the frame path: the correction, then the inversion.
Bytes plainCorrection(const CorrectionInputs& in, const Bytes& src) {
    Bytes out(static_cast<std::size_t>(in.outWidth) * in.outHeight);
    if (in.sensorMode == 1) {
        reference::correctKeystone(in.srcWidth, in.srcHeight, src.data(), in.targetWidth, in.outWidth, in.outHeight,
                                   out.data(), in.keystoneLeft, in.keystoneRight, in.modelFlag);
        return out;
    }
    const WarpParams p{static_cast<std::uint16_t>(in.srcWidth),     static_cast<std::uint16_t>(in.srcHeight),
                       static_cast<std::int16_t>(in.cornerPoints[0]), static_cast<std::int16_t>(in.cornerPoints[1]),
                       static_cast<std::int16_t>(in.cornerPoints[2]), static_cast<std::int16_t>(in.cornerPoints[3]),
                       static_cast<std::int16_t>(in.cornerPoints[4]), static_cast<std::int16_t>(in.cornerPoints[5]),
                       static_cast<std::int16_t>(in.cornerPoints[6]), static_cast<std::int16_t>(in.cornerPoints[7]),
                       static_cast<std::uint16_t>(in.outWidth),     static_cast<std::uint16_t>(in.outHeight)};
    reference::warpQuadrilateral(src.data(), out.data(), p);
    if (in.modelFlag != 0) reference::invertPixels(out.data(), in.outWidth, in.outHeight);
    return out;
}

TEST(CorrectionPlan, RowsMappedStraightOntoRowsAreCopies) {
    // Calibrations whose every output row is one stretch of one source row:
    // crops, shifts (with white ends or white rows) and the mirrored row
    // order of the simulated reader. `copied` rows are copies; the others
    // are white.
    struct Case {
        const char* what;
        std::array<std::int32_t, 8> corners;
        std::int32_t outWidth, outHeight;
        std::size_t copied;
    };
    const std::int32_t w = 300, h = 400;
    const Case cases[] = {
        {"mirrored crop of the simulated reader", {0, 20, 300, 20, 0, 380, 300, 380}, 300, 360, 360},
        {"upright crop", {0, 380, 300, 380, 0, 20, 300, 20}, 300, 360, 360},
        {"narrower crop", {40, 390, 260, 390, 40, 30, 260, 30}, 220, 360, 360},
        {"shifted right past the edge", {25, 400, 325, 400, 25, 0, 325, 0}, 300, 400, 400},
        {"shifted left past the edge", {-7, 400, 293, 400, -7, 0, 293, 0}, 300, 400, 400},
        {"shifted down past the bottom", {0, 430, 300, 430, 0, 30, 300, 30}, 300, 400, 370},
        {"identity", {0, 400, 300, 400, 0, 0, 300, 0}, 300, 400, 400},
    };
    Random random(41);
    const Bytes src = random.bytes(static_cast<std::size_t>(w) * h);
    for (const Case& c : cases) {
        for (std::int32_t modelFlag : {0, 1}) {
            const CorrectionInputs in = quadrilateral(w, h, c.outWidth, c.outHeight, c.corners, modelFlag);
            const Bytes plain = plainCorrection(in, src);
            for (VectorPath tables : kPaths) {
                const CorrectionPlan plan(in, tables);
                EXPECT_EQ(plan.copiedRows(), c.copied) << c.what;
                for (VectorPath path : kPaths) {
                    Bytes out(plain.size(), 0x5A);
                    plan.apply(src.data(), out.data(), path);
                    EXPECT_TRUE(sameBytes(plain, out)) << c.what << ", modelFlag " << modelFlag;
                }
            }
        }
    }
}

TEST(CorrectionPlan, TablesAreSizedByTheCalibration) {
    // A crop needs one entry per row; a resampling one group per 16 pixels
    // (AVX2), or one piece per run of consecutive source pixels (portable);
    // shapes no table can serve take none and still give the plain bytes.
    for (VectorPath tables : kPaths) {
        const CorrectionPlan crop(quadrilateral(300, 400, 300, 360, {0, 20, 300, 20, 0, 380, 300, 380}, 0), tables);
        const CorrectionPlan trapezoid(quadrilateral(300, 400, 300, 360, {2, 398, 297, 398, 14, 22, 286, 22}, 0),
                                       tables);
        const bool groups = tables == VectorPath::fastest && hasAvx2();
        EXPECT_TRUE(crop.tabled());
        EXPECT_LE(crop.tableBytes(), 360u * 16);
        EXPECT_GT(trapezoid.tableBytes(), 300u * 360 / 16 * (groups ? 20 : 8));
        EXPECT_LT(trapezoid.tableBytes(), 300u * 360 * 4);
    }

    // A source beyond three-byte offsets, and an output of more than four
    // frames' pixels (sizes only a corrupt block gives).
    Random random(42);
    struct Large {
        std::int32_t srcW, srcH, outW, outH;
    };
    for (const Large& l : {Large{5000, 4000, 16, 16}, Large{64, 48, 4095, 400}}) {
        const CorrectionPlan tooLarge(
            quadrilateral(l.srcW, l.srcH, l.outW, l.outH, {0, l.srcH, l.srcW, l.srcH, 0, 0, l.srcW, 0}, 1));
        EXPECT_FALSE(tooLarge.tabled());
        EXPECT_EQ(tooLarge.tableBytes(), sizeof(CorrectionPlan));
        const Bytes src = random.bytes(static_cast<std::size_t>(l.srcW) * l.srcH);
        Bytes out(static_cast<std::size_t>(l.outW) * l.outH);
        tooLarge.apply(src.data(), out.data());
        EXPECT_TRUE(sameBytes(plainCorrection(tooLarge.inputs(), src), out)) << l.outW << "x" << l.outH;
    }
}

TEST(CorrectionPlan, KeystoneReadersGetTheirRowsWorkedOutOnce) {
    Random random(43);
    const Bytes src = random.bytes(300 * 400);
    for (std::int32_t modelFlag : {0, 1}) {
        CorrectionInputs in;
        in.sensorMode = 1;
        in.srcWidth = 300;
        in.srcHeight = 400;
        in.outWidth = 300;
        in.outHeight = 360;
        in.targetWidth = 300;
        in.keystoneLeft = 40;
        in.keystoneRight = 260;
        in.modelFlag = modelFlag;
        const CorrectionPlan plan(in);
        EXPECT_GT(plan.tableBytes(), 0u);
        const Bytes plain = plainCorrection(in, src);
        // The keystone has an AVX-512 form besides its AVX2 one.
        for (VectorPath path : {VectorPath::fastest, VectorPath::avx2, VectorPath::baseline}) {
            Bytes out(plain.size(), 0x5A);
            plan.apply(src.data(), out.data(), path);
            EXPECT_TRUE(sameBytes(plain, out)) << "modelFlag " << modelFlag << ", path " << static_cast<int>(path);
        }
    }
}

}  // namespace
}  // namespace ftreader::imaging
