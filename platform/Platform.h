// The platform seam: every operating-system service the reader logic needs.
//
// The reader, device, capture and imaging code never talks to COM,
// DirectShow, kernel streaming, the registry, profile files or a message box
// directly. It calls the operations below, one per platform call that the
// open sequence, discovery, the vendor channel, the capture graph and the
// sensor settings make, with plain C++ types. A backend (the simulated
// reader, DirectShow on Windows, V4L2 on Linux) implements them.
//
// Objects are reference counted with std::shared_ptr: dropping the last
// reference is the platform's Release. Results are the platform's 32-bit
// codes: 0 is plain success, 1 (kFalse) a success that says "nothing", a
// negative value a failure.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "platform/TextConversion.h"

namespace ftreader::platform {

using Result = std::int32_t;

inline constexpr Result kOk = 0;
inline constexpr Result kFalse = 1;
inline constexpr Result kNotImplemented = static_cast<Result>(0x80004001u);
inline constexpr Result kNoInterface = static_cast<Result>(0x80004002u);
inline constexpr Result kPointer = static_cast<Result>(0x80004003u);
inline constexpr Result kFail = static_cast<Result>(0x80004005u);
inline constexpr Result kOutOfMemory = static_cast<Result>(0x8007000Eu);
inline constexpr Result kInvalidArgument = static_cast<Result>(0x80070057u);
inline constexpr Result kFileNotFound = static_cast<Result>(0x80070002u);
inline constexpr Result kDeviceNotConnected = static_cast<Result>(0x8007048Fu);
// The calling thread is already initialised for another apartment.
inline constexpr Result kChangedMode = static_cast<Result>(0x80010106u);

// Text of the platform's wide character set (UTF-16), as display names and
// friendly names come from the device list.
using WideString = std::u16string;

// A 16-byte interface, class or format id in the platform's byte order.
struct Guid {
    std::uint32_t data1 = 0;
    std::uint16_t data2 = 0;
    std::uint16_t data3 = 0;
    std::array<std::uint8_t, 8> data4{};

