// OrvoMetronomeInstrument: one click sound of the "Metronome" sampler preset:
// the key to strike, how hard, and the accented variant for downbeats. Five
// are built in, chosen by an identifier 0 … 4 (what settings carry).
//
// Immutable value object, shared by std::shared_ptr; any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace orvo {

class OrvoMetronomeInstrument;
using OrvoMetronomeInstrumentPtr = std::shared_ptr<const OrvoMetronomeInstrument>;

class OrvoMetronomeInstrument {
public:
    // The built-in instrument with that identifier; null outside 0 … 4.
    static OrvoMetronomeInstrumentPtr instrumentWithIdentifier(int64_t identifier);
    // The five built-in instruments, in identifier order.
    static const std::vector<OrvoMetronomeInstrumentPtr>& instruments();

    OrvoMetronomeInstrument(std::string name, uint8_t midiNote, uint8_t accentedMidiNote, uint8_t velocity,
                            uint8_t accentedVelocity)
        : name_(std::move(name)), midiNote_(midiNote), accentedMidiNote_(accentedMidiNote), velocity_(velocity),
          accentedVelocity_(accentedVelocity) {}

    const std::string& name() const { return name_; }
    uint8_t midiNote() const { return midiNote_; }
    uint8_t accentedMidiNote() const { return accentedMidiNote_; }
    uint8_t velocity() const { return velocity_; }
    uint8_t accentedVelocity() const { return accentedVelocity_; }

private:
    std::string name_;
    uint8_t midiNote_, accentedMidiNote_, velocity_, accentedVelocity_;
};

} // namespace orvo
