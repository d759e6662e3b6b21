// The vendor channel's requests and the byte loops over the reader's memory,
// over the simulated reader's vendor transport.
#include <gtest/gtest.h>

#include <cstring>

#include "device/DeviceMemory.h"
#include "device/VendorChannel.h"
#include "support/SimulatedReader.h"

namespace ftreader {
namespace {

using namespace testsupport;

// Exercises register access, the byte loops above it and the checked read of the 30-byte
// information block, each over a channel to one simulated reader. A byte costs two requests, an
// address phase and then a data phase or a get, and this is what the request numbers in the faults
// count. SetUp opens the device and then its channel, and clears the log and counter so that
// request 1 is the first one a test sends. The results are compared with the request log and with
// the simulated memory, where the block starts at address 59.
class DeviceMemoryTest : public SimulatorTest {
protected:
    void SetUp() override {
        auto words = calibratedWords();
        memory = readerMemory(infoBlock(words));
        installReader(readerConfig(memory));
        std::vector<platform::DeviceEntry> devices;
        ASSERT_TRUE(simulator->listDevices(devices));
        ASSERT_EQ(devices.size(), 1u);
        ASSERT_TRUE(simulator->openDevice(devices[0], device));
        channel = VendorChannel::openChannel(*device, devices[0].instance);
        // A channel object alone proves little: one without a transport is also returned, with
        // ready false.
        ASSERT_TRUE(channel && channel->ready);
        simulator->clearRequestLog();
        // Opening may already have sent requests. Without this, a fault set for request 5 would
        // strike at another byte.
        simulator->resetRequestCount();
    }
    void TearDown() override {
        // The channel was opened on the device, so it is released first.
        channel.reset();
        device.reset();
        SimulatorTest::TearDown();
    }
    std::int32_t readBlock(std::int32_t offset, std::int32_t length, std::uint8_t* buffer,
                           BlockCheck* check = nullptr) {
        return readMemory(*channel, offset, length, buffer, check);
    }

