// One opened reader for ftscan: the C++ layer's ft::Reader, with its
// failures turned into ftscan's one-line messages (the library calls and
// codes only with -v).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "PasswordInput.h"
#include "ftreader.hpp"

namespace ftscan {

inline constexpr int kMaxReaderIndex = ft::kMaxReaderIndex;
inline constexpr int kInfoBlockBytes = ft::InfoBlock::kBytes;
using InfoBlockBytes = std::array<std::uint8_t, kInfoBlockBytes>;

// What an ft::Error says: its words, and the call and its result with -v.
std::string errorWords(const ft::Error& error);

class Reader {
public:
    // Throws Failure "cannot open reader N: ..." when there is no such reader.
    explicit Reader(int index);
    // The reader that --reader names: an index, or a friendly name or
    // instance that one attached reader has (letter case ignored).
    explicit Reader(const std::string& choice);
    // Nothing when the reader cannot be opened (no message), for listing.
    static std::optional<Reader> tryOpen(int index);

    // For the calls that ftscan makes itself (capture with its own callback).
    FT_HANDLE handle() const { return reader_.nativeHandle(); }
    ft::Reader& reader() { return reader_; }
    int index() const { return index_; }
    // "reader 0", for messages.
    std::string label() const;

    // The password that capture start checks; Failure for one longer than 9
    // characters.
    void presentCommPassword(const Secret& password);
    // Whether capture starts with the password presented (or the default).
    bool passwordAccepted();

    // Stops capture and closes; throws when the library cannot stop the graph.
    void close();

    std::string friendlyName() const { return reader_.name(); }
    // Number of attached readers as discovery counted them.
    int readerCount() const { return reader_.attachedReaders(); }
    bool blockVerifiedAtOpen() const { return reader_.blockVerifiedAtOpen(); }
    std::int32_t imageWidth() const { return reader_.imageWidth(); }
    std::int32_t imageHeight() const { return reader_.imageHeight(); }
    std::int32_t resolution() const { return reader_.resolution(); }
    // The reader's text; nothing when reading the memory failed.
    std::optional<std::string> text() const;
    // Device bytes 3 to 6.
    std::array<std::uint8_t, 4> headerBytes() const { return reader_.headerBytes(); }

    // The verified information block; nothing when it does not verify, with
    // the reason in `why`.
    std::optional<InfoBlockBytes> readInfoBlock(std::string* why = nullptr) const;
    // The block, or Failure "cannot read the information block of reader N: ...".
    InfoBlockBytes requireInfoBlock() const;

    // Writes a whole block as it stands.
    void writeInfoBlock(const InfoBlockBytes& block);
    // Writes the 40-byte text area.
    void writeText(const std::string& text);
    // The general area from address 200 on; `address` + size must stay within 65536.
    std::vector<std::uint8_t> readGeneral(std::uint32_t address, std::uint32_t length) const;
    void writeGeneral(std::uint32_t address, const std::vector<std::uint8_t>& bytes);

private:
    Reader(ft::Reader reader, int index) : reader_(std::move(reader)), index_(index) {}
    ft::Reader reader_;
    int index_ = 0;
};

}  // namespace ftscan
