/*
 * Wraps OpenCL handles in shared objects, from finding a device to reading results back. A context
 * is made first, a program is built for its device, kernels come from the program, and the
 * context's queue runs them. Handles are raw until the wrapper object exists, so the failure paths
 * before that point release them by hand. Creation failures fill an optional Error or status and
 * return null.
 */
#include "platform/opencl/OpenCL.h"

#include <cstdlib>
#include <vector>

namespace orvo::opencl {
namespace {

// The file is the same for every error made here, while line, function and expression come from
// the place that failed.
Error openCLError(cl_int status, std::string description, const char* function, int line, const char* expression) {
    Error e(kOpenCLErrorDomain, status, std::move(description));
    e.at(__FILE__, line, function, expression);
    return e;
}

// A macro, so that __func__ and __LINE__ name the failing function rather than a helper. With a
// null error the description is not even evaluated. The do/while makes it a single statement,
// usable after an if without braces.
#define ORVO_CL_FAIL(error, status, description, expression)                                              \
    do {                                                                                                     \
        if (error) *(error) = openCLError((status), (description), __func__, __LINE__, (expression));    \
    } while (0)

// Asks for the count first, then fills a list of that size. A failed query and an empty system
// both give an empty list, so make() reports them alike.
std::vector<cl_platform_id> platforms() {
    cl_uint count = 0;
    if (clGetPlatformIDs(0, nullptr, &count) != CL_SUCCESS || count == 0) return {};
    std::vector<cl_platform_id> ids(count);
    if (clGetPlatformIDs(count, ids.data(), nullptr) != CL_SUCCESS) return {};
    return ids;
}

// The size OpenCL reports includes the terminating NUL, which is trimmed: a name of 4 characters
// gives size 5 and ends as a string of 4. If the size query fails, size stays 0 and the name is
// empty.
std::string infoString(cl_platform_id platform) {
    std::size_t size = 0;
    clGetPlatformInfo(platform, CL_PLATFORM_NAME, 0, nullptr, &size);
    std::string s(size, '\0');
    clGetPlatformInfo(platform, CL_PLATFORM_NAME, size, s.data(), nullptr);
    while (!s.empty() && s.back() == '\0') s.pop_back();
    return s;
}

std::string infoString(cl_device_id device) {
    std::size_t size = 0;
    clGetDeviceInfo(device, CL_DEVICE_NAME, 0, nullptr, &size);
    std::string s(size, '\0');
    clGetDeviceInfo(device, CL_DEVICE_NAME, size, s.data(), nullptr);
    while (!s.empty() && s.back() == '\0') s.pop_back();
    return s;
}

} // namespace

unsigned platformCount() { return static_cast<unsigned>(platforms().size()); }

void prepareEnvironmentBeforeThreads() {
    // The value the CPU driver itself sets: no plugins for its topology probe.
    ::setenv("HWLOC_PLUGINS_PATH", "/dev/null", 0);
}

std::shared_ptr<OpenCLContext> OpenCLContext::cpu(Error* error) { return make(CL_DEVICE_TYPE_CPU, error); }
std::shared_ptr<OpenCLContext> OpenCLContext::gpu(Error* error) { return make(CL_DEVICE_TYPE_GPU, error); }

// Takes the first platform that offers a device of the type. Once such a device is found, a
// failure to make its context or queue ends the search, and later platforms are not tried.
std::shared_ptr<OpenCLContext> OpenCLContext::make(cl_device_type type, Error* error) {
    const std::vector<cl_platform_id> ids = platforms();
    if (ids.empty()) {
        ORVO_CL_FAIL(error, CL_DEVICE_NOT_FOUND, "No OpenCL platform is installed.", "clGetPlatformIDs");
        return nullptr;
    }
    for (cl_platform_id platform : ids) {
        cl_device_id device = nullptr;
        cl_uint found = 0;
        // A platform without a device of this type answers with an error status, so that means
        // "try the next one" and not a failure of the whole call.
        if (clGetDeviceIDs(platform, type, 1, &device, &found) != CL_SUCCESS || found == 0) continue;
        cl_int status = CL_SUCCESS;
        // A list of name and value pairs, ended by 0.
        const cl_context_properties properties[] = {CL_CONTEXT_PLATFORM,
                                                    reinterpret_cast<cl_context_properties>(platform), 0};
        cl_context context = clCreateContext(properties, 1, &device, nullptr, nullptr, &status);
        if (status != CL_SUCCESS) {
            ORVO_CL_FAIL(error, status, "The OpenCL context could not be made.", "clCreateContext");
            return nullptr;
        }
        // The properties value 0 leaves out-of-order execution off, so commands run in the order
        // they are queued.
        cl_command_queue queue = clCreateCommandQueue(context, device, 0, &status);
        if (status != CL_SUCCESS) {
            // No OpenCLContext owns the handle yet, so its destructor cannot release it.
            clReleaseContext(context);
            ORVO_CL_FAIL(error, status, "The OpenCL command queue could not be made.", "clCreateCommandQueue");
            return nullptr;
        }
        // The constructor is private, which rules out std::make_shared.
        std::shared_ptr<OpenCLContext> c(new OpenCLContext);
        c->context_ = context;
        c->queue_ = queue;
        c->device_ = device;
        // Stores the type the device reports, a bit field that may hold more than the requested
        // bit. This is why isCPU() masks it.
        clGetDeviceInfo(device, CL_DEVICE_TYPE, sizeof c->deviceType_, &c->deviceType_, nullptr);
        c->description_ = infoString(platform) + " / " + infoString(device);
        return c;
    }
    // Reached only when every platform was skipped.
    ORVO_CL_FAIL(error, CL_DEVICE_NOT_FOUND,
                 type == CL_DEVICE_TYPE_GPU ? "No OpenCL GPU device was found." : "No OpenCL CPU device was found.",
                 "clGetDeviceIDs");
    return nullptr;
}

OpenCLContext::~OpenCLContext() {
    if (queue_) clReleaseCommandQueue(queue_);
    if (context_) clReleaseContext(context_);
}

// Only queues the run and returns, so the status tells whether it was accepted. The null offset
// starts the global ids at 0. No events are used: the order of the queue alone makes a later
// kernel see an earlier one's results.
cl_int OpenCLContext::enqueueKernel(cl_kernel kernel, cl_uint dimensions, const std::size_t* globalWorkSize,
                                    const std::size_t* localWorkSize) {
    return clEnqueueNDRangeKernel(queue_, kernel, dimensions, nullptr, globalWorkSize, localWorkSize, 0, nullptr,
                                  nullptr);
}

cl_int OpenCLContext::finish() { return clFinish(queue_); }

std::shared_ptr<OpenCLProgram> OpenCLProgram::build(std::shared_ptr<OpenCLContext> context, const std::string& source,
                                                    Error* error) {
    if (!context || source.empty()) {
        ORVO_CL_FAIL(error, CL_INVALID_VALUE, "The OpenCL program has no source.", "source.empty()");
        return nullptr;
    }
    const char* text = source.c_str();
    const std::size_t length = source.size();
    cl_int status = CL_SUCCESS;
    cl_program program = clCreateProgramWithSource(context->context(), 1, &text, &length, &status);
    if (status != CL_SUCCESS) {
        ORVO_CL_FAIL(error, status, "The OpenCL program could not be made.", "clCreateProgramWithSource");
        return nullptr;
    }
    cl_device_id device = context->device();
    // With no callback given, the call returns only after the build has ended, so the status and
    // the log are final.
    status = clBuildProgram(program, 1, &device, "", nullptr, nullptr);
    if (status != CL_SUCCESS) {
        std::size_t size = 0;
        clGetProgramBuildInfo(program, device, CL_PROGRAM_BUILD_LOG, 0, nullptr, &size);
        std::string log(size, '\0');
        clGetProgramBuildInfo(program, device, CL_PROGRAM_BUILD_LOG, size, log.data(), nullptr);
        while (!log.empty() && (log.back() == '\0' || log.back() == '\n')) log.pop_back();
        // The log belongs to the program, so the release has to come after both log queries.
        clReleaseProgram(program);
        if (error) {
            *error = openCLError(status, "The OpenCL program did not build: " + log, __func__, __LINE__,
                                 "clBuildProgram");
            error->userInfo["buildLog"] = log;
        }
        return nullptr;
    }
    std::shared_ptr<OpenCLProgram> p(new OpenCLProgram);
    // From here the object owns the program and shares the context. The context is moved only now
    // because the steps above still use it.
    p->context_ = std::move(context);
    p->program_ = program;
    return p;
}

OpenCLProgram::~OpenCLProgram() {
    if (program_) clReleaseProgram(program_);
}

std::shared_ptr<OpenCLKernel> OpenCLProgram::kernelNamed(const std::string& name, Error* error) {
    cl_int status = CL_SUCCESS;
    cl_kernel kernel = clCreateKernel(program_, name.c_str(), &status);
    if (status != CL_SUCCESS) {
        ORVO_CL_FAIL(error, status, "The OpenCL program has no kernel \"" + name + "\".", "clCreateKernel");
        return nullptr;
    }
    std::shared_ptr<OpenCLKernel> k(new OpenCLKernel);
    // shared_from_this() needs a program already held by a shared_ptr, which build() ensures. The
    // kernel then keeps the program alive, and the program its context.
    k->program_ = shared_from_this();
    k->kernel_ = kernel;
    return k;
}

OpenCLKernel::~OpenCLKernel() {
    if (kernel_) clReleaseKernel(kernel_);
}

// For a buffer argument, data points to the cl_mem handle and size is the size of that handle, not
// of the buffer's contents.
cl_int OpenCLKernel::setArgument(cl_uint index, std::size_t size, const void* data) {
    return clSetKernelArg(kernel_, index, size, data);
}

std::unique_ptr<OpenCLBuffer> OpenCLBuffer::create(const std::shared_ptr<OpenCLContext>& context, cl_mem_flags flags,
                                                   std::size_t bytes, void* hostPointer, cl_int* status) {
    // Starting from an error status lets a null context leave through the same failure path as a
    // failed clCreateBuffer.
    cl_int s = CL_INVALID_CONTEXT;
    cl_mem memory = context ? clCreateBuffer(context->context(), flags, bytes, hostPointer, &s) : nullptr;
    if (status) *status = s;
    if (s != CL_SUCCESS) return nullptr;
    std::unique_ptr<OpenCLBuffer> b(new OpenCLBuffer);
    b->context_ = context;
    b->memory_ = memory;
    b->bytes_ = bytes;
    return b;
}

OpenCLBuffer::~OpenCLBuffer() {
    if (memory_) clReleaseMemObject(memory_);
}

cl_int OpenCLBuffer::read(void* destination, std::size_t bytes) const {
    // CL_TRUE blocks until the bytes have arrived. As the queue is in order, kernels queued
    // earlier finish first, so no finish() is needed before a read.
    return clEnqueueReadBuffer(context_->commandQueue(), memory_, CL_TRUE, 0, bytes, destination, 0, nullptr, nullptr);
}

} // namespace orvo::opencl
