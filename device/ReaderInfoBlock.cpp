#include "device/ReaderInfoBlock.h"

namespace ftreader {

std::uint32_t infoBlockChecksum(const std::uint8_t* block) {
    std::uint32_t sum = 1;
    for (int n = 0; n < 14; ++n) {
        sum += static_cast<std::uint32_t>(block[2 * n] | (block[2 * n + 1] << 8));
    }
    return sum;
}

bool infoBlockVerifies(const std::uint8_t* block) {
    const std::uint32_t stored = static_cast<std::uint32_t>(block[28] | (block[29] << 8));
    return infoBlockChecksum(block) == stored;
}

}  // namespace ftreader
