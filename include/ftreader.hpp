/*
 * ftreader.hpp: a header-only C++17 layer over the nine functions of ftreader.h.
 *
 *     ft::Reader reader = ft::Reader::open(0);
 *     if (std::optional<ft::Image> image = reader.capture(std::chrono::seconds(5))) {
 *         // image->pixels: image->width x image->height grey bytes, rows top first
 *     }
 *
 * Errors: every call that fails throws ft::Error, whose code() is one of the
 * few ft::Errc values and whose what() says in words what went wrong, followed
 * by the library call and its raw result ("the old password is wrong
 * (FT_ModifyPassword gave 0)"). ft::describe(code) gives the words of a code
 * alone. Waiting for an image is not an error: capture() and Stream::next()
 * give an empty std::optional when the timeout passes first.
 *
 * Threads: as with the C functions, one Reader is used from one thread at a
 * time. The library's frame callback runs on its streaming thread; this layer's
 * callback only copies the image into a small queue and returns. Capture is
 * started and stopped on the calling thread, never from inside the callback.
 */
#ifndef FTREADER_HPP
#define FTREADER_HPP

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ftreader.h"

namespace ft {

// ---------------------------------------------------------------- errors

// What went wrong, in the few kinds a host acts on differently.
enum class Errc {
    noReader = 1,     // nothing at that index, or the reader could not be opened
    notOpen,          // the library does not know the handle (null or already closed)
    passwordRefused,  // capture refused the presented password, or the old password is wrong
    passwordLocked,   // password changes on this handle locked after three wrong old passwords
    invalidBlock,     // the information block does not verify (checksum) or could not be read
    deviceFailure,    // a request to the reader failed, or the capture graph did not stop
    invalidArgument,  // a value the library or this layer refuses before reaching the reader
    busy,             // capture already runs in another mode or for a stream
};

// Words for a code, for messages.
inline const char* describe(Errc code) noexcept {
    switch (code) {
        case Errc::noReader: return "no reader is attached at that index, or it could not be opened";
        case Errc::notOpen: return "the library does not know the reader handle (null or already closed)";
        case Errc::passwordRefused: return "the reader refused the password";
        case Errc::passwordLocked:
            return "password changes are locked on this handle after three wrong old passwords";
        case Errc::invalidBlock: return "the information block does not verify or could not be read";
        case Errc::deviceFailure: return "a request to the reader failed";
        case Errc::invalidArgument: return "the request was refused for its values";
        case Errc::busy: return "capture already runs in another mode or for a stream";
    }
    return "unknown error";
}

class Error : public std::runtime_error {
public:
    Error(Errc code, const std::string& what, const char* call = "", std::int32_t result = 0)
        : std::runtime_error(what), code_(code), call_(call), result_(result) {}
    Errc code() const noexcept { return code_; }
    // The library call that failed ("FT_CtrlReader 999"), empty when this layer refused first.
    const char* call() const noexcept { return call_; }
    // That call's raw result.
    std::int32_t result() const noexcept { return result_; }

private:
    Errc code_;
    const char* call_;
    std::int32_t result_;
};

// ---------------------------------------------------------------- values

// What capture delivers: finished images once per placement of a finger,
// every corrected image, or every window image unchanged.
enum class Mode { finished, corrected, raw };

inline const char* modeName(Mode mode) noexcept {
    switch (mode) {
        case Mode::finished: return "finished";
        case Mode::corrected: return "corrected";
        case Mode::raw: return "raw";
    }
    return "finished";
}

inline std::optional<Mode> parseMode(std::string_view name) noexcept {
    if (name == "finished") return Mode::finished;
    if (name == "corrected") return Mode::corrected;
    if (name == "raw") return Mode::raw;
    return std::nullopt;
}

// One delivered image; it owns its pixels.
struct Image {
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::int32_t dpi = 0;
    Mode mode = Mode::finished;
    // width x height grey bytes (0 black, 255 white), rows top first.
    std::vector<std::uint8_t> pixels;
    // 1 for the first image the library delivered since capture started,
    // counting the dropped ones: a gap tells that images were dropped.
    std::uint64_t sequence = 0;
    // When the library handed the image over, on the streaming thread.
    std::chrono::steady_clock::time_point arrival{};

    const std::uint8_t* data() const noexcept { return pixels.data(); }
    std::size_t size() const noexcept { return pixels.size(); }
    std::uint8_t at(std::int32_t x, std::int32_t y) const {
        return pixels.at(static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x));
    }
};

// The sensor window inside the 640 x 480 camera frame.
struct Window {
    std::uint16_t x = 0, y = 0, width = 0, height = 0;
    friend bool operator==(const Window& a, const Window& b) {
        return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
    }
    friend bool operator!=(const Window& a, const Window& b) { return !(a == b); }
};

