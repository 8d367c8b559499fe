// How long a test waits for something the code under test makes observable
// before it calls the wait a hang. Only a guard against a hang: a passing test
// never waits this long, and the bound is wide so that a machine loaded far
// past its cores still passes.
#pragma once

#include <chrono>

namespace orvo::test {

inline constexpr std::chrono::seconds kHangGuard{180};
// The same in milliseconds, for the waits of Qt's test loop.
inline constexpr int kHangGuardMs = 180'000;

} // namespace orvo::test
