// ISO/IEC 19794-4:2011 finger image records: a 16-byte general header, then
// per representation its header (capture time, device, quality blocks,
// finger and image fields), the image data length and the image data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "ftimage.h"

namespace ftimage::iso2011 {

inline constexpr std::size_t kGeneralHeaderBytes = 16;
// Representation header without quality or certification blocks, with the
// image data length field.
inline constexpr std::size_t kFixedRepresentationBytes = 41;

// The headers of a record of one view whose image data, of dataLength
// bytes, follows them to the end.
void writeHeader(const FtImageView& view, std::uint64_t dataLength, std::vector<std::uint8_t>& out);

void read(const std::uint8_t* record, std::size_t size, FtImageRecordInfo& info, FtImageView* views,
          std::int32_t capacity);

}  // namespace ftimage::iso2011
