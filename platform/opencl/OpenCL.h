// A thin layer over the OpenCL C API (through the ICD loader, so any installed
// driver serves): a context on one device with its in-order command queue, a
// program built from source, its kernels, and device buffers.
//
// Every object owns its OpenCL handle and releases it when it goes; a
// program and a buffer keep their context alive, a kernel its program.
// Failures come back as null plus an orvo::Error (domain "OpenCL", code the
// OpenCL status) or, for per-call operations, as the OpenCL status (0 on
// success).
//
// Threads: objects may be made on any thread. One context's queue is used by
// one thread at a time; a kernel's arguments belong to the thread that sets
// them and enqueues it.
#pragma once

#ifndef CL_TARGET_OPENCL_VERSION
#define CL_TARGET_OPENCL_VERSION 120
#endif
#include <CL/cl.h>

#include "platform/foundation/Error.h"

#include <cstddef>
#include <memory>
#include <string>

namespace orvo::opencl {

inline constexpr const char* kOpenCLErrorDomain = "OpenCL";

// The number of OpenCL platforms the ICD loader finds (0 when none is
// installed or the loader's vendor folder is empty).
unsigned platformCount();

// The CPU driver adds a variable to the process environment (setenv) the
// first time a device is asked for, from whichever thread asks. Adding a
// variable may move the environment while another thread reads it (getenv:
// the GL driver does so while it paints), which crashes. Call this on the
// main thread before any other thread starts: the variable then exists, and
// the driver's later setenv replaces its value in place. A value the user
// set is kept.
void prepareEnvironmentBeforeThreads();

class OpenCLContext {
public:
    // initCPUContext / initGPUContext: a context and an in-order command queue
    // on the first device of that type on any platform; null with *error when
    // there is no platform or no such device.
    static std::shared_ptr<OpenCLContext> cpu(Error* error = nullptr);
    static std::shared_ptr<OpenCLContext> gpu(Error* error = nullptr);
    ~OpenCLContext();
    OpenCLContext(const OpenCLContext&) = delete;
    OpenCLContext& operator=(const OpenCLContext&) = delete;

    cl_context context() const { return context_; }
    cl_command_queue commandQueue() const { return queue_; }
    cl_device_id device() const { return device_; }
    cl_device_type deviceType() const { return deviceType_; }
    bool isCPU() const { return (deviceType_ & CL_DEVICE_TYPE_CPU) != 0; }
    // "<platform name> / <device name>", for the log.
    const std::string& deviceDescription() const { return description_; }

    // One kernel run of `dimensions` (1 to 3) sizes; local sizes may be null
    // (the driver chooses). Returns the OpenCL status.
    cl_int enqueueKernel(cl_kernel kernel, cl_uint dimensions, const std::size_t* globalWorkSize,
                         const std::size_t* localWorkSize);
    // Waits until every command queued so far has finished; the status.
    cl_int finish();

private:
    OpenCLContext() = default;
    static std::shared_ptr<OpenCLContext> make(cl_device_type type, Error* error);

    cl_context context_ = nullptr;
    cl_command_queue queue_ = nullptr;
    cl_device_id device_ = nullptr;
    cl_device_type deviceType_ = 0;
    std::string description_;
};

class OpenCLKernel;

class OpenCLProgram : public std::enable_shared_from_this<OpenCLProgram> {
public:
    // initWithContext:sourceString: — the program built for the context's
    // device; null with *error (the build log in userInfo "buildLog" and in
    // the description) when the source is empty or does not build.
    static std::shared_ptr<OpenCLProgram> build(std::shared_ptr<OpenCLContext> context, const std::string& source,
                                                Error* error = nullptr);
    ~OpenCLProgram();
    OpenCLProgram(const OpenCLProgram&) = delete;
    OpenCLProgram& operator=(const OpenCLProgram&) = delete;

    cl_program program() const { return program_; }
    const std::shared_ptr<OpenCLContext>& context() const { return context_; }
    // The kernel of that name; null with *error when the program has none.
    std::shared_ptr<OpenCLKernel> kernelNamed(const std::string& name, Error* error = nullptr);

private:
    OpenCLProgram() = default;
    std::shared_ptr<OpenCLContext> context_;
    cl_program program_ = nullptr;
};

class OpenCLKernel {
public:
    ~OpenCLKernel();
    OpenCLKernel(const OpenCLKernel&) = delete;
    OpenCLKernel& operator=(const OpenCLKernel&) = delete;

    cl_kernel kernel() const { return kernel_; }
    // setArgument:withSize:data: — the OpenCL status (0 on success).
    cl_int setArgument(cl_uint index, std::size_t size, const void* data);

private:
    friend class OpenCLProgram;
    OpenCLKernel() = default;
    std::shared_ptr<OpenCLProgram> program_;
    cl_kernel kernel_ = nullptr;
};

// A device buffer. With CL_MEM_USE_HOST_PTR the host memory must outlive it.
class OpenCLBuffer {
public:
    // Null with *status (the OpenCL status) on failure; *status 0 on success.
    static std::unique_ptr<OpenCLBuffer> create(const std::shared_ptr<OpenCLContext>& context, cl_mem_flags flags,
                                                std::size_t bytes, void* hostPointer, cl_int* status = nullptr);
    ~OpenCLBuffer();
    OpenCLBuffer(const OpenCLBuffer&) = delete;
    OpenCLBuffer& operator=(const OpenCLBuffer&) = delete;

    cl_mem memory() const { return memory_; }
    std::size_t size() const { return bytes_; }
    // Blocking read of `bytes` from offset 0 into `destination`; the status.
    cl_int read(void* destination, std::size_t bytes) const;

private:
    OpenCLBuffer() = default;
    std::shared_ptr<OpenCLContext> context_;
    cl_mem memory_ = nullptr;
    std::size_t bytes_ = 0;
};

} // namespace orvo::opencl
