// The named mutex that keeps two processes' register accesses on one reader
// apart: one name per device whatever the letter case of its instance path,
// a second holder waits, and another device's lock does not.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/windows/com/NamedDeviceLock.h"

namespace ftreader::platform::windows {
namespace {

TEST(NamedDeviceLockTest, OneDeviceOneLockAnotherDeviceAnother) {
    EXPECT_EQ(NamedDeviceLock::nameOf("USB\\VID_0AC8&PID_301B\\5&1A2B"),
              NamedDeviceLock::nameOf("usb\\vid_0ac8&pid_301b\\5&1a2b"));
    EXPECT_NE(NamedDeviceLock::nameOf("usb\\vid_0ac8&pid_301b\\5&1a2b"),
              NamedDeviceLock::nameOf("usb\\vid_0ac8&pid_301b\\5&1a2c"));
    EXPECT_EQ(NamedDeviceLock::nameOf("usb\\a").rfind("Global\\ftreader-reader-", 0), 0u);

    auto held = NamedDeviceLock::open("USB\\VID_0AC8&PID_301B\\5&1A2B");
    auto sameDevice = NamedDeviceLock::open("usb\\vid_0ac8&pid_301b\\5&1a2b");
    auto otherDevice = NamedDeviceLock::open("usb\\vid_0ac8&pid_301b\\other");
    ASSERT_TRUE(held && sameDevice && otherDevice);
    ASSERT_TRUE(held->lock());
    ASSERT_TRUE(held->lock());  // again on the thread that holds it
    std::atomic<bool> sameGot{false}, otherGot{false};
    std::thread same([&] {
        sameGot = sameDevice->lock();
        sameDevice->unlock();
    });
    std::thread other([&] {
        otherGot = otherDevice->lock();
        otherDevice->unlock();
    });
    other.join();
    EXPECT_TRUE(otherGot.load());
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(sameGot.load()) << "a second holder of the device's lock went ahead";
    held->unlock();
    held->unlock();
    same.join();
    EXPECT_TRUE(sameGot.load());
}

}  // namespace
}  // namespace ftreader::platform::windows
