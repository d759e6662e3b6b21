// See the assumption at the top of UvcVendorTransport.h.
#include "platform/linux/UvcVendorTransport.h"

#include <linux/usb/video.h>
#include <linux/uvcvideo.h>
#include <sys/file.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/linux/SysfsAttributes.h"

namespace ftreader::linux_backend {

namespace {

// The payload: everything after the 24-byte property header.
constexpr std::size_t kPayloadOffset = 24;
static_assert(sizeof(VendorPropertyRequest) - kPayloadOffset == kVendorControlBytes);

constexpr std::uint8_t kInfoSupportsGet = 0x01;
constexpr std::uint8_t kInfoSupportsSet = 0x02;

// A descriptors file is the device descriptor and its configurations: a few
// kilobytes; 64 KiB bounds a device that claims more.
constexpr std::size_t kMaxDescriptorBytes = 65536;

}  // namespace

std::optional<ExtensionUnit> findVendorUnit(SystemCalls& calls, const std::string& usbDevicePath,
                                            std::optional<std::uint8_t> interfaceNumber) {
    if (usbDevicePath.empty()) return std::nullopt;
    const auto bytes = readSmallFile(calls, usbDevicePath + "/descriptors", kMaxDescriptorBytes);
    if (!bytes) return std::nullopt;
    const auto units = findExtensionUnits(bytes->data(), bytes->size());
    return findExtensionUnit(units, kVendorPropertySet, interfaceNumber);
}

UvcVendorTransport::UvcVendorTransport(std::shared_ptr<SystemCalls> calls, FileHandle fd, std::uint8_t unitId)
    : calls_(std::move(calls)), fd_(std::move(fd)), unitId_(unitId) {}

bool UvcVendorTransport::selectorUsable(std::uint8_t selector) {
    if (const auto known = checked_.find(selector); known != checked_.end()) return known->second;
    const SelectorQuery q = querySelector(*calls_, fd_.get(), unitId_, selector);
    const bool usable = q.lengthError == 0 && q.infoError == 0 && q.length == kVendorControlBytes &&
                        (q.info & (kInfoSupportsGet | kInfoSupportsSet)) == (kInfoSupportsGet | kInfoSupportsSet);
    // A selector whose queries failed for a passing reason (the device busy
    // for a moment) is asked again next time; a clear answer is kept.
    if (q.lengthError == 0 && q.infoError == 0) checked_[selector] = usable;
    return usable;
}

bool UvcVendorTransport::registerSelectorUsable() {
    return selectorUsable(static_cast<std::uint8_t>(kRegisterProperty));
}

bool UvcVendorTransport::lockAcrossProcesses() {
    int result;
    do {
        result = calls_->flock(fd_.get(), LOCK_EX);
    } while (result == -1 && errno == EINTR);
    return result == 0;
}

void UvcVendorTransport::unlockAcrossProcesses() {
    // Closing the node would let the lock go too; a failed unlock leaves
    // nothing else to do.
    calls_->flock(fd_.get(), LOCK_UN);
}

bool UvcVendorTransport::transfer(VendorPropertyRequest& request) {
    if (request.set != kVendorPropertySet) return false;  // only the one set is carried
    if (request.id == 0 || request.id > 0xFF) return false;         // not a selector
    const auto selector = static_cast<std::uint8_t>(request.id);
    if (request.flags != kPropertyTypeGet && request.flags != kPropertyTypeSet) return false;
    if (!selectorUsable(selector)) return false;

    std::uint8_t payload[kVendorControlBytes];
    auto* bytes = reinterpret_cast<std::uint8_t*>(&request);
    if (request.flags == kPropertyTypeSet) {
        std::memcpy(payload, bytes + kPayloadOffset, sizeof payload);
        return queryControl(*calls_, fd_.get(), unitId_, selector, UVC_SET_CUR, payload, sizeof payload) == 0;
    }
    std::memset(payload, 0, sizeof payload);
    if (queryControl(*calls_, fd_.get(), unitId_, selector, UVC_GET_CUR, payload, sizeof payload) != 0) return false;
    std::memcpy(bytes + kPayloadOffset, payload, sizeof payload);
    return true;
}

}  // namespace ftreader::linux_backend
