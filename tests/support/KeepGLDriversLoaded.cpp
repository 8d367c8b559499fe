// Linked into the OpenGL tests of the sanitizer build: keeps Mesa's GLX
// library and its software driver loaded for the life of the process. Mesa
// unloads its driver when Qt closes the X display, before the leak check runs
// at exit; the driver's blocks would then have no library to be named by, and
// the suppressions (scripts/lsan-suppressions.txt) could not tell Mesa's own
// caches from a leak of ours. Loading them once more, never to be unloaded,
// changes nothing else: the program's own loading finds them loaded.
#include <dlfcn.h>

#include <initializer_list>

namespace {

__attribute__((constructor)) void keepGLDriversLoaded() {
    for (const char* library : {"libGLX_mesa.so.0", "libglapi.so.0", ORVO_MESA_SOFTWARE_DRIVER})
        (void)dlopen(library, RTLD_NOW | RTLD_NODELETE);
}

} // namespace
