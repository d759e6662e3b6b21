// libftimage exports the functions of include/ftimage.h and nothing else.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <set>
#include <sstream>
#include <string>

namespace {

// Lists the shared library's dynamic symbols with nm and compares them with a fixed set of names.
// A symbol missing and a symbol too many both fail, so a new public function has to be added here
// too.
TEST(FtimageExports, AreExactlyTheHeadersFunctions) {
    std::set<std::string> names;
    FILE* pipe = popen("nm -D --defined-only '" FTIMAGE_SHARED_LIBRARY "'", "r");
    ASSERT_NE(pipe, nullptr);
    std::array<char, 512> line{};
    while (std::fgets(line.data(), static_cast<int>(line.size()), pipe) != nullptr) {
        std::istringstream fields(line.data());
        std::string address, type, name;
        // Lines without three fields are dropped, and so are absolute symbols (type A), which are
        // not functions.
        if (fields >> address >> type >> name && type != "A") names.insert(name);
    }
    pclose(pipe);
    EXPECT_EQ(names, (std::set<std::string>{"ftimage_view_defaults", "ftimage_write_record", "ftimage_read_record",
                                            "ftimage_decode_view", "ftimage_encode_image", "ftimage_decode_image",
                                            "ftimage_free", "ftimage_quality", "ftimage_result_text"}));
}

}  // namespace
