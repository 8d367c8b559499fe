// The split-complex record: one array of real parts, one of imaginary parts.
// Plain C so that C interfaces (KeldraCore) can pass it across.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

typedef struct OrvoSplitComplex {
    float* realp;
    float* imagp;
} OrvoSplitComplex;

#ifdef __cplusplus
}
#endif
