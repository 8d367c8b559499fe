/*
 * Runs the constant-Q transform as an OpenCL kernel over one fixed input vector. Building a plan
 * compiles the kernel, fills the cosine and sine tables, wraps input and tables in buffers and
 * sets the arguments that stay the same. Each range call then sets the remaining arguments, runs
 * the kernel, waits and reads the magnitudes back. The calls share the plan's one kernel object
 * and overwrite its arguments, so calls on one plan must not overlap.
 */
#include "analysis/ConstantQPlan.h"

#include "platform/foundation/Log.h"
#include "platform/foundation/Resources.h"

#include "platform/foundation/Precondition.h"

#include <algorithm>
#include <fstream>
#include <sstream>

namespace orvo::analysis {

namespace {

// On a CPU context the buffer uses the vector's own memory, so the vector must outlive it and keep
// its storage. On other devices the contents are copied at creation, and later changes to the
// vector do not reach the buffer. Returns null after logging when creation fails.
std::unique_ptr<opencl::OpenCLBuffer> bufferOver(const float* components, std::size_t length, cl_mem_flags access,
                                                 const std::shared_ptr<opencl::OpenCLContext>& context) {
    const cl_mem_flags flags = access | (context->isCPU() ? CL_MEM_USE_HOST_PTR : CL_MEM_COPY_HOST_PTR);
    const std::size_t bytes = length * sizeof(float);
    cl_int status = CL_SUCCESS;
    // A buffer of 0 bytes is invalid in OpenCL: an empty vector gets one float.
    static float empty = 0.0f;
    // The cast is needed because OpenCL takes a non-const host pointer even for buffers that the
    // kernel only reads.
    void* host = length ? const_cast<float*>(components) : &empty;
    auto buffer = opencl::OpenCLBuffer::create(context, flags, length ? bytes : sizeof(float), host, &status);
    if (!buffer)
        ORVO_LOG_ERROR("Could not create OpenCL buffer of size " + std::to_string(bytes) +
                       ".  Error=" + std::to_string(status));
    return buffer;
}

void logArgumentFailure(const char* method, cl_int status) {
    if (status != CL_SUCCESS) ORVO_LOG_ERROR(std::string("ERROR in ") + method + ": " + std::to_string(status));
}

} // namespace

std::unique_ptr<opencl::OpenCLBuffer> getOpenCLBufferForReadingInContext(
    const VELKRealVector& vector, const std::shared_ptr<opencl::OpenCLContext>& context) {
    return bufferOver(vector.components(), vector.length(), CL_MEM_READ_ONLY, context);
}

// The access flag describes the kernel's side: it only writes here. On a device with its own copy
// the results reach the vector only through scheduleReadOfBuffer.
std::unique_ptr<opencl::OpenCLBuffer> getOpenCLBufferForWritingInContext(
    VELKMutableRealVector& vector, const std::shared_ptr<opencl::OpenCLContext>& context) {
    return bufferOver(vector.mutableComponents(), vector.length(), CL_MEM_WRITE_ONLY, context);
}

bool scheduleReadOfBuffer(VELKMutableRealVector& vector, const opencl::OpenCLBuffer& buffer) {
    // The buffer of an empty vector holds one placeholder float, which must not be copied back
    // into a vector with no room for it.
    if (vector.length() == 0) return true;
    const cl_int status = buffer.read(vector.mutableComponents(), vector.length() * sizeof(float));
    if (status != CL_SUCCESS) {
        ORVO_LOG_ERROR("Could not schedule read of buffer. Error=" + std::to_string(status));
        return false;
    }
    return true;
}

std::optional<std::filesystem::path> VELKConstantQPlan::CQkernelSourceStringLocation() {
    return Resources::pathForResource(kConstantQKernelResource, kConstantQKernelResourceType);
}

std::string VELKConstantQPlan::CQKernelSourceString() {
    const auto path = CQkernelSourceStringLocation();
    // An empty string stands for failure here, and make() turns it into an Error. A file that
    // cannot be opened ends the same way, since nothing is streamed from it.
    if (!path || path->extension() != ".cl") return {};
    std::ifstream file(*path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

std::shared_ptr<VELKConstantQPlan> VELKConstantQPlan::initWithSampleRate(uint32_t sampleRate,
                                                                         VELKRealVector::Pointer input,
                                                                         uint32_t skipLength, float minFrequency,
                                                                         float maxFrequency, uint32_t binsPerOctave,
                                                                         bool usesGPU, Error* error) {
    auto context = usesGPU ? opencl::OpenCLContext::gpu(error) : opencl::OpenCLContext::cpu(error);
    if (!context) return nullptr;
    // The geometry is computed before make() looks at the source, so the preconditions on rate,
    // skip and frequencies apply even when the kernel text is missing.
    return make(std::move(context), CQKernelSourceString(),
                ConstantQGeometry::make(sampleRate, skipLength, minFrequency, maxFrequency, binsPerOctave),
                std::move(input), error);
}

std::shared_ptr<VELKConstantQPlan> VELKConstantQPlan::make(std::shared_ptr<opencl::OpenCLContext> context,
                                                           const std::string& source,
                                                           const ConstantQGeometry& geometry,
                                                           VELKRealVector::Pointer input, Error* error) {
    ORVO_PRECONDITION(context && input);
    if (source.empty()) {
        if (error)
            *error = Error(opencl::kOpenCLErrorDomain, CL_INVALID_VALUE,
                           "The constant-Q kernel source is missing.")
                         .at(__FILE__, __LINE__, __func__, "CQKernelSourceString");
        return nullptr;
    }
    // The program and kernel are made before the plan exists, so a failure returns null with no
    // half-built plan; the context is moved into the plan only after the build has used it.
    auto program = opencl::OpenCLProgram::build(context, source, error);
    if (!program) return nullptr;
    auto kernel = program->kernelNamed(kConstantQKernelName, error);
    if (!kernel) return nullptr;

    std::shared_ptr<VELKConstantQPlan> plan(new VELKConstantQPlan);
    plan->_geometry = geometry;
    plan->mContext = std::move(context);
    plan->mProgram = std::move(program);
    plan->mKernel = std::move(kernel);
    plan->mInputVector = std::move(input);
    // One row per bin, each as long as the longest window: 261 bins with rows of 10,000 taps make
    // 2.61 million floats, about 10 MB per table.
    const std::size_t tableLength = std::size_t(geometry.binCount) * std::size_t(geometry.rowLength);
    plan->mQ2PiCosVector = VELKMutableRealVector::realVectorWithLength(tableLength);
    plan->mQ2PiSinVector = VELKMutableRealVector::realVectorWithLength(tableLength);
    makeConstantQTables(geometry, plan->mQ2PiCosVector->mutableComponents(),
                        plan->mQ2PiSinVector->mutableComponents());

    // The buffers come after the tables are filled, because a copying device takes the contents at
    // this moment. The plan keeps the vectors as well as the buffers, since a CPU context goes on
    // reading the vectors' memory.
    plan->input_mem = getOpenCLBufferForReadingInContext(*plan->mInputVector, plan->mContext);
    plan->sinQ2Pi_mem = getOpenCLBufferForReadingInContext(*plan->mQ2PiSinVector, plan->mContext);
    plan->cosQ2Pi_mem = getOpenCLBufferForReadingInContext(*plan->mQ2PiCosVector, plan->mContext);

    opencl::OpenCLKernel& k = *plan->mKernel;
    const int rowLength = geometry.rowLength;
    const uint32_t inputLength = uint32_t(plan->mInputVector->length());
    auto memory = [](const std::unique_ptr<opencl::OpenCLBuffer>& b) { return b ? b->memory() : cl_mem(nullptr); };
    const cl_mem sinMemory = memory(plan->sinQ2Pi_mem), cosMemory = memory(plan->cosQ2Pi_mem),
                 inputMemory = memory(plan->input_mem);
    // OpenCL copies argument values when they are set, so pointers to locals are fine, and these
    // values persist across runs. Indices 6, 7, 8 and 12 are left for constantQTransformInRange.
    // OR-ing the codes keeps a failure nonzero, but two different failures blend: -38 and -51 log
    // as -33.
    cl_int status = k.setArgument(0, sizeof(float), &geometry.ratio);
    status |= k.setArgument(1, sizeof(float), &geometry.fsQ);
    status |= k.setArgument(2, sizeof(float), &geometry.minFrequency);
    status |= k.setArgument(3, sizeof(uint32_t), &geometry.skipLength);
    status |= k.setArgument(4, sizeof(int), &rowLength);
    status |= k.setArgument(5, sizeof(uint32_t), &inputLength);
    status |= k.setArgument(9, sizeof(cl_mem), &sinMemory);
    status |= k.setArgument(10, sizeof(cl_mem), &cosMemory);
    status |= k.setArgument(11, sizeof(cl_mem), &inputMemory);
    logArgumentFailure("initWithSampleRate", status);
    return plan;
}

VELKMutableRealVector::Pointer VELKConstantQPlan::constantQTransformInRange(FrameRange range, bool* failed) {
    // Only whole skips give a frame: 10,000 samples at a skip of 4,096 make 2 rows, and the last
    // 1,808 samples add none.
    const uint64_t frames = _geometry.frameCount(range.length);
    const int binCount = _geometry.binCount;
    auto output = VELKMutableRealVector::realVectorWithLength(std::size_t(frames) * std::size_t(binCount));
    if (failed) *failed = false;
    // No rows means no work items to enqueue, so an empty range returns an empty vector and counts
    // as success.
    if (frames == 0) return output;
    // Made anew for each call because its size follows the range. On a CPU context it lies over
    // the output's own memory, so output must stay alive until finish() returns.
    auto outputMemory = getOpenCLBufferForWritingInContext(*output, mContext);
    const int location = int(range.location), frameCount = int(frames);
    const cl_mem memory = outputMemory ? outputMemory->memory() : nullptr;
    cl_int status = mKernel->setArgument(6, sizeof(int), &location);
    status |= mKernel->setArgument(7, sizeof(int), &frameCount);
    status |= mKernel->setArgument(8, sizeof(int), &binCount);
    status |= mKernel->setArgument(12, sizeof(cl_mem), &memory);
    logArgumentFailure("constantQTransformInRange", status);
    // One work item per output value, each in a group of its own: 100 frames of 261 bins make
    // 26,100 items.
    const std::size_t global = std::size_t(frames) * std::size_t(binCount), local = 1;
    cl_int run = outputMemory ? mContext->enqueueKernel(mKernel->kernel(), 1, &global, &local) : CL_INVALID_MEM_OBJECT;
    // Enqueuing only queues the work; finish() waits until the kernel has written its results,
    // which the read below depends on.
    if (run == CL_SUCCESS) run = mContext->finish();
    if (run != CL_SUCCESS) ORVO_LOG_ERROR("ERROR in constantQTransformInRange: " + std::to_string(run));
    // A missing output buffer has already set run to an error, so the dereference is reached only
    // when the buffer exists.
    const bool read = run == CL_SUCCESS && scheduleReadOfBuffer(*output, *outputMemory);
    // A failed run still returns a vector of full size, filled with zeros instead of partial
    // results, so only the flag tells it from silence.
    if (!read) std::fill_n(output->mutableComponents(), output->length(), 0.0f);
    // A rejected argument also counts as failure, even if the kernel ran and its values were read;
    // those values are then left in the output.
    if (failed) *failed = status != CL_SUCCESS || !read;
    return output;
}

} // namespace orvo::analysis
