/*
 * Connects the platform's backend interface to the Linux parts. Listing wraps each capture node in
 * a token, opening turns that token into a device, and the device then opens the vendor channel,
 * writes settings or starts a frame stream. Backend and devices share one system-call layer
 * through a shared pointer, so a device keeps it alive after the backend is gone.
 */
#include "platform/linux/LinuxBackend.h"

#include <fcntl.h>

#include <cstdio>
#include <string>

#include "platform/TextConversion.h"
#include "platform/linux/CameraControls.h"
#include "platform/linux/SettingsFile.h"
#include "platform/linux/UvcVendorTransport.h"
#include "platform/linux/V4l2FrameStream.h"
#include "platform/linux/VideoDevices.h"

namespace ftreader::linux_backend {

namespace {

// Carries the listed node through the platform's opaque token, so that opening needs no second
// search.
class NodeToken final : public platform::DeviceToken {
public:
    NodeToken(VideoNode n, std::string i) : node(std::move(n)), instance(std::move(i)) {}
    VideoNode node;
    std::string instance;
};

// Holds the node's description but no open descriptor; the vendor channel and the settings each
// open the node by its path when asked.
class LinuxDevice final : public platform::Device {
public:
    LinuxDevice(std::shared_ptr<SystemCalls> calls, VideoNode node, std::string instance)
        : calls_(std::move(calls)), node_(std::move(node)), instance_(std::move(instance)) {}

    bool openVendorTransport(std::unique_ptr<platform::VendorTransport>& out) override {
        // Cleared first, so every failure below leaves the caller with an empty pointer.
        out.reset();
        const auto unit = findVendorUnit(*calls_, node_.usbDevicePath, node_.interfaceNumber);
        if (!unit) return false;  // no vendor unit: the channel is not ready
        FileHandle fd(*calls_, calls_->open(node_.nodePath.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC));
        if (!fd) return false;
        auto transport = std::make_unique<UvcVendorTransport>(calls_, std::move(fd), unit->unitId);
        // On failure the transport is destroyed here, together with the descriptor moved into it,
        // and out stays empty.
        if (!transport->registerSelectorUsable()) return false;
        out = std::move(transport);
        return true;
    }

    // The state file comes first, so the settings are kept even if the node then cannot be opened.
    // True means that the file was written and the node opened; the results for single controls
    // are not passed on.
    bool writeCameraSettings(const platform::CameraSettings& settings) override {
        const auto directory = stateDirectory();
        if (!directory) return false;
        const std::string name = stateFileName(node_.vendorId.value_or(0), node_.productId.value_or(0), instance_);
        if (!writeStateFile(*directory, name, settings)) return false;
        FileHandle fd(*calls_, calls_->open(node_.nodePath.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC));
        if (!fd) return false;
        applyCameraSettings(*calls_, fd.get(), settings);
        return true;
    }

    bool openFrameStream(const platform::FrameFormat& format, std::unique_ptr<platform::FrameStream>& out) override {
        out.reset();
        std::unique_ptr<V4l2FrameStream> stream;
        if (V4l2FrameStream::open(calls_, node_.nodePath, format, stream).error != 0) return false;
        out = std::move(stream);
        return true;
    }

private:
    std::shared_ptr<SystemCalls> calls_;
    VideoNode node_;
    std::string instance_;
};

class LinuxBackend final : public platform::Backend {
public:
    explicit LinuxBackend(std::shared_ptr<SystemCalls> calls) : calls_(std::move(calls)) {}

    bool initializeThread() override { return true; }
    void uninitializeThread() override {}

    bool listDevices(std::vector<platform::DeviceEntry>& out) override {
        out.clear();
        std::vector<VideoNode> nodes = listCaptureNodes(*calls_);
        // Taken before the loop, which moves the nodes away one by one; instances[i] belongs to
        // nodes[i].
        const std::vector<std::string> instances = distinctInstances(nodes);
        for (std::size_t i = 0; i < nodes.size(); ++i) {
            VideoNode& node = nodes[i];
            platform::DeviceEntry entry;
            entry.vendorId = node.vendorId.value_or(0);
            entry.productId = node.productId.value_or(0);
            if (!node.isUsb()) entry.vendorId = entry.productId = 0;
            entry.instance = instances[i];
            entry.friendlyName = node.friendlyName();
            // The move comes last, since the ids and the friendly name above are read from the
            // node.
            entry.token = std::make_shared<NodeToken>(std::move(node), instances[i]);
            out.push_back(std::move(entry));
        }
        // Finding no camera is not a failure: the list is just empty.
        return true;
    }

    bool openDevice(const platform::DeviceEntry& entry, std::unique_ptr<platform::Device>& out) override {
        out.reset();
        // A null token or one of another type gives a null pointer here and is refused.
        const auto* token = dynamic_cast<const NodeToken*>(entry.token.get());
        if (token == nullptr) return false;
        // The node must still be there and open for this user.
        FileHandle fd(*calls_, calls_->open(token->node.nodePath.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC));
        if (!fd) return false;
        // The device gets its own copies of node and instance, so it may outlive the entry. The
        // descriptor opened above was only a test and closes on return.
        out = std::make_unique<LinuxDevice>(calls_, token->node, token->instance);
        return true;
    }

    std::uint32_t settingsFileInt(std::string_view section, std::string_view key, std::int32_t defaultValue) override {
        // The namespace is spelled out because this method's own name would otherwise hide the
        // free function.
        return linux_backend::settingsFileInt(*calls_, settingsFilePath(), section, key, defaultValue);
    }

    // Nothing waits for the user: the text is converted to UTF-8, put on one line and printed. A
    // "\r\n" becomes two spaces.
    void showModalMessage(std::string_view gbkText) override {
        std::string line = platform::gbkToUtf8(gbkText);
        for (char& c : line) {
            if (c == '\n' || c == '\r') c = ' ';
        }
        std::fprintf(stderr, "ftreader: %s\n", line.c_str());
        std::fflush(stderr);
    }

private:
    std::shared_ptr<SystemCalls> calls_;
};

}  // namespace

std::shared_ptr<platform::Backend> createLinuxBackend(std::shared_ptr<SystemCalls> calls) {
    return std::make_shared<LinuxBackend>(std::move(calls));
}

}  // namespace ftreader::linux_backend