struct Point {
    std::int16_t x = 0, y = 0;
};

inline constexpr int kFrameWidth = 640;
inline constexpr int kFrameHeight = 480;
inline constexpr int kMaxReaderIndex = 6;
inline constexpr std::uint32_t kGeneralAreaStart = 200;
inline constexpr std::uint32_t kAddressSpace = 65536;
inline constexpr std::size_t kTextBytes = 40;
inline constexpr std::size_t kMaxCommPassword = 9;
inline constexpr std::size_t kDevicePasswordLength = 6;

// The reader's 30-byte information block: fifteen 16-bit words, low byte
// first, word 14 the checksum (1 plus the sum of words 0 to 13).
struct InfoBlock {
    static constexpr int kBytes = 30;
    static constexpr int kWords = 15;
    static constexpr int kChecksumWord = 14;

    std::array<std::uint8_t, kBytes> bytes{};

    std::uint16_t word(int n) const {
        const std::size_t at = check(n);
        return static_cast<std::uint16_t>(bytes[at] | (bytes[at + 1] << 8));
    }
    void setWord(int n, std::uint16_t value) {
        const std::size_t at = check(n);
        bytes[at] = static_cast<std::uint8_t>(value & 0xFFu);
        bytes[at + 1] = static_cast<std::uint8_t>(value >> 8);
    }

    Window window() const { return {word(0), word(1), word(2), word(3)}; }
    // Corners P0 to P3 of the correction (signed words 4 to 11).
    Point corner(int i) const {
        if (i < 0 || i > 3) throw std::out_of_range("corner: 0 to 3");
        return {static_cast<std::int16_t>(word(4 + 2 * i)), static_cast<std::int16_t>(word(5 + 2 * i))};
    }
    // Readers in sensor mode 1 read words 4 and 5 as the keystone edges.
    std::uint16_t keystoneRight() const { return word(4); }
    std::uint16_t keystoneLeft() const { return word(5); }
    std::uint16_t targetWidth() const { return static_cast<std::uint16_t>(word(12) & 0x0FFFu); }
    bool modelFlag() const { return (word(12) & 0x1000u) != 0; }  // inverted images
    bool halfTurn() const { return (word(12) & 0x4000u) != 0; }
    std::uint16_t outputHeight() const { return word(13); }
    std::uint16_t checksum() const { return word(kChecksumWord); }

    // The value word 14 must hold; above 65535 no block can verify.
    std::uint32_t expectedChecksum() const {
        std::uint32_t sum = 1;
        for (int n = 0; n < kChecksumWord; ++n) sum += word(n);
        return sum;
    }
    bool checksumHolds() const { return expectedChecksum() == checksum(); }
    // Recomputes word 14; false (nothing changed) when the words add up too far.
    bool seal() {
        const std::uint32_t sum = expectedChecksum();
        if (sum > 0xFFFFu) return false;
        setWord(kChecksumWord, static_cast<std::uint16_t>(sum));
        return true;
    }

    friend bool operator==(const InfoBlock& a, const InfoBlock& b) { return a.bytes == b.bytes; }
    friend bool operator!=(const InfoBlock& a, const InfoBlock& b) { return !(a == b); }

private:
    // The byte offset of word n.
    static std::size_t check(int n) {
        if (n < 0 || n >= kWords) throw std::out_of_range("information block word: 0 to 14");
        return static_cast<std::size_t>(2 * n);
    }
};

// An attached reader as readers() lists it.
struct ReaderEntry {
    int index = 0;
    std::string name;
};

// Counts of a capture run, from its start.
struct CaptureStats {
    std::uint64_t received = 0;  // images the library delivered
    std::uint64_t dropped = 0;   // oldest images pushed out of the full queue
    std::uint64_t unusable = 0;  // images of no size, too large, or no memory to copy them
};

