// Records of one finished 300 x 360 image: uncompressed against a memcpy of
// the image (goal: at most twice it), PNG and JPEG 2000 beside libpng's and
// OpenJPEG's own encode of the same image.
#include <benchmark/benchmark.h>
#include <openjpeg.h>
#include <png.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ImagingBenchSupport.h"
#include "ftimage.h"

namespace {

// Times making a record of one picture in several ways: a plain copy, the library's four edition
// and payload pairs, and direct libpng and OpenJPEG encodes. All of them take their pixels from
// one shared picture, fetched before the timed loop, so the times and the `bytes` counters can be
// compared. Allocation, set-up and teardown stay inside each timed pass.
constexpr int kWidth = 300, kHeight = 360;

// Built on the first call and kept for the whole run, so drawing the ridges is never timed. It
// holds 300 * 360 = 108,000 bytes, one per pixel, with no row padding.
const std::vector<std::uint8_t>& image() {
    static const auto pixels = ftreader::imaging::bench::ridges(kWidth, kHeight);
    return pixels;
}

void BM_MemcpyOfTheImage(benchmark::State& state) {
    const auto& pixels = image();
    for (auto _ : state) {
        // A fresh buffer each time, as a record is.
        auto* copy = static_cast<std::uint8_t*>(std::malloc(pixels.size()));
        std::memcpy(copy, pixels.data(), pixels.size());
        benchmark::DoNotOptimize(copy);
        std::free(copy);
    }
}
BENCHMARK(BM_MemcpyOfTheImage)->Unit(benchmark::kMicrosecond);

// One body serves every edition and payload pair; the view is filled once, since only the write is
// measured. `size` outlives the loop so that the last record's length can be reported.
void record(benchmark::State& state, std::int32_t edition, std::int32_t payload) {
    const auto& pixels = image();
    FtImageView view;
    ftimage_view_defaults(&view, edition, payload, kWidth, kHeight);
    std::size_t size = 0;
    for (auto _ : state) {
        std::uint8_t* out = nullptr;
        if (ftimage_write_record(&view, pixels.data(), &out, &size, nullptr) != FTIMAGE_OK) state.SkipWithError("write");
        benchmark::DoNotOptimize(out);
        // The record is allocated by the library on each pass, so it goes back through the
        // library's own free, inside the timing as in the memcpy case.
        ftimage_free(out);
    }
    state.counters["bytes"] = static_cast<double>(size);
}
BENCHMARK_CAPTURE(record, Uncompressed2011, FTIMAGE_EDITION_2011, FTIMAGE_PAYLOAD_NONE)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(record, Uncompressed2005, FTIMAGE_EDITION_2005, FTIMAGE_PAYLOAD_NONE)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(record, Png2011, FTIMAGE_EDITION_2011, FTIMAGE_PAYLOAD_PNG)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(record, Jpeg2000_2011, FTIMAGE_EDITION_2011, FTIMAGE_PAYLOAD_JPEG2000)->Unit(benchmark::kMicrosecond);

// libpng's own encode with its defaults, into memory.
void appendBytes(png_structp png, png_bytep data, png_size_t length) {
    // libpng hands over the stream in many pieces, so each is appended; the io pointer is the
    // vector given to png_set_write_fn.
    auto* out = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}
// Passing null instead would make libpng fall back to its stdio flush, which would treat the
// vector as a FILE.
void noFlush(png_structp) {}

void BM_LibpngEncode(benchmark::State& state) {
    const auto& pixels = image();
    std::vector<std::uint8_t> out;
    for (auto _ : state) {
        // Clearing keeps the capacity, so passes after the first seldom pay for growing the
        // vector.
        out.clear();
        png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
        png_infop info = png_create_info_struct(png);
        // libpng reports an error by jumping back here, where setjmp then returns non-zero.
        if (setjmp(png_jmpbuf(png))) {
            state.SkipWithError("libpng");
            break;
        }
        png_set_write_fn(png, &out, appendBytes, noFlush);
        png_set_IHDR(png, info, kWidth, kHeight, 8, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE,
                     PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        png_write_info(png, info);
        for (int y = 0; y < kHeight; ++y) png_write_row(png, pixels.data() + y * kWidth);
        png_write_end(png, info);
        png_destroy_write_struct(&png, &info);
    }
    state.counters["bytes"] = static_cast<double>(out.size());
}
BENCHMARK(BM_LibpngEncode)->Unit(benchmark::kMicrosecond);

// OpenJPEG's own lossless encode, as opj_compress does it, into a file.
void BM_OpenJpegEncode(benchmark::State& state) {
    const auto& pixels = image();
    const std::string path = std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") + "/bench_ftimage.jp2";
    for (auto _ : state) {
        opj_image_cmptparm_t component{};
        component.dx = component.dy = 1;
        component.w = kWidth;
        component.h = kHeight;
        component.prec = 8;
        opj_image_t* img = opj_image_create(1, &component, OPJ_CLRSPC_GRAY);
        // opj_image_create leaves the image's extent at zero; with a step of 1 and origin 0 it
        // equals the width and height.
        img->x1 = kWidth;
        img->y1 = kHeight;
        // OpenJPEG keeps samples as 32-bit integers, so each byte is widened and a memcpy would
        // not do.
        for (int i = 0; i < kWidth * kHeight; ++i) img->comps[0].data[i] = pixels[i];
        opj_cparameters_t parameters;
        opj_set_default_encoder_parameters(&parameters);
        parameters.tcp_numlayers = 1;
        // Rate 0 in the single layer means no truncation, which with the default reversible
        // transform keeps the encode lossless.
        parameters.tcp_rates[0] = 0;
        parameters.cp_disto_alloc = 1;
        opj_codec_t* codec = opj_create_compress(OPJ_CODEC_JP2);
        opj_setup_encoder(codec, &parameters, img);
        opj_stream_t* stream = opj_stream_create_default_file_stream(path.c_str(), OPJ_FALSE);
        const bool done = opj_start_compress(codec, img, stream) && opj_encode(codec, stream) &&
                          opj_end_compress(codec, stream);
        // Destroying the stream closes the file, so this file work is part of the time; the
        // cleanup runs whether or not the encode succeeded.
        opj_stream_destroy(stream);
        opj_destroy_codec(codec);
        opj_image_destroy(img);
        if (!done) state.SkipWithError("OpenJPEG");
    }
    std::remove(path.c_str());
}
BENCHMARK(BM_OpenJpegEncode)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
