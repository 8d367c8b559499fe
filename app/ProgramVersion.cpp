/*
 * Wraps the two build-time version macros in functions that return string literals.
 */
#include "app/ProgramVersion.h"

#ifndef ORVO_BUILD_NUMBER
#define ORVO_BUILD_NUMBER "dev"
#endif

namespace orvo {

const char* programVersion() { return ORVO_VERSION; }
const char* programBuildVersion() { return ORVO_BUILD_NUMBER; }

} // namespace orvo