namespace detail {

inline std::int32_t modeCode(Mode mode) {
    switch (mode) {
        case Mode::raw: return FT_MODE_RAW;
        case Mode::corrected: return FT_MODE_CORRECTED;
        case Mode::finished: break;
    }
    return FT_MODE_FINISHED;
}

// Larger than anything the library delivers (a corrected image is at most
// 4095 x 65535 by its block words; a sane block stays near 300 x 360).
inline constexpr std::size_t kMaxImagePixels = std::size_t{64} << 20;
// Each general-area request moves at most this many bytes.
inline constexpr std::size_t kChunkBytes = 1024;
inline constexpr std::size_t kRecordHead = 6;

inline void putWord(std::uint8_t* record, int n, std::uint32_t value) {
    record[2 * n] = static_cast<std::uint8_t>(value & 0xFFu);
    record[2 * n + 1] = static_cast<std::uint8_t>((value >> 8) & 0xFFu);
}

// Passwords leave no copy behind in this layer.
inline void wipe(char* bytes, std::size_t size) noexcept {
    volatile char* p = bytes;
    for (std::size_t i = 0; i < size; ++i) p[i] = 0;
}

[[noreturn]] inline void fail(Errc code, const std::string& words, const char* call, std::int32_t result) {
    std::string what = words;
    if (*call != '\0') what += std::string(" (") + call + " gave " + std::to_string(result) + ")";
    throw Error(code, what, call, result);
}

[[noreturn]] inline void refuse(const std::string& words) { throw Error(Errc::invalidArgument, words); }

inline void failNotOpen(const char* call, std::int32_t result) {
    if (result == -2) fail(Errc::notOpen, describe(Errc::notOpen), call, result);
}

// The callback's side: images handed over from the streaming thread.
struct Session {
    std::mutex mutex;
    std::condition_variable arrived;
    std::deque<Image> queue;
    std::size_t capacity = 1;
    Mode mode = Mode::finished;
    CaptureStats stats;
    std::atomic<bool> accepting{false};

    void reset(Mode m, std::size_t queueCapacity) {
        std::lock_guard<std::mutex> lock(mutex);
        queue.clear();
        capacity = queueCapacity == 0 ? 1 : queueCapacity;
        mode = m;
        stats = CaptureStats{};
    }
    void close() {
        accepting.store(false, std::memory_order_release);
        std::lock_guard<std::mutex> lock(mutex);
        queue.clear();
    }

    void deliver(std::int32_t width, std::int32_t height, std::int32_t resolution, const std::uint8_t* image) noexcept {
        if (!accepting.load(std::memory_order_acquire)) return;
        const auto arrival = std::chrono::steady_clock::now();
        try {  // nothing may be thrown back into the library
            Image copy;
            if (image != nullptr && width > 0 && height > 0 &&
                static_cast<std::size_t>(width) * static_cast<std::size_t>(height) <= kMaxImagePixels) {
                copy.width = width;
                copy.height = height;
                copy.dpi = resolution;
                copy.arrival = arrival;
                copy.pixels.assign(image, image + static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
            }
            std::unique_lock<std::mutex> lock(mutex);
            if (!accepting.load(std::memory_order_relaxed)) return;
            ++stats.received;
            if (copy.pixels.empty()) {
                ++stats.unusable;
                return;
            }
            copy.mode = mode;
            copy.sequence = stats.received;
            if (queue.size() >= capacity) {
                queue.pop_front();
                ++stats.dropped;
            }
            queue.push_back(std::move(copy));
            lock.unlock();
            arrived.notify_one();
        } catch (...) {  // no memory for the copy
            std::lock_guard<std::mutex> lock(mutex);
            ++stats.received;
            ++stats.unusable;
        }
    }

    // The oldest queued image, waiting until `deadline` (none: no limit).
    std::optional<Image> take(std::optional<std::chrono::steady_clock::time_point> deadline) {
        std::unique_lock<std::mutex> lock(mutex);
        const auto ready = [&] { return !queue.empty() || !accepting.load(std::memory_order_relaxed); };
        if (deadline) {
            arrived.wait_until(lock, *deadline, ready);
        } else {
            arrived.wait(lock, ready);
        }
        if (queue.empty()) return std::nullopt;
        Image image = std::move(queue.front());
        queue.pop_front();
        return image;
    }
};

inline std::int32_t FT_CALL onFrame(FT_USER_CONTEXT context, std::int32_t width, std::int32_t height,
                                    std::int32_t resolution, const std::uint8_t* image) {
    if (context != nullptr) static_cast<Session*>(context)->deliver(width, height, resolution, image);
    return 0;
}

// What a Reader and its streams share. Its address is the callback's context,
// so it stays put when the Reader moves.
struct Core {
    FT_HANDLE handle = nullptr;
    int index = 0;
    Session session;
    bool running = false;          // started, and not stopped since
    std::uint64_t generation = 0;  // counts starts, so a Stream knows it was superseded
    int wrongOldPasswords = 0;

    void stop() {
        if (!running) return;
        session.close();
        const std::int32_t result = FT_StopCapture(handle);
        failNotOpen("FT_StopCapture", result);
        if (result != 1) fail(Errc::deviceFailure, "the capture graph did not stop", "FT_StopCapture", result);
        running = false;
    }

