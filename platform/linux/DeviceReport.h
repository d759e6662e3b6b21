// What a capture node and its USB device say about themselves, for a user to
// report a reader: read-only. It sets no format, frame rate, control or
// extension-unit value: formats, sizes and intervals are enumerated, control
// values read, and of each extension-unit control only GET_LEN and GET_INFO
// are asked.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/linux/ExtensionUnitQueries.h"
#include "platform/linux/SystemCalls.h"
#include "platform/linux/UsbDescriptors.h"
#include "platform/linux/VideoDevices.h"

namespace ftreader::linux_backend {

struct IntervalReport {
    std::uint32_t numerator = 0, denominator = 0;  // seconds per frame
};

struct FrameSizeReport {
    std::uint32_t width = 0, height = 0;
    bool stepwise = false;  // width and height are the largest of a range
    std::vector<IntervalReport> intervals;
};

struct FormatReport {
    std::uint32_t fourcc = 0;
    std::string description;
    bool compressed = false;
    std::vector<FrameSizeReport> sizes;
};

struct ControlReport {
    std::uint32_t id = 0;
    std::string name;
    std::uint32_t type = 0;
    std::int32_t minimum = 0, maximum = 0, step = 0, defaultValue = 0;
    std::uint32_t flags = 0;
    std::optional<std::int32_t> value;
    std::vector<std::pair<std::uint32_t, std::string>> menu;
};

struct SelectorReport {
    std::uint8_t selector = 0;
    SelectorQuery query;
};

struct UnitReport {
    ExtensionUnit unit;
    bool vendor = false;  // the reader's vendor property set
    std::vector<SelectorReport> selectors;
};

struct NodeReport {
    VideoNode node;
    std::string usbDriver;  // the driver bound to the USB interface
    bool capture = false;
    std::vector<FormatReport> formats;
    std::vector<ControlReport> controls;
    std::vector<UnitReport> units;
    int descriptorsError = 0;
};

std::vector<NodeReport> reportNodes(SystemCalls& calls);

// "BGR3" and the like; non-printable bytes as '.'.
std::string fourccText(std::uint32_t fourcc);

}  // namespace ftreader::linux_backend
