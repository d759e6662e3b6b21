// The simulator's random numbers: splitmix64, whose output is the same on
// every platform, so a seed always gives the same finger and noise.
#pragma once

#include <cstdint>

namespace ftreader::sim {

class Random {
public:
    static constexpr std::uint64_t kStep = 0x9E3779B97F4A7C15ull;
    static constexpr std::uint64_t kFirstMix = 0xBF58476D1CE4E5B9ull;
    static constexpr std::uint64_t kSecondMix = 0x94D049BB133111EBull;

    explicit Random(std::uint64_t seed) : state_(seed) {}
    std::uint64_t next() {
        std::uint64_t z = (state_ += kStep);
        z = (z ^ (z >> 30)) * kFirstMix;
        z = (z ^ (z >> 27)) * kSecondMix;
        return z ^ (z >> 31);
    }
    // The n-th next() from here is the mix of state() + n * kStep: code that
    // draws many numbers at once takes them from there and skips past them.
    std::uint64_t state() const { return state_; }
    void skip(std::uint64_t n) { state_ += n * kStep; }
    // Uniform in [-1, 1).
    double symmetric() { return static_cast<double>(next() >> 11) * (2.0 / 9007199254740992.0) - 1.0; }

private:
    std::uint64_t state_;
};

}  // namespace ftreader::sim
