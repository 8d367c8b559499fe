#include "playback/OrvoMetronomeInstrument.h"

namespace orvo {

const std::vector<OrvoMetronomeInstrumentPtr>& OrvoMetronomeInstrument::instruments() {
    // Keys 24 … 28 select the five sounds of the "Metronome" preset; the
    // accent is carried by the velocity alone.
    static const std::vector<OrvoMetronomeInstrumentPtr> all = [] {
        static const char* const kNames[] = {"Metronome", "Rim Click", "Cowbell", "Square Click", "Wood Block"};
        std::vector<OrvoMetronomeInstrumentPtr> list;
        for (uint8_t i = 0; i < 5; ++i)
            list.push_back(std::make_shared<const OrvoMetronomeInstrument>(kNames[i], uint8_t(24 + i),
                                                                           uint8_t(24 + i), 64, 127));
        return list;
    }();
    return all;
}

OrvoMetronomeInstrumentPtr OrvoMetronomeInstrument::instrumentWithIdentifier(int64_t identifier) {
    const auto& all = instruments();
    if (identifier < 0 || identifier >= int64_t(all.size())) return nullptr;
    return all[size_t(identifier)];
}

} // namespace orvo