    void start(Mode mode, std::size_t capacity) {
        // Code 991 stops the graph and selects the mode; it always answers 0.
        const std::int32_t selected =
            FT_CtrlReader(handle, FT_CTRL_SET_MODE, reinterpret_cast<void*>(static_cast<std::intptr_t>(modeCode(mode))));
        failNotOpen("FT_CtrlReader 991", selected);
        session.reset(mode, capacity);
        session.accepting.store(true, std::memory_order_release);
        const std::int32_t result = FT_BeginCapture(handle, &session, &onFrame);
        if (result != 1) {
            session.close();
            failNotOpen("FT_BeginCapture", result);
            if (result == -1) fail(Errc::passwordRefused, "the reader refused the password", "FT_BeginCapture", result);
            fail(Errc::deviceFailure, "capture did not start", "FT_BeginCapture", result);
        }
        running = true;
        ++generation;
    }

    // Closes the handle; false when the library could not stop capture and
    // keeps the handle open (its callback may still come, so the Core must
    // then outlive it).
    bool release() noexcept {
        if (handle == nullptr) return true;
        session.accepting.store(false, std::memory_order_release);
        if (running) {
            FT_StopCapture(handle);
            running = false;
        }
        if (FT_CloseReader(handle) != 0) return false;
        handle = nullptr;
        return true;
    }
};

inline std::optional<std::chrono::steady_clock::time_point> deadlineAfter(std::chrono::steady_clock::duration timeout) {
    const auto now = std::chrono::steady_clock::now();
    if (timeout > std::chrono::steady_clock::time_point::max() - now) return std::nullopt;
    return now + (timeout < std::chrono::steady_clock::duration::zero() ? std::chrono::steady_clock::duration::zero()
                                                                        : timeout);
}

template <class Rep, class Period>
std::chrono::steady_clock::duration toClock(const std::chrono::duration<Rep, Period>& timeout) {
    using Clock = std::chrono::steady_clock;
    // Saturate: hours::max() and the like mean "no limit".
    if (std::chrono::duration<double>(timeout) >= std::chrono::duration<double>(Clock::duration::max())) {
        return Clock::duration::max();
    }
    return std::chrono::duration_cast<Clock::duration>(timeout);
}

}  // namespace detail

// ---------------------------------------------------------------- stream

// Images of one capture run, taken on the calling thread from a small queue:
// when the host is slower than the reader the oldest image is dropped and
// counted. Capture stops when the Stream is stopped or destroyed, or when its
// Reader stops capture, changes the mode or closes.
class Stream {
public:
    Stream(Stream&& other) noexcept : core_(std::move(other.core_)), generation_(other.generation_) {}
    Stream& operator=(Stream&& other) noexcept {
        if (this != &other) {
            stopQuietly();
            core_ = std::move(other.core_);
            generation_ = other.generation_;
        }
        return *this;
    }
    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;
    ~Stream() { stopQuietly(); }

    // The next image, or nothing when the timeout passed first or capture stopped.
    template <class Rep, class Period>
    std::optional<Image> next(const std::chrono::duration<Rep, Period>& timeout) {
        if (!running()) return std::nullopt;
        return core_->session.take(detail::deadlineAfter(detail::toClock(timeout)));
    }

    bool running() const { return core_ && core_->handle != nullptr && core_->running && core_->generation == generation_; }

    CaptureStats stats() const {
        if (!core_) return {};
        std::lock_guard<std::mutex> lock(core_->session.mutex);
        return core_->session.stats;
    }
    std::uint64_t dropped() const { return stats().dropped; }

    // Stops capture; throws ft::Error when the library cannot stop it.
    void stop() {
        if (running()) core_->stop();
    }

private:
    friend class Reader;
    Stream(std::shared_ptr<detail::Core> core, std::uint64_t generation)
        : core_(std::move(core)), generation_(generation) {}
    void stopQuietly() noexcept {
        try {
            stop();
        } catch (...) {
        }
    }

    std::shared_ptr<detail::Core> core_;
    std::uint64_t generation_ = 0;
};

// ---------------------------------------------------------------- reader

// One opened reader. Move-only; stops capture and closes the reader on
// destruction. Streams made by it may outlive it (they stop when it closes).
class Reader {
public:
    // Throws ft::Error (noReader) when nothing is attached at `index` (0 to 6).
    static Reader open(int index) {
        if (index < 0 || index > kMaxReaderIndex) detail::refuse("the reader index lies outside 0 to 6");
        FT_HANDLE handle = FT_OpenReader(index);
        if (handle == nullptr) {  // a null handle: no result code to show
            throw Error(Errc::noReader, "cannot open reader " + std::to_string(index) + ": " + describe(Errc::noReader),
                        "FT_OpenReader", 0);
        }
        auto core = std::make_shared<detail::Core>();
        core->handle = handle;
        core->index = index;
        return Reader(std::move(core));
    }

