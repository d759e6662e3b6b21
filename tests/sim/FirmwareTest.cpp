/*
 * Drives the simulated reader's register protocol straight through Firmware::handle with 72-byte
 * requests. One access takes two requests: an address phase leaves a pending address, and a read
 * or write data phase then uses it up. The fixture builds a new firmware for each test, so memory
 * and pending address carry over only between the steps of one test. The last test checks
 * decodeRequest alone, without the fixture.
 */
#include <gtest/gtest.h>

#include "SimTestSupport.h"
#include "platform/sim/Firmware.h"

namespace ftreader::sim {
namespace {

using namespace testing;

class FirmwareTest : public ::testing::Test {
protected:
    // The reply is written into the caller's own buffer, so a test that looks at read data must
    // pass a named request, as readByte does.
    Result send(Request& r, std::uint32_t length = 72) { return firmware.handle(r.data(), length); }
    // Inside the body r is an lvalue, so this calls the overload above and not itself; the reply
    // is lost with the temporary.
    Result send(Request&& r) { return send(r); }
    // The byte at `address` read with an address phase and a read-data phase.
    std::uint32_t readByte(std::uint32_t address) {
        // EXPECT and not ASSERT, because a gtest ASSERT returns without a value and cannot stand
        // in a function that returns one.
        EXPECT_EQ(send(addressPhase(address)), answers::kOk);
        Request get = readPhase();
        EXPECT_EQ(send(get), answers::kOk);
        return u32At(get.data() + 24);
    }
    Firmware firmware{{}};
};

TEST_F(FirmwareTest, ErasedMemoryReadsFF) {
    EXPECT_EQ(firmware.memory().size(), kMemorySize);
    EXPECT_EQ(readByte(0), 0xFFu);
    EXPECT_EQ(readByte(65535), 0xFFu);
}

TEST_F(FirmwareTest, WriteThenReadBackAtTheEdgesOfTheAddressSpace) {
    // The data depends on the address, so a write that lands elsewhere is noticed: 0 gets 0xAB,
    // 200 gets 0xAB ^ 0xC8 = 0x63 and 65535 gets 0xAB ^ 0xFF = 0x54.
    for (std::uint32_t address : {0u, 200u, 65535u}) {
        ASSERT_EQ(send(addressPhase(address)), answers::kOk);
        ASSERT_EQ(send(writePhase(0xAB ^ (address & 0xFF))), answers::kOk);
        EXPECT_EQ(readByte(address), 0xABu ^ (address & 0xFF)) << address;
    }
    EXPECT_TRUE(firmware.dirty());
}

TEST_F(FirmwareTest, ReadReplyFillsValueOneAndClearsTheRest) {
    firmware.write(10, {0x5C});
    ASSERT_EQ(send(addressPhase(10)), answers::kOk);
    Request get = readPhase();
    ASSERT_EQ(send(get), answers::kOk);
    EXPECT_EQ(u32At(get.data() + 24), 0x5Cu);
    EXPECT_EQ(u32At(get.data() + 28), 0u);
    EXPECT_EQ(u32At(get.data() + 32), 0u);
    EXPECT_EQ(std::memcmp(get.data(), kVendorPropertySet.data(), 16), 0);  // header untouched
}

// Each data phase pairs with the address phase before it and consumes it.
TEST_F(FirmwareTest, DataPhaseConsumesItsAddressPhase) {
    EXPECT_EQ(send(readPhase()), answers::kNoAddress);
    EXPECT_EQ(send(writePhase(1)), answers::kNoAddress);

    ASSERT_EQ(send(addressPhase(7)), answers::kOk);
    ASSERT_EQ(send(writePhase(0x11)), answers::kOk);
    // The first write used up address 7, so this one has no target; the check below that byte 7
    // still holds 0x11 proves it changed nothing.
    EXPECT_EQ(send(writePhase(0x22)), answers::kNoAddress);
    EXPECT_EQ(send(readPhase()), answers::kNoAddress);

    // A second address phase replaces the first.
    ASSERT_EQ(send(addressPhase(8)), answers::kOk);
    ASSERT_EQ(send(addressPhase(9)), answers::kOk);
    ASSERT_EQ(send(writePhase(0x33)), answers::kOk);
    EXPECT_EQ(firmware.memory()[7], 0x11);
    EXPECT_EQ(firmware.memory()[8], 0xFF);
    EXPECT_EQ(firmware.memory()[9], 0x33);
}

struct Refusal {
    const char* what;
    Request request;
    std::uint32_t length;
    Result expected;
};

Request withByte(Request r, std::size_t offset, std::uint8_t value) {
    // r is a copy, so the helper can damage a request inside the table's initialiser and hand it
    // back.
    r[offset] = value;
    return r;
}

TEST_F(FirmwareTest, RefusesWhatTheRegisterProtocolDoesNotKnow) {
    const Refusal cases[] = {
        {"wrong set id", withByte(addressPhase(1), 0, 0x5B), 72, answers::kSetNotFound},
        {"wrong set id, last byte", withByte(addressPhase(1), 15, 0x00), 72, answers::kSetNotFound},
        {"another property", request(kPropertySet, 1, 0, 2, 17), 72, answers::kPropertyNotFound},
        {"flags 0", request(0, 1, 0, 2), 72, answers::kBadFlags},
        {"flags 3", request(3, 1, 0, 2), 72, answers::kBadFlags},
        {"short buffer", addressPhase(1), 71, answers::kBadLength},
        {"long buffer", addressPhase(1), 73, answers::kBadLength},
        {"address above 65535", addressPhase(65536), 72, answers::kBadValues},
        {"SET that is no phase", request(kPropertySet, 1, 0, 0), 72, answers::kBadValues},
        {"SET with value2 2", request(kPropertySet, 1, 2, 0), 72, answers::kBadValues},
        {"GET with a value", request(kPropertyGet, 0, 0, 2), 72, answers::kBadValues},
    };
    for (const Refusal& c : cases) {
        Request r = c.request;
        const Request before = r;
        EXPECT_EQ(firmware.handle(r.data(), c.length), c.expected) << c.what;
        EXPECT_EQ(r, before) << c.what << ": a refused request leaves the buffer alone";
        // The rows share one firmware, so a refused address phase that still stored its address
        // would show here and could affect later rows.
        EXPECT_FALSE(firmware.pendingAddress()) << c.what;
    }
    EXPECT_EQ(firmware.handle(nullptr, 72), answers::kBadLength);
}

TEST_F(FirmwareTest, ByteAboveFFRefusedAndAddressKept) {
    ASSERT_EQ(send(addressPhase(3)), answers::kOk);
    EXPECT_EQ(send(writePhase(256)), answers::kBadValues);
    EXPECT_EQ(firmware.pendingAddress(), 3);  // a refused data phase consumes nothing
    EXPECT_EQ(send(writePhase(255)), answers::kOk);
    EXPECT_EQ(firmware.memory()[3], 255);
}

TEST(DecodeRequest, ReportsValuesDataAndReserved) {
    // A SET with value2 2 is refused by handle above, yet decodeRequest still reports its fields.
    Request r = request(kPropertySet, 1, 2, 3);
    RequestRecord record = decodeRequest(r.data(), 72);
    EXPECT_EQ(record.id, 16u);
    EXPECT_EQ(record.flags, 2u);
    EXPECT_EQ(record.value1, 1u);
    EXPECT_EQ(record.value2, 2u);
    EXPECT_EQ(record.value3, 3u);
    EXPECT_TRUE(record.dataAllZero);
    EXPECT_TRUE(record.reservedZero);
    // The three values end at byte 35. One byte is set beyond them and one at the very end of the
    // request, and together they must turn both flags off.
    r[40] = 1;
    r[71] = 1;
    record = decodeRequest(r.data(), 72);
    EXPECT_FALSE(record.dataAllZero);
    EXPECT_FALSE(record.reservedZero);
}

}  // namespace
}  // namespace ftreader::sim
