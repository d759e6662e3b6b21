// The COM, DirectShow, kernel-streaming and Win32 calls that the Windows
// backend makes, as a small interface of plain C++ types.
//
// Each operation stands for one system call or one interface method, with
// its arguments and its HRESULT-style result, so that the backend's call
// sequences read as the system calls they make. The real binding
// (platform/windows/com/) passes every call to COM; tests give a fake that
// records the calls and fails any of them, so that the sequences build and
// run on any system. Nothing here includes a Windows header.
//
// Objects are reference counted with std::shared_ptr: dropping the last
// reference is the object's Release. Results are HRESULTs: 0 (kOk) is plain
// success, 1 (kFalse) a success that says "nothing", a negative value a
// failure.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace ftreader::platform::windows::com {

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
// The calling thread is already initialised for another apartment.
inline constexpr Result kChangedMode = static_cast<Result>(0x80010106u);

// UTF-16 text, as display names and friendly names come from the system.
using WideString = std::u16string;

// A 16-byte interface, class or format id in the system's byte order.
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

// BITMAPINFOHEADER, 40 bytes.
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

// VIDEOINFOHEADER, 88 bytes.
struct VideoInfoHeader {
    Rect rcSource;
    Rect rcTarget;
    std::uint32_t dwBitRate = 0;
    std::uint32_t dwBitErrorRate = 0;
    std::int64_t avgTimePerFrame = 0;
    BitmapInfoHeader bmiHeader;
};

// AM_MEDIA_TYPE as the capture pin reports it and takes it back. The binding
// keeps the system's own copy behind `native`, so that every field not listed
// here keeps the value that the device reported when the type goes back.
struct MediaType {
    Guid majortype;
    Guid subtype;
    bool bFixedSizeSamples = false;
    bool bTemporalCompression = false;
    std::uint32_t lSampleSize = 0;
    Guid formattype;
    std::uint32_t cbFormat = 0;
    bool hasVideoInfo = false;  // false: the type carries no VIDEOINFOHEADER block
    VideoInfoHeader videoInfo;
    std::shared_ptr<void> native;
};

template <class T>
using Ref = std::shared_ptr<T>;

// ---- ISampleGrabberCB: what the Sample Grabber calls ----
class FrameReceiver {
public:
    virtual Result queryInterface(const Guid& interfaceId, void** object) = 0;
    virtual std::uint32_t addRef() = 0;
    virtual std::uint32_t release() = 0;
    virtual Result sampleCB(double sampleTime, void* sample) = 0;
    // One frame: its bytes and their count, on the graph's streaming thread,
    // one call at a time.
    virtual Result bufferCB(double sampleTime, std::uint8_t* buffer, std::int32_t bufferLength) = 0;

protected:
    ~FrameReceiver() = default;
};

// ---- Source control ----
class StreamConfig {  // IAMStreamConfig
public:
    virtual ~StreamConfig() = default;
    virtual Result getFormat(MediaType& out) = 0;
    virtual Result setFormat(const MediaType& type) = 0;
};

class VideoProcAmp {  // IAMVideoProcAmp
public:
    static constexpr std::int32_t kGamma = 5;        // VideoProcAmp_Gamma
    static constexpr std::int32_t kFlagsManual = 2;  // VideoProcAmp_Flags_Manual
    virtual ~VideoProcAmp() = default;
    virtual Result set(std::int32_t property, std::int32_t value, std::int32_t flags) = 0;
};

class SampleGrabber {  // ISampleGrabber
public:
    virtual ~SampleGrabber() = default;
    // whichMethod 1 selects bufferCB. The grabber keeps the receiver until it
    // is given another one or released; null unregisters.
    virtual Result setCallback(FrameReceiver* receiver, std::int32_t whichMethod) = 0;
    virtual Result getConnectedMediaType(MediaType& out) = 0;
    virtual Result setBufferSamples(bool bufferThem) = 0;
};

// IBaseFilter: the reader's capture source or the Sample Grabber.
class Filter {
public:
    virtual ~Filter() = default;
    virtual Result queryVideoProcAmp(Ref<VideoProcAmp>& out) = 0;
    virtual Result querySampleGrabber(Ref<SampleGrabber>& out) = 0;
};

// ---- Graph ----
class MediaControl {  // IMediaControl
public:
    virtual ~MediaControl() = default;
    virtual Result run() = 0;
    // Returns once no further frame can arrive; negative: the graph did not stop.
    virtual Result stop() = 0;
};

class FilterGraph {  // IGraphBuilder
public:
    virtual ~FilterGraph() = default;
    virtual Result queryMediaControl(Ref<MediaControl>& out) = 0;
    // The graph holds its own reference to the filter from here on.
    virtual Result addFilter(const Ref<Filter>& filter, const WideString& name) = 0;
};

class CaptureGraphBuilder {  // ICaptureGraphBuilder2
public:
    virtual ~CaptureGraphBuilder() = default;
    virtual Result setFiltergraph(const Ref<FilterGraph>& graph) = 0;
    // FindInterface for IAMStreamConfig.
    virtual Result findStreamConfig(const Guid& pinCategory, const Guid& mediaType, Filter& source,
                                    Ref<StreamConfig>& out) = 0;
    virtual Result renderStream(const Guid& pinCategory, const Guid& mediaType, Filter& source,
                                Filter* intermediate, Filter* sink) = 0;
};

// ---- Enumeration ----
class PropertyBag {  // IPropertyBag
public:
    virtual ~PropertyBag() = default;
    // Read of "FriendlyName" as a string.
    virtual Result readFriendlyName(WideString& out) = 0;
};

