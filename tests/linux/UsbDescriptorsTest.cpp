/*
 * Checks how vendor extension units are found in the raw bytes of a USB descriptors file.
 * readerDescriptors builds a well-formed file, findExtensionUnits turns it into a list of units,
 * and findExtensionUnit picks from that list by GUID and, if one is given, by interface. The later
 * tests damage a copy of the good file and expect the unit to be dropped or the walk to end within
 * the buffer.
 */
#include <gtest/gtest.h>

#include "FakeDevices.h"
#include "platform/VendorPropertyRequest.h"
#include "platform/linux/UsbDescriptors.h"

namespace ftreader::linux_test {
namespace {

using linux_backend::findExtensionUnit;
using linux_backend::findExtensionUnits;

// The bitmap {0x00, 0x80} has only bit 15 set; UVC counts selectors from 1, so the unit offers
// selector 16.
TEST(UsbDescriptors, FindsTheVendorUnitOfAReader) {
    const auto bytes = readerDescriptors(7, 2);
    const auto units = findExtensionUnits(bytes.data(), bytes.size());
    ASSERT_EQ(units.size(), 1u);
    EXPECT_EQ(units[0].unitId, 7);
    EXPECT_EQ(units[0].interfaceNumber, 2);
    EXPECT_EQ(units[0].numControls, 1);
    EXPECT_EQ(units[0].controlBitmap, (std::vector<std::uint8_t>{0x00, 0x80}));
    EXPECT_EQ(linux_backend::guidText(units[0].guid), "{9c757c5a-8d95-453c-8284-906a68dc53fa}");
    EXPECT_TRUE(findExtensionUnit(units, kVendorPropertySet, 2));
    EXPECT_FALSE(findExtensionUnit(units, kVendorPropertySet, 0));  // another camera's interface
    EXPECT_TRUE(findExtensionUnit(units, kVendorPropertySet, std::nullopt));
    std::array<std::uint8_t, 16> other = kVendorPropertySet;
    other[15] ^= 1;
    EXPECT_FALSE(findExtensionUnit(units, other, std::nullopt));
}

// Every prefix of a valid file, and files with one length byte changed, are
// read without going past their end (AddressSanitizer watches the copies).
TEST(UsbDescriptors, TruncatedAndCorruptedFilesStopCleanly) {
    const auto bytes = readerDescriptors();
    for (std::size_t size = 0; size <= bytes.size(); ++size) {
        const std::vector<std::uint8_t> prefix(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(size));
        // The empty prefix goes in as a null pointer with size 0.
        const auto units = findExtensionUnits(prefix.empty() ? nullptr : prefix.data(), prefix.size());
        EXPECT_LE(units.size(), 1u);
    }
    for (std::size_t at = 0; at < bytes.size(); ++at) {
        // Read as a length, 0 would hold a walk on the same spot for ever, and 0xFF can point past
        // the end.
        for (std::uint8_t value : {0, 1, 2, 0x16, 0xFF}) {
            auto changed = bytes;
            changed[at] = value;
            findExtensionUnits(changed.data(), changed.size());
        }
    }
}

TEST(UsbDescriptors, UnitOutsideAVideoControlInterfaceIsNotOne) {
    auto bytes = readerDescriptors();
    // Make the VideoControl interface (class 0x0E subclass 1) a vendor class.
    for (std::size_t at = 18; at + 9 <= bytes.size(); at += bytes[at]) {
        // Only the class byte changes, so the lengths still lead to an otherwise intact unit.
        if (bytes[at + 1] == 0x04 && bytes[at + 5] == 0x0E && bytes[at + 6] == 0x01) bytes[at + 5] = 0xFF;
        if (bytes[at] == 0) break;
    }
    EXPECT_TRUE(findExtensionUnits(bytes.data(), bytes.size()).empty());
}

TEST(UsbDescriptors, UnitWhoseControlsRunPastItsLengthIsSkipped) {
    auto bytes = readerDescriptors();
    // bControlSize of the unit: far beyond the descriptor's own length.
    for (std::size_t at = 18; at + 3 <= bytes.size() && bytes[at] != 0; at += bytes[at]) {
        // The size byte follows 22 bytes of fixed fields and one input pin, hence offset 23.
        if (bytes[at + 1] == 0x24 && bytes[at + 2] == 0x06) bytes[at + 23] = 200;
    }
    EXPECT_TRUE(findExtensionUnits(bytes.data(), bytes.size()).empty());
}

}  // namespace
}  // namespace ftreader::linux_test
