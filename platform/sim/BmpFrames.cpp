/*
 * Moves 640 x 480 frames between memory and BMP files, singly or a folder at a time. Checking and
 * reading share readLayout, which refuses a file with the wrong size or pixel form before a pixel
 * is read. Folder calls go through listBmpFrames first, so its sort decides the order in which
 * frames are replayed, and loadBmpDirectory then reads each file straight into its slot of one
 * large block. A failure comes back as false, an empty list or null with the reason in `error`,
 * which success leaves untouched.
 */
#include "platform/sim/BmpFrames.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <new>
#include <system_error>

#include "platform/sim/Text.h"

namespace ftreader::sim {
namespace {

constexpr std::int32_t kWidth = 640;
constexpr std::int32_t kHeight = 480;
constexpr std::size_t kRowBytes = 1920;  // already a multiple of 4: no row padding
constexpr std::size_t kFileHeaderBytes = 14;
constexpr std::size_t kInfoHeaderBytes = 40;

std::uint16_t u16At(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
// Each byte is widened before its shift: a last byte of 0x80 or more, shifted by 24 as a plain
// int, would run into the sign bit.
std::uint32_t u32At(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
void putU16(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}
void putU32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// What is left to know once readLayout has accepted the headers; the picture size and pixel form
// are fixed by then.
struct BmpLayout {
    std::uint32_t pixelOffset = 0;
    bool topDown = false;
};

// Reads and checks the headers; leaves the stream anywhere.
bool readLayout(std::ifstream& in, const std::string& path, BmpLayout& layout, std::string& error) {
    // With an error_code a missing file ends in the message below; without one, file_size would
    // throw.
    std::error_code ec;
    const std::uintmax_t fileSize = std::filesystem::file_size(path, ec);
    if (ec) {
        error = path + ": cannot read the file";
        return false;
    }
    std::array<std::uint8_t, kFileHeaderBytes + kInfoHeaderBytes> header{};
    in.read(reinterpret_cast<char*>(header.data()), static_cast<std::streamsize>(header.size()));
    // A file shorter than 54 bytes stops here, before the fields are taken from the zero-filled
    // rest of the array.
    if (in.gcount() != static_cast<std::streamsize>(header.size()) || header[0] != 'B' || header[1] != 'M') {
        error = path + ": not a BMP file";
        return false;
    }
    const std::uint8_t* info = header.data() + kFileHeaderBytes;
    const std::uint32_t infoSize = u32At(info);
    // Width and height are signed in a BMP. A negative height marks rows stored top first:
    // 0xFFFFFE20 reads as -480.
    const auto width = static_cast<std::int32_t>(u32At(info + 4));
    const auto height = static_cast<std::int32_t>(u32At(info + 8));
    const std::uint16_t planes = u16At(info + 12);
    const std::uint16_t bitCount = u16At(info + 14);
    const std::uint32_t compression = u32At(info + 16);
    layout.pixelOffset = u32At(header.data() + 10);
    layout.topDown = height < 0;
    // Longer info headers pass, because their first 40 bytes hold the same fields and pixelOffset
    // tells where the pixels start.
    if (infoSize < kInfoHeaderBytes || planes != 1) {
        error = path + ": unsupported BMP header";
        return false;
    }
    if (width != kWidth || (height != kHeight && height != -kHeight) || bitCount != 24) {
        // Widened to 64 bits before the sign change, since the lowest 32-bit value has no positive
        // 32-bit counterpart.
        error = path + ": " + std::to_string(width) + " x " + std::to_string(height < 0 ? -static_cast<std::int64_t>(height) : height) +
                " at " + std::to_string(bitCount) + " bits, expected 640 x 480 at 24 bits";
        return false;
    }
    if (compression != 0) {
        error = path + ": compressed BMP, expected uncompressed 24-bit pixels";
        return false;
    }
    // The pixels may not overlap the headers or run past the end: with an offset of 54 the file
    // needs at least 921,654 bytes. Extra bytes after the pixels are accepted.
    if (layout.pixelOffset < kFileHeaderBytes + infoSize ||
        static_cast<std::uintmax_t>(layout.pixelOffset) + kFrameBytes > fileSize) {
        error = path + ": the file is too short for 640 x 480 pixels";
        return false;
    }
    return true;
}

}  // namespace

bool checkBmpFrame(const std::string& path, std::string& error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = path + ": cannot open the file";
        return false;
    }
    BmpLayout layout;
    return readLayout(in, path, layout, error);
}

bool readBmpFrame(const std::string& path, std::uint8_t* frame, std::string& error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = path + ": cannot open the file";
        return false;
    }
    BmpLayout layout;
    if (!readLayout(in, path, layout, error)) return false;
    in.seekg(layout.pixelOffset);
    if (!layout.topDown) {
        in.read(reinterpret_cast<char*>(frame), static_cast<std::streamsize>(kFrameBytes));
    } else {
        // The first row in the file is the top one and belongs at the end of the frame, at 479 *
        // 1920 = 919,680. The test comes before the decrement, so the unsigned counter handles row
        // 0 and then stops without wrapping.
        for (std::size_t row = kHeight; row-- > 0 && in;) {
            in.read(reinterpret_cast<char*>(frame + row * kRowBytes), static_cast<std::streamsize>(kRowBytes));
        }
    }
    // A short read sets the stream's fail state, so this one test covers the seek and both ways of
    // reading.
    if (!in) {
        error = path + ": cannot read the pixels";
        return false;
    }
    return true;
}

// Fields not set here stay zero, which makes the compression "none". The positive height declares
// the rows bottom first, so the frame goes out in a single write. A failed write can leave a
// partial file behind.
bool writeBmpFrame(const std::string& path, const std::uint8_t* frame, std::string& error) {
    std::array<std::uint8_t, kFileHeaderBytes + kInfoHeaderBytes> header{};
    header[0] = 'B';
    header[1] = 'M';
    putU32(header.data() + 2, static_cast<std::uint32_t>(header.size() + kFrameBytes));
    putU32(header.data() + 10, static_cast<std::uint32_t>(header.size()));
    std::uint8_t* info = header.data() + kFileHeaderBytes;
    putU32(info, kInfoHeaderBytes);
    putU32(info + 4, kWidth);
    putU32(info + 8, kHeight);
    putU16(info + 12, 1);
    putU16(info + 14, 24);
    putU32(info + 20, static_cast<std::uint32_t>(kFrameBytes));
    putU32(info + 24, 19685);  // 500 dpi in pixels per metre
    putU32(info + 28, 19685);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(header.data()), static_cast<std::streamsize>(header.size()));
    out.write(reinterpret_cast<const char*>(frame), static_cast<std::streamsize>(kFrameBytes));
    // Closing flushes the buffered bytes, so an error that shows up only then, such as a full
    // disk, is still caught by the test below.
    out.close();
    if (!out) {
        error = path + ": cannot write the file";
        return false;
    }
    return true;
}

