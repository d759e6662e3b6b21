/*
 * Wraps one extension-unit query in the UVC driver's request structure and builds the two-part
 * selector probe on it. The two parts fail independently, each with its own error field.
 */
#include "platform/linux/ExtensionUnitQueries.h"

#include <linux/usb/video.h>
#include <linux/uvcvideo.h>

#include <cerrno>

namespace ftreader::linux_backend {

// The caller keeps ownership of data, which must have room for size bytes.
int queryControl(SystemCalls& calls, int fd, std::uint8_t unit, std::uint8_t selector, std::uint8_t query, void* data,
                 std::uint16_t size) {
    uvc_xu_control_query q{};
    q.unit = unit;
    q.selector = selector;
    q.query = query;
    q.size = size;
    q.data = static_cast<__u8*>(data);
    return retryIoctl(calls, fd, UVCIOC_CTRL_QUERY, &q);
}

SelectorQuery querySelector(SystemCalls& calls, int fd, std::uint8_t unit, std::uint8_t selector) {
    SelectorQuery result;
    std::uint8_t length[2] = {};
    if (queryControl(calls, fd, unit, selector, UVC_GET_LEN, length, sizeof length) != 0) {
        result.lengthError = errno != 0 ? errno : EIO;
    } else {
        // The length arrives low byte first: 0x48, 0x00 is 72 and 0x08, 0x01 is 264.
        result.length = static_cast<std::uint16_t>(length[0] | (length[1] << 8));
    }
    std::uint8_t info = 0;
    if (queryControl(calls, fd, unit, selector, UVC_GET_INFO, &info, 1) != 0) {
        result.infoError = errno != 0 ? errno : EIO;
    } else {
        result.info = info;
    }
    return result;
}

}  // namespace ftreader::linux_backend
