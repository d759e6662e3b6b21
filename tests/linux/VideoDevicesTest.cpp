/*
 * Checks how capture nodes are found in a fake sysfs tree and turned into device entries.
 * listCaptureNodes gives nodes with their USB attributes, in bus and port order; the backend
 * builds its entries, with ids, names and distinct instances, from the same kind of system. Most
 * tests add cameras, overwrite an attribute or make opening fail, and then look at what the
 * listing falls back to.
 */
#include <gtest/gtest.h>

#include <cerrno>

#include "LinuxTestSupport.h"
#include "platform/linux/SysfsAttributes.h"
#include "platform/linux/VideoDevices.h"

namespace ftreader::linux_test {
namespace {

using linux_backend::listCaptureNodes;

std::vector<std::string> names(const std::vector<linux_backend::VideoNode>& nodes) {
    std::vector<std::string> out;
    for (const auto& node : nodes) out.push_back(node.name);
    return out;
}

// Ports compare as numbers, so 1-1.2 comes before 1-1.10 although text order would reverse them;
// the node without a bus port comes last.
TEST(VideoDevices, CaptureNodesInBusPortOrderWithoutMetadataNodes) {
    FakeSystem system;
    // Listed by the kernel in another order than the ports.
    system.addUsbCamera("video4", {.busPort = "1-1.10", .vendorId = "046d", .productId = "0825", .product = "Webcam C270"},
                        FakeNodeConfig{});
    system.addUsbCamera("video0", {.busPort = "1-1.2", .serial = "SN123"}, readerNode());
    system.addUsbCamera("video2", {.busPort = "2-1"}, readerNode());
    system.addPlainNode("video9", FakeNodeConfig{.card = "platform camera"});

    const auto nodes = listCaptureNodes(system);
    EXPECT_EQ(names(nodes), (std::vector<std::string>{"video0", "video4", "video2", "video9"}));
    ASSERT_EQ(nodes.size(), 4u);
    EXPECT_EQ(nodes[0].busPort, "1-1.2");
    // The serial number is the instance when there is one; the cameras without a serial below use
    // their bus port.
    EXPECT_EQ(nodes[0].instance(), "SN123");
    EXPECT_EQ(nodes[0].friendlyName(), "Fingerprint Reader");
    EXPECT_EQ(*nodes[0].vendorId, 0x0ac8);
    EXPECT_EQ(*nodes[0].productId, 0x301b);
    EXPECT_EQ(nodes[0].interfaceNumber, 0);
    EXPECT_EQ(nodes[0].driver, "uvcvideo");
    EXPECT_EQ(nodes[1].instance(), "1-1.10");
    EXPECT_EQ(nodes[2].instance(), "2-1");
    EXPECT_FALSE(nodes[3].isUsb());
    // With no USB product string to use, the name is the V4L2 card.
    EXPECT_EQ(nodes[3].friendlyName(), "platform camera");
    // Listing opens nodes to query them and must close each again.
    EXPECT_EQ(system.openDescriptors(), 0u);
}

TEST(VideoDevices, BackendListsEveryCameraWithItsIds) {
    FakeSystem system;
    system.addUsbCamera("video0", {.busPort = "3-4", .vendorId = "046d", .productId = "0825", .product = "Webcam"},
                        FakeNodeConfig{});
    // Upper-case hexadecimal digits are read like lower-case ones: C4F7 gives 0xc4f7.
    system.addUsbCamera("video2", {.busPort = "3-5", .vendorId = "C4F7", .productId = "090A", .product = std::nullopt},
                        readerNode());
    // The system lives on the stack, so the shared pointer gets a deleter that does nothing. It is
    // declared before the backend and so outlives it.
    auto backend = linux_backend::createLinuxBackend(std::shared_ptr<FakeSystem>(&system, [](FakeSystem*) {}));
    std::vector<platform::DeviceEntry> entries;
    ASSERT_TRUE(backend->listDevices(entries));
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].vendorId, 0x046d);
    EXPECT_EQ(entries[1].vendorId, 0xc4f7);
    EXPECT_EQ(entries[1].productId, 0x090a);
    // No USB product string: the V4L2 card name.
    EXPECT_EQ(entries[1].friendlyName, "Fingerprint Reader: Camera");
    EXPECT_EQ(entries[1].instance, "3-5");
}

