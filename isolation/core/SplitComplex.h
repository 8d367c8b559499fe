// The isolation code's name for the owning split-complex buffer of the
// accelerate layer (platform/accelerate/SplitComplex.h).
#pragma once

#include "platform/accelerate/SplitComplex.h"

template <typename T> using SplitComplex = orvo::accelerate::SplitComplex<T>;