    std::vector<std::uint8_t> memory;
    std::unique_ptr<platform::Device> device;
    std::unique_ptr<VendorChannel> channel;
};

TEST_F(DeviceMemoryTest, WriteRegisterSendsAnAddressPhaseThenADataPhase) {
    ASSERT_TRUE(channel->writeRegister(300, 0xAB));
    const auto log = simulator->requestLog(0);
    ASSERT_EQ(log.size(), 2u);
    // In the address phase value1 is the address and value3 is 2. In the data phase value1 is the
    // byte, value2 is 1 and value3 is 0.
    EXPECT_EQ(log[0].flags, 2u);
    EXPECT_EQ(log[0].value1, 300u);
    EXPECT_EQ(log[0].value2, 0u);
    EXPECT_EQ(log[0].value3, 2u);
    EXPECT_EQ(log[1].flags, 2u);
    EXPECT_EQ(log[1].value1, 0xABu);
    EXPECT_EQ(log[1].value2, 1u);
    EXPECT_EQ(log[1].value3, 0u);
    EXPECT_TRUE(log[0].reservedZero && log[1].reservedZero && log[0].dataAllZero && log[1].dataAllZero);
    EXPECT_EQ(simulator->memory(0)[300], 0xAB);
}

TEST_F(DeviceMemoryTest, AReadWhoseAddressPhaseFailsSendsNoGet) {
    simulator->faults().failRequestNumber = 1;
    std::uint32_t value = 77;
    EXPECT_FALSE(channel->readRegister(59, &value));
    // The caller's variable keeps its 77, so a failed read must be noticed by the return value.
    EXPECT_EQ(value, 77u);
    // At most one, since the refused address phase itself may or may not be logged; a second entry
    // would be the get.
    EXPECT_TRUE(simulator->requestLog(0).size() <= 1);
}

TEST_F(DeviceMemoryTest, ARefusedGetKeepsTheCallersOutputs) {
    simulator->faults().failRequestNumber = 2;
    std::uint32_t v1 = 1, v2 = 2, v3 = 3;
    std::uint8_t data[32];
    std::memset(data, 0x5A, sizeof data);
    // The address phase done by hand as request 1, with the same values that writeRegister sends,
    // so that the refused request 2 is the get.
    ASSERT_TRUE(channel->setProperty(16, 59, 0, 2));
    EXPECT_FALSE(channel->getProperty(16, &v1, &v2, &v3, data));
    EXPECT_EQ(v1, 1u);
    EXPECT_EQ(v2, 2u);
    EXPECT_EQ(v3, 3u);
    EXPECT_EQ(data[0], 0x5A);
}

TEST_F(DeviceMemoryTest, AChannelWithoutATransportSendsNothing) {
    // Strikes only channels opened from here on; the one from SetUp is left as it was.
    simulator->faults().failVendorTransport = true;
    const auto unopened = VendorChannel::openChannel(*device, "unopened");
    ASSERT_NE(unopened, nullptr);
    EXPECT_FALSE(unopened->ready);
    std::uint32_t value = 0;
    EXPECT_FALSE(unopened->readRegister(59, &value));
    std::uint8_t byte = 0;
    // Through the loops the failure is -1, not the false of a single register access.
    EXPECT_EQ(readDeviceMemory(*unopened, 59, 1, &byte), -1);
    EXPECT_EQ(writeDeviceMemory(*unopened, 300, 0, 1, &byte), -1);
    EXPECT_TRUE(simulator->requestLog(0).empty());
}

TEST_F(DeviceMemoryTest, AClosedChannelSendsNothing) {
    channel->closeChannel();
    std::uint32_t value = 0;
    EXPECT_FALSE(channel->readRegister(59, &value));
    EXPECT_TRUE(simulator->requestLog(0).empty());
}

TEST_F(DeviceMemoryTest, ReadLoopReturns30WhateverTheLengthAndZeroBytesSendNothing) {
    std::uint8_t buffer[2] = {};
    // Success is 30 even for two bytes, so this result says nothing about how many were read. The
    // write loop, in contrast, returns its count.
    EXPECT_EQ(readDeviceMemory(*channel, 152, 2, buffer), 30);
    EXPECT_EQ(buffer[0], 0x05);
    EXPECT_EQ(buffer[1], 0x01);
    simulator->clearRequestLog();
    EXPECT_EQ(readDeviceMemory(*channel, 152, 0, buffer), 30);
    EXPECT_TRUE(simulator->requestLog(0).empty());
}

TEST_F(DeviceMemoryTest, WriteLoopWritesFromBasePlusOffsetAndWraps) {
    const std::uint8_t data[3] = {1, 2, 3};
    // The first address is 200 + 5 = 205.
    EXPECT_EQ(writeDeviceMemory(*channel, 200, 5, 3, data), 3);
    auto mem = simulator->memory(0);
    EXPECT_EQ(mem[205], 1);
    EXPECT_EQ(mem[206], 2);
    EXPECT_EQ(mem[207], 3);
    // Addresses are 16 bits wide: the second byte would go to 65536 and lands at 0.
    EXPECT_EQ(writeDeviceMemory(*channel, 65535, 0, 2, data), 2);
    // mem is a copy taken before this write, so it has to be fetched again.
    mem = simulator->memory(0);
    EXPECT_EQ(mem[65535], 1);
    EXPECT_EQ(mem[0], 2);
}

TEST_F(DeviceMemoryTest, TheFirstFailingByteEndsALoop) {
    const std::uint8_t data[4] = {9, 9, 9, 9};
    simulator->faults().failRequestNumber = 5;  // the address phase of the third byte
    EXPECT_EQ(writeDeviceMemory(*channel, 400, 0, 4, data), -1);
    const auto mem = simulator->memory(0);
    // Bytes one and two used requests 1 to 4 and stay written. A failed loop is not rolled back,
    // so -1 does not mean that memory is unchanged.
    EXPECT_EQ(mem[400], 9);
    EXPECT_EQ(mem[401], 9);
    EXPECT_EQ(mem[402], 0xFF);
    EXPECT_EQ(mem[403], 0xFF);
}

struct ReadMemoryCase {
    std::int32_t offset;
    std::int32_t length;
    std::int32_t result;
    std::int32_t copiedFrom;  // block byte of buffer[0]
    std::int32_t copied;
    // Also decides the expected check: verified when the block was read, notAsked when the
    // arguments were refused first.
    bool deviceAccess;
};

TEST_F(DeviceMemoryTest, ReadMemoryClampsToTheBlockAndCopiesFromTheOffset) {
    // The length is cut to what is left after the offset: 28 with 10 gives 30 - 28 = 2. A length
    // of 0 at offset 0 still reads and verifies the block, while offset 30 or a negative value is
    // refused without a request.
    const ReadMemoryCase cases[] = {
        {0, 30, 30, 0, 30, true},
        {28, 10, 2, 28, 2, true},
        {4, 2, 2, 4, 2, true},
        {30, 1, 0, 0, 0, false},
        {-1, 5, 0, 0, 0, false},
        {0, 0, 0, 0, 0, true},
        {1, 0x7FFFFFFF, 29, 1, 29, true},  // offset + length must not wrap
        {5, -3, 0, 0, 0, false},
        {0, INT32_MIN, 0, 0, 0, false},
    };
    const auto block = infoBlock(calibratedWords());
    for (const auto& k : cases) {
        SCOPED_TRACE("offset " + std::to_string(k.offset) + " length " + std::to_string(k.length));
        simulator->clearRequestLog();
        // Ten bytes larger than the block, so that the guard byte checked below exists even when
        // all 30 are copied.
        std::uint8_t buffer[40];
        std::memset(buffer, 0xEE, sizeof buffer);
        // A value that no row expects, so a call that forgot to set it would be caught.
        BlockCheck check = BlockCheck::unreadable;
        EXPECT_EQ(readBlock(k.offset, k.length, buffer, &check), k.result);
        EXPECT_EQ(check, k.deviceAccess ? BlockCheck::verified : BlockCheck::notAsked);
        for (std::int32_t i = 0; i < k.copied; ++i) EXPECT_EQ(buffer[i], block[k.copiedFrom + i]);
        // The first byte behind the copied ones must be untouched; for a result of 0 that is
        // buffer[0].
        EXPECT_EQ(buffer[k.copied], 0xEE);
        EXPECT_EQ(!simulator->requestLog(0).empty(), k.deviceAccess);
    }
}

TEST_F(DeviceMemoryTest, AWrongChecksumLeavesTheBufferAndSaysSo) {
    auto bad = infoBlock(calibratedWords(), false);
    simulator->setMemory(0, 59, bad);
    std::uint8_t buffer[30];
    std::memset(buffer, 0xEE, sizeof buffer);
    BlockCheck check = BlockCheck::notAsked;
    EXPECT_EQ(readBlock(0, 30, buffer, &check), -1);
    EXPECT_EQ(check, BlockCheck::failed);
    // Bytes reach the caller only after the checksum has matched, so a bad block cannot leave
    // half-believable data behind.
    EXPECT_EQ(buffer[0], 0xEE);
}

TEST_F(DeviceMemoryTest, AFailedReadLeavesTheBufferAndSaysSo) {
    // Request 9 is an address phase: four bytes took requests 1 to 8. Those four were read without
    // error, yet none of them shows up in the buffer.
    simulator->faults().failRequestNumber = 9;  // the fifth byte of the block
    std::uint8_t buffer[30];
    std::memset(buffer, 0xEE, sizeof buffer);
    BlockCheck check = BlockCheck::notAsked;
    EXPECT_EQ(readBlock(0, 30, buffer, &check), -1);
    EXPECT_EQ(check, BlockCheck::unreadable);
    EXPECT_EQ(buffer[0], 0xEE);
}

TEST_F(DeviceMemoryTest, ABlockWhoseWordsReach65535NeverVerifies) {
    // Words summing to 70,000: word 14 cannot hold 70,001.
    std::vector<std::uint16_t> words{60000, 10000, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    auto block = infoBlock(words);
    // 70001 & 0xFFFF is 4465, the sum as 16 bits would hold it. Even that must fail, so the
    // comparison has to use the full sum.
    for (std::uint32_t stored : {70001u & 0xFFFF, 0u, 65535u}) {
        // Words are stored low byte first: 4465 is 0x1171, giving 0x71 and then 0x11.
        block[28] = static_cast<std::uint8_t>(stored & 0xFF);
        block[29] = static_cast<std::uint8_t>(stored >> 8);
        simulator->setMemory(0, 59, block);
        std::uint8_t buffer[30];
        EXPECT_EQ(readBlock(0, 30, buffer), -1) << stored;
    }
}

TEST(InfoBlockChecksum, TheWorkedExampleVerifies) {
    const auto block = infoBlock({100, 50, 300, 400});
    // 1 + 100 + 50 + 300 + 400 = 851, stored as 0x53, 0x03. The ten words not given count as 0.
    EXPECT_EQ(block[28] | (block[29] << 8), 851);
    EXPECT_TRUE(infoBlockVerifies(block.data()));
}

}  // namespace
}  // namespace ftreader
