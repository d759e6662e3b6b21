// Where each pixel of the quadrilateral correction comes from: the source
// offset it samples, or kUnsampled where no source pixel fills it (those
// pixels are white). Found by the correction itself, run on sources whose
// pixels hold a byte of their own offsets, so the offsets give exactly the
// bytes of the plain step, whatever the corners. An upright rectangle (the
// crops, shifts, mirrors and scalings of a calibration that maps rows onto
// rows) is worked out directly instead: every row samples the same columns
// of one source row, by the correction's own arithmetic.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace ftreader::imaging {

class SampledOffsets {
public:
    static constexpr std::uint32_t kUnsampled = 0xFFFFFFFF;

    // Sizes in (0, 65535], the source under 2^24 bytes (the caller checks).
    // Throws std::bad_alloc when its buffers cannot be had.
    SampledOffsets(std::int32_t srcWidth, std::int32_t srcHeight, std::int32_t outWidth, std::int32_t outHeight,
                   const std::int32_t* cornerPoints);

    // The offsets of output row i into its outWidth entries at out.
    void row(std::size_t i, std::uint32_t* out) const;

private:
    bool rectangle(std::int32_t srcWidth, std::int32_t srcHeight, std::int32_t outHeight,
                   const std::int32_t* cornerPoints);

    std::size_t outWidth_ = 0;
    // The rectangle's source row of each output row (-1: white) and source
    // column of each output column (-1: white).
    std::vector<std::int64_t> rowStarts_;
    std::vector<std::int32_t> columns_;
    int bytes_ = 0;  // offset bytes sampled, the lowest first
    std::vector<std::uint8_t> sampled_[3];
    // Only when the highest offset byte can be 255 itself: the pixels a
    // black source leaves nonzero.
    std::vector<std::uint8_t> unsampled_;
};

}  // namespace ftreader::imaging
