// The vendor channel's transport: the device object bound from its display
// name, its kernel handle, and KsSynchronousDeviceControl from ksproxy.ax.
// MinGW has no import library for ksproxy.ax, so the function is looked up
// once at run time.

#include "platform/windows/com/ComObjects.h"

namespace ftreader::platform::windows::com {
namespace {

// IKsObject of ksproxy: the kernel-streaming object behind a device filter.
struct IKsObjectInterface : public IUnknown {
    // The call goes through the vtable slot right after IUnknown's three, so this method must stay
    // first and keep its signature.
    virtual HANDLE STDMETHODCALLTYPE KsGetObjectHandle() = 0;
};
constexpr IID kIidKsObject{0x423C13A2, 0x2070, 0x11D0, {0x9E, 0xF7, 0x00, 0xAA, 0x00, 0xA2, 0x16, 0xA1}};

class WindowsBindContext final : public BindContext {
public:
    explicit WindowsBindContext(ComRef<IBindCtx> context) : context_(std::move(context)) {}
    IBindCtx* get() const { return context_.get(); }

private:
    ComRef<IBindCtx> context_;
};

class WindowsKsObject final : public KsObject {
public:
    explicit WindowsKsObject(ComRef<IKsObjectInterface> object) : object_(std::move(object)) {}
    // The handle is passed on without being duplicated; object_ holds a reference to the object
    // behind it for as long as this wrapper lives.
    DeviceHandle getObjectHandle() override { return object_->KsGetObjectHandle(); }

private:
    ComRef<IKsObjectInterface> object_;
};

class WindowsParsedMoniker final : public ParsedMoniker {
public:
    explicit WindowsParsedMoniker(ComRef<IMoniker> moniker) : moniker_(std::move(moniker)) {}

    Result bindToKsObject(Ref<KsObject>& out) override {
        ComRef<IKsObjectInterface> object;
        const HRESULT hr = moniker_->BindToObject(nullptr, nullptr, kIidKsObject, object.putVoid());
        if (FAILED(hr)) return hr;
        // A success without an object becomes a failure here, because getObjectHandle calls
        // through the pointer unchecked.
        if (!object) return E_NOINTERFACE;
        out = std::make_shared<WindowsKsObject>(std::move(object));
        return hr;
    }

private:
    ComRef<IMoniker> moniker_;
};

using DeviceControlFunction = HRESULT(WINAPI*)(HANDLE, ULONG, PVOID, ULONG, PVOID, ULONG, PULONG);

// Either function is set and loadResult stays S_OK, or function is null and loadResult holds what
// the lookup reported.
struct DeviceControlEntry {
    DeviceControlFunction function = nullptr;
    HRESULT loadResult = S_OK;
};

// ksproxy.ax stays loaded for the life of the process.
const DeviceControlEntry& deviceControlEntry() {
    // The static's initialiser runs once even when several threads arrive together. A failed
    // lookup is kept too, so later calls get the same result without a new attempt.
    static const DeviceControlEntry entry = [] {
        DeviceControlEntry e;
        HMODULE module = LoadLibraryA("ksproxy.ax");
        // With no module GetProcAddress is skipped, so the GetLastError below reports whichever of
        // the two steps failed.
        FARPROC proc = module ? GetProcAddress(module, "KsSynchronousDeviceControl") : nullptr;
        // The cast goes by way of void (*)() because GCC can warn about a direct cast between
        // unlike function types.
        if (proc)
            e.function = reinterpret_cast<DeviceControlFunction>(reinterpret_cast<void (*)()>(proc));
        else
            e.loadResult = HRESULT_FROM_WIN32(GetLastError());
        return e;
    }();
    return entry;
}

}  // namespace

Result createWindowsBindContext(Ref<BindContext>& out) {
    ComRef<IBindCtx> context;
    const HRESULT hr = CreateBindCtx(0, context.put());
    if (FAILED(hr)) return hr;
    out = std::make_shared<WindowsBindContext>(std::move(context));
    return hr;
}

Result parseWindowsDisplayName(BindContext& context, const WideString& displayName, Ref<ParsedMoniker>& out) {
    // Only a context made by createWindowsBindContext carries an IBindCtx; any other BindContext
    // is refused.
    auto* own = dynamic_cast<WindowsBindContext*>(&context);
    if (!own) return E_INVALIDARG;
    ULONG eaten = 0;
    ComRef<IMoniker> moniker;
    // MkParseDisplayName requires the eaten count, but nothing here uses it.
    const HRESULT hr = MkParseDisplayName(own->get(), wide(displayName), &eaten, moniker.put());
    if (FAILED(hr)) return hr;
    if (!moniker) return E_POINTER;
    out = std::make_shared<WindowsParsedMoniker>(std::move(moniker));
    return hr;
}

// The request buffer is both input and output.
Result ksDeviceControl(DeviceHandle device, std::uint32_t ioControlCode, void* buffer, std::uint32_t length,
                       std::uint32_t* bytesReturned) {
    const DeviceControlEntry& entry = deviceControlEntry();
    // A last error of 0 would turn into S_OK, so E_NOTIMPL stands in and a missing function never
    // looks like a success.
    if (!entry.function) return FAILED(entry.loadResult) ? entry.loadResult : E_NOTIMPL;
    ULONG returned = 0;
    const HRESULT hr = entry.function(device, ioControlCode, buffer, length, buffer, length, &returned);
    // The count is handed over even when the call failed; it starts at 0 in case nothing was
    // written to it.
    if (bytesReturned) *bytesReturned = returned;
    return hr;
}

}  // namespace ftreader::platform::windows::com
