// The video-input devices as the system device enumerator lists them.

#include "platform/windows/com/ComObjects.h"

namespace ftreader::platform::windows::com {
namespace {

class WindowsPropertyBag final : public PropertyBag {
public:
    explicit WindowsPropertyBag(ComRef<IPropertyBag> bag) : bag_(std::move(bag)) {}

    Result readFriendlyName(WideString& out) override {
        VARIANT value;
        VariantInit(&value);
        // The preset type asks the bag for a string. The type that comes back is still checked,
        // because bstrVal may be read only when vt says VT_BSTR.
        value.vt = VT_BSTR;
        HRESULT hr = bag_->Read(L"FriendlyName", &value, nullptr);
        if (SUCCEEDED(hr)) {
            if (value.vt == VT_BSTR)
                out = fromWide(value.bstrVal);
            else
                hr = DISP_E_TYPEMISMATCH;
        }
        // Frees the string the bag returned; out is unaffected, as fromWide made a copy.
        VariantClear(&value);
        return hr;
    }

private:
    ComRef<IPropertyBag> bag_;
};

// One listed device. Its properties come through bindToStorage and its capture filter through
// bindToSource; each result holds a COM reference of its own, so it can outlive this wrapper.
class WindowsDeviceMoniker final : public DeviceMoniker {
public:
    explicit WindowsDeviceMoniker(ComRef<IMoniker> moniker) : moniker_(std::move(moniker)) {}

    Result bindToStorage(Ref<PropertyBag>& out) override {
        ComRef<IPropertyBag> bag;
        const HRESULT hr = moniker_->BindToStorage(nullptr, nullptr, IID_IPropertyBag, bag.putVoid());
        if (FAILED(hr)) return hr;
        // A success code without an object becomes a failure, so a caller that sees success can
        // rely on out being set.
        if (!bag) return E_NOINTERFACE;
        out = std::make_shared<WindowsPropertyBag>(std::move(bag));
        return hr;
    }

    Result getDisplayName(WideString& out) override {
        LPOLESTR name = nullptr;
        const HRESULT hr = moniker_->GetDisplayName(nullptr, nullptr, &name);
        if (FAILED(hr)) return hr;
        if (!name) return E_POINTER;
        // Copied before the name is freed below.
        out = fromWide(name);
        // The name came from the task allocator.
        ComRef<IMalloc> allocator;
        // CoGetMalloc accepts only 1 as its first argument. CoTaskMemFree returns memory to the
        // same allocator, so either branch frees the name correctly.
        if (SUCCEEDED(CoGetMalloc(1, allocator.put())))
            allocator->Free(name);
        else
            CoTaskMemFree(name);
        return hr;
    }

    Result bindToSource(Ref<Filter>& out) override {
        ComRef<IBaseFilter> filter;
        const HRESULT hr = moniker_->BindToObject(nullptr, nullptr, IID_IBaseFilter, filter.putVoid());
        if (FAILED(hr)) return hr;
        if (!filter) return E_NOINTERFACE;
        out = std::make_shared<WindowsFilter>(std::move(filter));
        return hr;
    }

private:
    ComRef<IMoniker> moniker_;
};

class WindowsMonikerEnumerator final : public MonikerEnumerator {
public:
    explicit WindowsMonikerEnumerator(ComRef<IEnumMoniker> monikers) : monikers_(std::move(monikers)) {}

    Result reset() override { return monikers_->Reset(); }

    // Fetches one moniker per call, which is why the count of fetched items may be null. With two
    // devices the results are S_OK, S_OK, then S_FALSE.
    Result next(Ref<DeviceMoniker>& out) override {
        ComRef<IMoniker> moniker;
        const HRESULT hr = monikers_->Next(1, moniker.put(), nullptr);
        // S_FALSE marks the end of the list but passes SUCCEEDED, so the test is for exactly S_OK.
        // The code is handed on unchanged with out untouched; callers must compare with S_OK too.
        if (hr != S_OK) return hr;
        if (!moniker) return E_POINTER;
        out = std::make_shared<WindowsDeviceMoniker>(std::move(moniker));
        return hr;
    }

private:
    ComRef<IEnumMoniker> monikers_;
};

class WindowsDeviceEnumerator final : public DeviceEnumerator {
public:
    explicit WindowsDeviceEnumerator(ComRef<ICreateDevEnum> devices) : devices_(std::move(devices)) {}

    Result createVideoInputEnumerator(Ref<MonikerEnumerator>& out) override {
        ComRef<IEnumMoniker> monikers;
        // S_FALSE and no enumerator when the category is empty.
        const HRESULT hr = devices_->CreateClassEnumerator(CLSID_VideoInputDeviceCategory, monikers.put(), 0);
        // For an empty category out keeps its earlier value and the caller gets S_FALSE, which is
        // not a failure code.
        if (hr == S_OK && monikers) out = std::make_shared<WindowsMonikerEnumerator>(std::move(monikers));
        return hr;
    }

private:
    ComRef<ICreateDevEnum> devices_;
};

}  // namespace

// Start of the chain: this enumerator gives the moniker enumerator, which gives one moniker per
// device. COM must already be initialised on the calling thread, or CoCreateInstance fails.
Result createWindowsDeviceEnumerator(Ref<DeviceEnumerator>& out) {
    ComRef<ICreateDevEnum> devices;
    const HRESULT hr =
        CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER, IID_ICreateDevEnum, devices.putVoid());
    if (FAILED(hr)) return hr;
    out = std::make_shared<WindowsDeviceEnumerator>(std::move(devices));
    return hr;
}

}  // namespace ftreader::platform::windows::com
