// Shared pieces of the Windows backend's tests.
#pragma once

#ifndef NO_DSHOW_STRSAFE
#define NO_DSHOW_STRSAFE
#endif
#include <windows.h>

#include <cstdlib>

#include "platform/Platform.h"

namespace ftreader::wintest {

// COM for the calling thread, as the open sequence initialises it.
class ComThread {
public:
    ComThread() : result_(CoInitialize(nullptr)) {}
    ~ComThread() {
        if (SUCCEEDED(result_)) CoUninitialize();
    }
    ComThread(const ComThread&) = delete;
    ComThread& operator=(const ComThread&) = delete;
    HRESULT result() const { return result_; }

private:
    HRESULT result_;
};

// True when the calling thread holds no COM initialisation: only then can it
// enter the multithreaded apartment. Leaves the thread as it found it.
inline bool comIsUninitialised() {
    const HRESULT hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    if (SUCCEEDED(hr)) CoUninitialize();
    return hr == S_OK;
}

// The native backend, whatever FTREADER_SIMULATOR says.
inline platform::Ref<platform::Platform> nativeBackend() {
    _putenv_s("FTREADER_SIMULATOR", "");
    platform::setPlatformOverride(nullptr);
    return platform::createNativePlatform();
}

}  // namespace ftreader::wintest
