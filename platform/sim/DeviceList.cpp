// The device list of the simulated machine: enumeration of the video-input
// devices and the parse of a display name down to the device's kernel
// handle.
#include <algorithm>
#include <cstdio>

#include "platform/sim/Core.h"
#include "platform/sim/Text.h"

namespace ftreader::sim {
namespace {

using platform::kOk;
using platform::Ref;

// The fault lists name devices by index, so one device can fail a step while the others pass it;
// an empty list faults none.
bool listed(const std::vector<std::size_t>& indices, std::size_t index) {
    return std::find(indices.begin(), indices.end(), index) != indices.end();
}

// The index is padded to four decimal digits, so index 3 ends the text in \0003. Even a 20-digit
// index fits: 39 characters come before it and the buffer holds 64.
std::string driverTextOf(std::size_t index) {
    char text[64];
    std::snprintf(text, sizeof text, "{6bdd1fc6-810f-11d0-bec7-08002be2092f}\\%04zu", index);
    return text;
}

std::string instanceKeyPathOf(const DeviceConfig& config) {
    char ids[32];
    std::snprintf(ids, sizeof ids, "usb\\vid_%04x&pid_%04x\\", static_cast<unsigned>(config.vid),
                  static_cast<unsigned>(config.pid));
    return std::string("SYSTEM\\CurrentControlSet\\Enum\\") + ids + config.instance;
}

// Holding the core keeps device_ valid, because the core owns the devices; the monikers and the
// kernel-streaming object below rely on the same pairing.
class PropertyBagImpl final : public platform::PropertyBag {
public:
    PropertyBagImpl(std::shared_ptr<Core> core, SimulatedDevice& device) : core_(std::move(core)), device_(device) {}
    Result readFriendlyName(platform::WideString& out) override {
        if (listed(core_->faults.failFriendlyName, device_.index)) return platform::kFail;
        out = utf8ToUtf16(device_.config.friendlyName);
        return kOk;
    }

private:
    std::shared_ptr<Core> core_;
    SimulatedDevice& device_;
};

class DeviceMonikerImpl final : public platform::DeviceMoniker {
public:
    DeviceMonikerImpl(std::shared_ptr<Core> core, SimulatedDevice& device) : core_(std::move(core)), device_(device) {}
    Result bindToStorage(Ref<platform::PropertyBag>& out) override {
        if (listed(core_->faults.failBindToStorage, device_.index)) return platform::kFail;
        out = std::make_shared<PropertyBagImpl>(core_, device_);
        return kOk;
    }
    Result getDisplayName(platform::WideString& out) override {
        if (listed(core_->faults.failGetDisplayName, device_.index)) return platform::kFail;
        out = utf8ToUtf16(device_.displayName);
        return kOk;
    }
    Result bindToSource(Ref<platform::Filter>& out) override {
        if (listed(core_->faults.failBindToSource, device_.index)) return platform::kFail;
        out = makeSourceFilter(core_, device_);
        return kOk;
    }

private:
    std::shared_ptr<Core> core_;
    SimulatedDevice& device_;
};

class MonikerEnumeratorImpl final : public platform::MonikerEnumerator {
public:
    explicit MonikerEnumeratorImpl(std::shared_ptr<Core> core) : core_(std::move(core)) {}
    Result reset() override {
        next_ = 0;
        return kOk;
    }
    Result next(Ref<platform::DeviceMoniker>& out) override {
        // The end is reported as kFalse with an empty reference. next_ stays put there, so further
        // calls give the same answer until reset() rewinds it.
        if (next_ >= core_->devices.size()) {
            out.reset();
            return platform::kFalse;
        }
        out = std::make_shared<DeviceMonikerImpl>(core_, *core_->devices[next_++]);
        return kOk;
    }

private:
    std::shared_ptr<Core> core_;
    std::size_t next_ = 0;
};

class DeviceEnumeratorImpl final : public platform::DeviceEnumerator {
public:
    explicit DeviceEnumeratorImpl(std::shared_ptr<Core> core) : core_(std::move(core)) {}
    Result createVideoInputEnumerator(Ref<platform::MonikerEnumerator>& out) override {
        // An injected fault takes precedence over an empty machine. Without devices the answer is
        // kFalse and no enumerator at all, so a caller must not use out before checking the
        // result.
        const Result fault = core_->faults.createVideoInputEnumerator;
        if (fault != kOk || core_->devices.empty()) {
            out.reset();
            return fault != kOk ? fault : platform::kFalse;
        }
        out = std::make_shared<MonikerEnumeratorImpl>(core_);
        return kOk;
    }

private:
    std::shared_ptr<Core> core_;
};

// The device object's kernel-streaming side. Its handle stays valid while
// the object lives; the first one opens the reader (a persisted reader's
// memory file is taken then), releasing the last one closes it.
class KsObjectImpl final : public platform::KsObject {
public:
    // The caller has counted the object in openHandles.
    KsObjectImpl(std::shared_ptr<Core> core, SimulatedDevice& device, bool nullHandle)
        : core_(std::move(core)), device_(device), nullHandle_(nullHandle) {}
    // Gives back the count taken in bindToKsObject. The mutex covers both the decrement and the
    // release, so another bind cannot slip in between them and skip taking the file.
    ~KsObjectImpl() override {
        std::lock_guard lock(core_->mutex);
        if (--device_.openHandles == 0) core_->releaseMemoryFile(device_);
    }
    // The handle is the device's own address, so objects bound to one device share it. With
    // nullHandle_ set the bind has succeeded and only the handle is null.
    platform::DeviceHandle getObjectHandle() override { return nullHandle_ ? nullptr : &device_; }

private:
    std::shared_ptr<Core> core_;
    SimulatedDevice& device_;
    bool nullHandle_;
};

class ParsedMonikerImpl final : public platform::ParsedMoniker {
public:
    ParsedMonikerImpl(std::shared_ptr<Core> core, SimulatedDevice& device) : core_(std::move(core)), device_(device) {}
    Result bindToKsObject(Ref<platform::KsObject>& out) override {
        if (core_->faults.bindKsObject != kOk) return core_->faults.bindKsObject;
        {
            std::lock_guard lock(core_->mutex);
            // Only the step up from zero handles takes the file; later binds just count. When the
            // file is refused the count stays at zero, so the next bind tries again.
            if (device_.openHandles == 0 && !core_->holdMemoryFile(device_)) return answers::kSharingViolation;
            ++device_.openHandles;
        }
        // The object is built after the lock is let go: assigning out may destroy a
        // kernel-streaming object it held before, whose destructor takes the same non-recursive
        // mutex. If the allocation throws, no destructor will run to undo the count, so the
        // handler does it and passes the exception on.
        try {
            out = std::make_shared<KsObjectImpl>(core_, device_, core_->faults.nullDeviceHandle);
        } catch (...) {
            std::lock_guard lock(core_->mutex);
            if (--device_.openHandles == 0) core_->releaseMemoryFile(device_);
            throw;
        }
        return kOk;
    }

private:
    std::shared_ptr<Core> core_;
    SimulatedDevice& device_;
};

}  // namespace

std::string deviceDisplayName(const DeviceConfig& config) {
    if (config.displayName) return *config.displayName;
    char ids[32];
    std::snprintf(ids, sizeof ids, "vid_%04x&pid_%04x", static_cast<unsigned>(config.vid),
                  static_cast<unsigned>(config.pid));
    return std::string("\\\\?\\usb#") + ids + "#" + config.instance +
           "#{65e8773d-8f56-11d0-a3b9-00a0c9223196}\\global";
}

// The later initialisers read the member config and not configIn, which has been moved from by
// then; this relies on config being declared first in the class.
SimulatedDevice::SimulatedDevice(DeviceConfig configIn, std::size_t indexIn)
    : config(std::move(configIn)),
      index(indexIn),
      displayName(deviceDisplayName(config)),
      instanceKeyPath(instanceKeyPathOf(config)),
      driverText(driverTextOf(indexIn)),
      settingsKeyPath("SYSTEM\\CurrentControlSet\\Control\\Class\\" + driverText + "\\Settings") {
    if (config.kind == DeviceConfig::Kind::reader) firmware = std::make_unique<Firmware>(config.memory);
}

platform::Ref<platform::DeviceEnumerator> makeDeviceEnumerator(std::shared_ptr<Core> core) {
    return std::make_shared<DeviceEnumeratorImpl>(std::move(core));
}

// Matches the display name without regard to letter case; if two devices share a name, the earlier
// in the list wins. Nothing is opened yet: the memory file is taken only by bindToKsObject on the
// result. Without a match out is left as it was.
Result parseDeviceName(const std::shared_ptr<Core>& core, const platform::WideString& displayName,
                       platform::Ref<platform::ParsedMoniker>& out) {
    if (core->faults.parseDisplayName != kOk) return core->faults.parseDisplayName;
    const std::string name = platform::utf16ToUtf8(displayName);
    for (const auto& device : core->devices) {
        if (equalsIgnoreCase(device->displayName, name)) {
            out = std::make_shared<ParsedMonikerImpl>(core, *device);
            return kOk;
        }
    }
    return answers::kParseFailed;
}

}  // namespace ftreader::sim
