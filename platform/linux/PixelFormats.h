// Camera frames as V4L2 delivers them (top row first, rows of bytesPerLine
// bytes) turned into the frame path's layout: three bytes per pixel in the
// order blue, green, red, rows of exactly width * 3 bytes, the bottom row of
// the picture first. Each conversion is one pass over the frame into a buffer
// the caller owns; nothing is allocated.
//
// YUYV (4:2:2, Y0 U Y1 V) is read as BT.601 with limited range (Y 16..235,
// U and V 16..240 around 128), in 8-bit fixed point:
//   c = Y - 16, d = U - 128, e = V - 128
//   R = clamp((298 c + 409 e + 128) >> 8)
//   G = clamp((298 c - 100 d - 208 e + 128) >> 8)
//   B = clamp((298 c + 516 d + 128) >> 8)
// where >> is the arithmetic shift (rounding toward minus infinity after
// adding a half) and clamp limits to 0..255. Both pixels of a pair share
// their U and V.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ftreader::linux_backend {

enum class PixelFormat { bgr24, rgb24, yuyv, mjpeg };

struct FrameGeometry {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t bytesPerLine = 0;
    PixelFormat format = PixelFormat::bgr24;
};

// Bytes per pixel of the packed formats (0 for MJPEG).
std::uint32_t bytesPerPixel(PixelFormat format);

// Bytes a buffer must hold for a whole frame of a packed format: every row but
// the last at its full stride, the last one to its last pixel.
std::size_t bytesNeeded(const FrameGeometry& geometry);

// The forms of the conversion, one per instruction set, all giving the same
// bytes; each format takes the fastest row it has at or below the form:
// portable; SSSE3 (RGB24 by byte shuffles); AVX2 (also YUYV sixteen pixels
// a step); AVX-512 (also YUYV sixty-four pixels a step, with AVX-512BW and
// VBMI byte permutes).
enum class ConversionForm { portable, ssse3, avx2, avx512 };

// Whether this processor runs a form (the portable one everywhere).
bool formRuns(ConversionForm form);

// The form toBottomUpBgr takes: the fastest this processor runs, the
// portable one when FTREADER_VECTORS=baseline is set, and no AVX-512 form
// when it is avx2.
ConversionForm chosenForm();

// One packed frame (bgr24, rgb24 or yuyv; yuyv needs an even width) into
// width * height * 3 bytes at `destination`. `source` holds bytesNeeded bytes.
void toBottomUpBgr(const FrameGeometry& geometry, const std::uint8_t* source, std::uint8_t* destination);

// The same in a given form (the portable one where the processor lacks it),
// so that tests and benchmarks can compare the forms on one machine.
void toBottomUpBgr(const FrameGeometry& geometry, const std::uint8_t* source, std::uint8_t* destination,
                   ConversionForm form);

// The same in the portable form (the reference the vector forms are tested
// against).
void toBottomUpBgrPortable(const FrameGeometry& geometry, const std::uint8_t* source, std::uint8_t* destination);

// One pair of YUYV pixels as the matrix above gives them, B G R B G R.
void yuyvPairToBgr(std::uint8_t y0, std::uint8_t u, std::uint8_t y1, std::uint8_t v, std::uint8_t out[6]);

}  // namespace ftreader::linux_backend
