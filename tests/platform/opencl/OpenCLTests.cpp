// The OpenCL layer on the CPU device: context, program build and its log,
// kernels, arguments and buffers; and a machine without any platform.
#include "platform/opencl/OpenCL.h"

#include <gtest/gtest.h>

#include "tests/platform/opencl/OpenCLTestSupport.h"

#include <cstdlib>
#include <string>
#include <vector>

using namespace orvo;
using namespace orvo::opencl;

namespace {

// Each work item handles the one element at its global id, so the global size has to equal the
// element count. Arguments are set by position: 0 is factor, 1 is in and 2 is out.
const char* kScaleSource = R"(
__kernel void scale(float factor, __global const float* in, __global float* out) {
    const size_t i = get_global_id(0);
    out[i] = in[i] * factor;
}
)";

} // namespace

TEST(OpenCLTests, RunsAKernelOverBuffers) {
    ORVO_OPENCL_CPU_CONTEXT_OR_SKIP(context);
    EXPECT_TRUE(context->isCPU());
    EXPECT_NE(context->deviceDescription().find(" / "), std::string::npos);

    Error error;
    auto program = OpenCLProgram::build(context, kScaleSource, &error);
    ASSERT_TRUE(program) << error.description();
    auto kernel = program->kernelNamed("scale", &error);
    ASSERT_TRUE(kernel) << error.description();

    // The results run from 0 to 2497.5, so an element the kernel left out would show up as -1.
    std::vector<float> in(1000), out(1000, -1.0f);
    for (std::size_t i = 0; i < in.size(); ++i) in[i] = float(i);
    cl_int status = -1;
    // One buffer copies the host data, one uses the host memory itself.
    auto input = OpenCLBuffer::create(context, CL_MEM_READ_ONLY | CL_MEM_COPY_HOST_PTR, in.size() * 4, in.data(), &status);
    ASSERT_TRUE(input) << status;
    // The buffer goes on using the memory of out, so out must not be resized or destroyed while
    // the buffer exists. It is declared earlier and therefore destroyed later. The size is in
    // bytes, 4 for each float.
    auto output = OpenCLBuffer::create(context, CL_MEM_WRITE_ONLY | CL_MEM_USE_HOST_PTR, out.size() * 4, out.data(), &status);
    ASSERT_TRUE(output) << status;
    const float factor = 2.5f;
    // OpenCL takes a buffer argument as a pointer to its handle, so the handles need variables of
    // their own.
    const cl_mem in_mem = input->memory(), out_mem = output->memory();
    EXPECT_EQ(kernel->setArgument(0, sizeof factor, &factor), CL_SUCCESS);
    EXPECT_EQ(kernel->setArgument(1, sizeof in_mem, &in_mem), CL_SUCCESS);
    EXPECT_EQ(kernel->setArgument(2, sizeof out_mem, &out_mem), CL_SUCCESS);
    // The kernel has three parameters, so index 3 is the first invalid one.
    EXPECT_EQ(kernel->setArgument(3, sizeof factor, &factor), CL_INVALID_ARG_INDEX);
    const std::size_t global = in.size();
    // The null local size leaves the choice of work-group size to OpenCL.
    ASSERT_EQ(context->enqueueKernel(kernel->kernel(), 1, &global, nullptr), CL_SUCCESS);
    // Enqueueing does not wait for the kernel, so a failure to complete would otherwise go unseen
    // here.
    ASSERT_EQ(context->finish(), CL_SUCCESS);
    std::vector<float> read(in.size());
    ASSERT_EQ(output->read(read.data(), read.size() * 4), CL_SUCCESS);
    // Exact comparison works because every i * 2.5 up to 2497.5 is represented exactly in a float.
    for (std::size_t i = 0; i < in.size(); ++i) ASSERT_EQ(read[i], float(i) * 2.5f) << i;
}

TEST(OpenCLTests, BuildFailuresAndMissingKernelsAreReported) {
    ORVO_OPENCL_CPU_CONTEXT_OR_SKIP(context);
    Error error;
    EXPECT_FALSE(OpenCLProgram::build(context, "", &error));
    EXPECT_EQ(error.domain, kOpenCLErrorDomain);

    // Cleared so that the code and texts checked next can only come from this build.
    error = {};
    // The undeclared y makes the compiler fail, which is what fills the build log.
    EXPECT_FALSE(OpenCLProgram::build(context, "__kernel void broken(__global float* x) { x[0] = y; }", &error));
    EXPECT_EQ(error.code, CL_BUILD_PROGRAM_FAILURE);
    EXPECT_FALSE(error.userInfo["buildLog"].empty());
    EXPECT_NE(error.localizedDescription.find("did not build"), std::string::npos);

    auto program = OpenCLProgram::build(context, kScaleSource, &error);
    ASSERT_TRUE(program);
    error = {};
    // The program itself built, so the failure comes from the name alone, and the message has to
    // repeat that name.
    EXPECT_FALSE(program->kernelNamed("constant_q", &error));
    EXPECT_NE(error.localizedDescription.find("constant_q"), std::string::npos);
}

// Run by CTest with the ICD loader pointed at an empty vendor folder
// (platform_opencl_no_platform_tests); skipped in the ordinary run.
TEST(OpenCLNoPlatformTests, ContextsFailWithAPlainError) {
    const char* vendors = std::getenv("OCL_ICD_VENDORS");
    if (!vendors || std::string(vendors).empty()) GTEST_SKIP() << "runs with OCL_ICD_VENDORS set to an empty folder";
    EXPECT_EQ(platformCount(), 0u);
    // Both factories have the same signature, so one loop over their addresses checks that CPU and
    // GPU requests fail alike.
    for (auto make : {&OpenCLContext::cpu, &OpenCLContext::gpu}) {
        Error error;
        EXPECT_EQ(make(&error), nullptr);
        EXPECT_EQ(error.domain, kOpenCLErrorDomain);
        EXPECT_EQ(error.localizedDescription, "No OpenCL platform is installed.");
    }
}
