/*
 * Implements a DirectShow source filter in plain COM classes, without the base class library.
 * SourceFilter owns one OutputPin by value, and the pin forwards its reference count to the
 * filter, so both live and die together. Connect on the pin settles the media type, creates the
 * allocator and keeps the peer; Run then starts a thread that calls the pin's deliver once per
 * frame until it is told to stop or delivery fails. Stopping clears a flag, decommits the
 * allocator to wake that thread, and joins it. Formats, amplifier calls and the frame count go to
 * a SourceLog shared with the test.
 */
#include "TestSource.h"

#include <algorithm>
#include <cstring>
#include <thread>
#include <utility>

namespace ftreader::wintest {

// The member-wise copy of `from` still points at the source's format block and IUnknown, so both
// pointers are replaced in the body. The header's copy constructor delegates here, which gives
// each copy a block of its own.
MediaTypeCopy::MediaTypeCopy(const AM_MEDIA_TYPE& from) : type(from) {
    // A null pbFormat gives an empty range whatever cbFormat says, so no null pointer is read.
    block.assign(from.pbFormat, from.pbFormat + (from.pbFormat ? from.cbFormat : 0));
    type.pbFormat = block.empty() ? nullptr : block.data();
    // No reference is taken on the source's pUnk, so it is dropped rather than kept as an
    // uncounted pointer.
    type.pUnk = nullptr;
}

// The default assignment would leave pbFormat pointing into the other object's vector; it has to
// be set again after the block is copied.
MediaTypeCopy& MediaTypeCopy::operator=(const MediaTypeCopy& other) {
    if (this != &other) {
        type = other.type;
        block = other.block;
        type.pbFormat = block.empty() ? nullptr : block.data();
    }
    return *this;
}

// Returns null when the block is too short to hold the whole header, so callers must test the
// result. The pointer is good only while this block is neither changed nor destroyed.
const VIDEOINFOHEADER* MediaTypeCopy::videoInfo() const {
    return block.size() >= sizeof(VIDEOINFOHEADER) ? reinterpret_cast<const VIDEOINFOHEADER*>(block.data())
                                                   : nullptr;
}

// The caller owns two allocations, the structure and its format block, and frees both with
// CoTaskMemFree. Returns null if the structure cannot be allocated.
AM_MEDIA_TYPE* MediaTypeCopy::allocate() const {
    auto* out = static_cast<AM_MEDIA_TYPE*>(CoTaskMemAlloc(sizeof(AM_MEDIA_TYPE)));
    if (!out) return nullptr;
    *out = type;
    // The copied pointer refers to this object's vector, which must not reach a caller that will
    // free it.
    out->pbFormat = nullptr;
    if (!block.empty()) {
        out->pbFormat = static_cast<BYTE*>(CoTaskMemAlloc(block.size()));
        std::memcpy(out->pbFormat, block.data(), block.size());
    }
    return out;
}

MediaTypeCopy defaultSourceType(ULONG formatBlockSize) {
    MediaTypeCopy t;
    t.type.majortype = MEDIATYPE_Video;
    t.type.subtype = MEDIASUBTYPE_RGB24;
    t.type.bFixedSizeSamples = TRUE;
    t.type.lSampleSize = 640 * 480 * 3;
    t.type.formattype = FORMAT_VideoInfo;
    // The buffer is at least a full header long, so the field writes below stay in bounds even for
    // a smaller request. With formatBlockSize 40, 88 bytes are filled and the resize further down
    // cuts them to 40; videoInfo() then returns null and frameBytes() uses its fallback.
    t.block.assign(std::max<ULONG>(formatBlockSize, sizeof(VIDEOINFOHEADER)), 0);
    auto* vih = reinterpret_cast<VIDEOINFOHEADER*>(t.block.data());
    // In units of 100 ns: 333333 is about 33.3 ms, or 30 frames a second.
    vih->AvgTimePerFrame = 333333;
    vih->dwBitRate = 1;  // a device's own figure, overwritten by the reader
    vih->bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    vih->bmiHeader.biWidth = 640;
    vih->bmiHeader.biHeight = 480;
    vih->bmiHeader.biPlanes = 1;
    vih->bmiHeader.biBitCount = 24;
    vih->bmiHeader.biCompression = BI_RGB;
    vih->bmiHeader.biSizeImage = 640 * 480 * 3;
    t.block.resize(formatBlockSize);
    t.type.cbFormat = formatBlockSize;
    // Set only after the resize, which may move the vector's storage when the block grows.
    t.type.pbFormat = t.block.empty() ? nullptr : t.block.data();
    return t;
}

namespace {

constexpr CLSID kTestSourceClass{0x5e2b7a10, 0x4c1d, 0x4f2a, {0x9b, 0x61, 0x2d, 0x0c, 0x7e, 0x11, 0x53, 0xa4}};

// OutputPin keeps a reference to the filter that contains it; its methods that use the filter are
// defined below SourceFilter, where the type is complete.
class SourceFilter;

// Enumerates the single media type from a copy taken at creation, so a later SetFormat does not
// change what it hands out. The count starts at 1, which is the creator's reference.
class MediaTypeEnumerator final : public IEnumMediaTypes {
public:
    MediaTypeEnumerator(MediaTypeCopy type, ULONG position) : type_(std::move(type)), position_(position) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
        if (riid == IID_IUnknown || riid == IID_IEnumMediaTypes) {
            *object = static_cast<IEnumMediaTypes*>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG left = --refs_;
        if (!left) delete this;
        return left;
    }
    // Hands out at most one type, which the caller frees. Asked for 2 at position 0, it writes one
    // entry, sets fetched to 1 and returns S_FALSE.
    HRESULT STDMETHODCALLTYPE Next(ULONG count, AM_MEDIA_TYPE** types, ULONG* fetched) override {
        ULONG n = 0;
        while (n < count && position_ < 1) {
            types[n++] = type_.allocate();
            ++position_;
        }
        if (fetched) *fetched = n;
        return n == count ? S_OK : S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE Skip(ULONG count) override {
        // The position may go past the end: Skip(2) from 0 leaves 2 and returns S_FALSE, and Next
        // then yields nothing until Reset.
        position_ += count;
        return position_ <= 1 ? S_OK : S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE Reset() override {
        position_ = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Clone(IEnumMediaTypes** out) override {
        *out = new MediaTypeEnumerator(type_, position_);
        return S_OK;
    }

private:
    std::atomic<ULONG> refs_{1};
    MediaTypeCopy type_;
    ULONG position_;
};

// Enumerates the filter's one pin. The reference it holds on the pin is counted by the filter, so
// the filter stays alive as long as an enumerator does.
class PinEnumerator final : public IEnumPins {
public:
    PinEnumerator(IPin* pin, ULONG position) : pin_(pin), position_(position) { pin_->AddRef(); }
    ~PinEnumerator() { pin_->Release(); }
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
        if (riid == IID_IUnknown || riid == IID_IEnumPins) {
            *object = static_cast<IEnumPins*>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG left = --refs_;
        if (!left) delete this;
        return left;
    }
    HRESULT STDMETHODCALLTYPE Next(ULONG count, IPin** pins, ULONG* fetched) override {
        ULONG n = 0;
        while (n < count && position_ < 1) {
            pins[n++] = pin_;
            // Each pin handed out carries a reference that the caller releases.
            pin_->AddRef();
            ++position_;
        }
        if (fetched) *fetched = n;
        return n == count ? S_OK : S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE Skip(ULONG count) override {
        position_ += count;
        return position_ <= 1 ? S_OK : S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE Reset() override {
        position_ = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Clone(IEnumPins** out) override {
        *out = new PinEnumerator(pin_, position_);
        return S_OK;
    }

private:
    std::atomic<ULONG> refs_{1};
    IPin* pin_;
    ULONG position_;
};

// The capture pin. Its references are the filter's.
class OutputPin final : public IPin, public IAMStreamConfig, public IKsPropertySet {
public:
    OutputPin(SourceFilter& filter, MediaTypeCopy type) : filter_(filter), type_(std::move(type)) {}
    // The lock is not taken here: the filter's destructor has already joined the streaming thread,
    // and no reference is left through which another caller could come.
    ~OutputPin() { releaseConnection(); }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;

    // IPin
    HRESULT STDMETHODCALLTYPE Connect(IPin* receivePin, const AM_MEDIA_TYPE* type) override {
        if (!receivePin) return E_POINTER;
        std::lock_guard lock(mutex_);
        if (peer_) return VFW_E_ALREADY_CONNECTED;
        // Only the major type is compared, and GUID_NULL or a null type leaves the choice open.
        // The type offered to the peer is the pin's own, not the caller's.
        if (type && type->majortype != GUID_NULL && type->majortype != type_.type.majortype)
            return VFW_E_TYPE_NOT_ACCEPTED;
        HRESULT hr = receivePin->ReceiveConnection(this, &type_.type);
        if (FAILED(hr)) return hr;
        IMemInputPin* input = nullptr;
        hr = receivePin->QueryInterface(IID_IMemInputPin, reinterpret_cast<void**>(&input));
        if (FAILED(hr)) {
            // The peer has already accepted the connection, so each failure from here on must undo
            // that with Disconnect.
            receivePin->Disconnect();
            return hr;
        }
        // The sample grabber offers no allocator: bring one.
        IMemAllocator* allocator = nullptr;
        hr = CoCreateInstance(CLSID_MemoryAllocator, nullptr, CLSCTX_INPROC_SERVER, IID_IMemAllocator,
                              reinterpret_cast<void**>(&allocator));
        if (SUCCEEDED(hr)) {
            // Two buffers of one frame each, alignment 1 and no prefix; for the default type that
            // is 2 x 921600 bytes.
            ALLOCATOR_PROPERTIES wanted{2, static_cast<long>(frameBytes()), 1, 0}, actual{};
            hr = allocator->SetProperties(&wanted, &actual);
        }
        // FALSE tells the peer that the samples are not read-only.
        if (SUCCEEDED(hr)) hr = input->NotifyAllocator(allocator, FALSE);
        if (FAILED(hr)) {
            if (allocator) allocator->Release();
            input->Release();
            receivePin->Disconnect();
            return hr;
        }
        // The fields are set only when every step has succeeded, so a failed Connect leaves the
        // pin unconnected. The peer gets a new reference here, while `input` and `allocator` hand
        // over the ones they already hold.
        receivePin->AddRef();
        peer_ = receivePin;
        input_ = input;
        allocator_ = allocator;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE ReceiveConnection(IPin*, const AM_MEDIA_TYPE*) override { return E_UNEXPECTED; }
    HRESULT STDMETHODCALLTYPE Disconnect() override {
        std::lock_guard lock(mutex_);
        // Disconnecting an unconnected pin is not an error: S_FALSE is a success code.
        if (!peer_) return S_FALSE;
        releaseConnection();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE ConnectedTo(IPin** pin) override {
        if (!pin) return E_POINTER;
        std::lock_guard lock(mutex_);
        *pin = peer_;
        if (!peer_) return VFW_E_NOT_CONNECTED;
        peer_->AddRef();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE ConnectionMediaType(AM_MEDIA_TYPE* type) override {
        std::lock_guard lock(mutex_);
        if (!peer_) return VFW_E_NOT_CONNECTED;
        // The copy brings a format block of its own, which passes to the caller; only the outer
        // structure is freed here.
        AM_MEDIA_TYPE* copy = type_.allocate();
        *type = *copy;
        CoTaskMemFree(copy);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE QueryPinInfo(PIN_INFO* info) override;
    HRESULT STDMETHODCALLTYPE QueryDirection(PIN_DIRECTION* direction) override {
        *direction = PINDIR_OUTPUT;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE QueryId(LPWSTR* id) override {
        *id = static_cast<LPWSTR>(CoTaskMemAlloc(sizeof L"Capture"));
        std::memcpy(*id, L"Capture", sizeof L"Capture");
        return S_OK;
    }
    // Looks at the major type and subtype only; SetFormat is stricter and also checks the format
    // block and the frame size.
    HRESULT STDMETHODCALLTYPE QueryAccept(const AM_MEDIA_TYPE* type) override {
        return type->majortype == MEDIATYPE_Video && type->subtype == MEDIASUBTYPE_RGB24 ? S_OK : S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE EnumMediaTypes(IEnumMediaTypes** out) override {
        std::lock_guard lock(mutex_);
        *out = new MediaTypeEnumerator(type_, 0);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE QueryInternalConnections(IPin**, ULONG*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE EndOfStream() override { return E_UNEXPECTED; }
    HRESULT STDMETHODCALLTYPE BeginFlush() override { return E_UNEXPECTED; }
    HRESULT STDMETHODCALLTYPE EndFlush() override { return E_UNEXPECTED; }
    HRESULT STDMETHODCALLTYPE NewSegment(REFERENCE_TIME, REFERENCE_TIME, double) override { return S_OK; }

    // IAMStreamConfig
    HRESULT STDMETHODCALLTYPE SetFormat(AM_MEDIA_TYPE* type) override;
    HRESULT STDMETHODCALLTYPE GetFormat(AM_MEDIA_TYPE** type) override {
        std::lock_guard lock(mutex_);
        *type = type_.allocate();
        return *type ? S_OK : E_OUTOFMEMORY;
    }
    HRESULT STDMETHODCALLTYPE GetNumberOfCapabilities(int* count, int* size) override {
        *count = 1;
        *size = sizeof(VIDEO_STREAM_CONFIG_CAPS);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetStreamCaps(int index, AM_MEDIA_TYPE** type, BYTE* caps) override {
        // There is one capability, at index 0; any other index gets S_FALSE, which still passes a
        // SUCCEEDED test.
        if (index != 0) return S_FALSE;
        std::lock_guard lock(mutex_);
        *type = type_.allocate();
        std::memset(caps, 0, sizeof(VIDEO_STREAM_CONFIG_CAPS));
        return S_OK;
    }

    // IKsPropertySet: the pin's category.
    HRESULT STDMETHODCALLTYPE Set(REFGUID, DWORD, LPVOID, DWORD, LPVOID, DWORD) override { return E_PROP_ID_UNSUPPORTED; }
    HRESULT STDMETHODCALLTYPE Get(REFGUID set, DWORD id, LPVOID, DWORD, LPVOID data, DWORD size,
                                  DWORD* returned) override {
        if (set != AMPROPSETID_Pin) return E_PROP_SET_UNSUPPORTED;
        if (id != AMPROPERTY_PIN_CATEGORY) return E_PROP_ID_UNSUPPORTED;
        // The buffer must hold a whole GUID, as the category is written without further checks.
        if (!data || size < sizeof(GUID)) return E_UNEXPECTED;
        *static_cast<GUID*>(data) = PIN_CATEGORY_CAPTURE;
        if (returned) *returned = sizeof(GUID);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE QuerySupported(REFGUID set, DWORD id, DWORD* support) override {
        if (set != AMPROPSETID_Pin) return E_PROP_SET_UNSUPPORTED;
        if (id != AMPROPERTY_PIN_CATEGORY) return E_PROP_ID_UNSUPPORTED;
        if (support) *support = KSPROPERTY_SUPPORT_GET;
        return S_OK;
    }

    // Streaming, driven by the filter.
    HRESULT commit() {
        std::lock_guard lock(mutex_);
        // An unconnected pin has no allocator and reports success, so the filter can still change
        // state.
        return allocator_ ? allocator_->Commit() : S_OK;
    }
    void decommit() {
        std::lock_guard lock(mutex_);
        if (allocator_) allocator_->Decommit();
    }
    // Delivers one frame; false once delivery is over.
    bool deliver(int index, const SourceOptions& options) {
        IMemAllocator* allocator;
        IMemInputPin* input;
        {
            // The lock covers only taking the two references. GetBuffer can block until a buffer
            // is free, and decommit() needs the same mutex to wake it, so holding the lock across
            // that call would deadlock a stop. The references keep both objects alive if the pin
            // is disconnected meanwhile.
            std::lock_guard lock(mutex_);
            if (!allocator_ || !input_) return false;
            allocator = allocator_;
            input = input_;
            allocator->AddRef();
            input->AddRef();
        }
        IMediaSample* sample = nullptr;
        HRESULT hr = allocator->GetBuffer(&sample, nullptr, nullptr, 0);
        if (SUCCEEDED(hr)) {
            BYTE* data = nullptr;
            sample->GetPointer(&data);
            // The sample's real capacity bounds the frame, so neither fill nor memset writes past
            // the buffer.
            const long size = std::min<long>(sample->GetSize(), static_cast<long>(frameBytes()));
            // The test's fill function is called on the streaming thread with no lock held.
            // Without it, the byte value wraps: frame 256 is filled with 0 again.
            if (options.fill)
                options.fill(index, data, size);
            else
                std::memset(data, index & 0xFF, static_cast<std::size_t>(size));
            sample->SetActualDataLength(size);
            // Times follow from the index, not from a clock: frame 3 runs from 999999 to 1333332.
            // The LL suffix makes the product 64-bit; as a 32-bit int it would overflow after
            // about 6400 frames.
            REFERENCE_TIME start = index * 333333LL, stop = start + 333333LL;
            sample->SetTime(&start, &stop);
            hr = input->Receive(sample);
            // Gives the buffer back to the allocator once the receiver holds no reference either;
            // with two buffers, a sample kept for ever would soon block GetBuffer.
            sample->Release();
        }
        allocator->Release();
        input->Release();
        return hr == S_OK;
    }

private:
    // Takes the image size from the format block, or 921600 bytes when the block is too short for
    // a header or gives the size as 0.
    ULONG frameBytes() const {
        const VIDEOINFOHEADER* vih = type_.videoInfo();
        return vih && vih->bmiHeader.biSizeImage ? vih->bmiHeader.biSizeImage : 640 * 480 * 3;
    }
    // Each field is nulled before its object is released, so a second call does nothing.
    // Disconnect calls this with mutex_ held. The peer is not told of it.
    void releaseConnection() {
        if (allocator_) std::exchange(allocator_, nullptr)->Release();
        if (input_) std::exchange(input_, nullptr)->Release();
        if (peer_) std::exchange(peer_, nullptr)->Release();
    }

    SourceFilter& filter_;
    std::mutex mutex_;
    MediaTypeCopy type_;
    IPin* peer_ = nullptr;
    IMemInputPin* input_ = nullptr;
    IMemAllocator* allocator_ = nullptr;
};

// Owns the pin, the streaming thread and the state. It exposes the amplifier interface only when
// the options ask for it, so a test can also play a device without one.
class SourceFilter final : public IBaseFilter, public IAMVideoProcAmp {
public:
    // The pin only stores the reference to this filter, which is not fully constructed yet.
    SourceFilter(const SourceOptions& options, std::shared_ptr<SourceLog> log)
        : options_(options), log_(std::move(log)), pin_(*this, defaultSourceType(options.formatBlockSize)) {}
    // The thread uses the pin, options and log, so it must end before the members go; destroying a
    // joinable std::thread would also terminate the process.
    ~SourceFilter() { stopStreaming(); }

    SourceLog& log() { return *log_; }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
        if (riid == IID_IUnknown || riid == IID_IPersist || riid == IID_IMediaFilter || riid == IID_IBaseFilter) {
            *object = static_cast<IBaseFilter*>(this);
        } else if (riid == IID_IAMVideoProcAmp && options_.hasVideoProcAmp) {
            *object = static_cast<IAMVideoProcAmp*>(this);
        } else {
            *object = nullptr;
            return E_NOINTERFACE;
        }
        // Both casts lead to the same object and count, so one AddRef serves either interface.
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG left = --refs_;
        if (!left) delete this;
        return left;
    }

    // IPersist
    HRESULT STDMETHODCALLTYPE GetClassID(CLSID* id) override {
        *id = kTestSourceClass;
        return S_OK;
    }

    // IMediaFilter
    HRESULT STDMETHODCALLTYPE Stop() override {
        stopStreaming();
        pin_.decommit();
        state_ = State_Stopped;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Pause() override {
        if (state_ == State_Running) stopStreaming();
        if (state_ == State_Stopped) {
            // GetBuffer fails until the allocator is committed, so this has to happen before
            // streaming starts. On failure the state stays stopped.
            const HRESULT hr = pin_.commit();
            if (FAILED(hr)) return hr;
        }
        state_ = State_Paused;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Run(REFERENCE_TIME) override {
        if (state_ == State_Stopped) {
            // Starting from stopped goes through Pause, so the buffers are committed before the
            // thread asks for one.
            const HRESULT hr = Pause();
            if (FAILED(hr)) return hr;
        }
        if (state_ != State_Running) {
            state_ = State_Running;
            // Must be set before the thread starts, because stream() tests it before the first
            // frame.
            running_ = true;
            log_->streaming = true;
            // Assigning to a thread that is still joinable would terminate the process. Both ways
            // out of the running state, Stop and Pause, call stopStreaming, which joins the old
            // thread first.
            thread_ = std::thread([this] { stream(); });
        }
        return S_OK;
    }
    // A live source has nothing to cue while paused.
    HRESULT STDMETHODCALLTYPE GetState(DWORD, FILTER_STATE* state) override {
        if (!state) return E_POINTER;
        *state = state_;
        return state_ == State_Paused ? VFW_S_CANT_CUE : S_OK;
    }
    // The clock is ignored, and GetSyncSource reports none; frames are paced by the Sleep in
    // stream().
    HRESULT STDMETHODCALLTYPE SetSyncSource(IReferenceClock*) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE GetSyncSource(IReferenceClock** clock) override {
        *clock = nullptr;
        return S_OK;
    }

    // IBaseFilter
    HRESULT STDMETHODCALLTYPE EnumPins(IEnumPins** out) override {
        *out = new PinEnumerator(&pin_, 0);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE FindPin(LPCWSTR id, IPin** pin) override {
        if (id && std::wcscmp(id, L"Capture") == 0) {
            *pin = &pin_;
            pin_.AddRef();
            return S_OK;
        }
        *pin = nullptr;
        return VFW_E_NOT_FOUND;
    }
    HRESULT STDMETHODCALLTYPE QueryFilterInfo(FILTER_INFO* info) override {
        std::memset(info->achName, 0, sizeof info->achName);
        // The buffer was zeroed and the last element is never written, so a name that is too long
        // is cut but still terminated.
        std::wcsncpy(info->achName, name_.c_str(), MAX_FILTER_NAME - 1);
        info->pGraph = graph_;
        // The caller receives a counted reference to the graph, although the filter itself holds
        // none.
        if (graph_) graph_->AddRef();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE JoinFilterGraph(IFilterGraph* graph, LPCWSTR name) override {
        graph_ = graph;  // not counted: the graph holds the filter
        // A null name becomes an empty string, since a std::wstring cannot be assigned from a null
        // pointer.
        name_ = name ? name : L"";
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE QueryVendorInfo(LPWSTR*) override { return E_NOTIMPL; }

    // IAMVideoProcAmp
    HRESULT STDMETHODCALLTYPE GetRange(long, long*, long*, long*, long*, long*) override { return E_NOTIMPL; }
    // Only records the call, in order and under the log's mutex; the values have no effect on the
    // frames.
    HRESULT STDMETHODCALLTYPE Set(long property, long value, long flags) override {
        std::lock_guard lock(log_->mutex);
        log_->procAmpCalls.push_back({property, value, flags});
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Get(long, long*, long*) override { return E_NOTIMPL; }

private:
    void stream() {
        // Numbering starts at 0 for every run, so the sample times start again too.
        for (int index = 0; running_; ++index) {
            if (!pin_.deliver(index, options_)) break;
            // Counted only after the receiver returned S_OK, so the frame on which delivery ends
            // is not included.
            ++log_->framesDelivered;
            // The real pace is independent of the sample times: the default waits 2 ms between
            // frames whose times lie 33.3 ms apart.
            Sleep(options_.frameIntervalMs);
        }
    }
    // Returns once the streaming thread has ended: no frame leaves after it.
    void stopStreaming() {
        // The flag comes first, so the thread starts no further frame, and the decommit must
        // precede the join, or a thread blocked in GetBuffer would never finish. Without a thread
        // the join is skipped. This must not be called on the streaming thread, which cannot join
        // itself.
        running_ = false;
        pin_.decommit();  // wakes a thread that waits for a buffer
        if (thread_.joinable()) thread_.join();
        log_->streaming = false;
    }

    std::atomic<ULONG> refs_{1};
    SourceOptions options_;
    std::shared_ptr<SourceLog> log_;
    OutputPin pin_;
    std::atomic<FILTER_STATE> state_{State_Stopped};
    std::atomic<bool> running_{false};
    std::thread thread_;
    IFilterGraph* graph_ = nullptr;
    std::wstring name_;
};

// The pin answers for its own interfaces only and has an identity separate from the filter's,
// although they share a count. QueryPinInfo leads from the pin to the filter.
HRESULT STDMETHODCALLTYPE OutputPin::QueryInterface(REFIID riid, void** object) {
    if (riid == IID_IUnknown || riid == IID_IPin) {
        *object = static_cast<IPin*>(this);
    } else if (riid == IID_IAMStreamConfig) {
        *object = static_cast<IAMStreamConfig*>(this);
    } else if (riid == IID_IKsPropertySet) {
        *object = static_cast<IKsPropertySet*>(this);
    } else {
        *object = nullptr;
        return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
}

// A reference to the pin keeps the whole filter alive, and releasing the last one through the pin
// deletes the filter with the pin inside it.
ULONG STDMETHODCALLTYPE OutputPin::AddRef() { return filter_.AddRef(); }
ULONG STDMETHODCALLTYPE OutputPin::Release() { return filter_.Release(); }

HRESULT STDMETHODCALLTYPE OutputPin::QueryPinInfo(PIN_INFO* info) {
    info->pFilter = &filter_;
    // The caller must release pFilter, as it does with any interface pointer it is given.
    filter_.AddRef();
    info->dir = PINDIR_OUTPUT;
    std::memset(info->achName, 0, sizeof info->achName);
    std::wcscpy(info->achName, L"Capture");
    return S_OK;
}

HRESULT STDMETHODCALLTYPE OutputPin::SetFormat(AM_MEDIA_TYPE* type) {
    if (!type) return E_POINTER;
    // Copied before any check, so the log below also shows formats that are then refused. The
    // inner scope drops the log's mutex before the pin's is taken, so the two are never held
    // together here.
    MediaTypeCopy copy(*type);
    {
        std::lock_guard lock(filter_.log().mutex);
        filter_.log().formatsSet.push_back(copy);
    }
    const VIDEOINFOHEADER* vih = copy.videoInfo();
    // Beyond the video types, the block must hold a full header of exactly 640 x 480. A height of
    // -480, which marks a top-down image, is refused as well.
    if (type->majortype != MEDIATYPE_Video || type->subtype != MEDIASUBTYPE_RGB24 ||
        type->formattype != FORMAT_VideoInfo || !vih || vih->bmiHeader.biWidth != 640 ||
        vih->bmiHeader.biHeight != 480)
        return VFW_E_INVALIDMEDIATYPE;
    std::lock_guard lock(mutex_);
    // The type is fixed while connected, because Connect offered it to the peer and sized the
    // allocator's buffers from it.
    if (peer_) return VFW_E_ALREADY_CONNECTED;
    type_ = copy;
    return S_OK;
}

}  // namespace

// The log must not be null, because the filter writes through it without a check, even in its
// destructor. The options are copied, and the log is shared, so it can be read after the filter
// has gone.
IBaseFilter* createTestSource(const SourceOptions& options, std::shared_ptr<SourceLog> log) {
    return new SourceFilter(options, std::move(log));
}

}  // namespace ftreader::wintest
