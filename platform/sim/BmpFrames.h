// Camera frames as 24-bit BMP files: the simulator replays a folder of them,
// and a tool writes recorded frames in the same form. A BMP keeps its rows
// bottom first as blue, green, red, which is the camera's frame layout, so a
// frame's 921,600 bytes are the file's pixel array as it stands.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/sim/FrameSequence.h"

namespace ftreader::sim {

// Reads one 640 x 480 24-bit uncompressed BMP into `frame` (kFrameBytes).
// A file stored top row first is turned into the bottom-first layout. On
// failure `frame` may be partly written and `error` names the file and the
// reason.
bool readBmpFrame(const std::string& path, std::uint8_t* frame, std::string& error);
// Checks a file's headers and size without reading its pixels.
bool checkBmpFrame(const std::string& path, std::string& error);
// Writes one frame (kFrameBytes, bottom row first) as a 640 x 480 24-bit BMP.
bool writeBmpFrame(const std::string& path, const std::uint8_t* frame, std::string& error);

// Natural order of file names: runs of digits compare as numbers, so that
// frame2 comes before frame10 (and frame02 beside frame2).
bool naturalLess(const std::string& a, const std::string& b);

// The *.bmp files of a folder (letter case of the extension ignored), in
// natural file-name order; an empty list and `error` set when the folder cannot be
// read or holds none.
std::vector<std::string> listBmpFrames(const std::string& directory, std::string& error);
// Every frame file of the folder checked (checkBmpFrame): the reason for the
// first one that does not fit goes to `error`.
bool checkBmpDirectory(const std::string& directory, std::string& error);
// All frames of a folder, loaded once.
std::unique_ptr<FrameSequence> loadBmpDirectory(const std::string& directory, std::string& error);

// At most this many files are replayed from one folder (about 920 MB).
inline constexpr std::size_t kMaxReplayFrames = 1000;

}  // namespace ftreader::sim
