/*
 * Builds one report per video node by walking the driver's own lists: formats, then the sizes of
 * each format, then the intervals of each size, and after these the controls. For a USB node it
 * also reads the device's descriptors and queries the extension units found there. A refused index
 * ends a format, size or interval list, so a failing driver yields a shorter report instead of an
 * error. Nodes that cannot capture are still reported, without these details.
 */
#include "platform/linux/DeviceReport.h"

#include <fcntl.h>
#include <linux/videodev2.h>

#include <cerrno>

#include "platform/VendorPropertyRequest.h"
#include "platform/linux/SysfsAttributes.h"

namespace ftreader::linux_backend {

namespace {

// Bounds on what a device may list, so that a device that answers every
// index does not keep the report going.
constexpr std::uint32_t kMaxFormats = 64, kMaxSizes = 64, kMaxIntervals = 32, kMaxControls = 256, kMaxMenuItems = 64;
constexpr std::size_t kMaxDescriptorBytes = 65536;

// Stops at the first zero byte or at the array's end, so a name that fills its array needs no
// terminator. Bytes outside printable ASCII become '?'.
std::string text(const __u8* bytes, std::size_t size) {
    std::string out;
    for (std::size_t i = 0; i < size && bytes[i] != 0; ++i) {
        out += bytes[i] >= 0x20 && bytes[i] < 0x7F ? static_cast<char>(bytes[i]) : '?';
    }
    return out;
}

std::vector<IntervalReport> intervals(SystemCalls& calls, int fd, std::uint32_t fourcc, std::uint32_t w, std::uint32_t h) {
    std::vector<IntervalReport> out;
    for (std::uint32_t index = 0; index < kMaxIntervals; ++index) {
        v4l2_frmivalenum e{};
        e.index = index;
        e.pixel_format = fourcc;
        e.width = w;
        e.height = h;
        // V4L2 marks the end of a list by failing the next index; any other error ends it the same
        // way.
        if (retryIoctl(calls, fd, VIDIOC_ENUM_FRAMEINTERVALS, &e) != 0) break;
        if (e.type == V4L2_FRMIVAL_TYPE_DISCRETE) {
            out.push_back({e.discrete.numerator, e.discrete.denominator});
        } else {
            // One answer describes a whole range, so its shortest and longest intervals are
            // listed, without the step, and no further index is asked.
            out.push_back({e.stepwise.min.numerator, e.stepwise.min.denominator});
            out.push_back({e.stepwise.max.numerator, e.stepwise.max.denominator});
            break;
        }
    }
    return out;
}

std::vector<FormatReport> formats(SystemCalls& calls, int fd) {
    std::vector<FormatReport> out;
    for (std::uint32_t index = 0; index < kMaxFormats; ++index) {
        v4l2_fmtdesc d{};
        d.index = index;
        d.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        if (retryIoctl(calls, fd, VIDIOC_ENUM_FMT, &d) != 0) break;
        FormatReport format{d.pixelformat, text(d.description, sizeof d.description),
                            (d.flags & V4L2_FMT_FLAG_COMPRESSED) != 0, {}};
        for (std::uint32_t s = 0; s < kMaxSizes; ++s) {
            v4l2_frmsizeenum size{};
            size.index = s;
            size.pixel_format = d.pixelformat;
            if (retryIoctl(calls, fd, VIDIOC_ENUM_FRAMESIZES, &size) != 0) break;
            FrameSizeReport report;
            if (size.type == V4L2_FRMSIZE_TYPE_DISCRETE) {
                report.width = size.discrete.width;
                report.height = size.discrete.height;
            } else {
                // A range has no single size to ask intervals for, so the largest one stands for
                // it here and in the interval query below.
                report.width = size.stepwise.max_width;
                report.height = size.stepwise.max_height;
                report.stepwise = true;
            }
            report.intervals = intervals(calls, fd, d.pixelformat, report.width, report.height);
            format.sizes.push_back(std::move(report));
            if (size.type != V4L2_FRMSIZE_TYPE_DISCRETE) break;
        }
        out.push_back(std::move(format));
    }
    return out;
}

// Walks the controls with V4L2_CTRL_FLAG_NEXT_CTRL, which asks for the first control whose id is
// above the given one. After 0x00980900 the next query carries 0x80980900 and may return
// 0x00980901.
std::vector<ControlReport> controls(SystemCalls& calls, int fd) {
    std::vector<ControlReport> out;
    std::uint32_t next = V4L2_CTRL_FLAG_NEXT_CTRL;
    while (out.size() < kMaxControls) {
        v4l2_queryctrl q{};
        q.id = next;
        if (retryIoctl(calls, fd, VIDIOC_QUERYCTRL, &q) != 0) break;
        // Ids must rise strictly, or the walk could circle forever. The first query carries the
        // bare flag and has no earlier id to compare with.
        if ((q.id & ~V4L2_CTRL_FLAG_NEXT_CTRL) <= (next & ~V4L2_CTRL_FLAG_NEXT_CTRL) && next != V4L2_CTRL_FLAG_NEXT_CTRL) {
            break;  // a driver that does not move on
        }
        // Must come before the skip below: otherwise a skipped control would be returned by the
        // same query again and again.
        next = q.id | V4L2_CTRL_FLAG_NEXT_CTRL;
        if ((q.flags & V4L2_CTRL_FLAG_DISABLED) != 0 || q.type == V4L2_CTRL_TYPE_CTRL_CLASS) continue;
        ControlReport c{q.id, text(q.name, sizeof q.name), q.type, q.minimum, q.maximum, q.step, q.default_value,
                        q.flags, std::nullopt, {}};
        // A write-only control cannot be read. Its value stays empty, as it does after a failed
        // read, so neither is mistaken for a real 0.
        if ((q.flags & V4L2_CTRL_FLAG_WRITE_ONLY) == 0) {
            v4l2_control value{};
            value.id = q.id;
            if (retryIoctl(calls, fd, VIDIOC_G_CTRL, &value) == 0) c.value = value.value;
        }
        if (q.type == V4L2_CTRL_TYPE_MENU && q.minimum >= 0 && q.maximum >= q.minimum) {
            for (std::int64_t i = q.minimum; i <= q.maximum && c.menu.size() < kMaxMenuItems; ++i) {
                v4l2_querymenu m{};
                m.id = q.id;
                const auto index = static_cast<std::uint32_t>(i);
                m.index = index;
                // Menus may have gaps, and the driver refuses the missing indexes. Each name is
                // therefore kept with its own index and not by position.
                if (retryIoctl(calls, fd, VIDIOC_QUERYMENU, &m) == 0) {
                    c.menu.emplace_back(index, text(m.name, sizeof m.name));
                }
            }
        }
        out.push_back(std::move(c));
    }
    return out;
}

}  // namespace

// The first character sits in the lowest byte: 0x33524742 gives 0x42, 0x47, 0x52, 0x33, which is
// "BGR3".
std::string fourccText(std::uint32_t fourcc) {
    std::string out;
    for (int i = 0; i < 4; ++i) {
        const char c = static_cast<char>((fourcc >> (8 * i)) & 0xFF);
        out += c >= 0x20 && c < 0x7F ? c : '.';
    }
    return out;
}

std::vector<NodeReport> reportNodes(SystemCalls& calls) {
    std::vector<NodeReport> reports;
    for (VideoNode& node : listAllNodes(calls)) {
        NodeReport report;
        report.node = std::move(node);
        // The loop's node has been moved from by now, so everything below reads the report's copy.
        const VideoNode& n = report.node;
        report.usbDriver = ueventValue(calls, n.sysfsPath + "/device/uevent", "DRIVER").value_or("");
        constexpr std::uint32_t kCapture = V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING;
        // Both bits are required: a node that captures but cannot stream is listed without
        // formats, controls or units.
        report.capture = n.openError == 0 && (n.deviceCaps & kCapture) == kCapture;
        if (report.capture) {
            FileHandle fd(calls, calls.open(n.nodePath.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC));
            if (fd) {
                report.formats = formats(calls, fd.get());
                report.controls = controls(calls, fd.get());
                if (!n.usbDevicePath.empty()) {
                    const auto bytes = readSmallFile(calls, n.usbDevicePath + "/descriptors", kMaxDescriptorBytes);
                    // 0 means no error in this field, so a failure that left errno at 0 is
                    // recorded as EIO.
                    if (!bytes) report.descriptorsError = errno != 0 ? errno : EIO;
                    for (ExtensionUnit& unit : bytes ? findExtensionUnits(bytes->data(), bytes->size())
                                                     : std::vector<ExtensionUnit>{}) {
                        // A device can have several video interfaces, and this node reaches only
                        // its own. When the node's interface is unknown, all units are kept.
                        if (n.interfaceNumber && unit.interfaceNumber != *n.interfaceNumber) continue;
                        UnitReport u;
                        u.vendor = unit.guid == kVendorPropertySet;
                        // Bit 0 stands for selector 1, so a first byte of 0x05 gives selectors 1
                        // and 3. Stopping before bit 255 keeps bit + 1 within a byte.
                        for (std::size_t bit = 0; bit < unit.controlBitmap.size() * 8 && bit < 255; ++bit) {
                            if ((unit.controlBitmap[bit / 8] & (1u << (bit % 8))) == 0) continue;
                            const auto selector = static_cast<std::uint8_t>(bit + 1);
                            u.selectors.push_back({selector, querySelector(calls, fd.get(), unit.unitId, selector)});
                        }
                        // Moved only now, because the loop above still reads the unit's bitmap and
                        // id.
                        u.unit = std::move(unit);
                        report.units.push_back(std::move(u));
                    }
                }
            }
        }
        reports.push_back(std::move(report));
    }
    return reports;
}

}  // namespace ftreader::linux_backend
