// ftscan record show / record extract: the headers of a finger image record
// as text or JSON, and its image back out as PNG.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <sstream>

#include "Failure.h"
#include "Records.h"

namespace ftscan {

namespace {

// Prints the headers of finger image records and turns a record's first view into a PNG.
// addRecordCommands() binds the options to one RecordCommandLine that lives for the whole run;
// after parsing, runRecordCommands() finds which command was given and calls its function, or
// returns nothing if none was. Both record commands load the file with readWholeFile() and parse
// it with readRecordFile(). The parsed views refer to places in those bytes, so the same byte
// vector must be handed on when a view is decoded. Errors leave as Failure exceptions, success as
// an exit code.
struct RecordCommandLine {
    CLI::App* show = nullptr;
    CLI::App* extract = nullptr;
    CLI::App* quality = nullptr;
    std::string file;
    std::string output;
    bool json = false;
    std::vector<std::string> files;
};

// A static local, because CLI11 keeps references to the bound members and writes to them during
// parsing, after addRecordCommands() has returned. runRecordCommands() reads the same object.
RecordCommandLine& commandLine() {
    static RecordCommandLine line;
    return line;
}

constexpr std::size_t kMaxFileBytes = std::size_t{256} << 20;

struct ReadRecord {
    FtImageRecordInfo info{};
    std::vector<FtImageView> views;
};

// Reads the record twice. The first call passes no view array and gives the header with its view
// count; the array is then sized to that count and filled by the second call. A record with 3
// views thus ends with info.viewCount 3 and three entries in views. Either call failing throws, so
// a caller gets no half-filled result.
ReadRecord readRecordFile(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    ReadRecord record;
    FtImageError error{};
    if (ftimage_read_record(bytes.data(), bytes.size(), &record.info, nullptr, 0, &error) != FTIMAGE_OK) {
        throw Failure(path + ": " + ftimage_result_text(error.code) + ": " + error.message);
    }
    record.views.resize(static_cast<std::size_t>(record.info.viewCount));
    if (ftimage_read_record(bytes.data(), bytes.size(), &record.info, record.views.data(), record.info.viewCount,
                            &error) != FTIMAGE_OK) {
        throw Failure(path + ": " + error.message);
    }
    return record;
}

const char* payloadName(std::int32_t payload) {
    switch (payload) {
        case FTIMAGE_PAYLOAD_NONE: return "none";
        case FTIMAGE_PAYLOAD_PNG: return "png";
        case FTIMAGE_PAYLOAD_JPEG2000: return "jp2";
        default: return "other";
    }
}

// Quotes the text and escapes what JSON forbids inside a string: the quote, the backslash and
// control characters. Bytes from 0x80 up, as in UTF-8 file names, pass unchanged; without the cast
// to unsigned char they would be negative where char is signed and be taken for control
// characters.
std::string jsonString(const std::string& text) {
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned char>(c));
            out += escaped;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

// Name and value pairs of one view, in the order the edition stores them.
std::vector<std::pair<std::string, long long>> viewFields(const FtImageView& v) {
    std::vector<std::pair<std::string, long long>> f;
    // The two editions name some of the same members differently: scanResolutionX is
    // scan_resolution_x for 2005 and scan_sampling_rate_x for 2011. The names become JSON keys in
    // showRecord(), so changing one changes what scripts see.
    if (v.edition == FTIMAGE_EDITION_2005) {
        f = {{"capture_device_id", v.captureDeviceId}, {"acquisition_level", v.acquisitionLevel},
             {"scale_units", v.scaleUnits},           {"scan_resolution_x", v.scanResolutionX},
             {"scan_resolution_y", v.scanResolutionY}, {"image_resolution_x", v.imageResolutionX},
             {"image_resolution_y", v.imageResolutionY}, {"pixel_depth", v.bitDepth},
             {"compression", v.compressionCode},       {"finger_position", v.fingerPosition},
             {"view_count", v.viewCount},              {"view_number", v.viewNumber},
             {"quality", v.quality},                   {"impression_type", v.impressionType},
             {"width", v.width},                       {"height", v.height}};
    } else {
        f = {{"capture_year", v.year},           {"capture_month", v.month},
             {"capture_day", v.day},             {"capture_hour", v.hour},
             {"capture_minute", v.minute},       {"capture_second", v.second},
             {"capture_millisecond", v.millisecond}, {"device_technology", v.deviceTechnology},
             {"device_vendor_id", v.deviceVendorId}, {"device_type_id", v.deviceTypeId},
             {"quality_blocks", v.qualityCount}};
        // Bounded by the array's size as well as by the stored count, so a larger count cannot
        // read past qualityBlocks. Names count from 1: two blocks give quality_1_score to
        // quality_2_algorithm_id.
        for (std::int32_t i = 0; i < v.qualityCount && i < FTIMAGE_MAX_QUALITY_BLOCKS; ++i) {
            const std::string n = "quality_" + std::to_string(i + 1);
            f.push_back({n + "_score", v.qualityBlocks[i].score});
            f.push_back({n + "_vendor_id", v.qualityBlocks[i].vendorId});
            f.push_back({n + "_algorithm_id", v.qualityBlocks[i].algorithmId});
        }
        // Kept apart from the first list because a varying number of quality blocks comes between
        // them.
        const std::vector<std::pair<std::string, long long>> rest = {
            {"finger_position", v.fingerPosition},       {"representation_number", v.representationNumber},
            {"scale_units", v.scaleUnits},               {"scan_sampling_rate_x", v.scanResolutionX},
            {"scan_sampling_rate_y", v.scanResolutionY}, {"image_sampling_rate_x", v.imageResolutionX},
            {"image_sampling_rate_y", v.imageResolutionY}, {"bit_depth", v.bitDepth},
            {"compression", v.compressionCode},          {"impression_type", v.impressionType},
            {"width", v.width},                          {"height", v.height},
            {"extended_data_length", static_cast<long long>(v.extendedDataLength)}};
        f.insert(f.end(), rest.begin(), rest.end());
    }
    // Added for both editions: where the image data lies in the file and how long it is.
    f.push_back({"image_data_offset", static_cast<long long>(v.dataOffset)});
    f.push_back({"image_data_length", static_cast<long long>(v.dataLength)});
    return f;
}

// Reads and parses before composing anything, so a bad file throws without output. JSON goes out
// as one line with a member for each view field; the text form has one field a line.
int showRecord(const std::string& path, bool json) {
    const std::vector<std::uint8_t> bytes = readWholeFile(path);
    const ReadRecord record = readRecordFile(path, bytes);
    const FtImageRecordInfo& info = record.info;
    std::ostringstream out;
    const std::string edition = info.edition == FTIMAGE_EDITION_2005 ? "iso19794-4:2005" : "iso19794-4:2011";
    if (json) {
        // The path needs escaping as it can hold any character; the edition and field names are
        // fixed words and go in as they are.
        out << "{\"file\": " << jsonString(path) << ", \"format\": \"" << edition
            << "\", \"record_length\": " << info.recordLength << ", \"views\": " << info.viewCount;
        if (info.edition == FTIMAGE_EDITION_2011) {
            out << ", \"certification_flag\": " << info.certificationFlag
                << ", \"distinct_positions\": " << info.distinctPositions;
        }
        out << ", \"representations\": [";
        for (std::size_t i = 0; i < record.views.size(); ++i) {
            out << (i > 0 ? ", " : "") << "{\"payload\": \"" << payloadName(record.views[i].payload) << "\"";
            for (const auto& [name, value] : viewFields(record.views[i])) out << ", \"" << name << "\": " << value;
            out << "}";
        }
        out << "]}\n";
    } else {
        // The plural follows the count: "1 finger view", "2 finger views", and likewise for
        // representations.
        out << path << ": " << edition << " finger image record, " << info.recordLength << " bytes, "
            << info.viewCount << (info.edition == FTIMAGE_EDITION_2005 ? " finger view" : " representation")
            << (info.viewCount == 1 ? "" : "s") << "\n";
        if (info.edition == FTIMAGE_EDITION_2011) {
            out << "  certification flag " << info.certificationFlag << ", distinct positions "
                << info.distinctPositions << "\n";
        }
        for (std::size_t i = 0; i < record.views.size(); ++i) {
            out << (info.edition == FTIMAGE_EDITION_2005 ? "view " : "representation ") << i + 1 << " ("
                << payloadName(record.views[i].payload) << "):\n";
            for (const auto& [name, value] : viewFields(record.views[i])) out << "  " << name << " " << value << "\n";
        }
    }
    std::cout << out.str() << std::flush;
    return kExitOk;
}

// Takes the output name by value because an empty one is filled in here: "thumb.FIR" becomes
// "thumb.png", while "thumb.dat", not being a record name, becomes "thumb.dat.png".
int extractRecord(const std::string& path, std::string output) {
    const std::vector<std::uint8_t> bytes = readWholeFile(path);
    const GreyImage image = recordImage(path, bytes);
    if (output.empty()) {
        output = path;
        if (isRecordFile(output)) output.resize(output.size() - 4);
        output += ".png";
    }
    writePng(output, image);
    std::cout << "wrote " << output << " (" << image.width << " x " << image.height << ", " << image.resolution
              << " dpi)" << std::endl;
    return kExitOk;
}

}  // namespace

// Reads in chunks until one comes back short, so the size need not be known beforehand. An empty
// file gives an empty vector, not a Failure.
std::vector<std::uint8_t> readWholeFile(const std::string& path) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) throw Failure("cannot read " + path + ": " + std::strerror(errno));
    // Closes the file on return and on the throws below.
    const std::unique_ptr<std::FILE, int (*)(std::FILE*)> closer(file, std::fclose);
    std::vector<std::uint8_t> bytes;
    std::uint8_t chunk[65536];
    for (;;) {
        const std::size_t n = std::fread(chunk, 1, sizeof chunk, file);
        bytes.insert(bytes.end(), chunk, chunk + n);
        // Tested after each chunk, so an endless input stops soon after the limit instead of
        // filling memory. Exactly 268,435,456 bytes still pass.
        if (bytes.size() > kMaxFileBytes) throw Failure(path + ": larger than 256 MiB");
        if (n < sizeof chunk) break;
    }
    // A short chunk means either the end of the file or a read error; this tells them apart, so
    // that a partly read file is not returned as whole.
    if (std::ferror(file)) throw Failure("cannot read " + path + ": " + std::strerror(errno));
    return bytes;
}

