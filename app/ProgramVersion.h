// The program's version, for every text that shows it (the feedback mail,
// scripts, the update checks' comparison): the short version from the
// project's version and the build identifier given at configure time
// (-DORVO_BUILD_NUMBER=…, "dev" when none was given).
//
// Threads: any. Ownership: static strings.
#pragma once

namespace orvo {

const char* programVersion();
const char* programBuildVersion();

} // namespace orvo
