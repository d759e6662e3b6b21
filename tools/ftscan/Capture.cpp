// capture: images from the frame callback to files.
//
// The library calls the callback on its streaming thread with an image that
// it overwrites with the next frame, so the callback only copies the image
// into a queue; files are written on the main thread, which also watches for
// Ctrl-C and the timeout and stops capture before anything is released.
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <deque>
#include <iostream>
#include <mutex>
#include <new>

#include "Commands.h"
#include "Failure.h"
#include "ImageFiles.h"
#include "InfoBlock.h"
#include "PasswordInput.h"
#include "Reader.h"
#include "Records.h"
#include "ResultWords.h"

namespace ftscan {

namespace {

// Larger than anything the library delivers (the corrected image is at most
// 4095 x 65535 by its block words, but a sane block stays near 300 x 360).
constexpr std::size_t kMaxImagePixels = std::size_t{64} << 20;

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

// What the callback hands to the main thread.
struct ImageQueue {
    std::mutex mutex;
    std::condition_variable arrived;
    std::deque<GreyImage> images;
    int wanted = 0;
    int accepted = 0;        // images taken so far; later ones are dropped
    int unusable = 0;        // images of no size, or too large to copy
    bool outOfMemory = false;
};

std::int32_t FT_CALL onImage(FT_USER_CONTEXT context, std::int32_t width, std::int32_t height,
                             std::int32_t resolution, const std::uint8_t* image) {
    auto* queue = static_cast<ImageQueue*>(context);
    if (queue == nullptr) return 0;
    std::lock_guard lock(queue->mutex);
    if (queue->accepted >= queue->wanted) return 0;
    if (image == nullptr || width <= 0 || height <= 0 ||
        static_cast<std::size_t>(width) * static_cast<std::size_t>(height) > kMaxImagePixels) {
        ++queue->unusable;
        return 0;
    }
    try {  // nothing may be thrown back into the library
        GreyImage copy;
        copy.width = width;
        copy.height = height;
        copy.resolution = resolution;
        copy.pixels.assign(image, image + static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
        queue->images.push_back(std::move(copy));
        ++queue->accepted;
    } catch (const std::bad_alloc&) {
        queue->outOfMemory = true;
    }
    queue->arrived.notify_one();
    return 0;
}

std::int32_t modeCode(const std::string& mode) {
    if (mode == "raw") return FT_MODE_RAW;
    if (mode == "corrected") return FT_MODE_CORRECTED;
    return FT_MODE_FINISHED;
}

void stopCapture(const Reader& reader) {
    const std::int32_t result = FT_StopCapture(reader.handle());
    if (!succeeded(Call::stopCapture, result)) {
        throw Failure("cannot stop capture on " + reader.label() + ": " + resultWords(Call::stopCapture, result));
    }
}

std::string secondsText(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%g s", seconds);
    return text;
}

}  // namespace

int capture(const CaptureOptions& options) {
    const bool raw = options.mode == "raw";
    std::string pattern = options.pattern;
    if (pattern.empty()) pattern = options.count == 1 ? "finger.png" : "finger{n}.png";
    if (options.count > 1 && !patternNumbersImages(pattern)) {
        throw Failure("-o " + pattern + ": with --count above 1 the name needs {n} for the image number", kExitUsage);
    }
    checkCaptureRecordOptions(options.record, options.mode);
    const bool toRecord = isRecordFile(pattern);
    const ImageFormat format = toRecord ? ImageFormat::png : imageFormatOf(pattern);
    if (format == ImageFormat::bmp && !raw) {
        throw Failure("-o " + pattern + ": a BMP camera frame holds a window image: use --mode raw", kExitUsage);
    }
    if (options.passwordStdin && options.askPassword) {
        throw Failure("give the password either with --password-stdin or with --ask-password", kExitUsage);
    }

    ImageQueue queue;  // outlives the reader, whose callback points to it
    queue.wanted = options.count;
    Reader reader(options.reader);

    if (options.passwordStdin || options.askPassword) {
        PasswordSource source(options.passwordStdin);
        reader.presentCommPassword(source.next("password of " + reader.label() + ": ", "password"));
    }

    // Finished and corrected images come only from a reader whose block
    // verifies; a raw frame file needs the window position from it.
    std::int32_t blockResult = 0;
    const std::optional<InfoBlockBytes> block = reader.readInfoBlock(&blockResult);
    if (!block && !raw) {
        throw Failure(reader.label() + " delivers no " + options.mode + " images: " +
                      resultWords(Call::readInfoBlock, blockResult) + " (only --mode raw works without it)");
    }
    const std::uint32_t windowX = block ? blockWord(*block, 0) : 0;
    const std::uint32_t windowY = block ? blockWord(*block, 1) : 0;

    if (modeCode(options.mode) != FT_MODE_FINISHED) {
        FT_CtrlReader(reader.handle(), FT_CTRL_SET_MODE,
                      reinterpret_cast<void*>(static_cast<std::intptr_t>(modeCode(options.mode))));
    }

    InterruptGuard interrupt;
    const std::int32_t started = FT_BeginCapture(reader.handle(), &queue, onImage);
    if (!succeeded(Call::beginCapture, started)) {
        std::string hint;
        if (started == -1 && !options.passwordStdin && !options.askPassword) {
            hint = "; give the reader's password with --ask-password or --password-stdin";
        }
        throw Failure("cannot start capture on " + reader.label() + ": " + resultWords(Call::beginCapture, started) +
                      hint);
    }

    const bool progress = stderrIsTerminal();
    const auto waitingLine = [&](int number) {
        if (!progress) return;
        if (options.mode == "finished") {
            std::fprintf(stderr, "place a finger on %s (image %d of %d)\n", reader.label().c_str(), number,
                         options.count);
        } else {
            std::fprintf(stderr, "capturing %s images from %s\n", options.mode.c_str(), reader.label().c_str());
        }
    };
    waitingLine(1);

    using Clock = std::chrono::steady_clock;
    const auto timeout = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(options.timeoutSeconds));
    auto deadline = Clock::now() + timeout;
    int written = 0;
    std::string lastRefusal;  // why the last image below --min-quality was refused
    const auto timedOut = [&](int unusable) {
        stopCapture(reader);
        reader.close();
        std::string why = options.mode == "finished" && lastRefusal.empty() ? " (no finger was detected)" : "";
        if (unusable > 0) why += "; " + std::to_string(unusable) + " images of no usable size were dropped";
        if (!lastRefusal.empty()) why += "; the last image was refused: " + lastRefusal;
        throw Failure("timed out after " + secondsText(options.timeoutSeconds) + " waiting for image " +
                          std::to_string(written + 1) + " of " + std::to_string(options.count) + " from " +
                          reader.label() + why,
                      kExitTimeout);
    };
    while (written < options.count) {
        std::unique_lock lock(queue.mutex);
        queue.arrived.wait_for(lock, std::chrono::milliseconds(100),
                               [&] { return !queue.images.empty() || queue.outOfMemory; });
        if (queue.outOfMemory) {
            lock.unlock();
            stopCapture(reader);
            throw Failure("out of memory while copying an image from " + reader.label());
        }
        if (interruptRequested) {
            lock.unlock();
            stopCapture(reader);
            reader.close();
            throw Failure("interrupted: " + std::to_string(written) + " of " + std::to_string(options.count) +
                              " images captured",
                          kExitInterrupted);
        }
        if (queue.images.empty()) {
            const int unusable = queue.unusable;
            lock.unlock();
            if (options.timeoutSeconds > 0 && Clock::now() >= deadline) timedOut(unusable);
            continue;
        }
        GreyImage image = std::move(queue.images.front());
        queue.images.pop_front();
        lock.unlock();
        const std::optional<FtImageQuality> quality =
            options.mode == "finished" ? imageQuality(image) : std::optional<FtImageQuality>{};
        if (options.record.minQuality > 0 && quality && quality->figure < options.record.minQuality) {
            // Not kept: the callback may take another image in its place.
            lastRefusal = "quality " + std::to_string(quality->figure) + " below " +
                          std::to_string(options.record.minQuality) + " (" + refusalReason(*quality) + ")";
            std::fprintf(stderr, "image refused: %s; place the finger again\n", lastRefusal.c_str());
            std::unique_lock relock(queue.mutex);
            --queue.accepted;
            const int unusable = queue.unusable;
            relock.unlock();
            // Images that keep coming below the figure must not outlast the timeout.
            if (options.timeoutSeconds > 0 && Clock::now() >= deadline) timedOut(unusable);
            continue;
        }
        const bool last = written + 1 == options.count;
        if (last) stopCapture(reader);  // no more frames are needed while the file is written

        const std::string name = expandPattern(pattern, written + 1);
        if (toRecord) {
            writeRecordFile(name, image, options.record, quality);
        } else {
            switch (imageFormatOf(name)) {
                case ImageFormat::png: writePng(name, image); break;
                case ImageFormat::pgm: writePgm(name, image); break;
                case ImageFormat::bmp: writeCameraFrameBmp(name, image, windowX, windowY); break;
            }
        }
        ++written;
        std::cout << "wrote " << name << " (" << image.width << " x " << image.height << ", " << image.resolution
                  << " dpi)" << (quality ? ", " + qualityText(*quality) : std::string()) << std::endl;
        if (progress) std::fprintf(stderr, "%d of %d captured\n", written, options.count);
        if (!last) waitingLine(written + 1);
        deadline = Clock::now() + timeout;
    }
    reader.close();
    return kExitOk;
}

}  // namespace ftscan
