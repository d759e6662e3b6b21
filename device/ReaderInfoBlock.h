// The reader's calibration: 30 bytes at device addresses 59 to 88, fifteen
// little-endian 16-bit words, word 14 a checksum.
#pragma once

#include <array>
#include <cstdint>

namespace ftreader {

inline constexpr std::uint16_t kInfoBlockAddress = 59;
inline constexpr std::int32_t kInfoBlockBytes = 30;
inline constexpr std::int32_t kInfoBlockWords = 15;

struct ReaderInfoBlock {
    std::array<std::uint8_t, kInfoBlockBytes> bytes{};

    std::uint16_t word(int n) const {
        return static_cast<std::uint16_t>(bytes[2 * n] | (bytes[2 * n + 1] << 8));
    }
    void setWord(int n, std::uint16_t value) {
        bytes[2 * n] = static_cast<std::uint8_t>(value & 0xFF);
        bytes[2 * n + 1] = static_cast<std::uint8_t>(value >> 8);
    }
};
static_assert(sizeof(ReaderInfoBlock) == 30, "the information block is 30 bytes");

// 1 plus the sum of words 0 to 13, in 32 bits and not reduced modulo 65,536,
// so that a block whose words add up to 65,535 or more never verifies.
std::uint32_t infoBlockChecksum(const std::uint8_t* block);
bool infoBlockVerifies(const std::uint8_t* block);

// Words of the block by meaning.
namespace infoword {
inline constexpr int windowX = 0;
inline constexpr int windowY = 1;
inline constexpr int windowWidth = 2;
inline constexpr int windowHeight = 3;
inline constexpr int keystoneRight = 4;
inline constexpr int keystoneLeft = 5;
inline constexpr int corners = 4;  // words 4 to 11: four corner points, x then y
inline constexpr int flagsAndWidth = 12;
inline constexpr int outHeight = 13;
inline constexpr int checksum = 14;
}  // namespace infoword

inline constexpr std::uint16_t kTargetWidthMask = 0x0FFF;
inline constexpr std::uint16_t kModelFlagBit = 1u << 12;
inline constexpr std::uint16_t kHalfTurnBit = 1u << 14;

// What a block says about the sensor's picture, read once.
struct InfoBlockGeometry {
    // Words 0 to 3: the sensor window in the camera frame.
    std::uint16_t windowX = 0;
    std::uint16_t windowY = 0;
    std::uint16_t windowWidth = 0;
    std::uint16_t windowHeight = 0;
    // The corrected image: the band width of the useful area, and the size.
    std::int32_t targetWidth = 0;
    std::int32_t outWidth = 0;
    std::int32_t outHeight = 0;
    bool invert = false;    // the model flag: the sensor shows ridges bright
    bool halfTurn = false;  // the window image is upside down
    // Sensor modes other than 1: the useful area's four corners, signed.
    std::array<std::int32_t, 8> cornerPoints{};
    // Sensor mode 1: the narrow edge of the keystone, its columns.
    std::uint16_t keystoneRight = 0;
    std::uint16_t keystoneLeft = 0;
};

// Decodes a block for a reader in `sensorMode`; the checksum is not looked at.
InfoBlockGeometry decodeInfoBlock(const ReaderInfoBlock& block, std::int32_t sensorMode);

}  // namespace ftreader