bool naturalLess(const std::string& a, const std::string& b) {
    const auto digit = [](char c) { return c >= '0' && c <= '9'; };
    std::size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (digit(a[i]) && digit(b[j])) {
            std::size_t endA = i, endB = j;
            while (endA < a.size() && digit(a[endA])) ++endA;
            while (endB < b.size() && digit(b[endB])) ++endB;
            // Compared as numbers of any length: leading zeros skipped, then
            // the longer run of digits is the larger number.
            std::size_t startA = i, startB = j;
            while (startA + 1 < endA && a[startA] == '0') ++startA;
            while (startB + 1 < endB && b[startB] == '0') ++startB;
            if (endA - startA != endB - startB) return endA - startA < endB - startB;
            // Both runs now have the same number of digits, so comparing them as text gives their
            // numeric order.
            const int order = a.compare(startA, endA - startA, b, startB, endB - startB);
            if (order != 0) return order < 0;
            // The same number: the one with fewer leading zeros first.
            if (endA - i != endB - j) return endA - i < endB - j;
            i = endA;
            j = endB;
        } else {
            // Compared as unsigned bytes, so that bytes from 0x80 up sort after ASCII whether or
            // not char is signed.
            if (a[i] != b[j]) return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[j]);
            ++i;
            ++j;
        }
    }
    // One name has run out: the one with nothing left comes first. Equal names give false, as
    // std::sort requires.
    return a.size() - i < b.size() - j;
}

std::vector<std::string> listBmpFrames(const std::string& directory, std::string& error) {
    std::vector<std::filesystem::path> found;
    std::error_code ec;
    std::filesystem::directory_iterator it(directory, ec);
    if (ec) {
        error = directory + ": cannot read the folder";
        return {};
    }
    for (const std::filesystem::directory_entry& entry : it) {
        std::error_code typeError;
        // Leaves out subfolders, even one named x.bmp. An entry whose type cannot be read is
        // skipped without failing the listing.
        if (!entry.is_regular_file(typeError)) continue;
        if (equalsIgnoreCase(entry.path().extension().string(), ".bmp")) found.push_back(entry.path());
    }
    std::sort(found.begin(), found.end(),
              [](const auto& a, const auto& b) { return naturalLess(a.filename().string(), b.filename().string()); });
    if (found.empty()) {
        error = directory + ": no .bmp files in the folder";
        return {};
    }
    if (found.size() > kMaxReplayFrames) {
        error = directory + ": more than " + std::to_string(kMaxReplayFrames) + " .bmp files in the folder";
        return {};
    }
    std::vector<std::string> paths;
    for (const auto& p : found) paths.push_back(p.string());
    return paths;
}

bool checkBmpDirectory(const std::string& directory, std::string& error) {
    const std::vector<std::string> files = listBmpFrames(directory, error);
    if (files.empty()) return false;
    for (const std::string& file : files) {
        if (!checkBmpFrame(file, error)) return false;
    }
    return true;
}

namespace {

// The frames lie back to back in one block, frame 2 starting at byte 1,843,200. The index is not
// checked; it must be below size().
class RecordedFrames final : public FrameSequence {
public:
    explicit RecordedFrames(std::size_t count) : pixels_(count * kFrameBytes), count_(count) {}
    std::size_t size() const override { return count_; }
    const std::uint8_t* frame(std::size_t index) const override { return pixels_.data() + index * kFrameBytes; }
    std::uint8_t* frameForWriting(std::size_t index) { return pixels_.data() + index * kFrameBytes; }

private:
    std::vector<std::uint8_t> pixels_;
    std::size_t count_;
};

}  // namespace

std::unique_ptr<FrameSequence> loadBmpDirectory(const std::string& directory, std::string& error) {
    const std::vector<std::string> files = listBmpFrames(directory, error);
    if (files.empty()) return nullptr;
    std::unique_ptr<RecordedFrames> frames;
    // The whole block is reserved before the first file is read, so a folder too large for memory
    // fails early and with a message.
    try {
        frames = std::make_unique<RecordedFrames>(files.size());
    } catch (const std::bad_alloc&) {
        error = directory + ": not enough memory for " + std::to_string(files.size()) + " frames";
        return nullptr;
    }
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (!readBmpFrame(files[i], frames->frameForWriting(i), error)) return nullptr;
    }
    return frames;
}

}  // namespace ftreader::sim
