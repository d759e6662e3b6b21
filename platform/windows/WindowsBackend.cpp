#include "platform/windows/WindowsBackend.h"

#include <atomic>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/windows/CameraSettings.h"
#include "platform/windows/CaptureGraph.h"
#include "platform/windows/DeviceList.h"
#include "platform/windows/GrabberReceiver.h"
#include "platform/windows/KsChannel.h"

namespace ftreader::platform::windows {

namespace {

using SystemRef = std::shared_ptr<com::System>;

class WindowsDeviceToken final : public DeviceToken {
public:
    explicit WindowsDeviceToken(com::Ref<com::DeviceMoniker> m) : moniker(std::move(m)) {}
    com::Ref<com::DeviceMoniker> moniker;
};

class WindowsTransport final : public VendorTransport {
public:
    WindowsTransport(std::unique_ptr<KsChannel> channel, SystemRef system, std::unique_ptr<com::DeviceMutex> mutex)
        : system_(std::move(system)), channel_(std::move(channel)), mutex_(std::move(mutex)) {}
    bool transfer(VendorPropertyRequest& request) override { return channel_->send(&request); }
    // Other processes' register accesses on the device wait meanwhile.
    bool lockAcrossProcesses() override { return !mutex_ || mutex_->lock(); }
    void unlockAcrossProcesses() override {
        if (mutex_) mutex_->unlock();
    }

private:
    SystemRef system_;  // outlives the channel, which balances its CoInitialize there
    std::unique_ptr<KsChannel> channel_;
    std::unique_ptr<com::DeviceMutex> mutex_;
};

class WindowsFrameStream final : public FrameStream {
public:
    explicit WindowsFrameStream(SystemRef system)
        : system_(std::move(system)),
          receiver_(std::make_unique<GrabberReceiver>()),
          graph_(std::make_unique<CaptureGraph>()) {}

    ~WindowsFrameStream() override {
        receiver_->setSink(nullptr);
        if (!GrabberReceiver::insideSink()) {
            if (running_) graph_->stop();
            graph_.reset();  // released before the receiver that the grabber may still hold
            return;
        }
        // Given up from inside its own sink: the graph's stop would wait for
        // the very call that asks for it, so it stops and goes on a thread of
        // its own once that call has returned.
        std::thread([system = system_, graph = std::move(graph_), receiver = std::move(receiver_),
                     running = running_.load()]() mutable {
            const bool initialised = system->coInitialize() >= 0;
            if (running) graph->stop();
            graph.reset();
            receiver.reset();
            if (initialised) system->coUninitialize();
        }).detach();
    }

    bool open(const com::Ref<com::Filter>& source, const FrameFormat& format) {
        return graph_->build(*system_, source) && graph_->setCaptureFormat(format.width, format.height) &&
               graph_->connectGrabber();
    }

    bool setManualGamma(std::int32_t value) override { return graph_->setManualGamma(value); }

    // The connected format's image size; sample buffering goes on with it.
    bool frameBytes(std::uint32_t& bytes) override {
        com::BitmapInfoHeader header;
        if (!graph_->readConnectedFormat(header)) {
            return false;
        }
        bytes = header.biSizeImage;
        return graph_->bufferSamples();
    }

    bool setSink(FrameSink* sink) override {
        if (graph_->setCallback(receiver_.get()) < 0) {
            return false;
        }
        receiver_->setSink(sink);
        return true;
    }

    bool start() override {
        if (graph_->run() < 0) {
            return false;
        }
        running_ = true;
        return true;
    }

    bool stop() override {
        if (GrabberReceiver::insideSink()) {
            return false;  // the graph's stop would wait for this very call
        }
        if (graph_->stop() < 0) {
            return false;
        }
        running_ = false;
        return true;
    }

private:
    SystemRef system_;
    std::unique_ptr<GrabberReceiver> receiver_;
    std::unique_ptr<CaptureGraph> graph_;
    // From a successful Run until a successful Stop; a destruction from
    // inside the sink reads it on the streaming thread.
    std::atomic<bool> running_{false};
};

bool openStream(const SystemRef& system, const com::Ref<com::Filter>& source, const FrameFormat& format,
                std::unique_ptr<FrameStream>& out) {
    std::unique_ptr<WindowsFrameStream> stream(new (std::nothrow) WindowsFrameStream(system));
    if (!stream || !stream->open(source, format)) {
        return false;
    }
    out = std::move(stream);
    return true;
}

class WindowsDevice final : public Device {
public:
    WindowsDevice(SystemRef system, com::Ref<com::Filter> source, com::WideString displayName, std::string instance)
        : system_(std::move(system)),
          source_(std::move(source)),
          displayName_(std::move(displayName)),
          instance_(std::move(instance)) {}

