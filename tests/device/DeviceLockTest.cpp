// The reader's lock around register accesses, over a transport of the
// test's own: what it asks of the backend's lock across processes, and that
// channels on one device wait for each other while two devices do not.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "device/DeviceMemory.h"
#include "device/VendorChannel.h"
#include "support/Watchdog.h"

namespace ftreader {
namespace {

using testsupport::Watchdog;

// Answers every request; records the requests and the lock calls in order.
class RecordingTransport final : public platform::VendorTransport {
public:
    struct Log {
        std::mutex mutex;
        std::vector<std::string> events;
        bool refuseLock = false;
        void add(std::string event) {
            std::lock_guard lock(mutex);
            events.push_back(std::move(event));
        }
    };
    explicit RecordingTransport(std::shared_ptr<Log> log) : log_(std::move(log)) {}

    bool transfer(VendorPropertyRequest& request) override {
        log_->add(request.flags == kPropertyTypeGet ? "get" : request.value3 == 2 ? "address" : "data");
        if (request.flags == kPropertyTypeGet) request.value1 = 0x5A;
        return true;
    }
    bool lockAcrossProcesses() override {
        log_->add("lock");
        return !log_->refuseLock;
    }
    void unlockAcrossProcesses() override { log_->add("unlock"); }

private:
    std::shared_ptr<Log> log_;
};

std::unique_ptr<VendorChannel> channelOn(const std::string& instance, std::shared_ptr<RecordingTransport::Log> log) {
    return std::make_unique<VendorChannel>(std::make_unique<RecordingTransport>(std::move(log)), instance);
}

// One hold of the lock across processes per memory access, with every
// request of the access inside it; a block merge's read and write share one.
TEST(DeviceLockTest, EachMemoryAccessHoldsTheLockAcrossProcessesOnceAroundItsRequests) {
    auto log = std::make_shared<RecordingTransport::Log>();
    auto channel = channelOn("lock-order", log);
    std::uint8_t bytes[2] = {};
    EXPECT_EQ(readDeviceMemory(*channel, 300, 2, bytes), 30);
    EXPECT_EQ(writeDeviceMemory(*channel, 300, 0, 1, bytes), 1);
    {
        const VendorChannel::Access outer(*channel);
        ASSERT_TRUE(outer.held());
        EXPECT_EQ(readDeviceMemory(*channel, 300, 1, bytes), 30);
        EXPECT_EQ(writeDeviceMemory(*channel, 300, 0, 1, bytes), 1);
    }
    const std::vector<std::string> expected{
        "lock", "address", "get",  "address", "get",  "unlock",  // the read of two bytes
        "lock", "address", "data", "unlock",                     // the write of one
        "lock", "address", "get",  "address", "data", "unlock",  // both inside one outer hold
    };
    EXPECT_EQ(log->events, expected);
}

// A lock that the backend cannot give: the access fails and nothing is sent.
TEST(DeviceLockTest, AnAccessWithoutTheLockAcrossProcessesSendsNothing) {
    auto log = std::make_shared<RecordingTransport::Log>();
    log->refuseLock = true;
    auto channel = channelOn("lock-refused", log);
    std::uint8_t bytes[4] = {};
    EXPECT_EQ(readDeviceMemory(*channel, 300, 4, bytes), -1);
    EXPECT_EQ(writeDeviceMemory(*channel, 300, 0, 4, bytes), -1);
    EXPECT_EQ(log->events, (std::vector<std::string>{"lock", "lock"}));
    log->refuseLock = false;
    EXPECT_EQ(readDeviceMemory(*channel, 300, 1, bytes), 30);  // nothing was left held
}

// While one channel holds its device, a second channel on the same device
// waits; a channel on another device goes ahead.
TEST(DeviceLockTest, ChannelsOnOneDeviceWaitForEachOtherAndTwoDevicesDoNot) {
    Watchdog watchdog("device lock", std::chrono::seconds(60));
    auto log = std::make_shared<RecordingTransport::Log>();
    auto first = channelOn("reader-a", log);
    auto sameDevice = channelOn("reader-a", log);
    auto otherDevice = channelOn("reader-b", log);

    std::atomic<bool> otherDone{false}, sameDone{false};
    std::thread same, other;
    {
        const VendorChannel::Access held(*first);
        ASSERT_TRUE(held.held());
        same = std::thread([&] {
            std::uint8_t byte = 0;
            readDeviceMemory(*sameDevice, 300, 1, &byte);
            sameDone.store(true);
        });
        other = std::thread([&] {
            std::uint8_t byte = 0;
            readDeviceMemory(*otherDevice, 300, 1, &byte);
            otherDone.store(true);
        });
        other.join();
        EXPECT_TRUE(otherDone.load());
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_FALSE(sameDone.load()) << "a channel on the held device went ahead";
    }
    same.join();
    EXPECT_TRUE(sameDone.load());
}

}  // namespace
}  // namespace ftreader
