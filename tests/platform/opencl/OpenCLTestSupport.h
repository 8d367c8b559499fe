#pragma once
// The OpenCL device the tests run on: the CPU device of an installed platform
// (pocl, from scripts/packages/opencl.txt). Under AddressSanitizer or
// ThreadSanitizer the tests that run kernels skip with a message: pocl
// compiles kernels with its own LLVM and runs them on threads of its own,
// uninstrumented; under AddressSanitizer its compiler leaks (LeakSanitizer
// reports about 1.4 MB in libLLVM and libpocl at exit), which is no fault of
// ours. The release run covers them.

#include "platform/opencl/OpenCL.h"

#include <gtest/gtest.h>

namespace orvo::test {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kOpenCLUnderSanitizer = true;
#else
inline constexpr bool kOpenCLUnderSanitizer = false;
#endif

} // namespace orvo::test

// Declares `variable`, the CPU device's context, or skips the test.
#define ORVO_OPENCL_CPU_CONTEXT_OR_SKIP(variable)                                                           \
    if (::orvo::test::kOpenCLUnderSanitizer)                                                                \
        GTEST_SKIP() << "OpenCL kernels are not run under the sanitizers (pocl); the release run covers them"; \
    ::orvo::Error variable##Error;                                                                          \
    const auto variable = ::orvo::opencl::OpenCLContext::cpu(&variable##Error);                            \
    if (!variable) GTEST_SKIP() << "no OpenCL CPU device (install pocl-opencl-icd): " << variable##Error.description()
