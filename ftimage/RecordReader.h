// Records of either edition: told apart by their version, read and checked
// whole, and a view's image data decoded to grey pixels.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "ftimage.h"
#include "ftimage/Payload.h"

namespace ftimage {

void readRecord(const std::uint8_t* record, std::size_t size, FtImageRecordInfo& info, FtImageView* views,
                std::int32_t capacity);

// The view must come from reading this record.
GreyPixels decodeView(const std::uint8_t* record, std::size_t size, const FtImageView& view);

}  // namespace ftimage
