#include <cstdlib>
#include <cstring>

#include "reader/Reader.h"

namespace ftreader {

std::array<char, 7> defaultDevicePassword() {
    std::array<char, 7> password{'4', '7', '1', '3', '5', '2', '\0'};
    // A setting rather than a built-in secret; it must stay six characters.
    if (const char* configured = std::getenv("FTREADER_DEFAULT_PASSWORD")) {
        if (std::strlen(configured) == 6) {
            std::memcpy(password.data(), configured, 6);
        }
    }
    return password;
}

}  // namespace ftreader
