// The video capture nodes of the system, found in sysfs with plain file reads
// under a configurable root, each with what its USB parent says about it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/linux/SystemCalls.h"

namespace ftreader::linux_backend {

struct VideoNode {
    std::string name;         // "video0"
    std::string nodePath;     // "/dev/video0"
    std::string sysfsPath;    // ".../class/video4linux/video0"
    std::string usbDevicePath;  // the USB device's sysfs folder, empty when the node has no USB parent
    std::optional<std::uint16_t> vendorId, productId;
    std::optional<std::string> product, serial;
    std::string busPort;  // "1-1.2" (bus number, then the port path), empty when unknown
    std::optional<std::uint8_t> interfaceNumber;
    // From VIDIOC_QUERYCAP, when the node opened.
    std::string card, driver, busInfo;
    std::uint32_t deviceCaps = 0;
    int openError = 0;  // errno of the open, 0 when it opened

    bool isUsb() const { return vendorId && productId; }
    // The USB product string, else the V4L2 card name, else the node's name.
    std::string friendlyName() const;
    // The serial when there is one, else the bus-port path, else the node's name.
    std::string instance() const;
};

// Every capture node (streaming video capture: the metadata node beside it is
// left out), in a stable order: by bus-port path, then interface, then node
// number; nodes without a USB parent come last. A node that cannot be opened
// (no permission, say) is kept when sysfs marks it as its device's first node,
// with openError telling why.
std::vector<VideoNode> listCaptureNodes(SystemCalls& calls);

// All nodes sysfs lists, metadata nodes included, in the same order.
std::vector<VideoNode> listAllNodes(SystemCalls& calls);

// The instance of each node, different for every node of the list: its
// instance(), or where two nodes share that (two readers with the same
// serial, two capture interfaces of one device) the bus-port path with the
// interface, else the node's name.
std::vector<std::string> distinctInstances(const std::vector<VideoNode>& nodes);

// Orders bus-port paths by their numbers ("1-1.10" after "1-1.2").
bool busPortLess(const std::string& a, const std::string& b);

}  // namespace ftreader::linux_backend
