// Field rules that both editions share, and the check that a value fits the
// width the record gives it.
#pragma once

#include <cstdint>
#include <string>

#include "ftimage/Bytes.h"

namespace ftimage {

// Fingers 0-15 (0 unknown, 11-15 several fingers), palms 20-38, and the
// 2011 edition's finger sets 40-50.
inline bool fingerPositionAllowed(std::uint32_t position, bool edition2011) {
    return position <= 15 || (position >= 20 && position <= 38) || (edition2011 && position >= 40 && position <= 50);
}

// Live-scan and non-live plain and rolled, latents, swipe, palms (0-15), and
// the 2011 edition's contactless, other and unknown codes (24-29).
inline bool impressionTypeAllowed(std::uint32_t type, bool edition2011) {
    return type <= 15 || (edition2011 && type >= 24 && type <= 29);
}

inline bool qualityAllowed(std::uint32_t score) { return score <= 100 || score == 254 || score == 255; }

// Bytes of uncompressed image data: one or two bytes a pixel by depth.
inline std::uint64_t uncompressedBytes(std::uint32_t width, std::uint32_t height, std::uint32_t depth) {
    return std::uint64_t{width} * height * ((depth + 7) / 8);
}

// A view value that must fit a field of `bits` bits before it is written.
inline std::uint32_t fit(std::int64_t value, int bits, const char* field) {
    if (value < 0 || value >= (std::int64_t{1} << bits)) {
        throw RecordError(FTIMAGE_E_ARGUMENT, 0,
                          std::string(field) + " " + std::to_string(value) + " does not fit its " +
                              std::to_string(bits) + "-bit field");
    }
    return static_cast<std::uint32_t>(value);
}

}  // namespace ftimage
