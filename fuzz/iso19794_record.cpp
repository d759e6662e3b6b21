// libftimage's record reader with random records: every record is either
// refused with a reason or read whole, and a read view's image data, when
// small, is decoded, scored and written again as a record that reads back.
//
// Input: the record's bytes as they stand. The same bytes are also scored
// as a grey image 40 pixels wide, so that the quality measures see any
// pixels, not only those of images that decode.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>

#include "FuzzInput.h"
#include "ftimage.h"

using namespace ftreader::fuzz;

namespace {

constexpr std::int32_t kViews = 4;
// Larger images decode too slowly for the fuzzer to learn from them.
constexpr std::int64_t kMaxDecodedPixels = 256 * 256;

void checkView(const std::uint8_t* record, std::size_t size, const FtImageView& view) {
    if (view.dataOffset > size || view.dataLength > size - view.dataOffset) broken("a view's data lies outside the record");
    if (view.width < 1 || view.height < 1) broken("a view of no size was read");
    if (std::int64_t{view.width} * view.height > kMaxDecodedPixels) return;
    std::uint8_t* pixels = nullptr;
    FtImageError error{};
    const std::int32_t decoded = ftimage_decode_view(record, size, &view, &pixels, &error);
    if (decoded != FTIMAGE_OK) {
        if (pixels != nullptr) broken("a refused decode handed out pixels");
        if (error.message[0] == '\0' || error.code != decoded) broken("a refused decode without a reason");
        return;
    }
    if (view.width >= 40 && view.height >= 40) {
        FtImageQuality quality{};
        if (ftimage_quality(pixels, view.width, view.height, 500, &quality) != FTIMAGE_OK) broken("a decoded image not scored");
        if (quality.figure < 0 || quality.figure > 100) broken("a figure outside 0 to 100");
    }
    FtImageView again;
    ftimage_view_defaults(&again, FTIMAGE_EDITION_2011, FTIMAGE_PAYLOAD_NONE, view.width, view.height);
    std::uint8_t* written = nullptr;
    std::size_t writtenSize = 0;
    if (ftimage_write_record(&again, pixels, &written, &writtenSize, nullptr) != FTIMAGE_OK) broken("a decoded image not written");
    FtImageRecordInfo info{};
    FtImageView back{};
    if (ftimage_read_record(written, writtenSize, &info, &back, 1, nullptr) != FTIMAGE_OK ||
        std::memcmp(written + back.dataOffset, pixels, static_cast<std::size_t>(back.dataLength)) != 0) {
        broken("a written record does not read back");
    }
    ftimage_free(written);
    ftimage_free(pixels);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Exactly the input's bytes on the heap, so that a read past them is caught.
    const std::unique_ptr<std::uint8_t[]> record(new std::uint8_t[size == 0 ? 1 : size]);
    if (size > 0) std::memcpy(record.get(), data, size);
    FtImageRecordInfo info{};
    FtImageView views[kViews]{};
    FtImageError error{};
    if (size >= 40 * 40) {
        FtImageQuality quality{};
        const auto rows = static_cast<std::int32_t>(std::min<std::size_t>(size / 40, 4096));
        if (ftimage_quality(record.get(), 40, rows, 500, &quality) != FTIMAGE_OK) broken("an image not scored");
        if (quality.figure < 0 || quality.figure > 100 || quality.coverage < 0 || quality.coverage > 1000) {
            broken("a figure or coverage out of its range");
        }
    }
    const std::int32_t result = ftimage_read_record(record.get(), size, &info, views, kViews, &error);
    if (result != FTIMAGE_OK) {
        if (error.code != result || error.message[0] == '\0') broken("a refused record without a reason");
        if (info.viewCount != 0) broken("a refused record handed out views");
        return 0;
    }
    if (info.recordLength != size || info.viewCount < 1) broken("a record read with the wrong length or no views");
    for (std::int32_t i = 0; i < info.viewCount && i < kViews; ++i) checkView(record.get(), size, views[i]);
    return 0;
}