// Parses the headers, decodes the first view and copies its pixels, so the image depends on
// neither the bytes nor the library's buffer afterwards. Further views are ignored.
GreyImage recordImage(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    const ReadRecord record = readRecordFile(path, bytes);
    const FtImageView& view = record.views.front();
    std::uint8_t* pixels = nullptr;
    FtImageError error{};
    if (ftimage_decode_view(bytes.data(), bytes.size(), &view, &pixels, &error) != FTIMAGE_OK) {
        throw Failure(path + ": " + ftimage_result_text(error.code) + ": " + error.message);
    }
    // The decoder's buffer must go back through ftimage_free(), also when copying the pixels
    // throws.
    const std::unique_ptr<std::uint8_t, void (*)(void*)> owned(pixels, ftimage_free);
    // The horizontal rate alone is carried over. For 197 pixels per centimetre, (197 * 254 + 50) /
    // 100 gives 500 dpi, the 50 rounding to the nearest.
    GreyImage image;
    image.width = view.width;
    image.height = view.height;
    // Sampling rates in pixels per centimetre are given back in dots per inch.
    image.resolution = view.scaleUnits == 2 ? (view.imageResolutionX * 254 + 50) / 100 : view.imageResolutionX;
    // One byte a pixel, rows without padding. The factors are widened before multiplying so that
    // the product is not computed in 32 bits.
    image.pixels.assign(pixels, pixels + static_cast<std::size_t>(view.width) * static_cast<std::size_t>(view.height));
    return image;
}

