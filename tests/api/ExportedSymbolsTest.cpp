// The shared library exports exactly the nine FT_ functions.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <set>
#include <sstream>
#include <string>

#ifdef FTREADER_SHARED_LIBRARY

namespace {

// Lists the library's dynamic symbols with nm and compares the names with the expected nine in
// both directions, so a missing export fails the test as much as an additional one. The set
// returned here is empty when the pipe cannot be opened or nm prints no usable line, which the
// test checks before comparing.
std::set<std::string> exportedFunctions(const std::string& library) {
    std::set<std::string> names;
    const std::string command = "nm -D --defined-only '" + library + "'";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return names;
    }
    std::array<char, 512> line{};
    while (std::fgets(line.data(), static_cast<int>(line.size()), pipe) != nullptr) {
        std::istringstream fields(line.data());
        std::string address, type, name;
        // A line such as "0000000000001139 T FT_OpenReader" yields all three fields; a line with
        // fewer is skipped.
        if (fields >> address >> type >> name) {
            // Functions (T, W), data (D, B, R, V): anything the library defines for callers.
            if (type != "A") {
                names.insert(name);
            }
        }
    }
    pclose(pipe);
    return names;
}

TEST(ExportedSymbols, AreExactlyTheNineFunctions) {
    const std::set<std::string> expected{"FT_OpenReader",   "FT_CloseReader",     "FT_BeginCapture",
                                         "FT_StopCapture",  "FT_SetCommPassword", "FT_ModifyPassword",
                                         "FT_ReadMemory",   "FT_CtrlReader",      "FT_GetReaderInfo"};
    const auto exported = exportedFunctions(FTREADER_SHARED_LIBRARY);
    // Stops here, since an empty set would otherwise be reported as nine missing exports.
    ASSERT_FALSE(exported.empty()) << "could not read the dynamic symbol table of " << FTREADER_SHARED_LIBRARY;
    std::set<std::string> extra;
    for (const auto& name : exported) {
        // Symbols of the C and C++ runtimes that every shared object carries.
        if (name == "_init" || name == "_fini" || name.rfind("__bss", 0) == 0 || name == "_edata" || name == "_end") {
            continue;
        }
        if (expected.count(name) == 0) {
            extra.insert(name);
        }
    }
    // Neither check ends the test, so one run names every difference.
    for (const auto& name : expected) EXPECT_TRUE(exported.count(name)) << name << " is not exported";
    for (const auto& name : extra) ADD_FAILURE() << "unexpected export " << name;
}

}  // namespace

#endif
