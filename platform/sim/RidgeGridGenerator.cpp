// Run by the build: draws the default finger's ridge grid with the
// simulator's own drawing and writes it as a C++ source, so that the first
// capture of a process need not grow it. Each value is written as a
// hexadecimal float literal, exact to the last bit.
//
// Usage: ftreader_ridge_grid OUTPUT.cpp
#include <cstdio>
#include <string>

#include "platform/sim/RidgePattern.h"

int main(int argc, char** argv) {
    using ftreader::sim::RidgePattern;
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT.cpp\n", argc > 0 ? argv[0] : "ftreader_ridge_grid");
        return 2;
    }
    const std::string path = argv[1];
    const std::string partial = path + ".partial";
    const RidgePattern pattern(ftreader::sim::kBuiltInRidgeSeed);
    std::FILE* out = std::fopen(partial.c_str(), "w");
    if (out == nullptr) {
        std::perror(partial.c_str());
        return 1;
    }
    std::fprintf(out,
                 "// Drawn by ftreader_ridge_grid when the library was built: the ridge grid\n"
                 "// of the default finger, as this build's own drawing gives it.\n"
                 "#include \"platform/sim/RidgePattern.h\"\n\n"
                 "namespace ftreader::sim {\n"
                 "namespace {\n\n"
                 "alignas(64) const float kGrid[RidgePattern::kGridWidth * RidgePattern::kGridHeight] = {\n");
    constexpr int kValues = RidgePattern::kGridWidth * RidgePattern::kGridHeight;
    const float* grid = pattern.grid();
    for (int k = 0; k < kValues; ++k) {
        std::fprintf(out, "%af,%s", static_cast<double>(grid[k]), (k + 1) % 8 == 0 || k + 1 == kValues ? "\n" : " ");
    }
    std::fprintf(out,
                 "};\n\n"
                 "}  // namespace\n\n"
                 "const float* builtInRidgeGrid(std::uint32_t seed) { return seed == kBuiltInRidgeSeed ? kGrid : nullptr; }\n\n"
                 "}  // namespace ftreader::sim\n");
    const bool written = std::ferror(out) == 0;
    if (std::fclose(out) != 0 || !written) {
        std::fprintf(stderr, "%s: could not write\n", partial.c_str());
        std::remove(partial.c_str());
        return 1;
    }
    std::remove(path.c_str());  // rename does not replace a file on every system
    if (std::rename(partial.c_str(), path.c_str()) != 0) {
        std::perror(path.c_str());
        return 1;
    }
    return 0;
}
