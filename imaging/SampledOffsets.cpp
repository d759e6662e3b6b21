#include "imaging/SampledOffsets.h"

#include <algorithm>

#include "imaging/GeometricCorrection.h"

namespace ftreader::imaging {

// One byte array a sampled offset byte, each the size of the output, and
// one source reused by every run: the first capture of a process touches
// each of these pages for the first time, so fewer bytes are a faster start.
SampledOffsets::SampledOffsets(std::int32_t srcWidth, std::int32_t srcHeight, std::int32_t outWidth,
                               std::int32_t outHeight, const std::int32_t* cornerPoints)
    : outWidth_(static_cast<std::size_t>(outWidth)) {
    const std::size_t srcBytes = static_cast<std::size_t>(srcWidth) * static_cast<std::size_t>(srcHeight);
    const std::size_t outBytes = outWidth_ * static_cast<std::size_t>(outHeight);
    const std::size_t largest = srcBytes - 1;
    bytes_ = 1;
    while (bytes_ < 3 && (largest >> (8 * bytes_)) != 0) ++bytes_;
    std::vector<std::uint8_t> source(srcBytes);
    auto sample = [&](std::vector<std::uint8_t>& into) {
        into.resize(outBytes);
        correctGeometry(source.data(), into.data(), outWidth, outHeight, srcWidth, srcHeight, cornerPoints);
    };
    for (int byte = 0; byte < bytes_; ++byte) {
        for (std::size_t k = 0; k < srcBytes; ++k) source[k] = static_cast<std::uint8_t>(k >> (8 * byte));
        sample(sampled_[byte]);
    }
    // While no source pixel of the highest byte's run holds 255, a 255 there
    // is a pixel no source pixel fills; otherwise a black source tells.
    if ((largest >> (8 * (bytes_ - 1))) >= 255) {
        std::fill(source.begin(), source.end(), 0);
        sample(unsampled_);
    }
}

void SampledOffsets::row(std::size_t i, std::uint32_t* out) const {
    const std::size_t at = i * outWidth_;
    const std::uint8_t* top = sampled_[bytes_ - 1].data() + at;
    const std::uint8_t* black = unsampled_.empty() ? nullptr : unsampled_.data() + at;
    for (std::size_t k = 0; k < outWidth_; ++k) {
        std::uint32_t offset = 0;
        for (int byte = 0; byte < bytes_; ++byte) offset |= std::uint32_t{sampled_[byte][at + k]} << (8 * byte);
        const bool unsampled = black != nullptr ? black[k] != 0 : top[k] == 255;
        out[k] = unsampled ? kUnsampled : offset;
    }
}

}  // namespace ftreader::imaging