    Reader(Reader&&) noexcept = default;
    Reader& operator=(Reader&& other) noexcept {
        if (this != &other) {
            closeQuietly();
            core_ = std::move(other.core_);
        }
        return *this;
    }
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;
    ~Reader() { closeQuietly(); }

    // Stops capture and closes; throws ft::Error when the library cannot stop
    // capture (the reader then stays open).
    void close() {
        if (!core_ || core_->handle == nullptr) return;
        core_->session.close();
        if (core_->running) core_->stop();
        const std::int32_t result = FT_CloseReader(core_->handle);
        detail::failNotOpen("FT_CloseReader", result);
        if (result != 0) {
            detail::fail(Errc::deviceFailure, "capture could not be stopped, so the reader stays open",
                         "FT_CloseReader", result);
        }
        core_->handle = nullptr;
        core_.reset();
    }

    bool isOpen() const noexcept { return core_ && core_->handle != nullptr; }
    int index() const noexcept { return core_ ? core_->index : -1; }
    // For the codes this layer does not cover. Capture started through it is
    // not known here.
    FT_HANDLE nativeHandle() const noexcept { return core_ ? core_->handle : nullptr; }

    // ---- capture

    // The next image in `mode`, or nothing when `timeout` passed first. Starts
    // capture for this one image and stops it before returning (when more
    // images arrive before this thread wakes, the newest is kept); while a
    // Stream in the same mode runs, takes the next image from it instead.
    template <class Rep, class Period>
    std::optional<Image> capture(const std::chrono::duration<Rep, Period>& timeout, Mode mode = Mode::finished) {
        detail::Core& core = requireOpen();
        const auto deadline = detail::deadlineAfter(detail::toClock(timeout));
        if (core.running) {
            if (core.session.mode != mode) fail(Errc::busy, "capture already runs in " + std::string(modeName(core.session.mode)) + " mode");
            return core.session.take(deadline);
        }
        core.start(mode, 1);
        std::optional<Image> image = core.session.take(deadline);
        core.stop();
        return image;
    }

    // Starts capture in `mode` for a stream of images with a queue of
    // `capacity` images (at least 1).
    Stream images(Mode mode = Mode::finished, std::size_t capacity = 4) {
        detail::Core& core = requireOpen();
        if (core.running) fail(Errc::busy, "capture already runs in " + std::string(modeName(core.session.mode)) + " mode");
        core.start(mode, capacity);
        return Stream(core_, core.generation);
    }

    // Stops whatever capture runs.
    void stop() { requireOpen().stop(); }
    bool capturing() const noexcept { return core_ && core_->running; }

    // Selects the delivery mode (code 991), which also stops capture.
    void setMode(Mode mode) {
        detail::Core& core = requireOpen();
        core.session.close();
        core.running = false;
        const std::int32_t result = FT_CtrlReader(core.handle, FT_CTRL_SET_MODE,
                                                  reinterpret_cast<void*>(static_cast<std::intptr_t>(detail::modeCode(mode))));
        detail::failNotOpen("FT_CtrlReader 991", result);
    }

    // The sensor window for the next frames (code 990); it must lie inside the
    // 640 x 480 frame. Capture start takes the block's window again, except in
    // raw mode.
    void setWindow(const Window& window) {
        detail::Core& core = requireOpen();
        if (window.width == 0 || window.height == 0 || window.x + window.width > kFrameWidth ||
            window.y + window.height > kFrameHeight) {
            detail::refuse("the window x " + std::to_string(window.x) + ", y " + std::to_string(window.y) + ", " +
                           std::to_string(window.width) + " x " + std::to_string(window.height) +
                           " does not lie inside the 640 x 480 frame");
        }
        std::uint8_t record[8];
        detail::putWord(record, 0, window.x);
        detail::putWord(record, 1, window.y);
        detail::putWord(record, 2, window.width);
        detail::putWord(record, 3, window.height);
        const std::int32_t result = FT_CtrlReader(core.handle, FT_CTRL_SET_WINDOW, record);
        detail::failNotOpen("FT_CtrlReader 990", result);
        if (result != 0) detail::fail(Errc::invalidArgument, "the library refused the window", "FT_CtrlReader 990", result);
    }

    // ---- passwords (never kept by this layer)