// Must run once before parsing. show and extract share the file member, and show and quality the
// json flag; this works because require_subcommand(1) lets just one of show and extract be given.
void addRecordCommands(CLI::App& app) {
    RecordCommandLine& line = commandLine();
    CLI::App* record = app.add_subcommand("record", "Show or extract ISO/IEC 19794-4 finger image records (.fir)");
    record->require_subcommand(1);
    line.show = record->add_subcommand("show", "Print the headers of a finger image record");
    line.show->add_option("FILE", line.file, "Record file")->required();
    line.show->add_flag("--json", line.json, "One JSON object");
    line.extract = record->add_subcommand("extract", "Write the image of a record as an 8-bit grey PNG");
    line.extract->add_option("FILE", line.file, "Record file")->required();
    line.extract->add_option("-o,--output", line.output, "PNG file (default: the record's name with .png)");
    line.quality = app.add_subcommand(
        "quality", "Score 300 x 360 grey images (PNG, PGM or record files) with the quality figure and its measures");
    line.quality->add_option("FILE", line.files, "Image or record files")->required();
    line.quality->add_flag("--json", line.json, "One JSON object a line");
}

// Call after parsing: a CLI::App converts to true once its command was given. The null tests cover
// a command line to which addRecordCommands() was not applied.
std::optional<int> runRecordCommands(bool globalJson) {
    const RecordCommandLine& line = commandLine();
    // --json before the command name means the same as after it.
    const bool json = line.json || globalJson;
    if (line.show != nullptr && *line.show) return showRecord(line.file, json);
    if (line.extract != nullptr && *line.extract) return extractRecord(line.file, line.output);
    if (line.quality != nullptr && *line.quality) return scoreImageFiles(line.files, json);
    return std::nullopt;
}

}  // namespace ftscan
