#include "capture/Discovery.h"

#include <cstring>

#include "reader/ReaderContext.h"

namespace ftreader {

using platform::kOk;

namespace {

bool equalIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) {
            return false;
        }
    }
    return true;
}

// At most 79 bytes and the terminator; a cut never splits a UTF-8 sequence.
void storeDeviceName(char (&field)[80], const std::string& name) {
    std::size_t length = name.size() < 79 ? name.size() : 79;
    if (length < name.size()) {
        while (length > 0 && (static_cast<unsigned char>(name[length]) & 0xC0) == 0x80) {
            --length;
        }
    }
    std::memcpy(field, name.data(), length);
    field[length] = '\0';
}

}  // namespace

std::string readerIdentifier(std::string_view displayName) {
    const auto first = displayName.find('#');
    if (first == std::string_view::npos) {
        return {};
    }
    const auto second = displayName.find('#', first + 1);
    if (second == std::string_view::npos) {
        return {};
    }
    return std::string(displayName.substr(first + 1, second - first - 1));
}

bool isKnownReader(std::string_view identifier) {
    for (auto known : KnownReaderIds) {
        if (equalIgnoringCase(identifier, known)) {
            return true;
        }
    }
    return false;
}

bool findReader(ReaderContext& handle, std::int32_t index) {
    if (index < 0 || index > kMaxReaderIndex) {
        return false;
    }
    platform::Platform& platform = *handle.platform;
    platform::Ref<platform::DeviceEnumerator> deviceEnumerator;
    if (platform.createDeviceEnumerator(deviceEnumerator) < 0 || !deviceEnumerator) {
        return false;
    }
    platform::Ref<platform::MonikerEnumerator> monikers;
    // The success code that says "empty category" fails too.
    if (deviceEnumerator->createVideoInputEnumerator(monikers) != kOk || !monikers) {
        return false;
    }
    monikers->reset();
    for (auto& entry : handle.deviceList) {
        entry.friendlyName.reset();
    }
    std::int32_t matches = 0;
    bool found = false;

    for (;;) {
        platform::Ref<platform::DeviceMoniker> moniker;
        if (monikers->next(moniker) != kOk || !moniker) {
            break;
        }
        platform::Ref<platform::PropertyBag> bag;
        if (moniker->bindToStorage(bag) < 0 || !bag) {
            continue;
        }
        platform::WideString displayName;
        if (moniker->getDisplayName(displayName) < 0) {
            continue;
        }
        if (!isKnownReader(readerIdentifier(platform.toNarrow(displayName)))) {
            continue;
        }
        if (matches == index) {
            platform::Ref<platform::Filter> source;
            if (moniker->bindToSource(source) >= 0 && source) {
                handle.sourceFilter = std::move(source);
                platform::WideString friendlyName;
                if (bag->readFriendlyName(friendlyName) < 0) {
                    friendlyName.clear();  // an unreadable name is an empty one
                }
                storeDeviceName(handle.deviceName, platform.toNarrow(friendlyName));
                DeviceListEntry& entry = handle.deviceList[index];
                entry.friendlyName = std::move(friendlyName);
                platform::WideString again;
                if (moniker->getDisplayName(again) >= 0) {
                    entry.displayName = std::move(again);
                    found = true;
                }
            }
        }
        // Every matching device counts, selected or not.
        ++matches;
    }

    handle.readerCount = matches;
    handle.channel.reset();
    if (found) {
        handle.channel = VendorChannel::openChannel(platform, *handle.deviceList[index].displayName);
        if (!handle.channel || !handle.channel->ready) {
            return false;
        }
    }
    return found;
}

void freeDeviceList(DeviceListEntry* entries, int count) {
    for (int i = 0; i < count; ++i) {
        if (entries[i].friendlyName) {
            entries[i].friendlyName.reset();
            entries[i].displayName.reset();
        }
    }
}

}  // namespace ftreader
