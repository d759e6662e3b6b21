/*
 * Carries register access to the reader as vendor property requests over a transport the channel
 * owns. A register read or write is two requests, an address and then the data, and neither method
 * takes the lock itself: the caller holds an Access around them. Access counts the thread's nested
 * holds under the in-process lock and ties the lock across processes to the outermost one.
 */
#include "device/VendorChannel.h"

#include <cstring>
#include <new>
#include <string>

#include "platform/VendorPropertyRequest.h"

namespace ftreader {

std::unique_ptr<VendorChannel> VendorChannel::openChannel(platform::Device& device, const std::string& instance) {
    std::unique_ptr<platform::VendorTransport> transport;
    if (!device.openVendorTransport(transport)) {
        transport.reset();
    }
    try {
        return std::make_unique<VendorChannel>(std::move(transport), instance);
    } catch (...) {
        return nullptr;
    }
}

// `ready` is declared before transport_, so it is initialised first and tests `transport` before
// the move empties it.
VendorChannel::VendorChannel(std::unique_ptr<platform::VendorTransport> transport, const std::string& instance)
    : ready(transport != nullptr), transport_(std::move(transport)), deviceLock_(DeviceLock::forReader(instance)) {
    if (!deviceLock_) {
        ready = false;  // without its lock the device is not safe to talk to
    }
}

VendorChannel::Access::Access(VendorChannel& channel) : channel_(channel) {
    if (!channel_.deviceLock_) {
        return;
    }
    channel_.deviceLock_->lock();
    locked_ = true;
    // The lock across processes is taken by the outermost access of the
    // thread only, and only on a channel that can talk to the device.
    if (channel_.deviceLock_->enter() && channel_.transport_) {
        held_ = channel_.transport_->lockAcrossProcesses();
        if (!held_) {
            // Takes back the depth that enter() added, so that the next attempt counts as
            // outermost again.
            channel_.deviceLock_->leave();
        }
    } else {
        // For a nested hold, or a channel without a transport, the in-process lock is enough.
        held_ = true;
    }
    if (!held_) {
        channel_.deviceLock_->unlock();
        locked_ = false;
    }
}

VendorChannel::Access::~Access() {
    if (!locked_) {
        return;
    }
    // leave() is tested first so that the depth drops even without a transport. The cross-process
    // lock is released before the in-process one, the reverse of taking them.
    if (channel_.deviceLock_->leave() && channel_.transport_) {
        channel_.transport_->unlockAcrossProcesses();
    }
    channel_.deviceLock_->unlock();
}

VendorChannel::~VendorChannel() { closeChannel(); }

void VendorChannel::closeChannel() {
    ready = false;
    transport_.reset();
}

bool VendorChannel::getProperty(std::uint32_t id, std::uint32_t* value1Out, std::uint32_t* value2Out,
                                std::uint32_t* value3Out, std::uint8_t* dataOut) {
    if (!ready) {
        return false;
    }
    VendorPropertyRequest request;
    request.set = kVendorPropertySet;
    request.id = id;
    request.flags = kPropertyTypeGet;
    if (!transport_->transfer(request)) {
        return false;
    }
    if (value1Out) *value1Out = request.value1;
    if (value2Out) *value2Out = request.value2;
    if (value3Out) *value3Out = request.value3;
    // dataOut must have room for the request's whole data array, whatever part the caller wants.
    if (dataOut) std::memcpy(dataOut, request.data.data(), request.data.size());
    return true;
}

bool VendorChannel::setProperty(std::uint32_t id, std::uint32_t value1, std::uint32_t value2,
                                std::uint32_t value3, const std::uint8_t* data) {
    if (!ready) {
        return false;
    }
    VendorPropertyRequest request;
    request.set = kVendorPropertySet;
    request.id = id;
    request.flags = kPropertyTypeSet;
    request.value1 = value1;
    request.value2 = value2;
    request.value3 = value3;
    if (data) {
        std::memcpy(request.data.data(), data, request.data.size());
    }
    return transport_->transfer(request);
}

bool VendorChannel::readRegister(std::uint16_t address, std::uint32_t* valueOut) {
    // This request names the address; the get that follows brings back the register's value in
    // value1.
    if (!setProperty(kRegisterProperty, address, 0, 2)) {
        return false;
    }
    return getProperty(kRegisterProperty, valueOut);
}

bool VendorChannel::writeRegister(std::uint16_t address, std::uint32_t value) {
    if (!setProperty(kRegisterProperty, address, 0, 2)) {
        return false;
    }
    // The second request carries the value to store, with value2 at 1 where the address request
    // has 0.
    return setProperty(kRegisterProperty, value, 1, 0);
}

}  // namespace ftreader
