/*
 * Lists the video4linux nodes found in sysfs, describes each from its USB attributes and a
 * capability query, and puts them in a stable order. listAllNodes builds and sorts the
 * descriptions; listCaptureNodes filters that list, and distinctInstances turns the nodes into
 * identifiers. A node that cannot be opened stays in the list with its error, so callers can
 * report it.
 */
#include "platform/linux/VideoDevices.h"

#include <fcntl.h>
#include <linux/videodev2.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/linux/SysfsAttributes.h"

namespace ftreader::linux_backend {

namespace {

// "video12" -> 12; nullopt for names of another form.
std::optional<std::uint32_t> nodeNumber(const std::string& name) {
    if (name.rfind("video", 0) != 0) return std::nullopt;
    return decimalOf(name.substr(5));
}

// Collects each run of digits as a number, whatever separates them: "1-2.3" gives 1, 2, 3.
std::vector<std::uint32_t> busPortNumbers(const std::string& text) {
    std::vector<std::uint32_t> numbers;
    std::uint32_t value = 0;
    bool inNumber = false;
    for (char c : text) {
        if (c >= '0' && c <= '9') {
            value = value * 10 + static_cast<std::uint32_t>(c - '0');
            inNumber = true;
        } else {
            if (inNumber) numbers.push_back(value);
            value = 0;
            inNumber = false;
        }
    }
    if (inNumber) numbers.push_back(value);
    return numbers;
}

// Stops at the first zero byte or at the field's end, so an unterminated field is not overrun.
// Control characters become '?' to keep the text printable.
std::string cString(const __u8* bytes, std::size_t size) {
    std::size_t length = 0;
    while (length < size && bytes[length] != 0) ++length;
    std::string text(reinterpret_cast<const char*>(bytes), length);
    for (char& c : text) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
    }
    return text;
}

VideoNode describeNode(SystemCalls& calls, const std::string& name) {
    VideoNode node;
    node.name = name;
    node.nodePath = calls.deviceRoot + "/" + name;
    node.sysfsPath = calls.sysfsRoot + "/class/video4linux/" + name;
    // "device" is the USB interface; its parent folder the USB device.
    const std::string interface = node.sysfsPath + "/device";
    // The kernel resolves ".." after following the "device" link, so this is the parent in the
    // real device tree. Shortening the path as text would give a different folder.
    const std::string usb = interface + "/..";
    node.vendorId = readIdAttribute(calls, usb + "/idVendor");
    node.productId = readIdAttribute(calls, usb + "/idProduct");
    if (node.isUsb()) {
        node.usbDevicePath = usb;
        node.product = readTextAttribute(calls, usb + "/product");
        node.serial = readTextAttribute(calls, usb + "/serial");
        if (node.product && node.product->empty()) node.product.reset();
        const auto busnum = readTextAttribute(calls, usb + "/busnum");
        const auto devpath = readTextAttribute(calls, usb + "/devpath");
        // Both parts must be well formed, or busPort stays empty and the node sorts after those
        // with a known port. Bus 1 with devpath "2.3" gives "1-2.3".
        if (busnum && devpath && decimalOf(*busnum) && !devpath->empty() &&
            devpath->find_first_not_of("0123456789.") == std::string::npos) {
            node.busPort = std::to_string(*decimalOf(*busnum)) + "-" + *devpath;
        }
        if (const auto text = readTextAttribute(calls, interface + "/bInterfaceNumber")) {
            if (const auto number = hexOf(*text); number && *number <= 0xFF) {
                node.interfaceNumber = static_cast<std::uint8_t>(*number);
            }
        }
    }

    FileHandle file(calls, calls.open(node.nodePath.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC));
    if (!file) {
        // The sysfs details gathered so far are kept; only the capability fields stay unset.
        node.openError = errno != 0 ? errno : EIO;
        return node;
    }
    v4l2_capability caps{};
    if (retryIoctl(calls, file.get(), VIDIOC_QUERYCAP, &caps) != 0) {
        node.openError = errno != 0 ? errno : EIO;
        return node;
    }
    node.card = cString(caps.card, sizeof caps.card);
    node.driver = cString(caps.driver, sizeof caps.driver);
    node.busInfo = cString(caps.bus_info, sizeof caps.bus_info);
    node.deviceCaps = (caps.capabilities & V4L2_CAP_DEVICE_CAPS) != 0 ? caps.device_caps : caps.capabilities;
    return node;
}

bool nodeLess(const VideoNode& a, const VideoNode& b) {
    const bool aKnown = !a.busPort.empty(), bKnown = !b.busPort.empty();
    if (aKnown != bKnown) return aKnown;
    if (aKnown && a.busPort != b.busPort) return busPortLess(a.busPort, b.busPort);
    // Interface numbers fit in a byte, so 256 puts a node without one after all the others on its
    // port.
    const int aInterface = a.interfaceNumber ? *a.interfaceNumber : 256;
    const int bInterface = b.interfaceNumber ? *b.interfaceNumber : 256;
    if (aInterface != bInterface) return aInterface < bInterface;
    const auto aNumber = nodeNumber(a.name), bNumber = nodeNumber(b.name);
    // Compared as numbers, video2 comes before video10; as text it would come after.
    if (aNumber && bNumber && *aNumber != *bNumber) return *aNumber < *bNumber;
    return a.name < b.name;
}

}  // namespace

