// capture: images from the frame callback to files.
//
// Capture has a callback of its own rather than the C++ layer's stream:
// that stream drops the oldest image when the host falls behind, and a
// recording of raw frames must keep every image in order.
//
// The library calls the callback on its streaming thread with an image that
// it overwrites with the next frame, so the callback only copies the image
// into a small queue; files are written on the main thread, which also
// watches for Ctrl-C and the timeout and stops capture before anything is
// released. When files are written more slowly than the reader delivers, the
// callback waits for room in the queue (the reader's own frames are skipped
// meanwhile), so memory stays the same for any --count.
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <new>
#include <set>

#include "CaptureExtension.h"
#include "Commands.h"
#include "Failure.h"
#include "ImageFiles.h"
#include "InfoBlock.h"
#include "Json.h"
#include "PasswordInput.h"
#include "Reader.h"
#include "ResultWords.h"
#include "StatusLine.h"

namespace ftscan {

namespace {

// Larger than anything the library delivers (the corrected image is at most
// 4095 x 65535 by its block words, but a sane block stays near 300 x 360).
constexpr std::size_t kMaxImagePixels = std::size_t{64} << 20;

// Images copied but not yet written: enough to ride out a slow write, few
// enough that a large --count costs no more memory than a small one.
constexpr std::size_t kQueueImages = 4;

volatile std::sig_atomic_t interruptRequested = 0;
extern "C" void onInterrupt(int) { interruptRequested = 1; }

// Ctrl-C sets a flag for the main thread while capture runs.
class InterruptGuard {
public:
    InterruptGuard() {
        interruptRequested = 0;
        previous_ = std::signal(SIGINT, onInterrupt);
    }
    ~InterruptGuard() { std::signal(SIGINT, previous_ == SIG_ERR ? SIG_DFL : previous_); }
    InterruptGuard(const InterruptGuard&) = delete;
    InterruptGuard& operator=(const InterruptGuard&) = delete;

private:
    void (*previous_)(int) = SIG_DFL;
};

using Clock = std::chrono::steady_clock;

struct QueuedImage {
    GreyImage image;
    Clock::time_point arrived;
};

// What the callback hands to the main thread. The pixel buffers go back to
// `spare` once written, so a steady capture allocates nothing.
struct ImageQueue {
    std::mutex mutex;
    std::condition_variable arrived;
    std::condition_variable room;
    std::deque<QueuedImage> images;
    std::vector<std::vector<std::uint8_t>> spare;
    int wanted = 0;
    int accepted = 0;        // images taken so far; later ones are ignored
    int unusable = 0;        // images of no size, or too large to copy
    bool closing = false;    // capture is being stopped: the callback waits no more
    bool outOfMemory = false;
};

std::int32_t FT_CALL onImage(FT_USER_CONTEXT context, std::int32_t width, std::int32_t height,
                             std::int32_t resolution, const std::uint8_t* image) {
    auto* queue = static_cast<ImageQueue*>(context);
    if (queue == nullptr) return 0;
    std::unique_lock lock(queue->mutex);
    queue->room.wait(lock, [&] { return queue->images.size() < kQueueImages || queue->closing; });
    if (queue->closing || queue->accepted >= queue->wanted) return 0;
    if (image == nullptr || width <= 0 || height <= 0 ||
        static_cast<std::size_t>(width) * static_cast<std::size_t>(height) > kMaxImagePixels) {
        ++queue->unusable;
        return 0;
    }
    try {  // nothing may be thrown back into the library
        QueuedImage copy;
        copy.arrived = Clock::now();
        copy.image.width = width;
        copy.image.height = height;
        copy.image.resolution = resolution;
        if (!queue->spare.empty()) {
            copy.image.pixels = std::move(queue->spare.back());
            queue->spare.pop_back();
        }
        copy.image.pixels.assign(image, image + static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
        queue->images.push_back(std::move(copy));
        ++queue->accepted;
    } catch (const std::bad_alloc&) {
        queue->outOfMemory = true;
    }
    queue->arrived.notify_one();
    return 0;
}

std::string secondsText(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%g s", seconds);
    return text;
}

// Every folder the images go to exists and takes new files, before the
// reader is opened and a finger is placed.
void checkOutputFolders(const std::string& pattern, int count) {
    if (pattern == "-") return;
    std::set<std::string> folders;
    // The folder part of the name does not depend on the number unless {n} lies in it.
    folders.insert(std::filesystem::path(expandPattern(pattern, 1, count)).parent_path().string());
    folders.insert(std::filesystem::path(expandPattern(pattern, count, count)).parent_path().string());
    for (const std::string& folder : folders) {
        const std::string shown = folder.empty() ? "." : folder;
        std::error_code ec;
        if (!std::filesystem::is_directory(folder.empty() ? "." : folder, ec)) {
            throw Failure("-o " + pattern + ": the folder " + shown + " does not exist");
        }
        if (access(shown.c_str(), W_OK | X_OK) != 0) {
            throw Failure("-o " + pattern + ": the folder " + shown + " cannot be written");
        }
    }
}

class Capture {
public:
    Capture(const GlobalOptions& globals, const CaptureOptions& options)
        : globals_(globals), options_(options), status_(stderrIsTerminal() && !globals.json) {}

    int run();

private:
    void prepareOutput();
    void startCapture(Reader& reader);
    void stop(Reader& reader);
    void write(const QueuedImage& queued, int number);
    void showWaiting(const Reader& reader, int number);
    [[noreturn]] void timedOut(Reader& reader, int written, int unusable);

    const GlobalOptions& globals_;
    const CaptureOptions& options_;
    StatusLine status_;
    std::string pattern_;
    ImageFormat format_ = ImageFormat::png;
    CaptureExtension* writer_ = nullptr;  // an extension that writes the files, if one does
    std::string lastRefusal_;             // why an extension refused the last image
    ImageQueue queue_;  // outlives the reader, whose callback points to it
    std::uint32_t windowX_ = 0, windowY_ = 0;
    Clock::time_point previous_;
};

void Capture::prepareOutput() {
    const bool raw = options_.mode == "raw";
    pattern_ = options_.pattern;
    if (pattern_.empty()) pattern_ = options_.count == 1 ? "finger.png" : "finger{n}.png";
    if (pattern_ == "-") {
        if (globals_.json) throw Failure("-o - writes the images to standard output: leave out --json", kExitUsage);
        if (isatty(STDOUT_FILENO) != 0) {
            throw Failure("-o - would write images to the terminal: send standard output to a file or a pipe",
                          kExitUsage);
        }
        format_ = options_.format == "pgm" ? ImageFormat::pgm : options_.format == "bmp" ? ImageFormat::bmp
                                                                                          : ImageFormat::png;
    } else {
        if (!options_.format.empty()) {
            throw Failure("--stdout-format is for -o - only; a file's name tells its format", kExitUsage);
        }
        if (options_.count > 1 && !patternNumbersImages(pattern_)) {
            throw Failure("-o " + pattern_ + ": with --count above 1 the name needs {n} for the image number",
                          kExitUsage);
        }
        expandPattern(pattern_, 1, options_.count);  // a malformed {n...} is a usage error now, not after a finger
        for (const std::shared_ptr<CaptureExtension>& extension : options_.extensions) {
            if (writer_ == nullptr && extension->writes(pattern_)) writer_ = extension.get();
        }
        if (writer_ == nullptr) format_ = imageFormatOf(pattern_);
    }
    if (format_ == ImageFormat::bmp && !raw) {
        throw Failure("-o " + pattern_ + ": a BMP camera frame holds a window image: use --mode raw", kExitUsage);
    }
    if (options_.passwordStdin && options_.askPassword) {
        throw Failure("give the password either with --password-stdin or with --ask-password", kExitUsage);
    }
    checkOutputFolders(pattern_, options_.count);
}

void Capture::startCapture(Reader& reader) {
    std::int32_t started = FT_BeginCapture(reader.handle(), &queue_, onImage);
    // A reader that refuses the default password: ask on a terminal.
    const bool mayAsk = !options_.passwordStdin && !options_.askPassword && stdinIsTerminal() && stderrIsTerminal();
    for (int attempt = 0; started == -1 && mayAsk && attempt < 3; ++attempt) {
        status_.clear();
        std::fprintf(stderr, "%s\n", (attempt == 0 ? reader.label() + " has a password of its own"
                                                   : reader.label() + " refused the password")
                                         .c_str());
        PasswordSource source(false);
        reader.presentCommPassword(source.next("password of " + reader.label() + ": ", "password"));
        started = FT_BeginCapture(reader.handle(), &queue_, onImage);
    }
    if (!succeeded(Call::beginCapture, started)) {
        std::string hint;
        if (started == -1 && !options_.passwordStdin && !options_.askPassword) {
            hint = "; give the reader's password with --ask-password or --password-stdin";
        }
        throw Failure("cannot start capture on " + reader.label() + ": " + resultWords(Call::beginCapture, started) +
                      hint);
    }
}

// The callback may be waiting for room: it is released before the library
// is asked to stop its streaming thread.
void Capture::stop(Reader& reader) {
    {
        std::lock_guard lock(queue_.mutex);
        queue_.closing = true;
    }
    queue_.room.notify_all();
    const std::int32_t result = FT_StopCapture(reader.handle());
    if (!succeeded(Call::stopCapture, result)) {
        throw Failure("cannot stop capture on " + reader.label() + ": " + resultWords(Call::stopCapture, result));
    }
}

[[noreturn]] void Capture::timedOut(Reader& reader, int written, int unusable) {
    stop(reader);
    reader.close();
    status_.clear();
    std::string detail = options_.mode == "finished" && lastRefusal_.empty() ? " (no finger was detected)" : "";
    if (!lastRefusal_.empty()) detail += "; the last image was refused: " + lastRefusal_;
    if (unusable > 0) detail += "; " + std::to_string(unusable) + " images of no usable size were dropped";
    throw Failure("timed out after " + secondsText(options_.timeoutSeconds) + " waiting for image " +
                      std::to_string(written + 1) + " of " + std::to_string(options_.count) + " from " +
                      reader.label() + detail,
                  kExitTimeout);
}

void Capture::showWaiting(const Reader& reader, int number) {
    const std::string count = std::to_string(number - 1) + " of " + std::to_string(options_.count);
    if (options_.mode == "finished") {
        status_.show(number == 1 ? "place a finger on " + reader.label() + " (" + count + " captured)"
                                 : "lift your finger, then place it again on " + reader.label() + " (" + count +
                                       " captured)");
    } else {
        status_.show("capturing " + options_.mode + " images from " + reader.label() + " (" + count + " captured)");
    }
}

void Capture::write(const QueuedImage& queued, int number) {
    const GreyImage& image = queued.image;
    const std::string name = pattern_ == "-" ? "-" : expandPattern(pattern_, number, options_.count);
    if (writer_ != nullptr) {
        writer_->write(name, image);
    } else {
        switch (format_) {
            case ImageFormat::png: writePng(name, image); break;
            case ImageFormat::pgm: writePgm(name, image); break;
            case ImageFormat::bmp: writeCameraFrameBmp(name, image, windowX_, windowY_); break;
        }
    }
    const double seconds = std::chrono::duration<double>(queued.arrived - previous_).count();
    previous_ = queued.arrived;
    const bool frame = writer_ == nullptr && format_ == ImageFormat::bmp;
    std::string words;
    for (const std::shared_ptr<CaptureExtension>& extension : options_.extensions) {
        const std::string more = extension->describe(image);
        if (!more.empty()) words += ", " + more;
    }
    if (globals_.json) {
        JsonObject line;
        line.add("file", name)
            .add("number", number)
            .add("width", frame ? kFrameWidth : image.width)
            .add("height", frame ? kFrameHeight : image.height)
            .add("dpi", static_cast<int>(image.resolution))
            .add("mode", options_.mode)
            .add("seconds", seconds);
        if (frame) {
            line.addRaw("window", JsonObject()
                                      .add("x", static_cast<std::int64_t>(windowX_))
                                      .add("y", static_cast<std::int64_t>(windowY_))
                                      .add("width", image.width)
                                      .add("height", image.height)
                                      .str());
        }
        for (const std::shared_ptr<CaptureExtension>& extension : options_.extensions) extension->addJson(line, image);
        status_.clear();
        std::cout << line.str() << std::endl;
    } else if (name != "-") {
        status_.clear();
        if (frame) {
            std::cout << "wrote " << name << " (640 x 480 camera frame holding the " << image.width << " x "
                      << image.height << " window at x " << windowX_ << ", y " << windowY_ << ")" << std::endl;
        } else {
            std::cout << "wrote " << name << " (" << image.width << " x " << image.height << ", " << image.resolution
                      << " dpi)" << words << std::endl;
        }
    }
}

// On every way out of run(), before the reader closes: a callback waiting
// for room is released, or the close would wait for it for ever.
class ReleaseCallback {
public:
    explicit ReleaseCallback(ImageQueue& queue) : queue_(queue) {}
    ~ReleaseCallback() {
        {
            std::lock_guard lock(queue_.mutex);
            queue_.closing = true;
        }
        queue_.room.notify_all();
    }
    ReleaseCallback(const ReleaseCallback&) = delete;
    ReleaseCallback& operator=(const ReleaseCallback&) = delete;

private:
    ImageQueue& queue_;
};

int Capture::run() {
    prepareOutput();
    Reader reader(globals_.reader);
    const ReleaseCallback release(queue_);
    queue_.wanted = options_.count;

    if (options_.passwordStdin || options_.askPassword) {
        PasswordSource source(options_.passwordStdin);
        reader.presentCommPassword(source.next("password of " + reader.label() + ": ", "password"));
    }

    // Finished and corrected images come only from a reader whose block
    // verifies; a raw frame file needs the window position from it.
    const bool raw = options_.mode == "raw";
    std::string why;
    const std::optional<InfoBlockBytes> block = reader.readInfoBlock(&why);
    if (!block && !raw) {
        throw Failure(reader.label() + " delivers no " + options_.mode + " images: " + why +
                      " (only --mode raw works without it)");
    }
    windowX_ = block ? blockWord(*block, 0) : 0;
    windowY_ = block ? blockWord(*block, 1) : 0;

    reader.reader().setMode(*ft::parseMode(options_.mode));

    InterruptGuard interrupt;
    startCapture(reader);
    previous_ = Clock::now();
    showWaiting(reader, 1);

    const auto timeout = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(options_.timeoutSeconds));
    auto deadline = Clock::now() + timeout;
    int written = 0;
    while (written < options_.count) {
        std::unique_lock lock(queue_.mutex);
        queue_.arrived.wait_for(lock, std::chrono::milliseconds(100),
                                [&] { return !queue_.images.empty() || queue_.outOfMemory; });
        if (queue_.outOfMemory) {
            lock.unlock();
            stop(reader);
            throw Failure("out of memory while copying an image from " + reader.label());
        }
        if (interruptRequested) {
            lock.unlock();
            stop(reader);
            reader.close();
            status_.clear();
            throw Failure("interrupted: " + std::to_string(written) + " of " + std::to_string(options_.count) +
                              " images captured",
                          kExitInterrupted);
        }
        if (queue_.images.empty()) {
            const int unusable = queue_.unusable;
            lock.unlock();
            if (options_.timeoutSeconds > 0 && Clock::now() >= deadline) timedOut(reader, written, unusable);
            continue;
        }
        QueuedImage image = std::move(queue_.images.front());
        queue_.images.pop_front();
        lock.unlock();
        std::string refusal;
        for (const std::shared_ptr<CaptureExtension>& extension : options_.extensions) {
            if (refusal.empty()) refusal = extension->refuse(image.image);
        }
        if (!refusal.empty()) {
            // Not kept: the callback takes another image in its place.
            lock.lock();
            --queue_.accepted;
            queue_.spare.push_back(std::move(image.image.pixels));
            lock.unlock();
            queue_.room.notify_one();
            lastRefusal_ = refusal;
            status_.clear();
            std::fprintf(stderr, "ftscan: image refused: %s; place the finger again\n", refusal.c_str());
            showWaiting(reader, written + 1);
            // Images that keep being refused do not outlast the timeout.
            if (options_.timeoutSeconds > 0 && Clock::now() >= deadline) timedOut(reader, written, 0);
            continue;
        }
        const bool last = written + 1 == options_.count;
        queue_.room.notify_one();
        if (last) stop(reader);  // no more frames are needed while the file is written

        write(image, written + 1);
        ++written;
        if (!last) showWaiting(reader, written + 1);
        {
            std::lock_guard back(queue_.mutex);
            queue_.spare.push_back(std::move(image.image.pixels));
        }
        deadline = Clock::now() + timeout;
    }
    status_.clear();
    reader.close();
    return kExitOk;
}

}  // namespace

int capture(const GlobalOptions& globals, const CaptureOptions& options) {
    Capture capture(globals, options);
    return capture.run();
}

}  // namespace ftscan
