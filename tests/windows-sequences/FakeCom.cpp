/*
 * Plays a scripted camera, registry and settings file in memory and records what is asked of them.
 * Nearly every method, on FakeCom or on an object it hands out, passes through call(), which logs
 * a name, counts it and swaps in a planted result. Callers walk from the device enumerator to a
 * moniker, a source filter and a graph, and the small objects keep little beyond a reference to
 * FakeCom and a device index, so the scene, log and accepted format are shared. A separate thread
 * delivers frames between run and stop. One mutex guards the records and another the stream; the
 * stream mutex is taken first where both are held.
 */
#include "FakeCom.h"

#include <algorithm>
#include <chrono>
#include <cstring>

namespace ftreader::windows_test {

namespace {

using com::kOk;
using com::Ref;
using com::Result;

constexpr Result kInvalidMediaType = static_cast<Result>(0x80040200u);  // VFW_E_INVALIDMEDIATYPE
constexpr Result kNotConnected = static_cast<Result>(0x80040209u);      // VFW_E_NOT_CONNECTED
// 921600 bytes, one frame of the 640 x 480, 24-bit format that FakeCom::setFormat accepts. A row
// is 1920 bytes, already a multiple of 4, so no padding is counted.
constexpr std::int32_t kFrameBytes = 640 * 480 * 3;

// Changes A to Z only. Registry paths, value names and profile keys pass through here before
// lookup, so entries placed directly in those maps must be lower case to be found.
std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

// Hands out the object unless the call failed; a success code other than 0
// still comes with its object, as the system's calls do.
template <class T, class Make>
Result handOut(Result result, Ref<T>& out, Make make) {
    // make runs only on success, so a failed call creates no object, adds nothing to the live
    // count and leaves out as it was.
    if (result >= 0) out = make();
    return result;
}

// Each object logs its Release and counts as live until then.
class Tracked {
public:
    // Only the count changes here; the name first reaches the log at release. The reference means
    // the FakeCom must outlive each object it hands out.
    Tracked(FakeCom& fake, std::string name) : fake_(fake), name_(std::move(name)) { fake_.created(); }
    // Runs when the last Ref goes, and released() locks mutex_. Code that holds mutex_ must
    // therefore not drop a last reference, or it would deadlock.
    ~Tracked() { fake_.released(name_); }
    Tracked(const Tracked&) = delete;
    Tracked& operator=(const Tracked&) = delete;

protected:
    FakeCom& fake_;

private:
    std::string name_;
};

// Serves as both ends of the graph: a source for an index of 0 or more, the grabber for a negative
// one. The index is looked up in devices at each use, so the list must not shrink or be reordered
// while filters are held.
class FakeFilter final : public com::Filter, public Tracked {
public:
    // device < 0: the Sample Grabber.
    FakeFilter(FakeCom& fake, int device)
        : Tracked(fake, device < 0 ? "IBaseFilter SampleGrabber" : "IBaseFilter source"), device_(device) {}
    int device() const { return device_; }
    Result queryVideoProcAmp(Ref<com::VideoProcAmp>& out) override;
    Result querySampleGrabber(Ref<com::SampleGrabber>& out) override;

private:
    int device_;
};

class FakeVideoProcAmp final : public com::VideoProcAmp, public Tracked {
public:
    explicit FakeVideoProcAmp(FakeCom& fake) : Tracked(fake, "IAMVideoProcAmp") {}
    Result set(std::int32_t property, std::int32_t value, std::int32_t flags) override {
        // The three numbers are part of the logged name, so a planted fault must spell them out
        // too, for example "IAMVideoProcAmp::Set 3 10 2".
        return fake_.call("IAMVideoProcAmp::Set " + std::to_string(property) + " " + std::to_string(value) + " " +
                          std::to_string(flags));
    }
};

class FakeSampleGrabber final : public com::SampleGrabber, public Tracked {
public:
    explicit FakeSampleGrabber(FakeCom& fake) : Tracked(fake, "ISampleGrabber") {}
    Result setCallback(com::FrameReceiver* receiver, std::int32_t whichMethod) override {
        const Result r = fake_.call("SetCallback " + std::to_string(whichMethod));
        // The receiver changes only if the call succeeds; after a failure the former one keeps
        // getting frames. A null receiver unregisters. whichMethod is merely logged, as the stream
        // calls bufferCB whatever its value.
        if (r >= 0) fake_.registerReceiver(receiver);
        return r;
    }
    Result getConnectedMediaType(com::MediaType& out) override {
        // Takes a copy before call(), since both lock mutex_ in turn. The format is the one the
        // stream config accepted, which is how the grabber learns of it without a link between the
        // two objects.
        const auto set = fake_.formatSet();
        const Result r = fake_.call("GetConnectedMediaType", set ? kOk : kNotConnected);
        if (r < 0) return r;
        // A planted success with no format set leaves out untouched.
        if (set) out = *set;
        return r;
    }
    Result setBufferSamples(bool bufferThem) override {
        return fake_.call(std::string("SetBufferSamples ") + (bufferThem ? "true" : "false"));
    }
};

Result FakeFilter::queryVideoProcAmp(Ref<com::VideoProcAmp>& out) {
    // The sign test must come first: the grabber's -1 cast to size_t would index far past the end
    // of devices.
    const bool has = device_ >= 0 && fake_.devices[static_cast<std::size_t>(device_)].hasVideoProcAmp;
    return handOut(fake_.call("QueryInterface IAMVideoProcAmp", has ? kOk : com::kNoInterface), out,
                   [&] { return std::make_shared<FakeVideoProcAmp>(fake_); });
}

Result FakeFilter::querySampleGrabber(Ref<com::SampleGrabber>& out) {
    return handOut(fake_.call("QueryInterface ISampleGrabber", device_ < 0 ? kOk : com::kNoInterface), out,
                   [&] { return std::make_shared<FakeSampleGrabber>(fake_); });
}

class FakeMediaControl final : public com::MediaControl, public Tracked {
public:
    explicit FakeMediaControl(FakeCom& fake) : Tracked(fake, "IMediaControl") {}
    Result run() override { return fake_.run(); }
    Result stop() override { return fake_.stop(); }
};

class FakeFilterGraph final : public com::FilterGraph, public Tracked {
public:
    explicit FakeFilterGraph(FakeCom& fake) : Tracked(fake, "IGraphBuilder") {}
    // Filters that only the graph still holds log their Release here, ahead of the graph's own,
    // which the Tracked base logs after this body.
    ~FakeFilterGraph() override { filters_.clear(); }
    Result queryMediaControl(Ref<com::MediaControl>& out) override {
        return handOut(fake_.call("QueryInterface IMediaControl"), out,
                       [&] { return std::make_shared<FakeMediaControl>(fake_); });
    }
    Result addFilter(const Ref<com::Filter>& filter, const com::WideString& name) override {
        // The name goes through toNarrow, so a filter name with characters outside ASCII is
        // logged, and must be matched by a fault, with question marks in their place.
        const Result r = fake_.call("AddFilter " + fake_.toNarrow(name));
        if (r >= 0) filters_.push_back(filter);
        return r;
    }

private:
    std::vector<Ref<com::Filter>> filters_;
};

class FakeStreamConfig final : public com::StreamConfig, public Tracked {
public:
    FakeStreamConfig(FakeCom& fake, std::uint32_t formatBlockSize)
        : Tracked(fake, "IAMStreamConfig"), formatBlockSize_(formatBlockSize) {}
    // What a webcam reports before it is told otherwise: 320 x 240 YUY2.
    Result getFormat(com::MediaType& out) override {
        const Result r = fake_.call("GetFormat");
        if (r < 0) return r;
        com::MediaType type;
        type.majortype = com::ids::kMediaTypeVideo;
        type.subtype = {0x32595559, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
        type.bFixedSizeSamples = true;
        type.lSampleSize = 320 * 240 * 2;
        type.formattype = com::ids::kFormatVideoInfo;
        type.cbFormat = formatBlockSize_;
        // This flag tells the caller whether videoInfo counts. The fields below are filled either
        // way, so a block size of 60 gives a type with numbers in it but hasVideoInfo false.
        type.hasVideoInfo = formatBlockSize_ >= 88;
        // In units of 100 ns, so 333333 is about 30 frames a second, the same rate the bit rate
        // below is worked out with: 320 * 240 * 16 * 30 = 36864000.
        type.videoInfo.avgTimePerFrame = 333333;
        type.videoInfo.dwBitRate = 320 * 240 * 16 * 30;
        type.videoInfo.bmiHeader = {40, 320, 240, 1, 16, 0x32595559, 320 * 240 * 2, 0, 0, 0, 0};
        out = type;
        return r;
    }
    Result setFormat(const com::MediaType& type) override { return fake_.setFormat(type); }

private:
    std::uint32_t formatBlockSize_;
};

class FakeCaptureGraphBuilder final : public com::CaptureGraphBuilder, public Tracked {
public:
    explicit FakeCaptureGraphBuilder(FakeCom& fake) : Tracked(fake, "ICaptureGraphBuilder2") {}
    Result setFiltergraph(const Ref<com::FilterGraph>& graph) override {
        // Stored before the call is logged, so the reference is held even when SetFiltergraph is
        // made to fail. If the builder is the last holder, the graph's Release is logged before
        // the builder's.
        graph_ = graph;
        return fake_.call("SetFiltergraph");
    }
    Result findStreamConfig(const com::Guid& pinCategory, const com::Guid& mediaType, com::Filter& source,
                            Ref<com::StreamConfig>& out) override {
        const bool interleaved = mediaType == com::ids::kMediaTypeInterleaved;
        auto* filter = dynamic_cast<FakeFilter*>(&source);
        // Only the capture pin of a device filter has a stream config; the grabber and foreign
        // Filter types get kNoInterface. The sign test also keeps the index below valid.
        const bool capturePin = pinCategory == com::ids::kPinCategoryCapture && filter && filter->device() >= 0;
        const FakeDevice* device = capturePin ? &fake_.devices[static_cast<std::size_t>(filter->device())] : nullptr;
        // Plain video is answered for any device, interleaved video only where the scene says so,
        // which lets a caller's fallback from one to the other be exercised.
        const bool answers = device && (interleaved ? device->interleavedConfig : mediaType == com::ids::kMediaTypeVideo);
        // A planted success can reach the factory with no matching device; the block size then
        // falls back to 88.
        return handOut(fake_.call(std::string("FindInterface IAMStreamConfig ") + (interleaved ? "Interleaved" : "Video"),
                                  answers ? kOk : com::kNoInterface),
                       out, [&] { return std::make_shared<FakeStreamConfig>(fake_, device ? device->formatBlockSize : 88); });
    }
    Result renderStream(const com::Guid& pinCategory, const com::Guid& mediaType, com::Filter& source,
                        com::Filter* intermediate, com::Filter* sink) override {
        auto* from = dynamic_cast<FakeFilter*>(&source);
        auto* to = dynamic_cast<FakeFilter*>(sink);
        // Accepts just one wiring: the preview pin of a device, as video, straight into the
        // grabber. Note that findStreamConfig wants the capture category instead. A null sink
        // fails the cast and so is refused.
        const bool fits = pinCategory == com::ids::kPinCategoryPreview && mediaType == com::ids::kMediaTypeVideo &&
                          from && from->device() >= 0 && intermediate == nullptr && to && to->device() < 0;
        return fake_.call("RenderStream", fits ? kOk : com::kInvalidArgument);
    }

private:
    Ref<com::FilterGraph> graph_;
};

class FakePropertyBag final : public com::PropertyBag, public Tracked {
public:
    FakePropertyBag(FakeCom& fake, std::size_t device) : Tracked(fake, "IPropertyBag"), device_(device) {}
    Result readFriendlyName(com::WideString& out) override {
        const Result r = fake_.call("Read FriendlyName");
        if (r >= 0) out = fake_.devices[device_].friendlyName;
        return r;
    }

private:
    std::size_t device_;
};

class FakeDeviceMoniker final : public com::DeviceMoniker, public Tracked {
public:
    FakeDeviceMoniker(FakeCom& fake, std::size_t device) : Tracked(fake, "IMoniker device"), device_(device) {}
    Result bindToStorage(Ref<com::PropertyBag>& out) override {
        return handOut(fake_.call("BindToStorage"), out,
                       [&] { return std::make_shared<FakePropertyBag>(fake_, device_); });
    }
    Result getDisplayName(com::WideString& out) override {
        const Result r = fake_.call("GetDisplayName");
        if (r >= 0) out = fake_.devices[device_].displayName;
        return r;
    }
    Result bindToSource(Ref<com::Filter>& out) override {
        return handOut(fake_.call("BindToObject IBaseFilter"), out,
                       [&] { return std::make_shared<FakeFilter>(fake_, static_cast<int>(device_)); });
    }

private:
    std::size_t device_;
};

class FakeMonikerEnumerator final : public com::MonikerEnumerator, public Tracked {
public:
    explicit FakeMonikerEnumerator(FakeCom& fake) : Tracked(fake, "IEnumMoniker") {}
    Result reset() override {
        // Rewinds even when the call is made to fail.
        next_ = 0;
        return fake_.call("Reset");
    }
    Result next(Ref<com::DeviceMoniker>& out) override {
        const bool more = next_ < fake_.devices.size();
        const Result r = fake_.call("Next", more ? kOk : com::kFalse);
        // The position moves on only when an object is handed out. With two devices, a fault on
        // the second Next leaves next_ at 1, so a third Next still gives the second device. At the
        // end kFalse comes back and out is untouched.
        if (r == kOk && more) out = std::make_shared<FakeDeviceMoniker>(fake_, next_++);
        return r;
    }

private:
    std::size_t next_ = 0;
};

class FakeDeviceEnumerator final : public com::DeviceEnumerator, public Tracked {
public:
    explicit FakeDeviceEnumerator(FakeCom& fake) : Tracked(fake, "ICreateDevEnum") {}
    Result createVideoInputEnumerator(Ref<com::MonikerEnumerator>& out) override {
        // S_FALSE and no enumerator when the category is empty.
        const Result r = fake_.call("CreateClassEnumerator VideoInputDeviceCategory",
                                    fake_.devices.empty() ? com::kFalse : kOk);
        // Tests for kOk rather than using handOut, which would create an object for kFalse as
        // well.
        if (r == kOk) out = std::make_shared<FakeMonikerEnumerator>(fake_);
        return r;
    }
};

class FakeBindContext final : public com::BindContext, public Tracked {
public:
    // Carries no state; parseDisplayName takes a context but does not look at it.
    explicit FakeBindContext(FakeCom& fake) : Tracked(fake, "IBindCtx") {}
};

// A device handle that is not null; the fake never dereferences it.
int gDeviceHandleTag = 0;

class FakeKsObject final : public com::KsObject, public Tracked {
public:
    explicit FakeKsObject(FakeCom& fake) : Tracked(fake, "IKsObject") {}
    com::DeviceHandle getObjectHandle() override {
        // The address doubles as the token that deviceControl compares with, so a handle from
        // elsewhere is refused there.
        return fake_.call("KsGetObjectHandle") == kOk ? &gDeviceHandleTag : nullptr;
    }
};

class FakeParsedMoniker final : public com::ParsedMoniker, public Tracked {
public:
    explicit FakeParsedMoniker(FakeCom& fake) : Tracked(fake, "IMoniker parsed") {}
    Result bindToKsObject(Ref<com::KsObject>& out) override {
        return handOut(fake_.call("BindToObject IKsObject"), out, [&] { return std::make_shared<FakeKsObject>(fake_); });
    }
};

class FakeRegistryKey final : public com::RegistryKey, public Tracked {
public:
    // Refers to the entry in FakeCom::registry, so writes show up in the scene at once. Map
    // entries stay put when others are added, but this one must not be erased while the key is
    // open. The tracked name is the one released() logs without a "Release" prefix.
    FakeRegistryKey(FakeCom& fake, RegistryKeyData& data) : Tracked(fake, "RegCloseKey"), data_(data) {}
    Result queryText(std::string_view valueName, char* buffer, std::uint32_t* size) override {
        const auto found = data_.values.find(lower(valueName));
        const bool text = found != data_.values.end() && found->second.isText;
        // A missing value and one that holds a number give different errors, so callers can be
        // tested on both.
        Result r = fake_.call("RegQueryValueExA " + std::string(valueName),
                              found == data_.values.end() ? com::kFileNotFound
                              : text                      ? kOk
                                                          : static_cast<Result>(0x8007070Du));  // invalid data type
        if (r != kOk) return r;
        const std::string& stored = found->second.text;
        // Sizes count the closing zero. The default driver text has 15 characters and needs 16
        // bytes: with *size at 15 nothing is copied and *size becomes 16, so the caller can retry
        // with a larger buffer.
        if (stored.size() + 1 > *size) {
            *size = static_cast<std::uint32_t>(stored.size() + 1);
            return static_cast<Result>(0x800700EAu);  // more data
        }
        std::memcpy(buffer, stored.c_str(), stored.size() + 1);
        *size = static_cast<std::uint32_t>(stored.size() + 1);
        return r;
    }
    Result setDword(std::string_view valueName, std::uint32_t value) override {
        const Result r = fake_.call("RegSetValueExA " + std::string(valueName) + " REG_DWORD " + std::to_string(value));
        // Replaces whatever was stored under the name, text included. The log keeps the caller's
        // spelling while the map key is in lower case.
        if (r == kOk) data_.values[lower(valueName)] = RegistryValue{false, {}, value};
        return r;
    }

private:
    RegistryKeyData& data_;
};

}  // namespace

std::u16string devicePath(const std::string& identifier, const std::string& instance) {
    const std::string path =
        "\\\\?\\usb#" + identifier + "#" + instance + "#{65e8773d-8f56-11d0-a3b9-00a0c9223196}\\global";
    return std::u16string(path.begin(), path.end());
}

FakeCom::FakeCom() = default;

// The streaming thread uses this object and must have ended before the members go; destroying a
// std::thread that is still joinable would also terminate the program.
FakeCom::~FakeCom() { halt(); }

void FakeCom::installDriverKeys(const std::u16string& displayName, const std::string& driver) {
    std::string path(displayName.begin(), displayName.end());
    path.erase(0, path.find("usb"));
    path.erase(path.find('{') - 1);
    std::replace(path.begin(), path.end(), '#', '\\');
    registry[lower("SYSTEM\\CurrentControlSet\\Enum\\" + path)].values["driver"] = RegistryValue{true, driver, 0};
    // Indexing alone creates the key, with no values, which is enough for openMachineKey to find
    // it.
    registry[lower(settingsKeyPath(driver))];
}

std::string FakeCom::settingsKeyPath(const std::string& driver) const {
    return "SYSTEM\\CurrentControlSet\\Control\\Class\\" + driver + "\\Settings";
}

void FakeCom::fail(const std::string& name, com::Result result, int occurrence) {
    std::lock_guard lock(mutex_);
    // Occurrences are counted from construction or the last clearCalls, not from here. If Run has
    // been called twice, a fault on occurrence 1 will not strike until the counts are cleared. The
    // same name and number again replaces the earlier result.
    faults_[{name, occurrence}] = result;
}

void FakeCom::clearFaults() {
    std::lock_guard lock(mutex_);
    faults_.clear();
}

std::vector<std::string> FakeCom::calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

void FakeCom::clearCalls() {
    std::lock_guard lock(mutex_);
    calls_.clear();
    // Numbering starts again at 1 while planted faults stay, so one that has already struck can
    // strike again unless clearFaults is called too.
    occurrences_.clear();
}

std::vector<std::string> FakeCom::messages() const {
    std::lock_guard lock(mutex_);
    return messages_;
}

std::vector<std::vector<std::uint8_t>> FakeCom::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

std::optional<com::MediaType> FakeCom::formatSet() const {
    std::lock_guard lock(mutex_);
    return formatSet_;
}

com::Result FakeCom::call(const std::string& name, com::Result ok) {
    std::lock_guard lock(mutex_);
    calls_.push_back(name);
    // The count is per full name, arguments included. With a fault on occurrence 2 of "Next", the
    // first call gives ok, the second the planted result and the third ok again. mutex_ is not
    // recursive, so callers must not hold it.
    const int n = ++occurrences_[name];
    const auto fault = faults_.find({name, n});
    return fault == faults_.end() ? ok : fault->second;
}

// For calls that have no result to give. They are counted, but a fault planted on their names
// changes nothing.
void FakeCom::log(const std::string& name) {
    std::lock_guard lock(mutex_);
    calls_.push_back(name);
    ++occurrences_[name];
}

void FakeCom::created() {
    ++liveObjects_;
    // The balance is one sum over all threads, so a CoInitialize on one thread covers objects made
    // on another.
    if (requireCom && comBalance_ <= 0) {
        std::lock_guard lock(mutex_);
        usedWithoutCom_.push_back("created without CoInitialize");
    }
}

void FakeCom::released(const std::string& what) {
    --liveObjects_;
    const std::string name = what == "RegCloseKey" ? what : "Release " + what;
    // Must stay outside the lock below, because log() takes mutex_ itself.
    log(name);
    if (requireCom && comBalance_ <= 0) {
        std::lock_guard lock(mutex_);
        usedWithoutCom_.push_back(name + " after CoUninitialize");
    }
}

std::vector<std::string> FakeCom::usedWithoutCom() const {
    std::lock_guard lock(mutex_);
    return usedWithoutCom_;
}

com::Result FakeCom::coInitialize() {
    const com::Result r = call("CoInitialize");
    // Success codes other than 0 count too, as COM wants each successful CoInitialize matched by a
    // CoUninitialize.
    if (r >= 0) ++comBalance_;
    return r;
}

void FakeCom::coUninitialize() {
    log("CoUninitialize");
    --comBalance_;
}

com::Result FakeCom::createDeviceEnumerator(Ref<com::DeviceEnumerator>& out) {
    return handOut(call("CoCreateInstance SystemDeviceEnum"), out,
                   [&] { return std::make_shared<FakeDeviceEnumerator>(*this); });
}

com::Result FakeCom::createBindContext(Ref<com::BindContext>& out) {
    return handOut(call("CreateBindCtx"), out, [&] { return std::make_shared<FakeBindContext>(*this); });
}

com::Result FakeCom::parseDisplayName(com::BindContext&, const com::WideString& displayName,
                                      Ref<com::ParsedMoniker>& out) {
    // The match is exact, case included, unlike the registry lookups.
    const bool known = std::any_of(devices.begin(), devices.end(),
                                   [&](const FakeDevice& d) { return d.displayName == displayName; });
    return handOut(call("MkParseDisplayName", known ? kOk : static_cast<com::Result>(0x800401E4u)),  // MK_E_SYNTAX
                   out, [&] { return std::make_shared<FakeParsedMoniker>(*this); });
}

// The register protocol: SET (address, 0, 2) chooses the byte, SET (value, 1, 0)
// writes it, GET answers it in value1.
com::Result FakeCom::deviceControl(com::DeviceHandle device, std::uint32_t ioControlCode, void* buffer,
                                   std::uint32_t length, std::uint32_t* bytesReturned) {
    const com::Result r =
        call("KsSynchronousDeviceControl", device == &gDeviceHandleTag && ioControlCode == com::kIoctlKsProperty &&
                                                   length == 72
                                               ? kOk
                                               : com::kInvalidArgument);
    // Copied before any answer is written into buffer, so the record shows the request as sent.
    // Requests that are refused or made to fail are recorded as well; buffer must hold length
    // bytes in each case.
    std::vector<std::uint8_t> request(static_cast<std::uint8_t*>(buffer), static_cast<std::uint8_t*>(buffer) + length);
    {
        std::lock_guard lock(mutex_);
        requests_.push_back(request);
    }
    // The length is tested again because a planted kOk can let another size through, and the reads
    // below reach byte 35.
    if (r != kOk || length != 72) return r;
    auto word = [&](std::size_t offset) {
        std::uint32_t v;
        std::memcpy(&v, request.data() + offset, 4);
        return v;
    };
    // A KSPROPERTY starts with a 16-byte set and a 4-byte id, which puts the flags at 20 and the
    // three values right after it.
    const std::uint32_t flags = word(20), value1 = word(24), value2 = word(28), value3 = word(32);
    if (flags == 2 && value3 == 2) {
        // The mask keeps the address within the default 65536 bytes of memory; a test that
        // replaces memory must keep that size. The address stays until the next choice: SET
        // (0x1234, 0, 2), SET (0x5A, 1, 0), then GET answers 0x5A, however often it is asked.
        registerAddress_ = value1 & 0xFFFF;
    } else if (flags == 2 && value2 == 1) {
        memory[registerAddress_] = static_cast<std::uint8_t>(value1);
    } else if (flags == 1) {
        // Widened to 32 bits so that the copy overwrites the whole of value1 and leaves no bytes
        // of the request in it.
        const std::uint32_t byte = memory[registerAddress_];
        std::memcpy(static_cast<std::uint8_t*>(buffer) + 24, &byte, 4);
    }
    if (bytesReturned) *bytesReturned = length;
    return r;
}

com::Result FakeCom::createFilterGraph(Ref<com::FilterGraph>& out) {
    return handOut(call("CoCreateInstance FilterGraph"), out, [&] { return std::make_shared<FakeFilterGraph>(*this); });
}

com::Result FakeCom::createSampleGrabber(Ref<com::Filter>& out) {
    return handOut(call("CoCreateInstance SampleGrabber"), out, [&] { return std::make_shared<FakeFilter>(*this, -1); });
}

com::Result FakeCom::createCaptureGraphBuilder(Ref<com::CaptureGraphBuilder>& out) {
    return handOut(call("CoCreateInstance CaptureGraphBuilder2"), out,
                   [&] { return std::make_shared<FakeCaptureGraphBuilder>(*this); });
}

std::uint32_t FakeCom::getSystemDirectory(char* buffer, std::uint32_t size) {
    const auto length = static_cast<std::uint32_t>(systemDirectory.size());
    // The length travels as the call's result, so a planted value replaces it: a fault of 0 makes
    // the function return 0 and write nothing.
    const com::Result r = call("GetSystemDirectoryA", static_cast<com::Result>(length));
    if (static_cast<std::uint32_t>(r) != length) return static_cast<std::uint32_t>(r);
    // The default directory has 19 characters. A buffer of 19 gets 20 back, the size needed with
    // the closing zero, and stays untouched; a buffer of 20 is filled and gets 19.
    if (length >= size) return length + 1;
    std::memcpy(buffer, systemDirectory.c_str(), length + 1);
    return length;
}

std::uint32_t FakeCom::getPrivateProfileInt(std::string_view section, std::string_view key,
                                            std::int32_t defaultValue, std::string_view path) {
    // The result is dropped, so faults have no effect here; the answer depends on profilePath and
    // profile alone.
    call("GetPrivateProfileIntA " + std::string(section) + " " + std::string(key) + " " +
         std::to_string(defaultValue) + " " + std::string(path));
    // A negative default comes back as its unsigned pattern, -1 as 4294967295, and the caller has
    // to convert it.
    if (!profilePath || lower(*profilePath) != lower(path)) return static_cast<std::uint32_t>(defaultValue);
    const auto found = profile.find(lower(section) + "/" + lower(key));
    return found == profile.end() ? static_cast<std::uint32_t>(defaultValue) : found->second;
}

com::Result FakeCom::openMachineKey(std::string_view path, com::KeyAccess access, Ref<com::RegistryKey>& out) {
    const bool full = access == com::KeyAccess::allAccess;
    const auto found = registry.find(lower(path));
    const com::Result ok = found == registry.end()            ? com::kFileNotFound
                           : full && found->second.readOnly ? kAccessDenied
                                                            : kOk;
    const com::Result r = call(std::string("RegOpenKeyExA ") + (full ? "KEY_ALL_ACCESS " : "KEY_READ ") +
                               std::string(path), ok);
    // A planted kOk cannot open a key that does not exist, since there is no entry to refer to. It
    // does open a read-only one for full access.
    if (r != kOk || found == registry.end()) return r == kOk ? com::kFileNotFound : r;
    out = std::make_shared<FakeRegistryKey>(*this, found->second);
    return r;
}

void FakeCom::messageBox(std::string_view text) {
    // Returns without waiting for anyone. The log gets only the name; the text goes to messages_,
    // under a lock taken after call() has let go of it.
    call("MessageBoxA");
    std::lock_guard lock(mutex_);
    messages_.emplace_back(text);
}

// ASCII as it is; anything else has no character in the fake's code page.
std::string FakeCom::toNarrow(const com::WideString& text) {
    std::string out;
    // Works on 16-bit units, so a character stored as a surrogate pair gives two question marks.
    for (char16_t c : text) out += c < 0x80 ? static_cast<char>(c) : '?';
    return out;
}

com::Result FakeCom::setFormat(const com::MediaType& type) {
    const auto& bmi = type.videoInfo.bmiHeader;
    // biHeight must be +480, so a top-down format with -480 is refused.
    const bool produces = type.majortype == com::ids::kMediaTypeVideo && type.subtype == com::ids::kMediaSubtypeRgb24 &&
                          type.hasVideoInfo && bmi.biWidth == 640 && bmi.biHeight == 480 && bmi.biBitCount == 24;
    const com::Result r = call("SetFormat", produces ? kOk : kInvalidMediaType);
    if (r >= 0) {
        std::lock_guard lock(mutex_);
        // Kept only on success, so a refused format leaves the last accepted one in place. A
        // planted success stores a format that the test above would refuse.
        formatSet_ = type;
    }
    return r;
}

void FakeCom::registerReceiver(com::FrameReceiver* receiver) {
    // The streaming thread holds this mutex during bufferCB, so the change waits for a delivery in
    // progress and the old receiver gets no frame afterwards. For the same reason bufferCB must
    // not itself register a receiver, run or stop: it would deadlock.
    std::lock_guard lock(streamMutex_);
    if (receiver) {
        // Taken before the old reference is given up, so registering the same receiver again never
        // brings its count to zero in between.
        receiver->addRef();
        ++receiverReferences_;
    }
    if (receiver_) {
        receiver_->release();
        --receiverReferences_;
    }
    receiver_ = receiver;
}

com::Result FakeCom::run() {
    const com::Result r = call("Run");
    if (r < 0) return r;
    std::lock_guard lock(streamMutex_);
    // A second Run without a Stop is logged and succeeds but starts no second thread. The new
    // thread waits for streamMutex_ until this method returns.
    if (!streamThread_.joinable()) {
        stopRequested_ = false;
        streaming_ = true;
        streamThread_ = std::thread([this] { stream(); });
    }
    return r;
}

com::Result FakeCom::stop() {
    std::thread ending;
    com::Result r = kOk;
    {
        std::lock_guard lock(streamMutex_);
        // Logged with the stream held, so no frame can fall between a successful Stop in the log
        // and the request to end.
        r = call("Stop");
        if (r < 0) return r;  // a failed Stop leaves the graph running
        stopRequested_ = true;
        // Moved out so that the join can happen after the lock is released; the thread needs
        // streamMutex_ to see the request, and joining under it would hang. A Stop with no thread
        // running finds nothing to join and still succeeds.
        ending = std::move(streamThread_);
    }
    streamWake_.notify_all();
    if (ending.joinable()) ending.join();
    streaming_ = false;
    return r;
}

// Ends the thread as stop() does, but logs nothing and cannot be made to fail, so a planted Stop
// fault does not keep the destructor from finishing.
void FakeCom::halt() {
    std::thread ending;
    {
        std::lock_guard lock(streamMutex_);
        stopRequested_ = true;
        ending = std::move(streamThread_);
    }
    streamWake_.notify_all();
    if (ending.joinable()) ending.join();
}

void FakeCom::stream() {
    std::vector<std::uint8_t> frame(kFrameBytes);
    std::uint8_t index = 0;
    std::unique_lock lock(streamMutex_);
    while (!stopRequested_) {
        if (receiver_) {
            // Each frame is filled with its own number: 0, 1, up to 255, then 0 again. The number
            // advances only when there is a receiver. The buffer is reused, so a receiver must
            // copy what it wants to keep.
            std::fill(frame.begin(), frame.end(), index++);
            receiver_->bufferCB(0.0, frame.data(), kFrameBytes);
            ++framesDelivered_;
        }
        // Gives up the lock for about a millisecond, which is when registerReceiver and stop get
        // their turn. An early wake-up does no harm, as the loop tests stopRequested_ again.
        streamWake_.wait_for(lock, std::chrono::milliseconds(1));
    }
}

}  // namespace ftreader::windows_test