TEST(VideoDevices, InstancesStayDistinctWhenSerialsRepeat) {
    FakeSystem system;
    system.addUsbCamera("video0", {.busPort = "1-1", .serial = "0001"}, readerNode());
    system.addUsbCamera("video2", {.busPort = "1-2", .serial = "0001"}, readerNode());
    system.addUsbCamera("video4", {.busPort = "1-3", .serial = "77"}, readerNode());
    auto backend = linux_backend::createLinuxBackend(std::shared_ptr<FakeSystem>(&system, [](FakeSystem*) {}));
    std::vector<platform::DeviceEntry> entries;
    ASSERT_TRUE(backend->listDevices(entries));
    ASSERT_EQ(entries.size(), 3u);
    // Both holders of serial 0001 switch to their port, not just the second, so neither name
    // depends on which was listed first. The unique serial 77 stays as it is.
    EXPECT_EQ(entries[0].instance, "1-1:0");
    EXPECT_EQ(entries[1].instance, "1-2:0");
    EXPECT_EQ(entries[2].instance, "77");
}

// The node cannot be opened to ask what it captures, so the decision rests on sysfs, which also
// still supplies the USB ids.
TEST(VideoDevices, NodeWithoutPermissionIsKeptWithItsError) {
    FakeSystem system;
    FakeNodeConfig config = readerNode();
    config.openError = EACCES;
    system.addUsbCamera("video0", {}, std::move(config));
    const auto nodes = listCaptureNodes(system);
    // The metadata node beside it (sysfs index 1) is still left out.
    ASSERT_EQ(names(nodes), std::vector<std::string>{"video0"});
    EXPECT_EQ(nodes[0].openError, EACCES);
    EXPECT_EQ(*nodes[0].vendorId, 0x0ac8);
}

// An id counts only as hexadecimal digits closed by one newline. A bad one makes the node non-USB
// but does not remove it from the list.
TEST(VideoDevices, OddAttributesCountAsAbsent) {
    struct Case {
        const char* what;
        std::string idVendor;
        bool usb;
    };
    const Case cases[] = {
        {"plain", "0ac8\n", true},
        {"upper case", "0AC8\n", true},
        {"empty", "", false},
        {"only a newline", "\n", false},
        {"no newline", "0ac8", false},
        {"not hexadecimal", "0xg8\n", false},
        {"too long", "00ac8\n", false},
        {"two lines", "0ac8\n0ac8\n", false},
        {"a NUL inside", std::string("0a\0c8\n", 6), false},
        {"huge", std::string(100000, '0') + "\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeSystem system;
        system.addUsbCamera("video0", {}, readerNode());
        // Overwrites the valid id the fake camera was created with, so only this attribute differs
        // between cases.
        system.writeUsbAttribute("video0", "idVendor", c.idVendor);
        const auto nodes = listCaptureNodes(system);
        ASSERT_EQ(nodes.size(), 1u);
        EXPECT_EQ(nodes[0].isUsb(), c.usb);
    }
}

// A control character rules out the product, leaving the card name. A devpath that is not a port
// number leaves busPort empty, and with no serial either, the instance comes down to the node
// name.
TEST(VideoDevices, OddProductAndPortFallBack) {
    FakeSystem system;
    system.addUsbCamera("video0", {.busPort = "1-3"}, readerNode());
    system.writeUsbAttribute("video0", "product", std::string("Reader\x01\n"));
    system.writeUsbAttribute("video0", "devpath", "../../etc\n");
    const auto nodes = listCaptureNodes(system);
    ASSERT_EQ(nodes.size(), 1u);
    EXPECT_EQ(nodes[0].friendlyName(), "Fingerprint Reader: Camera");
    EXPECT_EQ(nodes[0].busPort, "");
    EXPECT_EQ(nodes[0].instance(), "video0");
}

TEST(VideoDevices, NoVideoClassFolderIsAnEmptyList) {
    FakeSystem system;
    // Points the listing at a folder that does not exist; the result is an empty list, not a
    // failure.
    system.sysfsRoot = system.sysfs().string() + "/missing";
    EXPECT_TRUE(listCaptureNodes(system).empty());
}

// The bus decides first, then each port number in turn, and a shorter path precedes the ones
// behind it. Equal paths give false both ways, as a sort's ordering requires.
TEST(VideoDevices, BusPortsCompareByNumber) {
    EXPECT_TRUE(linux_backend::busPortLess("1-1.2", "1-1.10"));
    EXPECT_TRUE(linux_backend::busPortLess("1-9", "2-1"));
    EXPECT_TRUE(linux_backend::busPortLess("1-1", "1-1.1"));
    EXPECT_FALSE(linux_backend::busPortLess("1-1.2", "1-1.2"));
}

}  // namespace
}  // namespace ftreader::linux_test