    friend bool operator==(const Guid& a, const Guid& b) {
        return a.data1 == b.data1 && a.data2 == b.data2 && a.data3 == b.data3 && a.data4 == b.data4;
    }
};

namespace ids {
inline constexpr Guid kMediaTypeVideo{0x73646976, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
inline constexpr Guid kMediaTypeInterleaved{0x73766169, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
inline constexpr Guid kMediaSubtypeRgb24{0xE436EB7D, 0x524F, 0x11CE, {0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
inline constexpr Guid kFormatVideoInfo{0x05589F80, 0xC356, 0x11CE, {0xBF, 0x01, 0x00, 0xAA, 0x00, 0x55, 0x59, 0x5A}};
inline constexpr Guid kPinCategoryCapture{0xFB6C4281, 0x0353, 0x11D1, {0x90, 0x5F, 0x00, 0x00, 0xC0, 0xCC, 0x16, 0xBA}};
inline constexpr Guid kPinCategoryPreview{0xFB6C4282, 0x0353, 0x11D1, {0x90, 0x5F, 0x00, 0x00, 0xC0, 0xCC, 0x16, 0xBA}};
inline constexpr Guid kUnknownInterface{0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
inline constexpr Guid kSampleGrabberCallbackInterface{0x0579154A, 0x2B53, 0x4994, {0xB0, 0xD0, 0xE7, 0x73, 0x14, 0x8E, 0xFF, 0x85}};
}  // namespace ids

// The platform's 40-byte bitmap header of a video format.
struct BitmapInfoHeader {
    std::uint32_t biSize = 0;
    std::int32_t biWidth = 0;
    std::int32_t biHeight = 0;
    std::uint16_t biPlanes = 0;
    std::uint16_t biBitCount = 0;
    std::uint32_t biCompression = 0;
    std::uint32_t biSizeImage = 0;
    std::int32_t biXPelsPerMeter = 0;
    std::int32_t biYPelsPerMeter = 0;
    std::uint32_t biClrUsed = 0;
    std::uint32_t biClrImportant = 0;
};
static_assert(sizeof(BitmapInfoHeader) == 40, "the bitmap header is 40 bytes");

struct Rect {
    std::int32_t left = 0, top = 0, right = 0, bottom = 0;
};

// The video format block (88 bytes on the platform).
struct VideoInfoHeader {
    Rect rcSource;
    Rect rcTarget;
    std::uint32_t dwBitRate = 0;
    std::uint32_t dwBitErrorRate = 0;
    std::int64_t avgTimePerFrame = 0;
    BitmapInfoHeader bmiHeader;
};

// A media type as the capture pin reports it and takes it back. A backend
// keeps its own representation behind `native`, so that every field not listed
// here keeps the value that the device reported when the type is handed back.
struct MediaType {
    Guid majortype;
    Guid subtype;
    bool bFixedSizeSamples = false;
    bool bTemporalCompression = false;
    std::uint32_t lSampleSize = 0;
    Guid formattype;
    std::uint32_t cbFormat = 0;
    bool hasVideoInfo = false;  // false: the type carries no video format block
    VideoInfoHeader videoInfo;
    std::shared_ptr<void> native;
};

class Object {
public:
    virtual ~Object() = default;
};

template <class T>
using Ref = std::shared_ptr<T>;

// ---- Delivery: the frame receiver the grabber calls (ISampleGrabberCB). ----
class FrameReceiver {
public:
    virtual Result queryInterface(const Guid& interfaceId, void** object) = 0;
    virtual std::uint32_t addRef() = 0;
    virtual std::uint32_t release() = 0;
    virtual Result sampleCB(double sampleTime, void* sample) = 0;
    // One frame: its bytes and their count. Called on the streaming thread,
    // one call at a time.
    virtual Result bufferCB(double sampleTime, std::uint8_t* buffer, std::int32_t bufferLength) = 0;

protected:
    ~FrameReceiver() = default;
};

// ---- Source control ----
class StreamConfig : public Object {
public:
    virtual Result getFormat(MediaType& out) = 0;
    virtual Result setFormat(const MediaType& type) = 0;
};

class VideoProcAmp : public Object {
public:
    static constexpr std::int32_t kGamma = 5;
    static constexpr std::int32_t kFlagsManual = 2;
    virtual Result set(std::int32_t property, std::int32_t value, std::int32_t flags) = 0;
};

class SampleGrabber : public Object {
public:
    // whichMethod 1 selects bufferCB. The grabber keeps the receiver until it
    // is given another one or released; null unregisters.
    virtual Result setCallback(FrameReceiver* receiver, std::int32_t whichMethod) = 0;
    virtual Result getConnectedMediaType(MediaType& out) = 0;
    virtual Result setBufferSamples(bool bufferThem) = 0;
};

// A filter of the graph: the reader's capture source or the sample grabber.
class Filter : public Object {
public:
    virtual Result queryVideoProcAmp(Ref<VideoProcAmp>& out) = 0;
    virtual Result querySampleGrabber(Ref<SampleGrabber>& out) = 0;
};

// ---- Graph ----
class MediaControl : public Object {
public:
    virtual Result run() = 0;
    // Returns once no further frame can arrive (a negative result: the graph
    // did not stop).
    virtual Result stop() = 0;
};

class FilterGraph : public Object {
public:
    virtual Result queryMediaControl(Ref<MediaControl>& out) = 0;
    // The graph holds its own reference to the filter from here on.
    virtual Result addFilter(const Ref<Filter>& filter, const WideString& name) = 0;
};

class CaptureGraphBuilder : public Object {
public:
    virtual Result setFiltergraph(const Ref<FilterGraph>& graph) = 0;
    virtual Result findStreamConfig(const Guid& pinCategory, const Guid& mediaType, Filter& source,
                                    Ref<StreamConfig>& out) = 0;
    virtual Result renderStream(const Guid& pinCategory, const Guid& mediaType, Filter& source,
                                Filter* intermediate, Filter* sink) = 0;
};

// ---- Enumeration ----
class PropertyBag : public Object {
public:
    virtual Result readFriendlyName(WideString& out) = 0;
};

class DeviceMoniker : public Object {
public:
    virtual Result bindToStorage(Ref<PropertyBag>& out) = 0;
    // The platform's display name of the device, its '#'-separated device path.
    virtual Result getDisplayName(WideString& out) = 0;
    virtual Result bindToSource(Ref<Filter>& out) = 0;
};

class MonikerEnumerator : public Object {
public:
    virtual Result reset() = 0;
    // One device per call; anything but kOk ends the list.
    virtual Result next(Ref<DeviceMoniker>& out) = 0;
};

class DeviceEnumerator : public Object {
public:
    // kOk with devices, kFalse when the video-input category is empty.
    virtual Result createVideoInputEnumerator(Ref<MonikerEnumerator>& out) = 0;
};

// ---- Vendor property transport (kernel streaming) ----
class BindContext : public Object {};

using DeviceHandle = void*;

class KsObject : public Object {
public:
    // The device's kernel handle, owned by the device object; null when none.
    virtual DeviceHandle getObjectHandle() = 0;
};

class ParsedMoniker : public Object {
public:
    virtual Result bindToKsObject(Ref<KsObject>& out) = 0;
};

inline constexpr std::uint32_t kIoctlKsProperty = 0x2F0003;

// ---- Settings store (registry) ----
enum class KeyAccess { read, allAccess };

class RegistryKey : public Object {
public:
    // Reads a text value; `size` is the buffer's size in bytes on the way in
    // and the stored size (terminator included) on the way out. Value names
    // match without regard to letter case.
    virtual Result queryText(std::string_view valueName, char* buffer, std::uint32_t* size) = 0;
    virtual Result setDword(std::string_view valueName, std::uint32_t value) = 0;
};

// ---- The platform ----
class Platform {
public:
    virtual ~Platform() = default;

    // Per-thread initialisation of the platform's object services (COM).
    // Negative: the thread cannot use them (e.g. initialised for another
    // apartment) and nothing is to be balanced.
    virtual Result initializeThread() = 0;
    virtual void uninitializeThread() = 0;

    // Enumeration.
    virtual Result createDeviceEnumerator(Ref<DeviceEnumerator>& out) = 0;

    // Vendor property transport.
    virtual Result createBindContext(Ref<BindContext>& out) = 0;
    virtual Result parseDisplayName(BindContext& context, const WideString& displayName,
                                    Ref<ParsedMoniker>& out) = 0;
    // Sends one request: `buffer` is both input and output, `length` bytes.
    virtual Result deviceControl(DeviceHandle device, std::uint32_t ioControlCode, void* buffer,
                                 std::uint32_t length, std::uint32_t* bytesReturned) = 0;

    // Graph.
    virtual Result createFilterGraph(Ref<FilterGraph>& out) = 0;
    virtual Result createSampleGrabber(Ref<Filter>& out) = 0;
    virtual Result createCaptureGraphBuilder(Ref<CaptureGraphBuilder>& out) = 0;

    // Settings store and profile files.
    // The system directory without a trailing separator; returns its length,
    // 0 on failure, or the size needed when it does not fit.
    virtual std::uint32_t getSystemDirectory(char* buffer, std::uint32_t size) = 0;
    // An integer of a profile (INI) file; `defaultValue` when the file, the
    // section or the key is missing. Names match without regard to case.
    virtual std::uint32_t getProfileInt(std::string_view section, std::string_view key,
                                        std::int32_t defaultValue, std::string_view path) = 0;
    // A key below the machine root (HKEY_LOCAL_MACHINE).
    virtual Result openMachineKey(std::string_view path, KeyAccess access, Ref<RegistryKey>& out) = 0;

    // A modal message with an OK button; returns when the user closed it.
    // The text is in the GBK code page.
    virtual void showModalMessage(std::string_view gbkText) = 0;

    // Wide text in the system's narrow code page (UTF-8 unless a backend
    // knows better, e.g. the ANSI code page on Windows).
    virtual std::string toNarrow(const WideString& text) { return utf16ToUtf8(text); }
};

// The platform the library uses: the simulated reader when FTREADER_SIMULATOR
// is set, else the native backend. Null when the simulator profile cannot be
// loaded (the reason went to stderr).
Ref<Platform> currentPlatform();

// Tests and tools in the same process replace the platform; null restores
// the default choice.
void setPlatformOverride(Ref<Platform> platform);

// The backend of this build when no simulator is asked for.
Ref<Platform> createNativePlatform();

}  // namespace ftreader::platform
