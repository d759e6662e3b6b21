// The simulator's BMP frame reader with random files. A frame file is
// 921,654 bytes or more, too big for a fuzz input, so the input may ask for
// the file to be extended to a chosen size with filler bytes.
//
// Input: flags (bit 0: extend the file, bit 1: also load it as a folder of
// frames, bit 2: write a read frame back and read it again), the size to
// extend to (32 bits), then the file's bytes.
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "FuzzInput.h"
#include "ScratchFolder.h"
#include "platform/sim/BmpFrames.h"

using namespace ftreader;
using namespace ftreader::fuzz;

namespace {

constexpr std::size_t kHeaderBytes = 54;
constexpr std::size_t kRowBytes = 1920;
constexpr std::size_t kFileBytes = kHeaderBytes + sim::kFrameBytes;

std::uint32_t u32At(const std::vector<std::uint8_t>& file, std::size_t at) {
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(at + i < file.size() ? file[at + i] : 0) << (8 * i);
    return v;
}

// A successful read must have copied the file's pixels, bottom row first.
void checkPixels(const std::vector<std::uint8_t>& file, const std::uint8_t* frame) {
    const std::size_t offset = u32At(file, 10);
    const bool topDown = static_cast<std::int32_t>(u32At(file, 22)) < 0;
    if (offset + sim::kFrameBytes > file.size()) broken("a frame was read from a file too short for it");
    for (std::size_t row = 0; row < 480; ++row) {
        const std::size_t fileRow = topDown ? 479 - row : row;
        if (std::memcmp(frame + row * kRowBytes, file.data() + offset + fileRow * kRowBytes, kRowBytes) != 0) {
            broken("the frame does not hold the file's pixels");
        }
    }
}

void expectReason(const std::string& error, const std::string& path) {
    if (error.compare(0, path.size(), path) != 0) broken("a refused file without a reason naming it");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static ScratchFolder scratch("bmp");
    FuzzInput in(data, size);
    const std::uint8_t flags = in.u8();
    const std::uint32_t extendTo = in.u32();
    std::vector<std::uint8_t> file = in.rest();
    if ((flags & 1) != 0) {
        // Filler: a 256-byte ramp, repeated.
        static const std::vector<std::uint8_t> filler = [] {
            std::vector<std::uint8_t> made(2 * kFileBytes);
            for (std::size_t i = 0; i < made.size(); ++i) made[i] = static_cast<std::uint8_t>(i * 31 + 7);
            return made;
        }();
        const std::size_t target = extendTo % (2 * kFileBytes);
        if (target > file.size()) file.insert(file.end(), filler.begin() + file.size(), filler.begin() + target);
    }

    const std::filesystem::path folder = scratch.path() / "frames";
    std::filesystem::create_directories(folder);
    const std::string path = (folder / "frame.bmp").string();
    if (!writeFile(path, file.data(), file.size())) broken("cannot write the scratch file");

    std::string checkError;
    const bool checked = sim::checkBmpFrame(path, checkError);
    if (!checked) expectReason(checkError, path);

    // Exactly one frame, so that any write past it is caught.
    const std::unique_ptr<std::uint8_t[]> frame(new std::uint8_t[sim::kFrameBytes]);
    std::string readError;
    const bool read = sim::readBmpFrame(path, frame.get(), readError);
    if (read != checked) broken("the header check and the read disagree");
    if (read) {
        checkPixels(file, frame.get());
    } else {
        expectReason(readError, path);
    }

    if ((flags & 2) != 0) {
        std::string error;
        const std::unique_ptr<sim::FrameSequence> frames = sim::loadBmpDirectory(folder.string(), error);
        if ((frames != nullptr) != read) broken("a folder of one frame loads unlike the frame");
        if (frames && (frames->size() != 1 || std::memcmp(frames->frame(0), frame.get(), sim::kFrameBytes) != 0)) {
            broken("the folder's frame differs from the file's");
        }
    }
    if ((flags & 4) != 0 && read) {
        const std::string copy = (scratch.path() / "copy.bmp").string();
        std::string error;
        if (!sim::writeBmpFrame(copy, frame.get(), error)) broken("a frame cannot be written back");
        const std::unique_ptr<std::uint8_t[]> again(new std::uint8_t[sim::kFrameBytes]);
        if (!sim::readBmpFrame(copy, again.get(), error) ||
            std::memcmp(again.get(), frame.get(), sim::kFrameBytes) != 0) {
            broken("a written frame does not read back the same");
        }
    }
    return 0;
}
