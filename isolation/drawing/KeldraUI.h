// KeldraUI: drawing of the isolation library's panned power spread.
#pragma once

#include "isolation/drawing/PanEnvelopeRenderer.h"
