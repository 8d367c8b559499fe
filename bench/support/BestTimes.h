// The best (lowest) wall time seen for each named measurement over a
// benchmark run's repetitions, for the summary a benchmark prints at the end.
#pragma once

#include <algorithm>
#include <map>
#include <string>

namespace orvo::bench {

inline std::map<std::string, double>& bestTimes() {
    static std::map<std::string, double> times;
    return times;
}

inline void recordBestTime(const std::string& key, double seconds) {
    auto [it, fresh] = bestTimes().emplace(key, seconds);
    if (!fresh) it->second = std::min(it->second, seconds);
}

} // namespace orvo::bench
