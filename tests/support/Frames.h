// Test support: camera frames (640 x 480, B G R, bottom row first) and a
// host callback that records what it receives.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <vector>

#include "ftreader.h"

namespace ftreader::testsupport {

inline constexpr std::size_t kFrameBytes = 640 * 480 * 3;

using Frame = std::vector<std::uint8_t>;

inline Frame uniformFrame(std::uint8_t grey) { return Frame(kFrameBytes, grey); }

// Vertical stripes of dark and bright columns across the whole frame: a
// textured picture that covers half of every area, like ridges of a finger.
inline Frame stripedFrame(int period = 8, std::uint8_t dark = 0, std::uint8_t bright = 200) {
    Frame frame(kFrameBytes);
    for (int row = 0; row < 480; ++row) {
        for (int col = 0; col < 640; ++col) {
            const std::uint8_t v = (col % period) < period / 2 ? dark : bright;
            std::memset(&frame[(static_cast<std::size_t>(row) * 640 + col) * 3], v, 3);
        }
    }
    return frame;
}

// Grey level g at frame-buffer row r and column c: (r * 7 + c * 3) % 256.
inline Frame gradientFrame() {
    Frame frame(kFrameBytes);
    for (int row = 0; row < 480; ++row) {
        for (int col = 0; col < 640; ++col) {
            std::memset(&frame[(static_cast<std::size_t>(row) * 640 + col) * 3],
                        static_cast<std::uint8_t>((row * 7 + col * 3) % 256), 3);
        }
    }
    return frame;
}

struct Delivery {
    FT_USER_CONTEXT userContext;
    std::int32_t width;
    std::int32_t height;
    std::int32_t resolution;
    std::vector<std::uint8_t> image;
};

// Records every image the library delivers; pass &recorder as userContext.
class Recorder {
public:
    static std::int32_t FT_CALL callback(FT_USER_CONTEXT userContext, std::int32_t width, std::int32_t height,
                                         std::int32_t resolution, const std::uint8_t* image) {
        auto* self = static_cast<Recorder*>(userContext);
        std::lock_guard lock(self->mutex_);
        self->deliveries_.push_back({userContext, width, height, resolution,
                                     std::vector<std::uint8_t>(image, image + static_cast<std::size_t>(width) * height)});
        self->count_.fetch_add(1);
        return 12345;  // ignored by the library
    }
    std::vector<Delivery> deliveries() const {
        std::lock_guard lock(mutex_);
        return deliveries_;
    }
    std::size_t count() const { return count_.load(); }
    void clear() {
        std::lock_guard lock(mutex_);
        deliveries_.clear();
        count_.store(0);
    }

private:
    mutable std::mutex mutex_;
    std::vector<Delivery> deliveries_;
    std::atomic<std::size_t> count_{0};
};

}  // namespace ftreader::testsupport
