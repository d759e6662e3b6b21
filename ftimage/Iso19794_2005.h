// ISO/IEC 19794-4:2005 finger image records: a 32-byte general header, then
// per view a 14-byte finger header and the image data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "ftimage.h"

namespace ftimage::iso2005 {

inline constexpr std::size_t kGeneralHeaderBytes = 32;
inline constexpr std::size_t kViewHeaderBytes = 14;

// The headers of a record of one view whose image data, of dataLength
// bytes, follows them to the end.
void writeHeader(const FtImageView& view, std::uint64_t dataLength, std::vector<std::uint8_t>& out);

// Checks the whole record; fills info and the first `capacity` views.
void read(const std::uint8_t* record, std::size_t size, FtImageRecordInfo& info, FtImageView* views,
          std::int32_t capacity);

}  // namespace ftimage::iso2005
