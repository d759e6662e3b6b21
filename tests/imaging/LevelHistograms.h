// Histograms (level, count) found by search for how the threshold search
// moves over them, and pictures made of them. Scaling every count by the
// same factor leaves each class mean, and so the iteration, unchanged; so
// does padding with pixels at the maximum, which belong to neither class.
#pragma once

#include <algorithm>
#include <cstdint>
#include <span>
#include <utility>

#include "imaging/ImagingTestSupport.h"

namespace ftreader::imaging::testing {

using LevelCount = std::pair<std::uint8_t, std::uint16_t>;

// Tries 30 levels before it settles, creeping down one level a time for
// most of them (131, 120, 119, 118, 112, 111, ... 87).
inline constexpr LevelCount kSlowToSettle[] = {
    {7, 23},  {8, 3},   {11, 1},  {12, 1},  {16, 1},  {19, 10}, {33, 2},  {36, 2},  {39, 6},  {41, 1},
    {42, 2},  {43, 68}, {44, 27}, {45, 3},  {47, 42}, {89, 4},  {91, 4},  {92, 3},  {94, 3},  {95, 3},
    {96, 2},  {98, 5},  {100, 2}, {101, 4}, {102, 1}, {104, 3}, {105, 2}, {106, 1}, {107, 2}, {109, 2},
    {110, 2}, {111, 1}, {112, 2}, {119, 9}, {126, 1}, {133, 1}, {151, 1}, {156, 1}, {157, 1}, {166, 2},
    {168, 1}, {173, 5}, {174, 1}, {178, 1}, {181, 1}, {183, 1}, {190, 1}, {193, 2}, {194, 6}, {198, 1},
    {200, 3}, {201, 1}, {210, 2}, {217, 2}, {222, 3}, {229, 1}, {236, 1}, {255, 407}};

// Tries 8 levels in steps of four to six (134, 34, 51, 56, 60, 65, 71, 75).
inline constexpr LevelCount kEightLevels[] = {{14, 36},  {48, 10},  {56, 17}, {65, 20},
                                              {112, 34}, {113, 25}, {255, 3}};

// Creeps up one level a time (127, 130, 131, ... 136).
inline constexpr LevelCount kCreepsUpward[] = {
    {8, 59},   {9, 1},    {16, 44},  {22, 4},   {25, 5},   {28, 3},  {29, 3},   {33, 1},   {39, 2},   {40, 5},
    {42, 5},   {66, 1},   {91, 56},  {93, 5},   {94, 2},   {96, 5},  {101, 3},  {108, 4},  {117, 15}, {120, 3},
    {123, 4},  {124, 4},  {128, 3},  {131, 4},  {132, 2},  {133, 5}, {134, 2},  {139, 3},  {153, 2},  {166, 4},
    {175, 39}, {201, 4},  {223, 2},  {225, 59}, {232, 3},  {236, 36}, {241, 7}, {246, 23}, {247, 15}};

// The histogram's counts times scale, padded with its maximum up to size
// pixels (when size is larger), in a random order.
inline Bytes pictureOf(std::span<const LevelCount> histogram, std::size_t scale, Random& random,
                       std::size_t size = 0) {
    Bytes image;
    for (auto [level, count] : histogram) image.insert(image.end(), count * scale, level);
    if (image.size() < size) image.resize(size, histogram.back().first);
    std::shuffle(image.begin(), image.end(), random.engine());
    return image;
}

}  // namespace ftreader::imaging::testing
