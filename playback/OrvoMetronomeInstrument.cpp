#include "playback/OrvoMetronomeInstrument.h"

namespace orvo {

OrvoMetronomeInstrumentPtr OrvoMetronomeInstrument::instrumentWithIdentifier(int64_t identifier) {
    // Keys 24 … 28 select the five sounds of the "Metronome" preset; the
    // accent is carried by the velocity alone.
    static const char* const kNames[] = {"Metronome", "Rim Click", "Cowbell", "Square Click", "Wood Block"};
    if (identifier < 0 || identifier > 4) return nullptr;
    const auto key = static_cast<uint8_t>(24 + identifier);
    return std::make_shared<const OrvoMetronomeInstrument>(kNames[identifier], key, key, 64, 127);
}

} // namespace orvo
