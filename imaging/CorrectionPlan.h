// The geometric correction of one capture, worked out once: the calibration
// cannot change while frames arrive, so where each output pixel takes its
// bytes from is computed when capture starts (or the window changes), into
// tables sized then, and every frame only copies by those tables.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "imaging/CpuFeatures.h"
#include "imaging/KeystoneCorrection.h"

namespace ftreader::imaging {

// What the frame path passes to the correction of its sensor mode; the
// window size is the source's.
struct CorrectionInputs {
    std::int32_t sensorMode = 0;  // 1: keystone correction, any other value: quadrilateral
    std::int32_t srcWidth = 0;
    std::int32_t srcHeight = 0;
    std::int32_t outWidth = 0;
    std::int32_t outHeight = 0;
    std::int32_t modelFlag = 0;  // non-zero: the result is inverted
    std::int32_t cornerPoints[8] = {};
    std::int32_t targetWidth = 0;    // keystone
    std::int32_t keystoneLeft = 0;   // keystone: word 5
    std::int32_t keystoneRight = 0;  // keystone: word 4

    bool operator==(const CorrectionInputs&) const = default;
};

class CorrectionPlan {
public:
    // Works out the correction for these inputs; allocates (on the caller's
    // thread, never on the frame path). Any inputs are accepted: those no
    // table can serve (outputs of more than four frames' pixels, or no memory
    // for the tables) are corrected by the plain steps at apply().
    // The quadrilateral's tables are those of the form `path` chooses on
    // this processor; apply() by the other form gives the same bytes from
    // them, only slower.
    explicit CorrectionPlan(const CorrectionInputs& inputs, VectorPath path = VectorPath::fastest);

    const CorrectionInputs& inputs() const { return inputs_; }

    // The same bytes as the plain steps (correctGeometry then, with the
    // model flag, invertPixels; or correctKeystone) into the outWidth x
    // outHeight bytes of dst, from the srcWidth x srcHeight window at src.
    void apply(const std::uint8_t* src, std::uint8_t* dst, VectorPath path = VectorPath::fastest) const;

    // Memory the plan takes, its tables and itself, in bytes.
    std::size_t tableBytes() const;

    // How the rows are done, for tests and benchmarks.
    bool tabled() const { return tabled_; }
    std::size_t copiedRows() const { return copiedRows_; }

private:
    // One output row of the quadrilateral: white outside [from, to); inside
    // either one copy from source offset `copyFrom`, or the groups below.
    struct Row {
        std::uint32_t from = 0;
        std::uint32_t to = 0;
        std::uint32_t copyFrom = kNoCopy;
    };
    static constexpr std::uint32_t kNoCopy = 0xFFFFFFFF;

    // Sixteen output pixels at `dst` taken from at most two 16-byte stretches
    // of the source: pick[k] & 15 is the byte within the stretch at baseA,
    // or, with bit 7 set, within the one at baseB.
    struct Groups {
        std::vector<std::uint32_t> dst;
        std::vector<std::uint32_t> baseA;
        std::vector<std::uint32_t> baseB;  // only for groups of two stretches
        std::vector<std::uint8_t> pick;    // 16 per group
        std::size_t bytes() const {
            return (dst.capacity() + baseA.capacity() + baseB.capacity()) * sizeof(std::uint32_t) + pick.capacity();
        }
    };

    void planQuadrilateral(bool vectors);
    void clearTables();
    void applyQuadrilateral(const std::uint8_t* src, std::uint8_t* dst, bool vectors) const;
    void applyPieces(const std::uint8_t* src, std::uint8_t* dst) const;

    CorrectionInputs inputs_;
    bool tabled_ = false;
    std::uint8_t mask_ = 0;  // 255 when the result is inverted
    std::vector<Row> rows_;
    Groups single_;  // groups from one stretch
    Groups dual_;    // groups from two
    // Pixels no group covers: (output offset, source offset or kWhite).
    std::vector<std::uint32_t> looseDst_;
    std::vector<std::uint32_t> looseSrc_;
    std::size_t copiedRows_ = 0;
    // The portable form's tables, in place of the groups: the pixels of
    // each row's [from, to) as pieces of at most 16 pixels that take
    // consecutive source bytes, in output order, each copied as 16 bytes
    // from source offset `from` to output offset `to`.
    struct Piece {
        std::uint32_t from = 0;
        std::uint32_t to = 0;
    };
    std::vector<Piece> pieces_;
    std::unique_ptr<KeystoneRows> keystone_;
};

}  // namespace ftreader::imaging