class DeviceMoniker {  // IMoniker of the device enumerator
public:
    virtual ~DeviceMoniker() = default;
    virtual Result bindToStorage(Ref<PropertyBag>& out) = 0;
    // The display name, the '#'-separated device path; freed with the task
    // allocator once copied.
    virtual Result getDisplayName(WideString& out) = 0;
    // BindToObject for IBaseFilter.
    virtual Result bindToSource(Ref<Filter>& out) = 0;
};

class MonikerEnumerator {  // IEnumMoniker
public:
    virtual ~MonikerEnumerator() = default;
    virtual Result reset() = 0;
    // Next with a count of 1; anything but kOk ends the list.
    virtual Result next(Ref<DeviceMoniker>& out) = 0;
};

class DeviceEnumerator {  // ICreateDevEnum
public:
    virtual ~DeviceEnumerator() = default;
    // CreateClassEnumerator of the video-input category, flags 0: kOk with
    // devices, kFalse and no enumerator when the category is empty.
    virtual Result createVideoInputEnumerator(Ref<MonikerEnumerator>& out) = 0;
};

// ---- Kernel streaming ----
class BindContext {  // IBindCtx
public:
    virtual ~BindContext() = default;
};

using DeviceHandle = void*;

class KsObject {  // IKsObject
public:
    virtual ~KsObject() = default;
    // KsGetObjectHandle: the device's kernel handle, owned by the device
    // object; null when none.
    virtual DeviceHandle getObjectHandle() = 0;
};

class ParsedMoniker {  // IMoniker from MkParseDisplayName
public:
    virtual ~ParsedMoniker() = default;
    // BindToObject without a bind context for IKsObject.
    virtual Result bindToKsObject(Ref<KsObject>& out) = 0;
};

inline constexpr std::uint32_t kIoctlKsProperty = 0x2F0003;  // IOCTL_KS_PROPERTY

// ---- Registry ----
enum class KeyAccess { read, allAccess };  // KEY_READ, KEY_ALL_ACCESS

class RegistryKey {  // an open HKEY; dropping it is RegCloseKey
public:
    virtual ~RegistryKey() = default;
    // RegQueryValueExA of a text value; `size` is the buffer's size in bytes
    // on the way in and the stored size (terminator included) on the way
    // out. Value names match without regard to letter case.
    virtual Result queryText(std::string_view valueName, char* buffer, std::uint32_t* size) = 0;
    // RegSetValueExA with REG_DWORD.
    virtual Result setDword(std::string_view valueName, std::uint32_t value) = 0;
};

// A lock on one device that every process honours (CreateMutexA of a name
// derived from the device's instance path, WaitForSingleObject,
// ReleaseMutex); held by one thread, which may take it again.
class DeviceMutex {
public:
    virtual ~DeviceMutex() = default;
    virtual bool lock() = 0;
    virtual void unlock() = 0;
};

// ---- The system's entry points ----
class System {
public:
    virtual ~System() = default;

    // The device's lock across processes; null when the system gives none,
    // and then the library's own lock keeps only this process's accesses
    // apart.
    virtual std::unique_ptr<DeviceMutex> openDeviceMutex(std::string_view /*instancePath*/) { return nullptr; }

    // CoInitialize(null) and CoUninitialize on the calling thread.
    virtual Result coInitialize() = 0;
    virtual void coUninitialize() = 0;

    // CoCreateInstance of the system device enumerator.
    virtual Result createDeviceEnumerator(Ref<DeviceEnumerator>& out) = 0;

    // CreateBindCtx(0), MkParseDisplayName, KsSynchronousDeviceControl with
    // one buffer as input and output, `length` bytes.
    virtual Result createBindContext(Ref<BindContext>& out) = 0;
    virtual Result parseDisplayName(BindContext& context, const WideString& displayName,
                                    Ref<ParsedMoniker>& out) = 0;
    virtual Result deviceControl(DeviceHandle device, std::uint32_t ioControlCode, void* buffer,
                                 std::uint32_t length, std::uint32_t* bytesReturned) = 0;

    // CoCreateInstance, in-process, of the filter graph, the Sample Grabber
    // (as IBaseFilter) and the capture graph builder.
    virtual Result createFilterGraph(Ref<FilterGraph>& out) = 0;
    virtual Result createSampleGrabber(Ref<Filter>& out) = 0;
    virtual Result createCaptureGraphBuilder(Ref<CaptureGraphBuilder>& out) = 0;

    // GetSystemDirectoryA: its length, 0 on failure, or the size needed
    // when it does not fit.
    virtual std::uint32_t getSystemDirectory(char* buffer, std::uint32_t size) = 0;
    // GetPrivateProfileIntA: `defaultValue` when the file, the section or the
    // key is missing; names match without regard to case.
    virtual std::uint32_t getPrivateProfileInt(std::string_view section, std::string_view key,
                                               std::int32_t defaultValue, std::string_view path) = 0;
    // RegOpenKeyExA below HKEY_LOCAL_MACHINE.
    virtual Result openMachineKey(std::string_view path, KeyAccess access, Ref<RegistryKey>& out) = 0;

    // MessageBoxA with an OK button; returns when the user closed it. The
    // text is in the ANSI code page (GBK on the readers' systems).
    virtual void messageBox(std::string_view text) = 0;

    // WideCharToMultiByte to the ANSI code page.
    virtual std::string toNarrow(const WideString& text) = 0;
};

}  // namespace ftreader::platform::windows::com
