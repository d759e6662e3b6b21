// Support of the stress tests: camera frames whose pixels tell where they
// come from, replayed by the simulated reader from a folder of BMP files, and
// bounded waiting.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/sim/BmpFrames.h"
#include "support/Frames.h"
#include "support/SimulatedReader.h"

namespace ftreader::testsupport {

using namespace std::chrono_literals;

// Frames of a grey level that is a function of the frame-buffer row and
// column: (row * rowStep + column * columnStep + offset) % 256, equal in blue,
// green and red, so the window image shows the same level.
struct PositionCode {
    int rowStep = 7;
    int columnStep = 3;
    int offset = 0;

    std::uint8_t at(int row, int column) const {
        return static_cast<std::uint8_t>((row * rowStep + column * columnStep + offset) % 256);
    }
    Frame frame() const {
        Frame f(kFrameBytes);
        for (int row = 0; row < 480; ++row) {
            for (int col = 0; col < 640; ++col) {
                std::memset(&f[(static_cast<std::size_t>(row) * 640 + col) * 3], at(row, col), 3);
            }
        }
        return f;
    }
    // Whether `image` is the window (x, y, width, height) of such a frame:
    // window row r is frame-buffer row y + height - 1 - r.
    bool isWindow(const std::uint8_t* image, int x, int y, int width, int height) const {
        for (int r = 0; r < height; ++r) {
            const int row = y + height - 1 - r;
            for (int c = 0; c < width; ++c) {
                if (image[static_cast<std::size_t>(r) * width + c] != at(row, x + c)) return false;
            }
        }
        return true;
    }
};

// A folder of frames for the simulated reader, removed at the end of the scope.
class FrameFolder {
public:
    explicit FrameFolder(const std::vector<Frame>& frames) {
        static std::atomic<int> counter{0};
        path_ = std::filesystem::temp_directory_path() /
                ("ftreader-stress-" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()) +
                 "-" + std::to_string(counter++));
        std::filesystem::create_directories(path_);
        for (std::size_t i = 0; i < frames.size(); ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "frame%03zu.bmp", i);
            std::string error;
            EXPECT_TRUE(sim::writeBmpFrame((path_ / name).string(), frames[i].data(), error)) << error;
        }
    }
    ~FrameFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    FrameFolder(const FrameFolder&) = delete;
    FrameFolder& operator=(const FrameFolder&) = delete;

    std::string path() const { return path_.string(); }

private:
    std::filesystem::path path_;
};

// An empty sensor, then a textured picture that covers it, like a finger
// placed: the finished-image path delivers once per round of these frames.
inline std::vector<Frame> placements(int period = 8) {
    std::vector<Frame> frames(4, uniformFrame(200));
    for (int i = 0; i < 4; ++i) frames.push_back(stripedFrame(period));
    return frames;
}

// A calibrated reader streaming the frames of `folder` as fast as they are taken.
inline sim::DeviceConfig replayingReader(const FrameFolder& folder,
                                       std::vector<std::uint8_t> memory = readerMemory(infoBlock(calibratedWords()))) {
    sim::DeviceConfig config = readerConfig(std::move(memory));
    config.frames.kind = sim::FrameConfig::Kind::directory;
    config.frames.directory = folder.path();
    config.frames.fps = 0;
    return config;
}

inline void setMode(FT_HANDLE handle, std::intptr_t mode) {
    ASSERT_EQ(FT_CtrlReader(handle, FT_CTRL_SET_MODE, reinterpret_cast<void*>(mode)), 0);
}

inline double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace ftreader::testsupport
