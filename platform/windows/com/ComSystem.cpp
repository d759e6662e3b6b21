// The system's entry points for the Windows backend: COM, DirectShow, kernel
// streaming, the registry, profile files and the message box.

#include <string>

#include <qedit.h>

#include "platform/windows/com/ComObjects.h"
#include "platform/windows/com/ComSystem.h"
#include "platform/windows/com/NamedDeviceLock.h"

// qedit.h declares the grabber's interfaces but not its class id, which
// libstrmiids defines.
EXTERN_C const CLSID CLSID_SampleGrabber;

namespace ftreader::platform::windows::com {
namespace {

// An in-process COM object of the given class, wrapped in its interface.
template <class Interface, class Wrapper, class Wrapped>
Result createObject(REFCLSID classId, REFIID interfaceId, Ref<Wrapped>& out) {
    ComRef<Interface> object;
    const HRESULT hr = CoCreateInstance(classId, nullptr, CLSCTX_INPROC_SERVER, interfaceId, object.putVoid());
    if (FAILED(hr)) return hr;
    out = std::make_shared<Wrapper>(std::move(object));
    return hr;
}

class ComSystem final : public System {
public:
    std::unique_ptr<DeviceMutex> openDeviceMutex(std::string_view instancePath) override {
        return NamedDeviceLock::open(instancePath);
    }

    Result coInitialize() override { return CoInitialize(nullptr); }
    void coUninitialize() override { CoUninitialize(); }

    Result createDeviceEnumerator(Ref<DeviceEnumerator>& out) override { return createWindowsDeviceEnumerator(out); }

    Result createBindContext(Ref<BindContext>& out) override { return createWindowsBindContext(out); }
    Result parseDisplayName(BindContext& context, const WideString& displayName, Ref<ParsedMoniker>& out) override {
        return parseWindowsDisplayName(context, displayName, out);
    }
    Result deviceControl(DeviceHandle device, std::uint32_t ioControlCode, void* buffer, std::uint32_t length,
                         std::uint32_t* bytesReturned) override {
        return ksDeviceControl(device, ioControlCode, buffer, length, bytesReturned);
    }

    Result createFilterGraph(Ref<FilterGraph>& out) override {
        return createObject<IGraphBuilder, WindowsFilterGraph>(CLSID_FilterGraph, IID_IGraphBuilder, out);
    }

    Result createSampleGrabber(Ref<Filter>& out) override {
        return createObject<IBaseFilter, WindowsFilter>(CLSID_SampleGrabber, IID_IBaseFilter, out);
    }

    Result createCaptureGraphBuilder(Ref<CaptureGraphBuilder>& out) override {
        return createObject<ICaptureGraphBuilder2, WindowsCaptureGraphBuilder>(CLSID_CaptureGraphBuilder2,
                                                                              IID_ICaptureGraphBuilder2, out);
    }

    std::uint32_t getSystemDirectory(char* buffer, std::uint32_t size) override {
        return GetSystemDirectoryA(buffer, size);
    }

    std::uint32_t getPrivateProfileInt(std::string_view section, std::string_view key, std::int32_t defaultValue,
                                std::string_view path) override {
        const std::string s(section), k(key), p(path);
        return GetPrivateProfileIntA(s.c_str(), k.c_str(), defaultValue, p.c_str());
    }

    Result openMachineKey(std::string_view path, KeyAccess access, Ref<RegistryKey>& out) override {
        return openWindowsMachineKey(path, access, out);
    }

    // The bytes go to the box as they are: the ANSI code page of a Chinese
    // system is GBK. Task-modal, since a library has no window of its own.
    void messageBox(std::string_view message) override {
        const std::string text(message);
        MessageBoxA(nullptr, text.c_str(), "ftreader", MB_OK | MB_ICONERROR | MB_TASKMODAL);
    }

    // The ANSI code page, as the narrow text of every other API of the system.
    std::string toNarrow(const WideString& text) override {
        if (text.empty()) return {};
        const int wideLength = static_cast<int>(text.size());
        const int length = WideCharToMultiByte(CP_ACP, 0, wide(text), wideLength, nullptr, 0, nullptr, nullptr);
        if (length <= 0) return {};
        std::string out(static_cast<std::size_t>(length), '\0');
        WideCharToMultiByte(CP_ACP, 0, wide(text), wideLength, out.data(), length, nullptr, nullptr);
        return out;
    }
};

}  // namespace

Ref<System> createComSystem() { return std::make_shared<ComSystem>(); }

}  // namespace ftreader::platform::windows::com
