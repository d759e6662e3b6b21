// Finger image records and the quality figure in ftscan, through libftimage:
// the record and quality commands, and what capture adds for them (records
// as output files, the quality of each image, --min-quality).
#pragma once

#include <CLI/CLI.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ImageFiles.h"
#include "ftimage.h"

namespace ftscan {

// ---- the record and quality commands ----

// Adds "record show", "record extract" and "quality" to the command line.
void addRecordCommands(CLI::App& app);
// The exit code of the record or quality command given, if one was.
std::optional<int> runRecordCommands(bool globalJson);
// ftscan quality: each file's figure and measures, as text or JSON lines.
int scoreImageFiles(const std::vector<std::string>& files, bool json);

// ---- files ----

// A whole file, at most 256 MiB; Failure naming the file otherwise.
std::vector<std::uint8_t> readWholeFile(const std::string& path);
// The first view of a record file, decoded; Failure with the reader's reason.
GreyImage recordImage(const std::string& path, const std::vector<std::uint8_t>& bytes);
// A grey image from a PNG, binary PGM or record file, told apart by content.
GreyImage loadImage(const std::string& path);

// ---- capture ----

struct RecordOptions {
    std::string format = "iso19794-4:2011";  // or iso19794-4:2005
    std::string compression = "none";        // none, png or jp2
    int finger = 0;                          // finger position, 0 unknown
    int impression = 0;                      // impression type, 0 live-scan plain
    int minQuality = 0;                      // 0 keeps every image
};

void addCaptureRecordOptions(CLI::App* capture, RecordOptions& options);
// Failure (usage) for options that the capture mode cannot honour.
void checkCaptureRecordOptions(const RecordOptions& options, const std::string& mode);

// An output name of a record: extension .fir (letter case ignored).
bool isRecordFile(const std::string& name);

// The figure and its measures of a finished image; nothing for an image the
// figure is not made for (not 300 x 360 or so at 500 dpi).
std::optional<FtImageQuality> imageQuality(const GreyImage& image);
// "quality 87 (contact 66%, contrast 82, ...)".
std::string qualityText(const FtImageQuality& quality);
// The figure and measures as JSON members ("quality": 87, "limit": ...), for
// a command's --json object.
std::string qualityJsonFields(const FtImageQuality& quality);
// Why an image below --min-quality was refused: "too little contact", ...
std::string refusalReason(const FtImageQuality& quality);

// Writes the image as a record with its quality; Failure on any error.
void writeRecordFile(const std::string& path, const GreyImage& image, const RecordOptions& options,
                     const std::optional<FtImageQuality>& quality);

// What capture does for records (CaptureExtension.h): .fir output files, the
// quality of each finished image in its line, and --min-quality. Failure
// (usage) for options that the capture mode cannot honour.
class CaptureExtension;
std::shared_ptr<CaptureExtension> recordCaptureExtension(const RecordOptions& options, const std::string& mode);

}  // namespace ftscan
