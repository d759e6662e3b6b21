// The quality figure from the measures: the combination documented in
// include/ftimage.h, in integers.
#pragma once

#include "ftimage.h"
#include "ftimage/QualityMeasures.h"

namespace ftimage {

FtImageQuality qualityFigure(const Measures& measures);

}  // namespace ftimage
