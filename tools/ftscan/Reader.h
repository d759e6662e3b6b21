// One opened reader: the handle from FT_OpenReader, closed on every way out,
// and the calls that ftscan makes on it with their failures in words.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "PasswordInput.h"
#include "ftreader.h"

namespace ftscan {

inline constexpr int kMaxReaderIndex = 6;
inline constexpr int kInfoBlockBytes = 30;
using InfoBlockBytes = std::array<std::uint8_t, kInfoBlockBytes>;

class Reader {
public:
    // Throws Failure "cannot open reader N: ..." when there is no such reader.
    explicit Reader(int index);
    // The reader that --reader names: an index, or a friendly name or
    // instance that one attached reader has (letter case ignored).
    explicit Reader(const std::string& choice);
    // Null when the reader cannot be opened (no message), for listing.
    static std::optional<Reader> tryOpen(int index);
    ~Reader();
    Reader(Reader&& other) noexcept;
    Reader& operator=(Reader&&) = delete;
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

    FT_HANDLE handle() const { return handle_; }
    int index() const { return index_; }
    // "reader 0", for messages.
    std::string label() const;

    // The password that capture start checks (FT_SetCommPassword); Failure
    // for one longer than 9 characters.
    void presentCommPassword(const Secret& password) const;

    // Stops capture and closes; throws when the library cannot stop the graph.
    void close();

    // Information codes that answer with a NUL-terminated text.
    std::string infoText(std::int32_t code, std::size_t bufferSize = 80) const;
    std::string friendlyName() const { return infoText(FT_INFO_DEVICE_NAME, 80); }
    // Number of attached readers as discovery counted them; -1 when unreadable.
    int readerCount() const;
    // The reader's text (code 207); nothing when reading the memory failed.
    std::optional<std::string> text() const;
    // Device bytes 3 to 6 (code 1921).
    std::array<std::uint8_t, 4> headerBytes() const;

    // The verified information block; nothing when it does not verify, with
    // FT_ReadMemory's result in `result`.
    std::optional<InfoBlockBytes> readInfoBlock(std::int32_t* result = nullptr) const;
    // The block, or Failure "cannot read the information block of reader N: ...".
    InfoBlockBytes requireInfoBlock() const;

    // Writes a whole block with control code 992 as it stands.
    void writeInfoBlock(const InfoBlockBytes& block) const;
    // Writes the 40-byte text area with control code 1001.
    void writeText(const std::array<std::uint8_t, 40>& text) const;
    // The general area from address 200 on (control codes 9991 and 999), in
    // chunks; `address` + size must stay within 65536.
    std::vector<std::uint8_t> readGeneral(std::uint32_t address, std::uint32_t length) const;
    void writeGeneral(std::uint32_t address, const std::vector<std::uint8_t>& bytes) const;

private:
    Reader(FT_HANDLE handle, int index) : handle_(handle), index_(index) {}
    FT_HANDLE handle_ = nullptr;
    int index_ = 0;
};

}  // namespace ftscan
