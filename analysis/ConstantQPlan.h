// VELKConstantQPlan: the song's constant-Q transform as the OpenCL kernel
// "constant_q" (the resource constantQ.cl), a direct time-domain correlation
// per (frame, bin). The plan makes each bin's windowed complex exponential
// as a cosine and a sine table (K rows of H floats; ConstantQGeometry.h),
// gives the tables and the whole input to the device once, and per range only
// sets the range's arguments and a fresh output buffer.
//
// A CPU device uses the vectors' own storage for its buffers (use-host-
// pointer), so the song is not duplicated; a GPU device gets copies.
//
// Threads and ownership: a plan is used by one thread at a time (its calls
// are sequential; each ends with a wait for the device and a blocking read,
// so a returned vector is complete). It keeps the input vector and both tables
// alive as long as the device buffers over them.
#pragma once

#include "analysis/ConstantQGeometry.h"
#include "analysis/FrameRange.h"
#include "platform/foundation/Error.h"
#include "platform/math/RealVector.h"
#include "platform/opencl/OpenCL.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace orvo::analysis {

inline constexpr const char* kConstantQKernelName = "constant_q";
inline constexpr const char* kConstantQKernelResource = "constantQ";
inline constexpr const char* kConstantQKernelResourceType = "cl";

// ---- Vectors as device buffers ----
// Read-only buffer over the vector's floats: use-host-pointer on a CPU device,
// copy-host-pointer otherwise. On failure logs "Could not create OpenCL buffer
// of size %d.  Error=%d" and returns null.
std::unique_ptr<opencl::OpenCLBuffer> getOpenCLBufferForReadingInContext(
    const VELKRealVector& vector, const std::shared_ptr<opencl::OpenCLContext>& context);
// Write-only buffer over the vector's floats, flags as above.
std::unique_ptr<opencl::OpenCLBuffer> getOpenCLBufferForWritingInContext(
    VELKMutableRealVector& vector, const std::shared_ptr<opencl::OpenCLContext>& context);
// Blocking read of the whole buffer into the vector; on failure logs "Could
// not schedule read of buffer. Error=%d" and returns false (the vector keeps
// what it held).
bool scheduleReadOfBuffer(VELKMutableRealVector& vector, const opencl::OpenCLBuffer& buffer);

class VELKConstantQPlan {
public:
    // CQkernelSourceStringLocation: the resource constantQ.cl, if present.
    static std::optional<std::filesystem::path> CQkernelSourceStringLocation();
    // CQKernelSourceString: its UTF-8 text; empty when the resource is missing.
    static std::string CQKernelSourceString();

    // initWithSampleRate:inputVector:skipLength:minFrequency:maxFrequency:
    // binsPerOctave:usesGPU: — a GPU context when usesGPU, else a CPU one.
    // Null with *error when there is no such device, the kernel source is
    // missing, or the program does not build or lacks "constant_q": the
    // caller then computes on the CPU. Failing argument settings are logged
    // as "ERROR in <method>: <status>" and the plan is still returned.
    static std::shared_ptr<VELKConstantQPlan> initWithSampleRate(uint32_t sampleRate, VELKRealVector::Pointer input,
                                                                 uint32_t skipLength, float minFrequency,
                                                                 float maxFrequency, uint32_t binsPerOctave,
                                                                 bool usesGPU, Error* error = nullptr);
    // The same on a given context and source (the path choice, tests).
    static std::shared_ptr<VELKConstantQPlan> make(std::shared_ptr<opencl::OpenCLContext> context,
                                                   const std::string& source, const ConstantQGeometry& geometry,
                                                   VELKRealVector::Pointer input, Error* error = nullptr);

    // F x K magnitudes, frame-major, F = floor(range.length / skip); element
    // f x K + k is bin k of the frame centred on range.location + f x skip +
    // skip / 2. Frames may read samples past the range (never past the input).
    // Device failures are logged; the vector then holds zeros where the read
    // failed (and *failed, when given, is set).
    VELKMutableRealVector::Pointer constantQTransformInRange(FrameRange range, bool* failed = nullptr);

    uint32_t binCount() const { return uint32_t(_geometry.binCount); }
    const ConstantQGeometry& geometry() const { return _geometry; }
    const std::shared_ptr<opencl::OpenCLContext>& context() const { return mContext; }
    const std::shared_ptr<opencl::OpenCLProgram>& program() const { return mProgram; }
    const VELKRealVector& Q2PiCosVector() const { return *mQ2PiCosVector; }
    const VELKRealVector& Q2PiSinVector() const { return *mQ2PiSinVector; }

private:
    VELKConstantQPlan() = default;

    ConstantQGeometry _geometry;
    std::shared_ptr<opencl::OpenCLContext> mContext;
    std::shared_ptr<opencl::OpenCLProgram> mProgram;
    std::shared_ptr<opencl::OpenCLKernel> mKernel;
    VELKMutableRealVector::Pointer mQ2PiCosVector;
    VELKMutableRealVector::Pointer mQ2PiSinVector;
    VELKRealVector::Pointer mInputVector;
    std::unique_ptr<opencl::OpenCLBuffer> input_mem;
    std::unique_ptr<opencl::OpenCLBuffer> sinQ2Pi_mem;
    std::unique_ptr<opencl::OpenCLBuffer> cosQ2Pi_mem;
};

} // namespace orvo::analysis
