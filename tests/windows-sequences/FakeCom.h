// A fake of the system's COM, DirectShow, kernel-streaming, registry,
// profile-file and message-box calls, for the Windows backend's call
// sequences on any system.
//
// Every call is written to a log under the name of the Windows call it stands
// for (with the detail that tells calls of one name apart, e.g.
// "CoCreateInstance FilterGraph"), and any call can be made to fail at its
// n-th occurrence. Objects that the fake hands out log their Release. While
// the graph runs, a streaming thread of the fake delivers frames to the
// registered receiver until Stop, which returns once the thread has ended.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/windows/ComInterfaces.h"

namespace ftreader::windows_test {

namespace com = platform::windows::com;

inline constexpr com::Result kAccessDenied = static_cast<com::Result>(0x80070005u);

struct FakeDevice {
    std::u16string displayName;
    std::u16string friendlyName = u"Fingerprint Reader";
    // The source's capture pin answers FindInterface for interleaved video too.
    bool interleavedConfig = false;
    bool hasVideoProcAmp = true;
    // Bytes of the VIDEOINFOHEADER block the pin reports; below 88 it has none.
    std::uint32_t formatBlockSize = 88;
};

// The display name of a device of the given USB identifier and instance id.
std::u16string devicePath(const std::string& identifier, const std::string& instance = "5&1a2b3c4d&0&1");

// One value under a registry key: text (type REG_SZ) or a 32-bit number.
struct RegistryValue {
    bool isText = true;
    std::string text;
    std::uint32_t number = 0;
};

struct RegistryKeyData {
    std::map<std::string, RegistryValue> values;  // names in lower case
    bool readOnly = false;                        // full access is refused
};

class FakeCom final : public com::System {
public:
    FakeCom();
    ~FakeCom() override;

    // ---- The scene ----
    std::vector<FakeDevice> devices;
    std::string systemDirectory = "C:\\Windows\\system32";
    // GetPrivateProfileIntA answers from here when `path` is the settings file's.
    std::optional<std::string> profilePath;
    std::map<std::string, std::uint32_t> profile;  // "section/key" in lower case
    std::map<std::string, RegistryKeyData> registry;  // paths in lower case
    // The reader's memory behind the register protocol of the vendor requests.
    std::vector<std::uint8_t> memory = std::vector<std::uint8_t>(65536, 0xFF);

    // The instance key and driver's Settings key for the device path, so that
    // the settings can be written.
    void installDriverKeys(const std::u16string& displayName, const std::string& driver = "{6bdd1fc6}\\0001");
    std::string settingsKeyPath(const std::string& driver = "{6bdd1fc6}\\0001") const;

    // ---- Faults ----
    // The `occurrence`-th call (from 1) logged as `name` gives `result`. For
    // KsGetObjectHandle any result gives a null handle, for
    // GetSystemDirectoryA the result is the length returned.
    void fail(const std::string& name, com::Result result = com::kFail, int occurrence = 1);
    void clearFaults();

    // ---- What happened ----
    std::vector<std::string> calls() const;
    void clearCalls();
    // Successful CoInitialize calls not yet balanced, on any thread.
    int comBalance() const { return comBalance_.load(); }
    // Objects handed out and not yet released.
    int liveObjects() const { return liveObjects_.load(); }
    // Set: every object handed out or released while no CoInitialize holds
    // is noted, as COM may not be used then.
    bool requireCom = false;
    std::vector<std::string> usedWithoutCom() const;
    std::vector<std::string> messages() const;
    // The 72-byte requests that reached the device, in order.
    std::vector<std::vector<std::uint8_t>> requests() const;
    // The last format handed to SetFormat.
    std::optional<com::MediaType> formatSet() const;
    std::uint64_t framesDelivered() const { return framesDelivered_.load(); }
    bool streaming() const { return streaming_.load(); }
    // References the grabber holds on registered receivers (addRef - release).
    int receiverReferences() const { return receiverReferences_.load(); }

    // ---- com::System ----
    com::Result coInitialize() override;
    void coUninitialize() override;
    com::Result createDeviceEnumerator(com::Ref<com::DeviceEnumerator>& out) override;
    com::Result createBindContext(com::Ref<com::BindContext>& out) override;
    com::Result parseDisplayName(com::BindContext& context, const com::WideString& displayName,
                                 com::Ref<com::ParsedMoniker>& out) override;
    com::Result deviceControl(com::DeviceHandle device, std::uint32_t ioControlCode, void* buffer,
                              std::uint32_t length, std::uint32_t* bytesReturned) override;
    com::Result createFilterGraph(com::Ref<com::FilterGraph>& out) override;
    com::Result createSampleGrabber(com::Ref<com::Filter>& out) override;
    com::Result createCaptureGraphBuilder(com::Ref<com::CaptureGraphBuilder>& out) override;
    std::uint32_t getSystemDirectory(char* buffer, std::uint32_t size) override;
    std::uint32_t getPrivateProfileInt(std::string_view section, std::string_view key, std::int32_t defaultValue,
                                       std::string_view path) override;
    com::Result openMachineKey(std::string_view path, com::KeyAccess access,
                               com::Ref<com::RegistryKey>& out) override;
    void messageBox(std::string_view text) override;
    std::string toNarrow(const com::WideString& text) override;

    // ---- For the fake's own objects ----
    // Logs the call and gives the result it was told to fail with, else `ok`.
    com::Result call(const std::string& name, com::Result ok = com::kOk);
    void log(const std::string& name);
    void created();
    void released(const std::string& what);
    com::Result setFormat(const com::MediaType& type);
    void registerReceiver(com::FrameReceiver* receiver);
    com::Result run();
    com::Result stop();

private:
    void stream();
    void halt();

    mutable std::mutex mutex_;
    std::vector<std::string> calls_;
    std::map<std::string, int> occurrences_;
    std::map<std::pair<std::string, int>, com::Result> faults_;
    std::vector<std::string> messages_;
    std::vector<std::string> usedWithoutCom_;
    std::vector<std::vector<std::uint8_t>> requests_;
    std::optional<com::MediaType> formatSet_;
    std::uint32_t registerAddress_ = 0;
    std::atomic<int> comBalance_{0};
    std::atomic<int> liveObjects_{0};
    std::atomic<int> receiverReferences_{0};

    std::mutex streamMutex_;
    std::condition_variable streamWake_;
    com::FrameReceiver* receiver_ = nullptr;
    bool stopRequested_ = false;
    std::thread streamThread_;
    std::atomic<bool> streaming_{false};
    std::atomic<std::uint64_t> framesDelivered_{0};
};

}  // namespace ftreader::windows_test
