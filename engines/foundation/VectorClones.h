#pragma once
// The kit's name for the load-time AVX/baseline selection of the accelerate
// layer (ORVO_VECTOR_CLONES).
#include "platform/accelerate/VectorClones.h"
