// Shared pieces of the Windows backend's tests under Wine.
#pragma once

#ifndef NO_DSHOW_STRSAFE
#define NO_DSHOW_STRSAFE
#endif
#include <windows.h>

#include <cstdlib>
#include <memory>

#include "platform/Backend.h"
#include "platform/windows/WindowsBackend.h"
#include "platform/windows/com/ComSystem.h"

namespace ftreader::wintest {

namespace com = platform::windows::com;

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

// The real system calls.
inline std::shared_ptr<com::System> realSystem() { return com::createComSystem(); }

// The native backend, whatever FTREADER_SIMULATOR says; the library uses it
// too from here on.
inline std::shared_ptr<platform::Backend> nativeBackend() {
    _putenv_s("FTREADER_SIMULATOR", "");
    platform::setBackendOverride(nullptr);
    return platform::createNativeBackend();
}

}  // namespace ftreader::wintest
