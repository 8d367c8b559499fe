// The environment and the OpenCL CPU driver, in a process of its own that
// starts without the driver's variable.
#include "platform/opencl/OpenCL.h"

#include <gtest/gtest.h>

#include "tests/platform/opencl/OpenCLTestSupport.h"

#include <unistd.h>

#include <cstdlib>

using namespace orvo;
using namespace orvo::opencl;

// The CPU driver writes to the environment when a device is first asked for.
// Once the environment is prepared the driver only replaces a value in place:
// the environment's array neither moves nor grows, so a thread reading it
// meanwhile (the GL driver, painting) is safe.
TEST(OpenCLEnvironment, ThePreparedEnvironmentNeitherMovesNorGrowsWhenADeviceIsFirstAskedFor) {
    if (std::getenv("HWLOC_PLUGINS_PATH")) GTEST_SKIP() << "runs where the driver's variable is not set yet";
    prepareEnvironmentBeforeThreads();
    const auto variables = [] {
        std::size_t n = 0;
        for (char** e = environ; *e; ++e) ++n;
        return n;
    };
    char** const before = environ;
    const std::size_t count = variables();
    ORVO_OPENCL_CPU_CONTEXT_OR_SKIP(context);
    EXPECT_EQ(environ, before) << "the environment moved";
    EXPECT_EQ(variables(), count);
    EXPECT_STREQ(std::getenv("HWLOC_PLUGINS_PATH"), "/dev/null");
}
