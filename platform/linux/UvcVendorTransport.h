// The reader's vendor property set carried over its UVC extension unit.
//
// ASSUMPTION (not confirmed on a reader): the firmware's vendor property set
// is the UVC extension unit whose GUID equals the property set id
// {9C757C5A-8D95-453C-8284-906A68DC53FA}; each property id is a control
// selector of that unit; a control is 48 bytes long and holds the request's
// payload after its 24-byte property header (value1, value2, value3, the 32
// data bytes, the reserved word, little-endian). A SET request is SET_CUR of
// those 48 bytes; a GET request is GET_CUR, whose 48 bytes are the reply's
// payload. The header's set id, property id and flags travel as the unit, the
// selector and the choice of SET_CUR or GET_CUR, so a GET sends no payload.
// Before the first request on a selector its length (GET_LEN) must be 48 and
// its capabilities (GET_INFO) must allow GET and SET; otherwise every request
// on it fails and nothing is sent.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "platform/Backend.h"
#include "platform/linux/ExtensionUnitQueries.h"
#include "platform/linux/SystemCalls.h"
#include "platform/linux/UsbDescriptors.h"

namespace ftreader::linux_backend {

inline constexpr std::uint16_t kVendorControlBytes = 48;

// The vendor unit of a capture node: the extension unit with the property
// set's GUID on the node's VideoControl interface, from the USB device's
// `descriptors` file. Nullopt when there is none.
std::optional<ExtensionUnit> findVendorUnit(SystemCalls& calls, const std::string& usbDevicePath,
                                            std::optional<std::uint8_t> interfaceNumber);

class UvcVendorTransport final : public platform::VendorTransport {
public:
    // Owns `fd`, an open capture node of the device.
    UvcVendorTransport(std::shared_ptr<SystemCalls> calls, FileHandle fd, std::uint8_t unitId);

    bool transfer(VendorPropertyRequest& request) override;
    // An advisory lock (flock) on the capture node, so that hosts in other
    // processes on the same reader take turns with this one: an access's
    // address request and its data request are never split.
    bool lockAcrossProcesses() override;
    void unlockAcrossProcesses() override;

    // GET_LEN and GET_INFO of the register property's selector: whether the
    // channel can work at all.
    bool registerSelectorUsable();

private:
    bool selectorUsable(std::uint8_t selector);

    std::shared_ptr<SystemCalls> calls_;
    FileHandle fd_;
    std::uint8_t unitId_;
    std::map<std::uint8_t, bool> checked_;  // selector -> usable
};

}  // namespace ftreader::linux_backend
