// The track under the speed marks: the slider's three-part image
// ("HUDSliderL", "HUDSliderM", "HUDSliderR"). Main thread only.
#pragma once

#include "ui/toolkit/StyledSliders.h"

namespace orvo::window {

class OrvoHUDScrollBackgroundLayer : public toolkit::VThreePartImageLayer {
public:
    std::string defaultImageNameForPart(int part) const override;
};

} // namespace orvo::window
