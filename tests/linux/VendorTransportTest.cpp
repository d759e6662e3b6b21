/*
 * Drives register requests through the UVC extension unit of a fake camera and checks both what
 * the firmware receives and which queries the node saw. The fixture puts a backend on a fake
 * system; a test adds a camera, opens the first device, then opens a vendor transport on it. A
 * register access takes two transfers in order, an address request and then a data request. The
 * last test leaves the fakes and uses a real file and a forked process to check the lock between
 * processes.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/usb/video.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "LinuxTestSupport.h"
#include "platform/VendorPropertyRequest.h"
#include "platform/linux/UvcVendorTransport.h"

namespace ftreader::linux_test {
namespace {

// The backend shares the fake system, so a test adds or unplugs cameras through system and sees
// the effect through backend.
class VendorTransportTest : public ::testing::Test {
protected:
    std::shared_ptr<FakeSystem> system = std::make_shared<FakeSystem>();
    std::shared_ptr<platform::Backend> backend = linux_backend::createLinuxBackend(system);

    // Uses EXPECT because gtest's ASSERT macros need a function returning void. A failure can
    // therefore come back as a null device, which callers assert on.
    std::unique_ptr<platform::Device> openFirst() {
        std::vector<platform::DeviceEntry> entries;
        EXPECT_TRUE(backend->listDevices(entries));
        if (entries.empty()) return nullptr;
        std::unique_ptr<platform::Device> device;
        EXPECT_TRUE(backend->openDevice(entries[0], device));
        return device;
    }

    // For an address request v1 is the register address and v3 is 2; for a write's data request v1
    // is the byte to store and v3 is 0.
    static VendorPropertyRequest request(std::uint32_t flags, std::uint32_t v1 = 0, std::uint32_t v2 = 0,
                                         std::uint32_t v3 = 0) {
        VendorPropertyRequest r;
        r.set = kVendorPropertySet;
        r.id = kRegisterProperty;
        r.flags = flags;
        r.value1 = v1;
        r.value2 = v2;
        r.value3 = v3;
        return r;
    }
};

TEST_F(VendorTransportTest, RegisterReadsAndWritesReachTheFirmware) {
    std::vector<std::uint8_t> memory(sim::kMemorySize, 0xFF);
    memory[152] = 0x05;
    auto firmware = std::make_shared<sim::Firmware>(memory);
    FakeNodeConfig config = readerNode();
    // Replaces the firmware made by readerNode with one the test also holds, so its memory can be
    // inspected after a write.
    config.firmware = firmware;
    system->addUsbCamera("video0", {}, config);
    auto device = openFirst();
    ASSERT_TRUE(device);
    std::unique_ptr<platform::VendorTransport> transport;
    ASSERT_TRUE(device->openVendorTransport(transport));

    // Address phase: selects register 152, which the get below then reads as 0x05 from the
    // prepared memory.
    auto address = request(kPropertyTypeSet, 152, 0, 2);
    ASSERT_TRUE(transport->transfer(address));
    auto read = request(kPropertyTypeGet);
    read.data.fill(0x77);  // the reply replaces the whole payload
    ASSERT_TRUE(transport->transfer(read));
    EXPECT_EQ(read.value1, 0x05u);
    EXPECT_EQ(read.data, (std::array<std::uint8_t, 32>{}));

    auto address2 = request(kPropertyTypeSet, 300, 0, 2);
    // Data phase of the write: 0xAB goes to the address set just before, 300.
    auto write = request(kPropertyTypeSet, 0xAB, 1, 0);
    ASSERT_TRUE(transport->transfer(address2));
    ASSERT_TRUE(transport->transfer(write));
    EXPECT_EQ(firmware->memory()[300], 0xAB);

    // Lengths and capabilities were asked once, before the first transfer.
    const auto queries = system->node("video0").queries();
    ASSERT_GE(queries.size(), 3u);
    EXPECT_EQ(queries[0].query, UVC_GET_LEN);
    EXPECT_EQ(queries[1].query, UVC_GET_INFO);
    EXPECT_EQ(queries[2].query, UVC_SET_CUR);
    EXPECT_EQ(queries[2].selector, 16);
    EXPECT_EQ(queries[2].unit, 4);
    EXPECT_EQ(queries[2].size, 48);
    std::size_t lengthQueries = 0;
    // Each comparison adds 0 or 1; a total of 1 after four transfers shows the length is not asked
    // again per transfer.
    for (const auto& q : queries) lengthQueries += q.query == UVC_GET_LEN;
    EXPECT_EQ(lengthQueries, 1u);

    // A request the firmware refuses (data phase without an address) fails.
    auto orphan = request(kPropertyTypeGet);
    EXPECT_FALSE(transport->transfer(orphan));
}

TEST_F(VendorTransportTest, RequestsTheUnitCannotCarryFailWithoutReachingIt) {
    system->addUsbCamera("video0", {}, readerNode());
    auto device = openFirst();
    ASSERT_TRUE(device);
    std::unique_ptr<platform::VendorTransport> transport;
    ASSERT_TRUE(device->openVendorTransport(transport));
    // Opening the transport has already sent its length and capability queries, so the check at
    // the end compares with this count, not with zero.
    const std::size_t before = system->node("video0").queries().size();

    auto otherSet = request(kPropertyTypeSet, 1, 0, 2);
    otherSet.set[0] ^= 0xFF;
    EXPECT_FALSE(transport->transfer(otherSet));
    auto noSelector = request(kPropertyTypeSet, 1, 0, 2);
    // A UVC selector is a single byte, so 256 does not fit in one.
    noSelector.id = 256;
    EXPECT_FALSE(transport->transfer(noSelector));
    auto badFlags = request(3, 1, 0, 2);
    EXPECT_FALSE(transport->transfer(badFlags));
    EXPECT_EQ(system->node("video0").queries().size(), before);
}

TEST_F(VendorTransportTest, NoUsableUnitMeansNoTransport) {
    // Each case spoils one thing before the camera is added; the rest stays as in a working
    // reader.
    struct Case {
        const char* what;
        std::function<void(FakeNodeConfig&, FakeSystem::UsbDevice&)> change;
    };
    // In the UVC capability byte, bit 0 means the control can be read and bit 1 that it can be
    // set. So 0x01 lacks set and 0x02 lacks get, and the transport needs both, besides a length of
    // 48 rather than 40.
    const Case cases[] = {
        {"no vendor unit in the descriptors",
         [](FakeNodeConfig&, FakeSystem::UsbDevice& usb) {
             // The descriptors ahead of the unit take 86 bytes and the GUID starts 4 bytes into
             // it, so byte 90 is the GUID's first. Flipping it leaves the unit well formed but
             // under another GUID.
             usb.descriptors = readerDescriptors();
             usb.descriptors[18 + 9 + 8 + 9 + 13 + 18 + 11 + 4] ^= 0xFF;  // the unit's GUID
         }},
        {"the unit on another interface",
         [](FakeNodeConfig&, FakeSystem::UsbDevice& usb) { usb.descriptors = readerDescriptors(4, 3); }},
        {"the unit does not answer", [](FakeNodeConfig& c, FakeSystem::UsbDevice&) { c.firmware.reset(); }},
        {"a control of another length", [](FakeNodeConfig& c, FakeSystem::UsbDevice&) { c.controlLength = 40; }},
        {"a control that cannot be set", [](FakeNodeConfig& c, FakeSystem::UsbDevice&) { c.controlInfo = 0x01; }},
        {"a control that cannot be read", [](FakeNodeConfig& c, FakeSystem::UsbDevice&) { c.controlInfo = 0x02; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new system per case keeps one camera in the list; the backend is rebuilt with it
        // because the old one still refers to the previous system.
        system = std::make_shared<FakeSystem>();
        backend = linux_backend::createLinuxBackend(system);
        FakeNodeConfig config = readerNode();
        FakeSystem::UsbDevice usb;
        c.change(config, usb);
        system->addUsbCamera("video0", usb, config);
        auto device = openFirst();
        ASSERT_TRUE(device);
        std::unique_ptr<platform::VendorTransport> transport;
        EXPECT_FALSE(device->openVendorTransport(transport));
        EXPECT_FALSE(transport);
        // Probing may only ask questions: a SET_CUR here would have changed the state of a camera
        // that is not a usable reader.
        for (const auto& q : system->node("video0").queries()) {
            EXPECT_TRUE(q.query == UVC_GET_LEN || q.query == UVC_GET_INFO) << int(q.query);
        }
        // The open device may hold descriptors of its own, so it goes before the leak check.
        device.reset();
        EXPECT_EQ(system->openDescriptors(), 0u);
    }
}

TEST_F(VendorTransportTest, InterruptedCallsAreRetried) {
    FakeNodeConfig config = readerNode();
    config.interruptEvery = 2;
    system->addUsbCamera("video0", {}, config);
    auto device = openFirst();
    ASSERT_TRUE(device);
    std::unique_ptr<platform::VendorTransport> transport;
    ASSERT_TRUE(device->openVendorTransport(transport));
    // Twenty transfers in a row succeed only if an interrupted call is repeated instead of being
    // reported as a failure.
    for (int n = 0; n < 10; ++n) {
        auto address = request(kPropertyTypeSet, 59, 0, 2);
        auto read = request(kPropertyTypeGet);
        ASSERT_TRUE(transport->transfer(address));
        ASSERT_TRUE(transport->transfer(read));
    }
}

TEST_F(VendorTransportTest, UnpluggedReaderFailsItsRequests) {
    system->addUsbCamera("video0", {}, readerNode());
    auto device = openFirst();
    ASSERT_TRUE(device);
    std::unique_ptr<platform::VendorTransport> transport;
    ASSERT_TRUE(device->openVendorTransport(transport));
    // Unplugged while the transport is open: the transfer must fail, and closing must still give
    // back every descriptor.
    system->node("video0").unplug();
    auto address = request(kPropertyTypeSet, 59, 0, 2);
    EXPECT_FALSE(transport->transfer(address));
    transport.reset();
    device.reset();
    EXPECT_EQ(system->openDescriptors(), 0u);
}

// Two processes, each with its own transport on one file (a regular file
// standing in for the node): while one holds the lock the other waits, and
// goes ahead as soon as it is let go.
TEST(VendorTransportLockTest, ATransportInAnotherProcessWaitsForTheLock) {
    // Real system calls, since the lock has to be kept by the kernel between two processes.
    auto calls = std::make_shared<linux_backend::RealSystemCalls>();
    const std::filesystem::path file =
        std::filesystem::temp_directory_path() / ("ftreader-lock-" + std::to_string(::getpid()));
    const int parentFd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    // A descriptor duplicated from parentFd would share its open file, and a lock tied to the open
    // file could not keep the two apart.
    const int childFd = ::open(file.c_str(), O_RDWR | O_CLOEXEC);  // its own open file
    ASSERT_GE(parentFd, 0);
    ASSERT_GE(childFd, 0);
    linux_backend::UvcVendorTransport parent(calls, linux_backend::FileHandle(*calls, parentFd), 4);
    linux_backend::UvcVendorTransport child(calls, linux_backend::FileHandle(*calls, childFd), 4);
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    // Taken before the fork, so the child cannot get the lock first.
    ASSERT_TRUE(parent.lockAcrossProcesses());

    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::alarm(30);  // a child that never gets the lock ends
        // The child reports through the pipe, L for locked and F for failed, and leaves with _exit
        // so that it runs neither the rest of the test program nor the destructors of its copied
        // objects.
        const char got = child.lockAcrossProcesses() ? 'L' : 'F';
        (void)!::write(pipeFds[1], &got, 1);
        ::_exit(0);
    }
    ::close(pipeFds[1]);
    pollfd wait{pipeFds[0], POLLIN, 0};
    // A result of 0 means 200 ms passed with nothing written, so the child is still waiting.
    EXPECT_EQ(::poll(&wait, 1, 200), 0) << "the other process took a held lock";
    parent.unlockAcrossProcesses();
    char got = 0;
    EXPECT_EQ(::poll(&wait, 1, 10000), 1) << "the other process never got the lock";  // the watchdog
    // poll also returns 1 when the child ended without writing, because the parent closed its own
    // write end. Then only a hang-up is set, got stays 0 and the next check fails.
    if (wait.revents & POLLIN) EXPECT_EQ(::read(pipeFds[0], &got, 1), 1);
    EXPECT_EQ(got, 'L');
    ::kill(pid, SIGKILL);
    // The signal matters only to a child that is still stuck. Its pid cannot have been reused, as
    // the child is not reaped until the waitpid here.
    int status = 0;
    ::waitpid(pid, &status, 0);
    ::close(pipeFds[0]);
    std::filesystem::remove(file);
}

}  // namespace
}  // namespace ftreader::linux_test