    // The password that capture start checks; at most 9 characters.
    void setPassword(std::string_view password) {
        detail::Core& core = requireOpen();
        if (password.size() > kMaxCommPassword) detail::refuse("the password is longer than 9 characters");
        if (password.find('\0') != std::string_view::npos) detail::refuse("the password holds a NUL character");
        char buffer[kMaxCommPassword + 1] = {};
        std::memcpy(buffer, password.data(), password.size());
        const std::int32_t result = FT_SetCommPassword(core.handle, buffer);
        detail::wipe(buffer, sizeof buffer);
        detail::failNotOpen("FT_SetCommPassword", result);
        if (result != 1) detail::fail(Errc::invalidArgument, "the library refused the password", "FT_SetCommPassword", result);
    }

    // Whether capture starts with the password presented: a start and an
    // immediate stop, nothing delivered.
    bool passwordAccepted() {
        detail::Core& core = requireOpen();
        if (core.running) fail(Errc::busy, "capture already runs");
        try {
            core.start(Mode::finished, 1);
        } catch (const Error& error) {
            if (error.code() == Errc::passwordRefused) return false;
            throw;
        }
        core.stop();
        return true;
    }

    // Changes the reader's password (exactly six printable ASCII characters);
    // it applies from the next open.
    void changePassword(std::string_view oldPassword, std::string_view newPassword) {
        detail::Core& core = requireOpen();
        bool printable = newPassword.size() == kDevicePasswordLength;
        for (const char c : newPassword) printable = printable && c >= 0x20 && c < 0x7F;
        if (!printable) detail::refuse("the new password must be exactly 6 printable ASCII characters");
        if (oldPassword.find('\0') != std::string_view::npos) detail::refuse("the old password holds a NUL character");
        std::string oldCopy(oldPassword);
        char newCopy[kDevicePasswordLength + 1] = {};
        std::memcpy(newCopy, newPassword.data(), kDevicePasswordLength);
        const std::int32_t result = FT_ModifyPassword(core.handle, oldCopy.c_str(), newCopy);
        detail::wipe(&oldCopy[0], oldCopy.size());
        detail::wipe(newCopy, sizeof newCopy);
        detail::failNotOpen("FT_ModifyPassword", result);
        if (result == 6) return;
        if (result == 0) {
            ++core.wrongOldPasswords;
            detail::fail(Errc::passwordRefused, "the old password is wrong", "FT_ModifyPassword", result);
        }
        if (core.wrongOldPasswords >= 3) detail::fail(Errc::passwordLocked, describe(Errc::passwordLocked), "FT_ModifyPassword", result);
        detail::fail(Errc::deviceFailure,
                     "writing the new password failed part-way (the reader may hold a mix of old and new "
                     "characters), or the reader's password could not be read when it was opened",
                     "FT_ModifyPassword", result);
    }

    // ---- information

    // The friendly name (code 206).
    std::string name() const { return infoText(FT_INFO_DEVICE_NAME, 80); }
    // Attached readers as discovery counted them at open (code 208).
    int attachedReaders() const { return std::atoi(infoText(FT_INFO_READER_COUNT, 12).c_str()); }
    // Whether the block verified when the reader was opened (code 209).
    bool blockVerifiedAtOpen() const { return infoText(FT_INFO_BLOCK_STATUS, 12) == "30"; }
    // The finished image format the library names (codes 201, 202, 204).
    std::int32_t imageWidth() const { return std::atoi(infoText(FT_INFO_IMAGE_WIDTH, 12).c_str()); }
    std::int32_t imageHeight() const { return std::atoi(infoText(FT_INFO_IMAGE_HEIGHT, 12).c_str()); }
    std::int32_t resolution() const { return std::atoi(infoText(FT_INFO_RESOLUTION, 12).c_str()); }

    // The verified information block, read from the reader.
    InfoBlock infoBlock() const {
        detail::Core& core = requireOpen();
        InfoBlock block;
        const std::int32_t result = FT_ReadMemory(core.handle, 0, InfoBlock::kBytes, block.bytes.data());
        detail::failNotOpen("FT_ReadMemory", result);
        if (result != InfoBlock::kBytes) {
            detail::fail(Errc::invalidBlock,
                         "the information block could not be read or its checksum does not hold", "FT_ReadMemory",
                         result);
        }
        return block;
    }

