// The reader's camera settings: sixteen 32-bit values written for the
// camera's driver at every open, nine of them from the settings file's
// section of the reader's model.
#pragma once

#include <cstdint>

#include "platform/Backend.h"

namespace ftreader {

enum class ReaderModel { merlin, osprey };

// The sixteen values, in the order they are written.
platform::CameraSettings sensorSettings(platform::Backend& backend, ReaderModel model);

bool writeSensorSettings(platform::Backend& backend, platform::Device& device, ReaderModel model);

}  // namespace ftreader
