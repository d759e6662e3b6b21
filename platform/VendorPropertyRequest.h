// The fixed 72-byte request of the reader's vendor property set: the
// platform's 24-byte property header, then the vendor payload. It goes to the
// device and comes back in the same buffer.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <bit>
#include <cstring>

namespace ftreader {

inline constexpr std::uint32_t kPropertyTypeGet = 1;
inline constexpr std::uint32_t kPropertyTypeSet = 2;
inline constexpr std::uint32_t kRegisterProperty = 16;

// {9C757C5A-8D95-453C-8284-906A68DC53FA} in the platform's GUID byte order.
inline constexpr std::array<std::uint8_t, 16> kVendorPropertySet{
    0x5A, 0x7C, 0x75, 0x9C, 0x95, 0x8D, 0x3C, 0x45, 0x82, 0x84, 0x90, 0x6A, 0x68, 0xDC, 0x53, 0xFA};

struct VendorPropertyRequest {
    std::array<std::uint8_t, 16> set{};
    std::uint32_t id = 0;
    std::uint32_t flags = 0;
    std::uint32_t value1 = 0;
    std::uint32_t value2 = 0;
    std::uint32_t value3 = 0;
    std::array<std::uint8_t, 32> data{};
    std::uint32_t reserved = 0;
};

static_assert(sizeof(VendorPropertyRequest) == 72, "the vendor request is 72 bytes");
static_assert(offsetof(VendorPropertyRequest, id) == 16);
static_assert(offsetof(VendorPropertyRequest, flags) == 20);
static_assert(offsetof(VendorPropertyRequest, value1) == 24);
static_assert(offsetof(VendorPropertyRequest, value2) == 28);
static_assert(offsetof(VendorPropertyRequest, value3) == 32);
static_assert(offsetof(VendorPropertyRequest, data) == 36);
static_assert(offsetof(VendorPropertyRequest, reserved) == 68);

// The wire form is little-endian; so is every platform these readers attach to.
static_assert(std::endian::native == std::endian::little, "the request is sent in host byte order");

}  // namespace ftreader