    // Writes a whole block (code 992); its checksum must hold (see seal()).
    // It takes effect at the next capture start.
    void writeInfoBlock(const InfoBlock& block) {
        detail::Core& core = requireOpen();
        if (!block.checksumHolds()) {
            detail::refuse("the block's checksum word (word 14) is " + std::to_string(block.checksum()) +
                           ", words 0 to 13 give " + std::to_string(block.expectedChecksum()));
        }
        std::uint8_t record[4 + InfoBlock::kBytes];
        detail::putWord(record, 0, 0);
        detail::putWord(record, 1, InfoBlock::kBytes);
        std::memcpy(record + 4, block.bytes.data(), block.bytes.size());
        const std::int32_t result = FT_CtrlReader(core.handle, FT_CTRL_WRITE_INFO_BLOCK, record);
        detail::failNotOpen("FT_CtrlReader 992", result);
        if (result == 0) detail::fail(Errc::invalidBlock, "the library refused the block", "FT_CtrlReader 992", result);
        if (result != InfoBlock::kBytes) writeFailed("FT_CtrlReader 992", result);
    }

    // The reader's text (code 207), at most 40 characters.
    std::string text() const {
        detail::Core& core = requireOpen();
        // Code 207 writes nothing when the read fails; a text that was read
        // never starts with 0xFF (an erased area gives the empty text).
        char buffer[kTextBytes + 2] = {};
        buffer[0] = static_cast<char>(0xFF);
        const std::int32_t result = FT_GetReaderInfo(core.handle, FT_INFO_DEVICE_TEXT, buffer);
        detail::failNotOpen("FT_GetReaderInfo 207", result);
        if (static_cast<unsigned char>(buffer[0]) == 0xFF) {
            detail::fail(Errc::deviceFailure, "the reader's text could not be read", "FT_GetReaderInfo 207", result);
        }
        return std::string(buffer);
    }

    // Writes the text (code 1001), NUL-padded to 40 bytes.
    void writeText(std::string_view text) {
        if (text.size() > kTextBytes) {
            detail::refuse("the text is " + std::to_string(text.size()) + " bytes long; at most 40 fit");
        }
        std::uint8_t area[kTextBytes] = {};
        std::memcpy(area, text.data(), text.size());
        writeFixed(FT_CTRL_WRITE_TEXT, "FT_CtrlReader 1001", area, kTextBytes);
    }

    // Device bytes 3 to 6 (code 1921).
    std::array<std::uint8_t, 4> headerBytes() const {
        detail::Core& core = requireOpen();
        std::array<std::uint8_t, 4> bytes{};
        detail::failNotOpen("FT_GetReaderInfo 1921", FT_GetReaderInfo(core.handle, FT_INFO_HEADER_BYTES, bytes.data()));
        return bytes;
    }
    // Device bytes 0 to 9 (code 994).
    void writeHeader(const std::array<std::uint8_t, 10>& bytes) {
        writeFixed(FT_CTRL_WRITE_HEADER, "FT_CtrlReader 994", bytes.data(), bytes.size());
    }
    // The sensor mode byte (code 996); it takes effect at the next capture start.
    void writeSensorMode(std::uint8_t mode) { writeFixed(FT_CTRL_WRITE_SENSOR_MODE, "FT_CtrlReader 996", &mode, 1); }
    // The firmware version bytes, low byte first (code 1002).
    void writeVersion(const std::array<std::uint8_t, 2>& bytes) {
        writeFixed(FT_CTRL_WRITE_VERSION, "FT_CtrlReader 1002", bytes.data(), bytes.size());
    }
    // The two bytes after the version (code 1003).
    void writeReserved(const std::array<std::uint8_t, 2>& bytes) {
        writeFixed(FT_CTRL_WRITE_RESERVED, "FT_CtrlReader 1003", bytes.data(), bytes.size());
    }

    // ---- the general area (addresses 200 to 65535)

    std::vector<std::uint8_t> readMemory(std::uint32_t address, std::size_t length) const {
        detail::Core& core = requireOpen();
        checkRange(address, length);
        std::vector<std::uint8_t> bytes;
        bytes.reserve(length);
        std::vector<std::uint8_t> record(detail::kRecordHead + detail::kChunkBytes);
        for (std::size_t done = 0; done < length;) {
            const auto start = static_cast<std::uint32_t>(address + done);
            const std::size_t count = std::min(detail::kChunkBytes, length - done);
            std::fill(record.begin(), record.end(), std::uint8_t{0});
            detail::putWord(record.data(), 0, start);
            detail::putWord(record.data(), 1, 0);
            detail::putWord(record.data(), 2, static_cast<std::uint32_t>(count));
            const std::int32_t result = FT_CtrlReader(core.handle, FT_CTRL_READ_MEMORY, record.data());
            detail::failNotOpen("FT_CtrlReader 9991", result);
            if (result == 0) detail::fail(Errc::invalidArgument, "the library refused the range", "FT_CtrlReader 9991", result);
            if (result != 30) {  // 30 for any length: every byte was read
                detail::fail(Errc::deviceFailure,
                             "reading " + std::to_string(count) + " bytes at address " + std::to_string(start) + " failed",
                             "FT_CtrlReader 9991", result);
            }
            const auto first = record.begin() + static_cast<std::ptrdiff_t>(detail::kRecordHead);
            bytes.insert(bytes.end(), first, first + static_cast<std::ptrdiff_t>(count));
            done += count;
        }
        return bytes;
    }

