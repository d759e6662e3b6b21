/*
 * Checks the node report that the Linux backend builds from sysfs and from read-only requests to
 * each video node. A fake camera with known formats, controls and an extension unit is added, the
 * report is taken, and its fields are compared with what the fake answers. The fake's own counters
 * then show that reporting changed nothing and left nothing open, and a second case covers a node
 * that cannot be opened.
 */
#include <gtest/gtest.h>

#include <linux/usb/video.h>

#include "LinuxTestSupport.h"
#include "platform/linux/DeviceReport.h"

namespace ftreader::linux_test {
namespace {

TEST(DeviceReport, DescribesAReaderWithoutChangingIt) {
    FakeSystem system;
    FakeNodeConfig config = readerNode();
    // The report keeps the driver's order, so BGR24 is formats[1] below.
    config.formats = {V4L2_PIX_FMT_YUYV, V4L2_PIX_FMT_BGR24};
    config.controls[V4L2_CID_BRIGHTNESS] = {-64, 64, 1, 0, 0, 5};
    config.controls[V4L2_CID_GAMMA] = {1, 500, 1, 100, 0, 100};
    system.addUsbCamera("video0", {.busPort = "1-4", .serial = "X1"}, config);
    const auto reports = linux_backend::reportNodes(system);

    ASSERT_EQ(reports.size(), 2u);  // the capture node and its metadata node
    const auto& reader = reports[0];
    EXPECT_TRUE(reader.capture);
    EXPECT_FALSE(reports[1].capture);
    EXPECT_EQ(reader.usbDriver, "uvcvideo");
    EXPECT_EQ(reader.node.busPort, "1-4");
    ASSERT_EQ(reader.formats.size(), 2u);
    EXPECT_EQ(linux_backend::fourccText(reader.formats[0].fourcc), "YUYV");
    ASSERT_EQ(reader.formats[1].sizes.size(), 2u);
    EXPECT_EQ(reader.formats[1].sizes[0].width, 640u);
    ASSERT_EQ(reader.formats[1].sizes[0].intervals.size(), 1u);
    EXPECT_EQ(reader.formats[1].sizes[0].intervals[0].denominator, 30u);
    // The fake walks its controls by rising id, which puts brightness before gamma.
    ASSERT_EQ(reader.controls.size(), 2u);
    EXPECT_EQ(reader.controls[0].id, static_cast<std::uint32_t>(V4L2_CID_BRIGHTNESS));
    EXPECT_EQ(reader.controls[0].value, 5);
    EXPECT_EQ(reader.controls[1].minimum, 1);
    ASSERT_EQ(reader.units.size(), 1u);
    EXPECT_TRUE(reader.units[0].vendor);
    ASSERT_EQ(reader.units[0].selectors.size(), 1u);
    EXPECT_EQ(reader.units[0].selectors[0].selector, 16);
    EXPECT_EQ(reader.units[0].selectors[0].query.length, 48);
    // Bit 0 allows reading and bit 1 allows setting; the fake's query handler tests the same two
    // bits.
    EXPECT_EQ(reader.units[0].selectors[0].query.info, 0x03);

    EXPECT_EQ(system.node("video0").changingCalls(), 0u);
    // Reading a current value would not raise changingCalls, so the queries are checked one by
    // one: only length and info may be asked.
    for (const auto& q : system.node("video0").queries()) {
        EXPECT_TRUE(q.query == UVC_GET_LEN || q.query == UVC_GET_INFO);
    }
    EXPECT_EQ(system.openDescriptors(), 0u);
}

TEST(DeviceReport, NodeWithoutPermissionIsReportedWithItsError) {
    FakeSystem system;
    FakeNodeConfig config = readerNode();
    // addUsbCamera gives the metadata node the same error, so neither node can be opened.
    config.openError = EACCES;
    system.addUsbCamera("video0", {}, config);
    const auto reports = linux_backend::reportNodes(system);
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[0].node.openError, EACCES);
    EXPECT_FALSE(reports[0].capture);
    // The vendor id comes from sysfs and so is known even when the open fails.
    EXPECT_EQ(*reports[0].node.vendorId, 0x0ac8);
}

}  // namespace
}  // namespace ftreader::linux_test
