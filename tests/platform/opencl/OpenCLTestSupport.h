#pragma once
// The OpenCL device the tests run on: the CPU device of an installed platform
// (pocl, from scripts/packages/opencl.txt). Under AddressSanitizer the tests
// that build kernels skip with a message: pocl compiles them with its own
// LLVM, which leaks (LeakSanitizer reports about 1.4 MB in libLLVM and
// libpocl at exit), no fault of ours; they run in the ThreadSanitizer build
// (label opencl), where they pass (about 7 times slower).

#include "Sanitizers.h"
#include "platform/opencl/OpenCL.h"

#include <gtest/gtest.h>

namespace orvo::test {

inline constexpr bool kOpenCLUnderAddressSanitizer = ORVO_ADDRESS_SANITIZER;

} // namespace orvo::test

// Declares `variable`, the CPU device's context, or skips the test.
#define ORVO_OPENCL_CPU_CONTEXT_OR_SKIP(variable)                                                           \
    if (::orvo::test::kOpenCLUnderAddressSanitizer)                                                         \
        GTEST_SKIP() << "OpenCL kernels are not built under AddressSanitizer (pocl's compiler leaks); "      \
                        "the ThreadSanitizer run covers them";                                                      \
    ::orvo::Error variable##Error;                                                                          \
    const auto variable = ::orvo::opencl::OpenCLContext::cpu(&variable##Error);                            \
    if (!variable) GTEST_SKIP() << "no OpenCL CPU device (install pocl-opencl-icd): " << variable##Error.description()