    void writeMemory(std::uint32_t address, const std::uint8_t* data, std::size_t length) {
        detail::Core& core = requireOpen();
        checkRange(address, length);
        if (length > 0 && data == nullptr) detail::refuse("no bytes to write");
        std::vector<std::uint8_t> record(detail::kRecordHead + detail::kChunkBytes);
        for (std::size_t done = 0; done < length;) {
            const auto start = static_cast<std::uint32_t>(address + done);
            const std::size_t count = std::min(detail::kChunkBytes, length - done);
            detail::putWord(record.data(), 0, start);
            detail::putWord(record.data(), 1, 0);
            detail::putWord(record.data(), 2, static_cast<std::uint32_t>(count));
            std::memcpy(record.data() + detail::kRecordHead, data + done, count);
            const std::int32_t result = FT_CtrlReader(core.handle, FT_CTRL_WRITE_MEMORY, record.data());
            detail::failNotOpen("FT_CtrlReader 999", result);
            if (result == 0) detail::fail(Errc::invalidArgument, "the library refused the range", "FT_CtrlReader 999", result);
            if (result != static_cast<std::int32_t>(count)) {
                detail::fail(Errc::deviceFailure,
                             "writing " + std::to_string(count) + " bytes at address " + std::to_string(start) +
                                 " failed (the bytes before the failing one were written)",
                             "FT_CtrlReader 999", result);
            }
            done += count;
        }
    }
    void writeMemory(std::uint32_t address, const std::vector<std::uint8_t>& bytes) {
        writeMemory(address, bytes.data(), bytes.size());
    }

private:
    explicit Reader(std::shared_ptr<detail::Core> core) : core_(std::move(core)) {}

    detail::Core& requireOpen() const {
        if (!core_ || core_->handle == nullptr) throw Error(Errc::notOpen, "the reader is closed");
        return *core_;
    }

    [[noreturn]] static void fail(Errc code, const std::string& words) { throw Error(code, words); }

    [[noreturn]] static void writeFailed(const char* call, std::int32_t result) {
        detail::fail(Errc::deviceFailure,
                     "writing a byte of the reader's memory failed (the bytes before it were written)", call, result);
    }

    static void checkRange(std::uint32_t address, std::size_t length) {
        if (address < kGeneralAreaStart) {
            detail::refuse("address " + std::to_string(address) +
                           " lies below 200, where the reader keeps its own data");
        }
        if (address >= kAddressSpace || length > kAddressSpace - address) {
            detail::refuse(std::to_string(length) + " bytes from address " + std::to_string(address) +
                           " run past address 65535");
        }
    }

    void writeFixed(std::int32_t code, const char* call, const std::uint8_t* bytes, std::size_t size) {
        detail::Core& core = requireOpen();
        std::uint8_t record[kTextBytes] = {};
        std::memcpy(record, bytes, size);
        const std::int32_t result = FT_CtrlReader(core.handle, code, record);
        detail::failNotOpen(call, result);
        if (result != static_cast<std::int32_t>(size)) writeFailed(call, result);
    }

    std::string infoText(std::int32_t code, std::size_t size) const {
        detail::Core& core = requireOpen();
        std::vector<char> buffer(size + 1, '\0');  // one spare NUL whatever the library writes
        detail::failNotOpen("FT_GetReaderInfo", FT_GetReaderInfo(core.handle, code, buffer.data()));
        return std::string(buffer.data());
    }

    void closeQuietly() noexcept {
        if (!core_) return;
        if (!core_->release()) {
            // The library keeps the handle and may still call back into the
            // session: the shared state must outlive it.
            new std::shared_ptr<detail::Core>(std::move(core_));
        }
        core_.reset();
    }

    std::shared_ptr<detail::Core> core_;
};

// The attached readers: each opened in turn, named and closed again.
inline std::vector<ReaderEntry> readers() {
    std::vector<ReaderEntry> found;
    for (int index = 0; index <= kMaxReaderIndex; ++index) {
        FT_HANDLE handle = FT_OpenReader(index);
        if (handle == nullptr) break;
        char name[81] = {};
        FT_GetReaderInfo(handle, FT_INFO_DEVICE_NAME, name);
        FT_CloseReader(handle);
        found.push_back(ReaderEntry{index, name});
    }
    return found;
}

}  // namespace ft

#endif /* FTREADER_HPP */
