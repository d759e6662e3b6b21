// The native backend of a build without a capture framework: the device list
// is always empty, so no reader can be opened. Readers are reached here only
// through the simulated reader.
#include <cstdio>

#include "platform/Backend.h"
#include "platform/TextConversion.h"

namespace ftreader::platform {

namespace {

class NoDevices final : public Backend {
public:
    bool initializeThread() override { return true; }
    void uninitializeThread() override {}
    bool listDevices(std::vector<DeviceEntry>& out) override {
        out.clear();
        return true;
    }
    bool openDevice(const DeviceEntry&, std::unique_ptr<Device>&) override { return false; }
    std::uint32_t settingsFileInt(std::string_view, std::string_view, std::int32_t defaultValue) override {
        return static_cast<std::uint32_t>(defaultValue);
    }
    // No message box here: the message goes to stderr.
    void showModalMessage(std::string_view gbkText) override {
        std::fprintf(stderr, "%s\n", gbkToUtf8(gbkText).c_str());
    }
};

}  // namespace

std::shared_ptr<Backend> createNativeBackend() { return std::make_shared<NoDevices>(); }

}  // namespace ftreader::platform
