#include "Reader.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "Failure.h"
#include "ResultWords.h"
#include "SimulatorInfo.h"

namespace ftscan {

namespace {

// Memory records are unsigned 16-bit words, low byte first.
void putWord(std::uint8_t* record, int n, std::uint32_t value) {
    record[2 * n] = static_cast<std::uint8_t>(value & 0xFFu);
    record[2 * n + 1] = static_cast<std::uint8_t>((value >> 8) & 0xFFu);
}

// Each general-area request moves at most this many bytes, so that a failing
// byte can be placed within a chunk.
constexpr std::uint32_t kChunkBytes = 1024;
constexpr std::uint32_t kRecordHead = 6;  // address, offset (or ignored word), length
constexpr std::size_t kMaxCommPassword = 9;

}  // namespace

Reader::Reader(int index) : index_(index) {
    handle_ = (index >= 0 && index <= kMaxReaderIndex) ? FT_OpenReader(index) : nullptr;
    if (handle_ == nullptr) {
        throw Failure("cannot open " + label() + ": no reader attached or it could not be opened");
    }
}

namespace {

std::string lower(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

// The index that --reader gives; Failure for a name that no reader has.
int readerIndex(const std::string& choice) {
    if (!choice.empty() && choice.find_first_not_of("0123456789") == std::string::npos) {
        if (choice.size() > 2 || std::stoi(choice) > kMaxReaderIndex) {
            throw Failure("--reader " + choice + ": an index goes from 0 to " + std::to_string(kMaxReaderIndex),
                          kExitUsage);
        }
        return std::stoi(choice);
    }
    if (choice.empty()) throw Failure("--reader needs an index, a friendly name or an instance", kExitUsage);
    std::vector<int> matches;
    std::string names;
    for (int index = 0; index <= kMaxReaderIndex; ++index) {
        std::optional<Reader> reader = Reader::tryOpen(index);
        if (!reader) break;
        const std::string name = reader->friendlyName();
        const std::optional<std::string> instance = readerInstance(index);
        if (lower(name) == lower(choice) || (instance && lower(*instance) == lower(choice))) matches.push_back(index);
        names += (names.empty() ? "" : ", ") + std::to_string(index) + " '" + name + "'";
    }
    if (matches.size() == 1) return matches.front();
    if (matches.empty()) {
        throw Failure("no attached reader is named '" + choice + "'" +
                      (names.empty() ? std::string(" (none is attached)") : " (attached: " + names + ")"));
    }
    throw Failure(std::to_string(matches.size()) + " readers are named '" + choice + "': choose one by index (" +
                  names + ")");
}

}  // namespace

Reader::Reader(const std::string& choice) : Reader(readerIndex(choice)) {}

std::optional<Reader> Reader::tryOpen(int index) {
    FT_HANDLE handle = FT_OpenReader(index);
    if (handle == nullptr) return std::nullopt;
    return Reader(handle, index);
}

Reader::Reader(Reader&& other) noexcept : handle_(other.handle_), index_(other.index_) { other.handle_ = nullptr; }

Reader::~Reader() {
    if (handle_ != nullptr) FT_CloseReader(handle_);  // a way out after a failure: nothing more to report
}

std::string Reader::label() const { return "reader " + std::to_string(index_); }

void Reader::close() {
    if (handle_ == nullptr) return;
    const std::int32_t result = FT_CloseReader(handle_);
    if (!succeeded(Call::closeReader, result)) {
        throw Failure("cannot close " + label() + ": " + resultWords(Call::closeReader, result));
    }
    handle_ = nullptr;
}

void Reader::presentCommPassword(const Secret& password) const {
    if (password.size() > kMaxCommPassword) throw Failure("the password is longer than 9 characters", kExitUsage);
    FT_SetCommPassword(handle_, password.c_str());
}

std::string Reader::infoText(std::int32_t code, std::size_t bufferSize) const {
    std::vector<char> buffer(bufferSize + 1, '\0');  // one spare NUL whatever the library writes
    FT_GetReaderInfo(handle_, code, buffer.data());
    return std::string(buffer.data());
}

int Reader::readerCount() const {
    const std::string text = infoText(FT_INFO_READER_COUNT, 12);
    char* end = nullptr;
    const long value = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || value < 0 || value > 1000) return -1;
    return static_cast<int>(value);
}

std::optional<std::string> Reader::text() const {
    // Code 207 writes nothing when the read fails. A text that was read never
    // starts with 0xFF (an erased first byte gives the empty text), so a
    // buffer that still starts with 0xFF tells the failure apart.
    char buffer[42];
    std::memset(buffer, 0, sizeof buffer);
    buffer[0] = static_cast<char>(0xFF);
    FT_GetReaderInfo(handle_, FT_INFO_DEVICE_TEXT, buffer);
    if (static_cast<unsigned char>(buffer[0]) == 0xFF) return std::nullopt;
    return std::string(buffer);
}

std::array<std::uint8_t, 4> Reader::headerBytes() const {
    std::array<std::uint8_t, 4> bytes{};
    FT_GetReaderInfo(handle_, FT_INFO_HEADER_BYTES, bytes.data());
    return bytes;
}

std::optional<InfoBlockBytes> Reader::readInfoBlock(std::int32_t* result) const {
    InfoBlockBytes block{};
    const std::int32_t got = FT_ReadMemory(handle_, 0, kInfoBlockBytes, block.data());
    if (result != nullptr) *result = got;
    if (!succeeded(Call::readInfoBlock, got)) return std::nullopt;
    return block;
}

InfoBlockBytes Reader::requireInfoBlock() const {
    std::int32_t result = 0;
    const std::optional<InfoBlockBytes> block = readInfoBlock(&result);
    if (!block) {
        throw Failure("cannot read the information block of " + label() + ": " +
                      resultWords(Call::readInfoBlock, result));
    }
    return *block;
}

void Reader::writeInfoBlock(const InfoBlockBytes& block) const {
    std::uint8_t record[4 + kInfoBlockBytes];
    putWord(record, 0, 0);                // offset
    putWord(record, 1, kInfoBlockBytes);  // length
    std::memcpy(record + 4, block.data(), block.size());
    const std::int32_t result = FT_CtrlReader(handle_, FT_CTRL_WRITE_INFO_BLOCK, record);
    if (!succeeded(Call::writeInfoBlock, result)) {
        throw Failure("cannot write the information block of " + label() + ": " +
                      resultWords(Call::writeInfoBlock, result));
    }
}

void Reader::writeText(const std::array<std::uint8_t, 40>& text) const {
    std::array<std::uint8_t, 40> record = text;
    const std::int32_t result = FT_CtrlReader(handle_, FT_CTRL_WRITE_TEXT, record.data());
    if (!succeeded(Call::writeText, result)) {
        throw Failure("cannot write the text of " + label() + ": " + resultWords(Call::writeText, result));
    }
}

std::vector<std::uint8_t> Reader::readGeneral(std::uint32_t address, std::uint32_t length) const {
    std::vector<std::uint8_t> bytes;
    bytes.reserve(length);
    std::vector<std::uint8_t> record(kRecordHead + kChunkBytes);
    for (std::uint32_t done = 0; done < length;) {
        const std::uint32_t start = address + done;
        const std::uint32_t count = std::min(kChunkBytes, length - done);
        std::fill(record.begin(), record.end(), 0);
        putWord(record.data(), 0, start);
        putWord(record.data(), 1, 0);  // not used by the reader
        putWord(record.data(), 2, count);
        const std::int32_t result = FT_CtrlReader(handle_, FT_CTRL_READ_MEMORY, record.data());
        if (!succeeded(Call::readGeneral, result)) {
            throw Failure("cannot read " + std::to_string(count) + " bytes at address " + std::to_string(start) +
                          " of " + label() + ": " + resultWords(Call::readGeneral, result));
        }
        bytes.insert(bytes.end(), record.begin() + kRecordHead, record.begin() + kRecordHead + count);
        done += count;
    }
    return bytes;
}

void Reader::writeGeneral(std::uint32_t address, const std::vector<std::uint8_t>& bytes) const {
    const auto length = static_cast<std::uint32_t>(bytes.size());
    std::vector<std::uint8_t> record(kRecordHead + kChunkBytes);
    for (std::uint32_t done = 0; done < length;) {
        const std::uint32_t start = address + done;
        const std::uint32_t count = std::min(kChunkBytes, length - done);
        putWord(record.data(), 0, start);
        putWord(record.data(), 1, 0);  // offset from the address
        putWord(record.data(), 2, count);
        std::memcpy(record.data() + kRecordHead, bytes.data() + done, count);
        const std::int32_t result = FT_CtrlReader(handle_, FT_CTRL_WRITE_MEMORY, record.data());
        if (!succeeded(Call::writeGeneral, result, static_cast<std::int32_t>(count))) {
            throw Failure("cannot write " + std::to_string(count) + " bytes at address " + std::to_string(start) +
                          " of " + label() + ": " + resultWords(Call::writeGeneral, result));
        }
        done += count;
    }
}

}  // namespace ftscan
