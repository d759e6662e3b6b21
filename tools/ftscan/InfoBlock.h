// The reader's 30-byte information block as ftscan shows and edits it:
// fifteen 16-bit words, low byte first, word 14 the checksum.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Reader.h"

namespace ftscan {

inline constexpr int kBlockWords = 15;
inline constexpr int kChecksumWord = 14;

std::uint16_t blockWord(const InfoBlockBytes& block, int n);
void setBlockWord(InfoBlockBytes& block, int n, std::uint16_t value);

// 1 plus the sum of words 0 to 13, not reduced: the value word 14 must hold.
// Above 65535 no block can verify.
std::uint32_t expectedChecksum(const InfoBlockBytes& block);
bool checksumHolds(const InfoBlockBytes& block);

// The decoded block, one item a line, each line indented by `indent`.
std::string describeInfoBlock(const InfoBlockBytes& block, const std::string& indent);

// The decoded block as one JSON object.
std::string infoBlockJson(const InfoBlockBytes& block);

// The names that `block set` takes, with what they mean, for the help text.
std::string blockFieldHelp();

// Applies "NAME=VALUE" settings to the block's words 0 to 13 and recomputes
// the checksum. Throws Failure for an unknown name, a value out of range, two
// settings of the same bits, a window outside the 640 x 480 frame (when the
// settings touch the window), or words that add up too far to verify.
void applyBlockSettings(InfoBlockBytes& block, const std::vector<std::string>& settings);

}  // namespace ftscan
