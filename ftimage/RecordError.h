// Failures inside libftimage: a result code, the record offset of the
// faulty field and a message. Thrown inside the library and turned into an
// FtImageError at the C boundary.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

#include "ftimage.h"

namespace ftimage {

class RecordError : public std::runtime_error {
public:
    RecordError(std::int32_t code, std::uint64_t offset, const std::string& message)
        : std::runtime_error(message), code_(code), offset_(offset) {}
    std::int32_t code() const { return code_; }
    std::uint64_t offset() const { return offset_; }

private:
    std::int32_t code_;
    std::uint64_t offset_;
};

}  // namespace ftimage
