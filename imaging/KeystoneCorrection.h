// Keystone correction for readers in sensor mode 1: a perspective mapping of
// the keystone-shaped sensor area onto an upright band, with 12-bit
// fixed-point interpolation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "imaging/CpuFeatures.h"

namespace ftreader::imaging {

// 64-bit: K * 8192 and the products behind N, M, K and J exceed 32 bits for
// real and for corrupt calibrations.
struct KeystoneCoefficients {
    std::int64_t n = 0;
    std::int64_t m = 0;
    std::int64_t k = 0;
    std::int64_t j = 0;
};

// False when the calibration gives no defined mapping (not 0 < A < W, or P <= 0,
// or outHeight * A * W beyond 64 bits).
bool keystoneCoefficients(std::int32_t width, std::int32_t height, std::int32_t left, std::int32_t right,
                          std::int32_t targetWidth, std::int32_t outHeight, KeystoneCoefficients& out);

// Rows whose arithmetic would leave 64 bits (coefficients no calibration
// gives) stay 255, as do rows that map above or below the source.
void resampleKeystone(const std::uint8_t* src, std::int32_t width, std::int32_t height, std::uint8_t* dst,
                      std::int32_t outWidth, std::int32_t outHeight, const KeystoneCoefficients& c,
                      std::int32_t left, std::int32_t x0, VectorPath path = VectorPath::fastest);

// Fills all outWidth x outHeight bytes of dst; inverts them when modelFlag is
// non-zero. An undefined calibration leaves dst all 255, not inverted.
void correctKeystone(std::int32_t width, std::int32_t height, const std::uint8_t* src, std::int32_t targetWidth,
                     std::int32_t outWidth, std::int32_t outHeight, std::uint8_t* dst, std::int32_t left,
                     std::int32_t right, std::int32_t modelFlag, VectorPath path = VectorPath::fastest);

// The rows of one keystone calibration worked out once: each output row's
// source row, first sample, position and step, so that a frame does no
// division. apply() gives the same bytes as correctKeystone with the same
// arguments. Only the tables of the form path chooses are kept; apply() with
// another path gives the same bytes without them.
class KeystoneRows {
public:
    KeystoneRows(std::int32_t width, std::int32_t height, std::int32_t targetWidth, std::int32_t outWidth,
                 std::int32_t outHeight, std::int32_t left, std::int32_t right, std::int32_t modelFlag,
                 VectorPath path = VectorPath::fastest);

    void apply(const std::uint8_t* src, std::uint8_t* dst, VectorPath path = VectorPath::fastest) const;
    std::size_t bytes() const {
        return rows_.capacity() * sizeof(Row) + terms_.capacity() * sizeof(PairTerms) + routes_.capacity() * sizeof(RouteLine) +
               routed_.capacity() * sizeof(RoutedPlace) + groups_.capacity() * sizeof(RoutedGroup) +
               blanks_.capacity() * sizeof(Blank) + blockBytes();
    }

    struct Row {
        std::int64_t index = 0;  // output row
        std::int64_t y = 0;      // source row
        std::int64_t start = 0;  // position of sample 0, in 1/4096 pixel
        std::int64_t step = 0;
        std::int64_t first = 0;  // the run of samples inside the source
        std::int64_t position = 0;
        std::int64_t count = 0;
        bool checked = false;  // positions or steps beyond the fast range: sampled one by one with checks
    };

    // What the AVX2 form of a row with a step of at most 1.75 source pixels
    // takes from the step, in the order of its two vectors of 16 samples
    // (0-7 and 16-23, then 8-15 and 24-31 of each block of 32): 8 k s
    // modulo 2^16, the offsets of each sample's pixel pair from its lane's
    // load when its fraction does not carry, and the lanes' load offsets.
    // Where both lanes of each vector come from one 32-byte load and the
    // row's loads stay inside the source, wide is set, the offsets count
    // from those loads and load holds their columns from the block's first.
    // wide512: whether the AVX-512 form takes the row in blocks of 64 from
    // one 64-byte load per vector.
    struct alignas(32) PairTerms {
        std::uint16_t start8[32];
        std::uint16_t pick[32];
        std::uint32_t base[4];
        std::int32_t load[2];
        bool wide;
        bool tail16;  // a wide row's last 16 samples may be one vector
        bool wide512;
    };

    // One block of 32 samples of the AVX2 form, worked out in full: in the
    // order of PairTerms (samples 0-7 and 16-23, then 8-15 and 24-31), each
    // sample's pixel pair offsets from its vector's 32-byte load, the carry
    // of its fraction applied, and 8 times its fraction.
    struct alignas(32) WideBlock {
        std::uint16_t pick[32];
        std::uint16_t fraction8[32];
    };

    // The last 16 samples of such a row where no more are left after its
    // whole blocks: each lane of eight from a 16-byte load of its own.
    struct alignas(32) WideHalf {
        std::uint16_t pick[16];
        std::uint16_t fraction8[16];
    };

    // Where a WideBlock's (or a WideHalf's) two loads lie in the source and
    // its first sample in the output.
    struct BlockPlace {
        std::uint32_t load[2];
        std::uint32_t out;
    };

    // Where a block of 16 samples of the portable form lies: its first
    // sample's column in the source, from which its loads are counted, and
    // its first sample in the output.
    struct RoutedPlace {
        std::uint32_t window;
        std::uint32_t out;
    };

private:
    std::size_t blockBytes() const {
        return blocks_.capacity() * sizeof(WideBlock) + places_.capacity() * sizeof(BlockPlace) +
               halves_.capacity() * sizeof(WideHalf) + halfPlaces_.capacity() * sizeof(BlockPlace) +
               rowsLeft_.capacity() * sizeof(std::size_t);
    }
    bool planBlocks(const Row& r);
    void planRoutes();

    // The portable form's blocks of one route form: places [first, first +
    // count), their lines from byte `line` of the route table on.
    struct RoutedGroup {
        int form;
        std::size_t first, count, line;
    };

    // Sixteen bytes of the portable form's route table: a table of them
    // starts on 16 bytes wherever it lies, copies included.
    struct alignas(16) RouteLine {
        std::uint8_t bytes[16];
    };

    // A stretch of the output that no sample covers.
    struct Blank {
        std::size_t offset, length;
    };

    void findBlanks();
    void whiten(std::uint8_t* dst, std::uint8_t white) const;

    std::int32_t width_, height_, outWidth_, outHeight_;
    std::uint8_t mask_;
    bool defined_;
    std::vector<Row> rows_;
    std::vector<PairTerms> terms_;     // one per row for the AVX-512 form (and AVX2 without blocks), else none
    std::vector<RouteLine> routes_;  // the portable form's: lines of 16 bytes a block, group by group
    std::vector<RoutedPlace> routed_;  // the portable form's blocks, group by group
    std::vector<RoutedGroup> groups_;
    std::vector<Blank> blanks_;        // whitened on every frame, before the samples
    // The AVX2 form's, for the rows whose every block fits its loads: all
    // their blocks in one list, their halves in another.
    std::vector<WideBlock> blocks_;
    std::vector<BlockPlace> places_;
    std::vector<WideHalf> halves_;
    std::vector<BlockPlace> halfPlaces_;
    // The rows that the AVX2 form's blocks, or the portable form's groups,
    // leave to go one by one.
    std::vector<std::size_t> rowsLeft_;
};

}  // namespace ftreader::imaging
