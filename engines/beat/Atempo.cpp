/*
 * Picks the concrete engine behind the abstract interface by version number, passing the window
 * length on to version 1 alone, and finds the concrete type again when the engine is destroyed.
 */
#include "engines/beat/Atempo.h"

#include "engines/beat/AtempoEngines.h"
#include "engines/foundation/EngineCodes.h"

using namespace ostrel;

int32_t CAtempo_If::CreateInstance(CAtempo_If** instance, int32_t sampleRate, int32_t channels, int32_t version,
                                   float windowSeconds) {
    if (!instance) return kErrInvalidArgument;
    *instance = nullptr;
    if (version == 0) {
        CAtempo* e = nullptr;
        const int32_t rc = CAtempo::Create(&e, sampleRate, channels);
        *instance = e;
        return rc;
    }
    if (version == 1) {
        CAtempo3* e = nullptr;
        const int32_t rc = CAtempo3::Create(&e, sampleRate, channels, windowSeconds);
        *instance = e;
        // Create leaves e null on failure, so storing it before looking at rc never hands out a
        // half-built engine.
        return rc;
    }
    // An unknown version is a bad argument, not a success with no instance.
    return kErrInvalidArgument;
}

int32_t CAtempo_If::DestroyInstance(CAtempo_If** instance) {
    // After a successful destroy the caller's pointer is null, so a second call ends here instead
    // of deleting twice.
    if (!instance || !*instance) return kErrInvalidArgument;
    if (auto* v1 = dynamic_cast<CAtempo3*>(*instance)) {
        delete v1;
        *instance = nullptr;
    } else if (auto* v0 = dynamic_cast<CAtempo*>(*instance)) {
        delete v0;
        *instance = nullptr;
    }
    return kOk;
}

int32_t CAtempo_If::GetVersion(int32_t index) {
    switch (index) {
        case 0: return 3;
        case 1: return 1;
        case 2: return 6;
        case 3: return 186;
        default: return 3;
    }
}

const char* CAtempo_If::GetBuildDate() { return "Nov 28 2012"; }
