// Prints the resource root the locator settles on; exits 1 unless the shipped
// metronome preset is found there. Run installed and from outside the source
// tree by InstalledResourcesTest.cmake.
#include "platform/foundation/Resources.h"

#include <cstdio>

int main() {
    std::printf("%s\n", orvo::Resources::root().c_str());
    return orvo::Resources::pathForResource("Metronome", "preset", "presets") ? 0 : 1;
}
