// What the reader asks of its backend, in order: the open sequence, capture
// start and stop, the mode code and the close, against a backend that only
// records. The frame path's geometry is replaced only while the stream is
// stopped.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "reader/ReaderContext.h"
#include "support/SimulatedReader.h"

namespace ftreader {
namespace {

using Calls = std::vector<std::string>;

// One log is shared by reference between the backend, the device, the transport and the stream, so
// a single list shows the order of calls across all of them. The backend owns it and must outlive
// the objects it hands out. failStop is set by a test; running follows start() and stop().
struct Log {
    Calls calls;
    bool failStop = false;
    bool running = false;
    void add(std::string call) { calls.push_back(std::move(call)); }
};

class RecordingStream final : public platform::FrameStream {
public:
    explicit RecordingStream(Log& log) : log_(log) {}
    // Destructors are logged too, which lets a test check the order in which the close releases
    // things.
    ~RecordingStream() override { log_.add("release stream"); }
    bool setManualGamma(std::int32_t value) override {
        log_.add("gamma " + std::to_string(value));
        return true;
    }
    bool frameBytes(std::uint32_t& bytes) override {
        log_.add("frame bytes");
        bytes = platform::kStreamFrameBytes;
        return true;
    }
    bool setSink(platform::FrameSink* sink) override {
        log_.add(sink != nullptr ? "sink" : "no sink");
        return true;
    }
    bool start() override {
        log_.add("start");
        log_.running = true;
        return true;
    }
    bool stop() override {
        log_.add("stop");
        // The attempt is already in the log at this point. A failed stop leaves running true, as
        // frames could still arrive.
        if (log_.failStop) return false;
        log_.running = false;
        return true;
    }

private:
    Log& log_;
};

// A transport that no request gets through: every device read falls back.
class DeadTransport final : public platform::VendorTransport {
public:
    explicit DeadTransport(Log& log) : log_(log) {}
    ~DeadTransport() override { log_.add("close transport"); }
    // Failed transfers are not logged, so the expected lists show none of the device reads of the
    // open.
    bool transfer(VendorPropertyRequest&) override { return false; }

private:
    Log& log_;
};

class RecordingDevice final : public platform::Device {
public:
    explicit RecordingDevice(Log& log) : log_(log) {}
    ~RecordingDevice() override { log_.add("release device"); }
    bool openVendorTransport(std::unique_ptr<platform::VendorTransport>& out) override {
        log_.add("open transport");
        // The log is handed on by reference, so the new object writes to the same list as its
        // maker.
        out = std::make_unique<DeadTransport>(log_);
        return true;
    }
    bool writeCameraSettings(const platform::CameraSettings& settings) override {
        log_.add("camera settings " + std::to_string(settings.size()));
        return true;
    }
    bool openFrameStream(const platform::FrameFormat& format, std::unique_ptr<platform::FrameStream>& out) override {
        log_.add("open stream " + std::to_string(format.width) + "x" + std::to_string(format.height));
        out = std::make_unique<RecordingStream>(log_);
        return true;
    }

private:
    Log& log_;
};

class RecordingBackend final : public platform::Backend {
public:
    bool initializeThread() override {
        log.add("init thread");
        return true;
    }
    void uninitializeThread() override { log.add("uninit thread"); }
    bool listDevices(std::vector<platform::DeviceEntry>& out) override {
        log.add("list");
        // A device with other ids comes first in the list. Opening index 0 must still reach
        // reader-1, so the index counts matching readers and not list entries.
        platform::DeviceEntry camera;
        camera.vendorId = 0xffff;
        camera.productId = 0x0001;
        platform::DeviceEntry reader;
        reader.vendorId = 0xc4f7;
        reader.productId = 0x0909;
        reader.instance = "reader-1";
        reader.friendlyName = "Recorded";
        out = {camera, reader};
        return true;
    }
    bool openDevice(const platform::DeviceEntry& entry, std::unique_ptr<platform::Device>& out) override {
        log.add("open " + entry.instance);
        out = std::make_unique<RecordingDevice>(log);
        return true;
    }
    // Each setting answers with its default, so a settings file on the test machine cannot change
    // the sequence.
    std::uint32_t settingsFileInt(std::string_view, std::string_view, std::int32_t defaultValue) override {
        return static_cast<std::uint32_t>(defaultValue);
    }
    void showModalMessage(std::string_view) override { log.add("message"); }
    Log log;
};

class SeamSequenceTest : public ::testing::Test {
protected:
    // The override has to be in place before the first FT_OpenReader and is taken away afterwards,
    // so that later tests do not reach this backend.
    void SetUp() override { platform::setBackendOverride(backend); }
    void TearDown() override { platform::setBackendOverride(nullptr); }
    Calls take() {
        Calls calls = std::move(backend->log.calls);
        // A moved-from vector is valid but its content is unspecified. Clearing it makes sure that
        // the next list starts empty.
        backend->log.calls.clear();
        return calls;
    }
    // The test keeps its own share of the backend, so the log can still be read after the reader
    // is closed.
    std::shared_ptr<RecordingBackend> backend = std::make_shared<RecordingBackend>();
};

TEST_F(SeamSequenceTest, OpenCaptureModeStopAndClose) {
    FT_HANDLE handle = FT_OpenReader(0);
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(take(), (Calls{"init thread", "list", "open reader-1", "open transport", "camera settings 16",
                             "open stream 640x480", "gamma 1", "frame bytes"}));

    // Nothing of the reader's memory can be read: the block did not verify,
    // and only an empty comm password lets capture start.
    ASSERT_EQ(FT_BeginCapture(handle, nullptr, nullptr), 1);
    EXPECT_EQ(take(), (Calls{"sink", "start"}));
    ASSERT_EQ(FT_BeginCapture(handle, nullptr, nullptr), 1);  // stopped before anything is replaced
    EXPECT_EQ(take(), (Calls{"stop", "sink", "start"}));
    EXPECT_EQ(FT_CtrlReader(handle, FT_CTRL_SET_MODE, reinterpret_cast<void*>(FT_MODE_RAW)), 0);
    // The mode code stops the stream and does not start it again; the caller has to begin capture
    // anew.
    EXPECT_EQ(take(), (Calls{"stop"}));
    EXPECT_EQ(FT_StopCapture(handle), 1);
    // A stop is passed on to the stream even though it is already stopped, and it still counts as
    // a success.
    EXPECT_EQ(take(), (Calls{"stop"}));
    ASSERT_EQ(FT_BeginCapture(handle, nullptr, nullptr), 1);
    take();
    EXPECT_EQ(FT_CloseReader(handle), 0);
    // The stream stops before it is released, and the device goes after the stream it opened. The
    // thread is uninitialised last, once everything made on it is gone.
    EXPECT_EQ(take(), (Calls{"stop", "release stream", "release device", "close transport", "uninit thread"}));
}

TEST_F(SeamSequenceTest, AStreamThatDoesNotStopKeepsEverythingInPlace) {
    FT_HANDLE handle = FT_OpenReader(0);
    ASSERT_NE(handle, nullptr);
    ASSERT_EQ(FT_BeginCapture(handle, nullptr, nullptr), 1);
    take();
    backend->log.failStop = true;
    // A second begin has to stop the running stream first. When that fails it returns -1 with the
    // old capture still in place.
    EXPECT_EQ(FT_BeginCapture(handle, nullptr, nullptr), -1);
    EXPECT_EQ(take(), (Calls{"stop"}));  // no new sink, no new geometry while frames may arrive
    EXPECT_EQ(FT_CloseReader(handle), -1);
    EXPECT_EQ(take(), (Calls{"stop"}));
    EXPECT_TRUE(backend->log.running);
    // Unlike the begin and the close, the mode code goes on after a failed stop: it returns 0 and
    // the new mode is set.
    EXPECT_EQ(FT_CtrlReader(handle, FT_CTRL_SET_MODE, reinterpret_cast<void*>(FT_MODE_CORRECTED)), 0);
    EXPECT_EQ(take(), (Calls{"stop"}));
    EXPECT_EQ(testsupport::context(handle).frameState.mode.load(), DeliveryMode::corrected);
    backend->log.failStop = false;
    // The handle survived the failed close, so the same call succeeds once the stream can stop.
    EXPECT_EQ(FT_CloseReader(handle), 0);
    EXPECT_FALSE(backend->log.running);
}

}  // namespace
}  // namespace ftreader
