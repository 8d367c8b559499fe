#pragma once
// ORVO_VECTOR_CLONES: builds a function twice, for AVX and for the baseline
// processor, and picks one at load time (GCC/Clang target_clones). Only for
// loops of plain IEEE single-precision vector arithmetic, whose results do not
// depend on the register width (AVX brings no fused multiply-add).
// ThreadSanitizer cannot run the load-time selector (it runs before the
// sanitizer is set up), so sanitized thread builds take the baseline only.

#if defined(__SANITIZE_THREAD__)
#define ORVO_VECTOR_CLONES
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define ORVO_VECTOR_CLONES
#endif
#endif

#if !defined(ORVO_VECTOR_CLONES) && (defined(__x86_64__) || defined(__i386__))
#define ORVO_VECTOR_CLONES __attribute__((target_clones("avx", "default")))
#elif !defined(ORVO_VECTOR_CLONES)
#define ORVO_VECTOR_CLONES
#endif
