// A C++ host: waits up to ten seconds for a fingerprint and writes it as PGM.
// Try it without hardware: FTREADER_SIMULATOR=default ./ftreader_example_capture
#include <chrono>
#include <fstream>
#include <iostream>

#include "ftreader.hpp"

int main() try {
    ft::Reader reader = ft::Reader::open(0);
    std::optional<ft::Image> image = reader.capture(std::chrono::seconds(10));
    if (!image) {
        std::cerr << "no finger was placed\n";
        return 3;
    }
    std::ofstream out("finger.pgm", std::ios::binary);
    out << "P5\n" << image->width << ' ' << image->height << "\n255\n";
    out.write(reinterpret_cast<const char*>(image->data()), static_cast<std::streamsize>(image->size()));
    std::cout << "finger.pgm: " << image->width << " x " << image->height << ", " << image->dpi << " dpi\n";
} catch (const ft::Error& error) {
    std::cerr << error.what() << "\n";
    return 1;
}
