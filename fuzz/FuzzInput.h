// Reads a fuzz input from the front, one field after the other, so that the
// seed inputs can be written by hand: a field that runs past the end of the
// input reads as zeros, and `done` says that the input is used up.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace ftreader::fuzz {

class FuzzInput {
public:
    FuzzInput(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    bool done() const { return pos_ >= size_; }
    std::size_t remaining() const { return size_ - pos_; }

    std::uint8_t u8() { return pos_ < size_ ? data_[pos_++] : 0; }
    std::uint16_t u16() {
        const std::uint16_t low = u8();
        return static_cast<std::uint16_t>(low | (u8() << 8));
    }
    std::uint32_t u32() {
        const std::uint32_t low = u16();
        return low | (static_cast<std::uint32_t>(u16()) << 16);
    }
    std::int32_t i32() { return static_cast<std::int32_t>(u32()); }

    // Up to `count` bytes into `out`; the bytes past the end of the input are 0.
    void bytes(std::uint8_t* out, std::size_t count) {
        const std::size_t available = count < remaining() ? count : remaining();
        if (available > 0) std::memcpy(out, data_ + pos_, available);
        std::memset(out + available, 0, count - available);
        pos_ += available;
    }
    std::vector<std::uint8_t> rest() {
        std::vector<std::uint8_t> out(data_ + pos_, data_ + size_);
        pos_ = size_;
        return out;
    }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t pos_ = 0;
};

// Stops the process the way a sanitizer does, so that the fuzzer keeps the
// input that broke a promise of the library.
[[noreturn]] inline void broken(const char* what) {
    std::fprintf(stderr, "fuzz check failed: %s\n", what);
    std::abort();
}

}  // namespace ftreader::fuzz
