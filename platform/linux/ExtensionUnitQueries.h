// UVCIOC_CTRL_QUERY on an open capture node: one query of one control of an
// extension unit.
#pragma once

#include <cstdint>

#include "platform/linux/SystemCalls.h"

namespace ftreader::linux_backend {

// 0, or -1 with errno set (EINTR retried).
int queryControl(SystemCalls& calls, int fd, std::uint8_t unit, std::uint8_t selector, std::uint8_t query, void* data,
                 std::uint16_t size);

// GET_LEN and GET_INFO of one selector: what a control is, without reading
// or changing its value.
struct SelectorQuery {
    int lengthError = 0;  // errno of GET_LEN, 0 when it answered
    std::uint16_t length = 0;
    int infoError = 0;
    std::uint8_t info = 0;
};
SelectorQuery querySelector(SystemCalls& calls, int fd, std::uint8_t unit, std::uint8_t selector);

}  // namespace ftreader::linux_backend
