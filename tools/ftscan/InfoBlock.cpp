/*
 * Reads, describes and edits a sensor's information block, a row of 16-bit words stored low byte
 * first whose word 14 is a checksum over the words before it. All access goes through blockWord
 * and setBlockWord, so byte order is handled in one place. The text and JSON descriptions only
 * read the block and also work when its checksum does not hold. applyBlockSettings turns
 * NAME=VALUE settings into bit changes, driven by the kFields table that also supplies the help
 * text, and recomputes the checksum last.
 */
#include "InfoBlock.h"

#include <sstream>

#include "Failure.h"
#include "Json.h"
#include "Numbers.h"

namespace ftscan {

namespace {

// The frame that a changed window has to fit into, see applyBlockSettings.
constexpr int kFrameWidth = 640;
constexpr int kFrameHeight = 480;

// One name of `block set`: a bit field of one word, and the values it takes.
struct BlockField {
    // Null in applyBlockSettings while no field has matched.
    const char* name;
    int word;
    std::uint16_t mask;  // bits of the word that the name sets
    // Position of the lowest bit of mask, by which the value is moved into place.
    int shift;
    // Limits of the number as the user types it, before it is shifted and masked.
    std::int64_t minimum, maximum;
    const char* meaning;
};

// Word 12: bits 0-11 corrected width, bit 12 model flag, bit 14 half turn;
// bits 13 and 15 are kept as they are (w12 sets them).
const BlockField kFields[] = {
    {"x", 0, 0xFFFF, 0, 0, 65535, "left column of the sensor window in the 640 x 480 frame"},
    {"y", 1, 0xFFFF, 0, 0, 65535, "first frame-buffer row of the window (counted from the bottom row)"},
    {"width", 2, 0xFFFF, 0, 0, 65535, "width of the sensor window"},
    {"height", 3, 0xFFFF, 0, 0, 65535, "height of the sensor window"},
    {"p0x", 4, 0xFFFF, 0, -32768, 32767, "corner P0, x (signed)"},
    {"p0y", 5, 0xFFFF, 0, -32768, 32767, "corner P0, y (signed)"},
    {"p1x", 6, 0xFFFF, 0, -32768, 32767, "corner P1, x (signed)"},
    {"p1y", 7, 0xFFFF, 0, -32768, 32767, "corner P1, y (signed)"},
    {"p2x", 8, 0xFFFF, 0, -32768, 32767, "corner P2, x (signed)"},
    {"p2y", 9, 0xFFFF, 0, -32768, 32767, "corner P2, y (signed)"},
    {"p3x", 10, 0xFFFF, 0, -32768, 32767, "corner P3, x (signed)"},
    {"p3y", 11, 0xFFFF, 0, -32768, 32767, "corner P3, y (signed)"},
    {"keystone-right", 4, 0xFFFF, 0, 0, 65535, "keystone: column where the narrow edge ends (word 4)"},
    {"keystone-left", 5, 0xFFFF, 0, 0, 65535, "keystone: column where the narrow edge begins (word 5)"},
    {"target-width", 12, 0x0FFF, 0, 0, 4095, "corrected width of the useful sensor area (word 12, bits 0-11)"},
    {"model-flag", 12, 0x1000, 12, 0, 1, "model flag: inverted images (word 12, bit 12)"},
    {"half-turn", 12, 0x4000, 14, 0, 1, "half turn of the window image (word 12, bit 14)"},
    {"out-height", 13, 0xFFFF, 0, 0, 65535, "height of the corrected image"},
};

// Fills the four digits from the right, lowest first: 500 gives "0x01f4".
std::string hexWord(std::uint16_t value) {
    static const char digits[] = "0123456789abcdef";
    std::string text = "0x0000";
    for (int i = 0; i < 4; ++i) text[5 - i] = digits[(value >> (4 * i)) & 0xF];
    return text;
}

// Reads the word as two's complement: 65526 gives -10.
std::int16_t signedWord(std::uint16_t value) { return static_cast<std::int16_t>(value); }

}  // namespace

// The bytes F4 01 give 0x01F4, which is 500. n is not checked here, so callers must keep it within
// the block.
std::uint16_t blockWord(const InfoBlockBytes& block, int n) {
    return static_cast<std::uint16_t>(block[2 * n] | (block[2 * n + 1] << 8));
}

// Leaves the checksum word alone; whoever changes words has to set it again afterwards.
void setBlockWord(InfoBlockBytes& block, int n, std::uint16_t value) {
    block[2 * n] = static_cast<std::uint8_t>(value & 0xFFu);
    block[2 * n + 1] = static_cast<std::uint8_t>(value >> 8);
}

// One plus the sum of words 0 to 13. The start at 1 means that a block of zeros does not pass, as
// it would need a checksum of 1. The sum is kept in 32 bits so that callers can see when it no
// longer fits a word.
std::uint32_t expectedChecksum(const InfoBlockBytes& block) {
    std::uint32_t sum = 1;
    for (int n = 0; n < kChecksumWord; ++n) sum += blockWord(block, n);
    return sum;
}

// Compares the full sum, not its low 16 bits, so a block whose sum exceeds 65535 never holds.
bool checksumHolds(const InfoBlockBytes& block) { return expectedChecksum(block) == blockWord(block, kChecksumWord); }

// Words 4 and 5 appear twice, as the signed corner P0 and as the unsigned keystone edges, because
// the block itself does not tell which reading applies.
std::string describeInfoBlock(const InfoBlockBytes& block, const std::string& indent) {
    const auto w = [&](int n) { return blockWord(block, n); };
    const auto s = [&](int n) { return signedWord(blockWord(block, n)); };
    std::ostringstream out;
    out << indent << "window: x " << w(0) << ", y " << w(1) << ", " << w(2) << " x " << w(3) << "\n";
    out << indent << "corner points: P0 (" << s(4) << ", " << s(5) << ")  P1 (" << s(6) << ", " << s(7) << ")  P2 ("
        << s(8) << ", " << s(9) << ")  P3 (" << s(10) << ", " << s(11) << ")\n";
    out << indent << "keystone edges: right " << w(4) << ", left " << w(5) << "\n";
    // Word 12 packs three values. For example 0x512C is target width 300 (0x12C) with both the
    // model flag and the half-turn flag set.
    const std::uint16_t flags = w(12);
    out << indent << "target width: " << (flags & 0x0FFFu) << "\n";
    out << indent << "model flag: " << ((flags >> 12) & 1u) << "\n";
    out << indent << "half-turn flag: " << ((flags >> 14) & 1u) << "\n";
    out << indent << "output height: " << w(13) << "\n";
    out << indent << "checksum: " << w(kChecksumWord)
        << (checksumHolds(block) ? " (holds)" : " (does not hold: the words give " +
                                                    std::to_string(expectedChecksum(block)) + ")")
        << "\n";
    // The raw words also show what the lines above leave out, such as bits 13 and 15 of word 12.
    out << indent << "words:";
    for (int n = 0; n < kBlockWords; ++n) out << " " << hexWord(w(n));
    out << "\n";
    return out.str();
}

// Holds the same values as describeInfoBlock, with the two flags as booleans and the words as
// decimal numbers. Here too words 4 and 5 are given both as corner P0 and as keystone edges.
std::string infoBlockJson(const InfoBlockBytes& block) {
    const auto w = [&](int n) { return static_cast<int>(blockWord(block, n)); };
    const auto s = [&](int n) { return static_cast<int>(signedWord(blockWord(block, n))); };
    JsonObject window;
    window.add("x", w(0)).add("y", w(1)).add("width", w(2)).add("height", w(3));
    std::string corners = "[";
    for (int p = 0; p < 4; ++p) {
        // Corner p takes the word pair 4 + 2p and 5 + 2p, so P3 comes from words 10 and 11.
        corners += (p > 0 ? "," : "") + JsonObject().add("x", s(4 + 2 * p)).add("y", s(5 + 2 * p)).str();
    }
    corners += "]";
    std::string words = "[";
    for (int n = 0; n < kBlockWords; ++n) words += (n > 0 ? "," : "") + std::to_string(w(n));
    words += "]";
    const int flags = w(12);
    JsonObject out;
    out.addRaw("window", window.str())
        .addRaw("corners", corners)
        .add("keystone_right", w(4))
        .add("keystone_left", w(5))
        .add("target_width", flags & 0x0FFF)
        .add("model_flag", ((flags >> 12) & 1) != 0)
        .add("half_turn", ((flags >> 14) & 1) != 0)
        .add("output_height", w(13))
        .add("checksum", w(kChecksumWord))
        .add("checksum_holds", checksumHolds(block))
        .addRaw("words", words);
    return out.str();
}

std::string blockFieldHelp() {
    std::ostringstream out;
    out << "Words of the information block:\n";
    for (const BlockField& field : kFields) {
        std::string name = field.name;
        // Pads the name to a column of 16. A name of 16 characters or more would touch its meaning
        // or be cut, so new names in kFields should stay shorter.
        name.resize(16, ' ');
        out << "  " << name << field.meaning << "\n";
    }
    out << "  w0 ... w13      a whole word, 0 to 65535 (word 14, the checksum, is recomputed)\n";
    return out.str();
}

// Each setting is written to the block as soon as it has been parsed, while the window and the sum
// are checked at the end. After a Failure the block may therefore hold some of the changes with
// its former checksum, and must not be used as a result.
void applyBlockSettings(InfoBlockBytes& block, const std::vector<std::string>& settings) {
    std::uint16_t assigned[kBlockWords] = {};  // bits set so far, per word
    bool windowTouched = false;
    for (const std::string& setting : settings) {
        const std::size_t equals = setting.find('=');
        // An empty name is refused here, which is what allows name[0] and name.substr(1) below.
        if (equals == std::string::npos || equals == 0) {
            throw Failure("'" + setting + "' is not WORD=VALUE (see ftscan block set --help)");
        }
        const std::string name = setting.substr(0, equals);
        const std::string valueText = setting.substr(equals + 1);

        BlockField field{};
        // Declared outside the inner block because field.name may point into it until the end of
        // this round.
        std::string rawName;
        for (const BlockField& candidate : kFields) {
            if (name == candidate.name) field = candidate;
        }
        const std::string digits = name.substr(1);
        // Accepts w and one or two digits when no table name matched. The length limit keeps
        // std::stoi in range, and a leading zero is allowed, so w05 is word 5.
        if (field.name == nullptr && name[0] == 'w' && !digits.empty() && digits.size() <= 2 &&
            digits.find_first_not_of("0123456789") == std::string::npos) {
            const int n = std::stoi(digits);
            if (n == kChecksumWord) throw Failure("w14 is the checksum: block set computes it from words 0 to 13");
            // Higher numbers, such as w20, leave the field empty and end as an unknown word.
            if (n < kChecksumWord) {
                rawName = name;
                field = BlockField{rawName.c_str(), n, 0xFFFF, 0, 0, 65535, ""};
            }
        }
        if (field.name == nullptr) throw Failure("unknown word '" + name + "' (see ftscan block set --help)");

        const std::optional<std::int64_t> value = parseInteger(valueText);
        if (!value) throw Failure(name + ": '" + valueText + "' is not a number");
        if (*value < field.minimum || *value > field.maximum) {
            throw Failure(name + ": " + valueText + " is outside " + std::to_string(field.minimum) + " to " +
                          std::to_string(field.maximum));
        }
        // Compares bits, not names. model-flag and half-turn can be given together although both
        // are in word 12, but w12 with half-turn clashes, and so does p0x with keystone-right,
        // since both fill word 4.
        if ((assigned[field.word] & field.mask) != 0) {
            throw Failure(name + ": word " + std::to_string(field.word) + " is set twice on this command line");
        }
        assigned[field.word] = static_cast<std::uint16_t>(assigned[field.word] | field.mask);
        if (field.word <= 3) windowTouched = true;

        // The conversion to unsigned gives negative values their two's complement: -10 becomes
        // 0xFFF6 under the mask. A flag moves to its bit: half-turn=1 becomes 0x4000.
        const auto bits = static_cast<std::uint16_t>((static_cast<std::uint32_t>(*value) << field.shift) & field.mask);
        const std::uint16_t old = blockWord(block, field.word);
        // Bits outside the mask survive: with 0x2100 in word 12, target-width=300 gives 0x212C and
        // bit 13 stays set.
        setBlockWord(block, field.word, static_cast<std::uint16_t>((old & ~field.mask) | bits));
    }

    // Checked after all settings, because x and width may each fit only together with the other's
    // new value. A window that was not touched is not checked, so other words can be changed in a
    // block whose stored window would fail here.
    if (windowTouched) {
        const std::uint32_t x = blockWord(block, 0), y = blockWord(block, 1);
        const std::uint32_t width = blockWord(block, 2), height = blockWord(block, 3);
        if (width == 0 || height == 0 || x + width > kFrameWidth || y + height > kFrameHeight) {
            throw Failure("the window x " + std::to_string(x) + ", y " + std::to_string(y) + ", " +
                          std::to_string(width) + " x " + std::to_string(height) +
                          " does not lie inside the 640 x 480 frame");
        }
    }
    const std::uint32_t checksum = expectedChecksum(block);
    // The largest sum of words that still works is 65534, which gives the checksum 65535. One more
    // would need 65536, which a word cannot hold.
    if (checksum > 0xFFFF) {
        bool negative = false;
        // Only looks for a likely cause to name in the message: a single corner value of -10
        // already adds 65526 to the sum.
        for (int n = 4; n <= 11; ++n) negative = negative || signedWord(blockWord(block, n)) < 0;
        // The checksum includes the starting 1, so one is taken off to report the plain sum of the
        // words.
        throw Failure("words 0 to 13 add up to " + std::to_string(checksum - 1) +
                      ": a block whose words add up to 65535 or more can never verify" +
                      (negative ? " (a negative corner value counts as 65536 minus its size)" : ""));
    }
    // Comes last, since a later change to words 0 to 13 would make it wrong. It is set even when
    // `settings` is empty, so the block then only gets a matching checksum.
    setBlockWord(block, kChecksumWord, static_cast<std::uint16_t>(checksum));
}

}  // namespace ftscan
