// The native backend of a build without a capture framework: the device list
// is always empty, so no reader can be opened. Readers are reached here only
// through the simulated reader.
#include <cstdio>

#include "platform/Platform.h"

namespace ftreader::platform {

namespace {

class EmptyDeviceEnumerator final : public DeviceEnumerator {
public:
    Result createVideoInputEnumerator(Ref<MonikerEnumerator>& out) override {
        out.reset();
        return kFalse;  // the video-input category is empty
    }
};

class NoDevicePlatform final : public Platform {
public:
    Result initializeThread() override { return kOk; }
    void uninitializeThread() override {}
    Result createDeviceEnumerator(Ref<DeviceEnumerator>& out) override {
        out = std::make_shared<EmptyDeviceEnumerator>();
        return kOk;
    }
    Result createBindContext(Ref<BindContext>&) override { return kNotImplemented; }
    Result parseDisplayName(BindContext&, const WideString&, Ref<ParsedMoniker>&) override {
        return kNotImplemented;
    }
    Result deviceControl(DeviceHandle, std::uint32_t, void*, std::uint32_t, std::uint32_t*) override {
        return kNotImplemented;
    }
    Result createFilterGraph(Ref<FilterGraph>&) override { return kNotImplemented; }
    Result createSampleGrabber(Ref<Filter>&) override { return kNotImplemented; }
    Result createCaptureGraphBuilder(Ref<CaptureGraphBuilder>&) override { return kNotImplemented; }
    std::uint32_t getSystemDirectory(char*, std::uint32_t) override { return 0; }
    std::uint32_t getProfileInt(std::string_view, std::string_view, std::int32_t defaultValue,
                                std::string_view) override {
        return static_cast<std::uint32_t>(defaultValue);
    }
    Result openMachineKey(std::string_view, KeyAccess, Ref<RegistryKey>&) override { return kFileNotFound; }
    // No message box here: the message goes to stderr.
    void showModalMessage(std::string_view gbkText) override {
        std::fprintf(stderr, "%s\n", gbkToUtf8(gbkText).c_str());
    }
};

}  // namespace

Ref<Platform> createNativePlatform() { return std::make_shared<NoDevicePlatform>(); }

}  // namespace ftreader::platform
