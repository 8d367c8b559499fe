// Block-processing harness of the isolation tests; the signals and
// measurements they use are the shared ones of TestSignals.h.
#pragma once

#include "TestSignals.h"

#include <algorithm>
#include <cstddef>
#include <vector>

namespace orvo::test {

// Runs a stereo (or n-channel) signal through a process function in blocks
// and returns the concatenated output per channel.
template <typename Process>
std::vector<std::vector<float>> runBlocks(const std::vector<std::vector<float>>& input, int block, Process&& process) {
    const std::size_t channels = input.size();
    const std::size_t total = input[0].size();
    std::vector<std::vector<float>> output(channels, std::vector<float>(total, 0.0f));
    std::vector<float*> in(channels), out(channels);
    for (std::size_t start = 0; start < total; start += static_cast<std::size_t>(block)) {
        const int n = static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(block), total - start));
        for (std::size_t c = 0; c < channels; ++c) {
            in[c] = const_cast<float*>(input[c].data()) + start;
            out[c] = output[c].data() + start;
        }
        process(in.data(), n, out.data(), n);
    }
    return output;
}

} // namespace orvo::test
