// Device discovery: the reader at a given index among the video-input
// devices whose USB identifier is a known reader's.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace ftreader {

struct ReaderContext;
struct DeviceListEntry;

inline constexpr std::array<std::string_view, 5> KnownReaderIds{
    "Vid_0ac8&Pid_301b", "Vid_c4f7&Pid_0908", "Vid_c4f7&Pid_0909", "Vid_c4f7&Pid_090a", "Vid_0ac8&Pid_303b"};

// The text between the first and the second '#' of a display name; empty
// when it has fewer than two.
std::string readerIdentifier(std::string_view displayName);
bool isKnownReader(std::string_view identifier);

bool findReader(ReaderContext& handle, std::int32_t index);
void freeDeviceList(DeviceListEntry* entries, int count);

}  // namespace ftreader
