// What a file of its own adds to `ftscan capture`: a file format of its own
// (chosen by the output name), a check that can refuse an image (capture then
// waits for the next one), and words and JSON members for each image written.
// A command adds its extensions to CaptureOptions::extensions.
#pragma once

#include <string>

#include "ImageFiles.h"
#include "Json.h"

namespace ftscan {

class CaptureExtension {
public:
    virtual ~CaptureExtension() = default;
    // Whether this extension writes the files of `pattern` (e.g. by its extension).
    virtual bool writes(const std::string& /*pattern*/) const { return false; }
    // Writes one image; throws Failure when it cannot.
    virtual void write(const std::string& /*name*/, const GreyImage& /*image*/) {}
    // Empty to keep the image; otherwise why it is not kept, for the user.
    virtual std::string refuse(const GreyImage& /*image*/) { return ""; }
    // Words added after "wrote NAME (300 x 360, 500 dpi)" and members to its JSON line.
    virtual std::string describe(const GreyImage& /*image*/) const { return ""; }
    virtual void addJson(JsonObject& /*line*/, const GreyImage& /*image*/) const {}
};

}  // namespace ftscan