std::string VideoNode::friendlyName() const {
    // Prefers the USB product string, then the driver's card name, then the node name.
    if (product) return *product;
    if (!card.empty()) return card;
    return name;
}

std::string VideoNode::instance() const {
    if (serial && !serial->empty()) return *serial;
    if (!busPort.empty()) return busPort;
    return name;
}

// Keeps an instance that is unique and replaces shared ones by port and interface. Two nodes with
// the same serial on port 1-2, interfaces 0 and 2, become "1-2:0" and "1-2:2". The result has one
// entry per node, in the same order.
std::vector<std::string> distinctInstances(const std::vector<VideoNode>& nodes) {
    auto shared = [](const std::vector<std::string>& names, std::size_t i) {
        return std::count(names.begin(), names.end(), names[i]) > 1;
    };
    std::vector<std::string> names;
    for (const VideoNode& node : nodes) names.push_back(node.instance());
    std::vector<std::string> second = names;
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        if (!shared(names, i)) continue;
        const VideoNode& n = nodes[i];
        if (n.busPort.empty()) {
            second[i] = n.name;
            continue;
        }
        second[i] = n.busPort;
        if (n.interfaceNumber) {
            second[i] += ':';
            second[i] += std::to_string(*n.interfaceNumber);
        }
    }
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        // Nodes on the same port and interface still collide after the first pass, so these fall
        // back to their node names.
        if (shared(names, i) && shared(second, i)) second[i] = nodes[i].name;
    }
    return second;
}

bool busPortLess(const std::string& a, const std::string& b) {
    const auto x = busPortNumbers(a), y = busPortNumbers(b);
    // Comparing the numbers puts "1-2" before "1-10". Different texts with equal numbers fall
    // through to the plain comparison, which keeps the order definite.
    if (x != y) return std::lexicographical_compare(x.begin(), x.end(), y.begin(), y.end());
    return a < b;
}

std::vector<VideoNode> listAllNodes(SystemCalls& calls) {
    std::vector<std::string> names;
    std::vector<VideoNode> nodes;
    if (!calls.listDirectory(calls.sysfsRoot + "/class/video4linux", names)) return nodes;
    for (const std::string& name : names) {
        if (!nodeNumber(name)) continue;  // v4l-subdev and the like
        nodes.push_back(describeNode(calls, name));
    }
    // Directory order is arbitrary; sorting makes repeated listings of the same nodes agree.
    std::sort(nodes.begin(), nodes.end(), nodeLess);
    return nodes;
}

std::vector<VideoNode> listCaptureNodes(SystemCalls& calls) {
    std::vector<VideoNode> nodes = listAllNodes(calls);
    std::erase_if(nodes, [&](const VideoNode& node) {
        if (node.openError != 0) {
            // Without the node's capabilities, sysfs tells the capture node
            // (index 0) from the metadata node beside it.
            const auto index = readTextAttribute(calls, node.sysfsPath + "/index");
            // If the index cannot be read either, the node is kept, so its open error still
            // reaches the caller.
            return index && *index != "0";
        }
        constexpr std::uint32_t kWanted = V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING;
        // Both bits are required: a node that streams only metadata lacks the capture bit and is
        // dropped.
        return (node.deviceCaps & kWanted) != kWanted;
    });
    return nodes;
}

}  // namespace ftreader::linux_backend
