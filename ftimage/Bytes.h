// Big-endian fields: a writer that appends them, and a reader that never
// reads past the end of its input and names the field that would.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "ftimage/RecordError.h"

namespace ftimage {

class ByteWriter {
public:
    explicit ByteWriter(std::vector<std::uint8_t>& out) : out_(out) {}
    void u8(std::uint32_t value) { out_.push_back(static_cast<std::uint8_t>(value)); }
    void u16(std::uint32_t value) { put(value, 2); }
    void u32(std::uint64_t value) { put(value, 4); }
    void u48(std::uint64_t value) { put(value, 6); }
    void bytes(const void* data, std::size_t size) {
        const auto* p = static_cast<const std::uint8_t*>(data);
        out_.insert(out_.end(), p, p + size);
    }
    void text(const char (&value)[5]) { bytes(value, 4); }  // four bytes, the last a NUL
    std::size_t size() const { return out_.size(); }
    // Overwrites a field written earlier, once its value is known.
    void patch(std::size_t at, std::uint64_t value, int width) {
        for (int i = 0; i < width; ++i) out_[at + i] = static_cast<std::uint8_t>(value >> (8 * (width - 1 - i)));
    }

private:
    void put(std::uint64_t value, int width) {
        for (int i = width - 1; i >= 0; --i) out_.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    }
    std::vector<std::uint8_t>& out_;
};

class ByteReader {
public:
    ByteReader(const std::uint8_t* data, std::size_t size, std::size_t at = 0) : data_(data), size_(size), at_(at) {}

    std::uint32_t u8(const char* field) { return static_cast<std::uint32_t>(take(1, field)); }
    std::uint32_t u16(const char* field) { return static_cast<std::uint32_t>(take(2, field)); }
    std::uint32_t u32(const char* field) { return static_cast<std::uint32_t>(take(4, field)); }
    std::uint64_t u48(const char* field) { return take(6, field); }
    void skip(std::size_t count, const char* field) {
        need(count, field);
        at_ += count;
    }
    std::size_t at() const { return at_; }
    std::size_t left() const { return size_ - at_; }
    const std::uint8_t* data() const { return data_; }

private:
    void need(std::size_t count, const char* field) const {
        if (count > size_ - at_) {
            throw RecordError(FTIMAGE_E_TRUNCATED, at_,
                              std::string("record ends inside the ") + field + " at byte " + std::to_string(at_));
        }
    }
    std::uint64_t take(std::size_t count, const char* field) {
        need(count, field);
        std::uint64_t value = 0;
        for (std::size_t i = 0; i < count; ++i) value = value << 8 | data_[at_ + i];
        at_ += count;
        return value;
    }
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t at_;
};

// "field 7 at byte 12 out of range (0 to 5)", the reader's wording for a
// field whose value it refuses.
[[noreturn]] inline void badField(std::size_t at, const char* field, std::uint64_t value, const char* allowed) {
    throw RecordError(FTIMAGE_E_FIELD, at,
                      std::string(field) + " at byte " + std::to_string(at) + " is " + std::to_string(value) +
                          " (" + allowed + ")");
}

}  // namespace ftimage