    bool openVendorTransport(std::unique_ptr<VendorTransport>& out) override {
        std::unique_ptr<KsChannel> channel = KsChannel::open(*system_, displayName_);
        if (!channel || !channel->ready()) {
            return false;  // its objects go and its CoInitialize is balanced here
        }
        std::unique_ptr<com::DeviceMutex> mutex = system_->openDeviceMutex(instance_);
        out.reset(new (std::nothrow) WindowsTransport(std::move(channel), system_, std::move(mutex)));
        return out != nullptr;
    }

    bool writeCameraSettings(const CameraSettings& settings) override {
        CameraValue values[kCameraSettingCount];
        for (std::size_t i = 0; i < kCameraSettingCount; ++i) values[i] = {settings[i].name, settings[i].value};
        return windows::writeCameraSettings(*system_, displayName_, values);
    }

    bool openFrameStream(const FrameFormat& format, std::unique_ptr<FrameStream>& out) override {
        return openStream(system_, source_, format, out);
    }

private:
    SystemRef system_;
    com::Ref<com::Filter> source_;
    com::WideString displayName_;
    std::string instance_;  // the device list's instance: the device path
};

class WindowsBackend final : public Backend {
public:
    explicit WindowsBackend(SystemRef system) : system_(std::move(system)) {}

    bool initializeThread() override { return system_->coInitialize() >= 0; }
    void uninitializeThread() override { system_->coUninitialize(); }

    bool listDevices(std::vector<DeviceEntry>& out) override {
        out.clear();
        std::vector<VideoInput> inputs;
        if (!listVideoInputs(*system_, inputs)) {
            return false;
        }
        for (VideoInput& input : inputs) {
            DeviceEntry entry;
            entry.vendorId = input.vendorId;
            entry.productId = input.productId;
            entry.instance = std::move(input.devicePath);
            entry.friendlyName = std::move(input.friendlyName);
            entry.token = std::make_shared<WindowsDeviceToken>(std::move(input.moniker));
            out.push_back(std::move(entry));
        }
        return true;
    }

    // BindToObject for the capture filter, then the display name once more,
    // as the vendor channel and the driver's keys are found by it.
    bool openDevice(const DeviceEntry& entry, std::unique_ptr<Device>& out) override {
        const auto* token = dynamic_cast<const WindowsDeviceToken*>(entry.token.get());
        if (token == nullptr || !token->moniker) {
            return false;
        }
        com::Ref<com::Filter> source;
        if (token->moniker->bindToSource(source) < 0 || !source) {
            return false;
        }
        com::WideString displayName;
        if (token->moniker->getDisplayName(displayName) < 0) {
            return false;
        }
        {
            std::lock_guard lock(settingsMutex_);
            settingsFile_.reset();
        }
        out.reset(new (std::nothrow)
                      WindowsDevice(system_, std::move(source), std::move(displayName), entry.instance));
        return out != nullptr;
    }

    // The settings file's path is asked for once per opened device, at its
    // first key, as one open reads all of them.
    std::uint32_t settingsFileInt(std::string_view section, std::string_view key,
                                  std::int32_t defaultValue) override {
        std::string path;
        {
            std::lock_guard lock(settingsMutex_);
            if (!settingsFile_) settingsFile_ = settingsFilePath(*system_);
            path = *settingsFile_;
        }
        return windows::settingsFileInt(*system_, path, section, key, defaultValue);
    }

    // The bytes go to the box as they are: the ANSI code page of the
    // readers' systems is GBK.
    void showModalMessage(std::string_view gbkText) override { system_->messageBox(gbkText); }

private:
    SystemRef system_;
    std::mutex settingsMutex_;
    std::optional<std::string> settingsFile_;
};

}  // namespace

bool openWindowsFrameStream(std::shared_ptr<com::System> system, const com::Ref<com::Filter>& source,
                            const FrameFormat& format, std::unique_ptr<FrameStream>& out) {
    return openStream(system, source, format, out);
}

std::shared_ptr<Backend> createWindowsBackend(std::shared_ptr<com::System> system) {
    return std::make_shared<WindowsBackend>(std::move(system));
}

}  // namespace ftreader::platform::windows
