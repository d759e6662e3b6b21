// COM helpers of the Windows backend: an owning interface pointer and the
// conversions between the interface's plain types and the Windows ones.
#pragma once

#ifndef NO_DSHOW_STRSAFE
#define NO_DSHOW_STRSAFE  // dshow.h would otherwise deprecate the C string functions
#endif
#include <windows.h>
#include <dshow.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <utility>

#include "platform/windows/ComInterfaces.h"

namespace ftreader::platform::windows::com {

static_assert(sizeof(wchar_t) == sizeof(char16_t), "Windows wide text is UTF-16");
static_assert(sizeof(Result) == sizeof(HRESULT), "platform results are HRESULTs");
static_assert(sizeof(Guid) == sizeof(GUID), "a Guid has the platform's layout");
static_assert(sizeof(BitmapInfoHeader) == sizeof(BITMAPINFOHEADER));
static_assert(sizeof(VideoInfoHeader) == sizeof(VIDEOINFOHEADER));
static_assert(offsetof(VideoInfoHeader, avgTimePerFrame) == offsetof(VIDEOINFOHEADER, AvgTimePerFrame));
static_assert(offsetof(VideoInfoHeader, bmiHeader) == offsetof(VIDEOINFOHEADER, bmiHeader));

// One owned reference to a COM interface; the destructor releases it.
template <class T>
class ComRef {
public:
    ComRef() = default;
    explicit ComRef(T* adopted) : p_(adopted) {}
    ComRef(const ComRef&) = delete;
    ComRef& operator=(const ComRef&) = delete;
    ComRef(ComRef&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
    ComRef& operator=(ComRef&& other) noexcept {
        if (this != &other) {
            reset();
            p_ = std::exchange(other.p_, nullptr);
        }
        return *this;
    }
    ~ComRef() { reset(); }

    // Takes a new reference to an interface that someone else owns.
    static ComRef share(T* p) {
        if (p) p->AddRef();
        return ComRef(p);
    }

    T* get() const { return p_; }
    T* operator->() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }
    // The slot for an out parameter; whatever was held is released first.
    T** put() {
        reset();
        return &p_;
    }
    void** putVoid() { return reinterpret_cast<void**>(put()); }
    void reset() {
        if (p_) std::exchange(p_, nullptr)->Release();
    }

private:
    T* p_ = nullptr;
};

inline GUID toNative(const Guid& g) {
    GUID r;
    r.Data1 = g.data1;
    r.Data2 = g.data2;
    r.Data3 = g.data3;
    std::memcpy(r.Data4, g.data4.data(), sizeof r.Data4);
    return r;
}

inline Guid fromNative(const GUID& g) {
    Guid r;
    r.data1 = g.Data1;
    r.data2 = g.Data2;
    r.data3 = g.Data3;
    std::memcpy(r.data4.data(), g.Data4, r.data4.size());
    return r;
}

inline const wchar_t* wide(const WideString& s) { return reinterpret_cast<const wchar_t*>(s.c_str()); }

inline WideString fromWide(const wchar_t* s) {
    return s ? WideString(reinterpret_cast<const char16_t*>(s)) : WideString();
}

// Registry and other Win32 calls report error codes; the interface speaks HRESULTs.
inline Result fromWin32(LONG error) { return HRESULT_FROM_WIN32(static_cast<unsigned long>(error)); }

}  // namespace ftreader::platform::windows::com
