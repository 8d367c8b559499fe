// How long a test waits for something the code under test makes observable
// before it calls the wait a hang. Only a guard against a hang: a passing test
// never waits this long, and the bound is wide so that a machine loaded far
// past its cores still passes. It lies beyond ctest's time limit for most
// tests, which then ends a hung test first.
#pragma once

#include <chrono>

namespace orvo::test {

inline constexpr std::chrono::seconds kHangGuard{600};
// The same in milliseconds, for the waits of Qt's test loop.
inline constexpr int kHangGuardMs = 600'000;

} // namespace orvo::test
