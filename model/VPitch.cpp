/*
 * Converts between MIDI numbers, notes with octaves and frequencies, keeping MIDI numbers in 8
 * bits so that they wrap modulo 256. Pitches made from a number, moved or decoded get a
 * sharp-spelled note; pitchWithNote keeps the spelling it is given.
 */
#include "model/VPitch.h"

#include <cmath>

#include "platform/foundation/Precondition.h"

namespace orvo {

VPitch::VPitch(Token, uint8_t midiNote, VNotePtr note) : midiNote_(midiNote), note_(std::move(note)) {}

VPitchPtr VPitch::pitchWithMIDINote(uint8_t midiNote) {
    return std::make_shared<const VPitch>(Token{}, midiNote, VNote::noteWithValue(midiNote % 12));
}

VPitchPtr VPitch::pitchWithNote(const VNotePtr& note, uint8_t octave) {
    ORVO_PRECONDITION(note != nullptr);
    // C4 is 0 + 48 + 12 = 60. Octave 255 acts as -1: C gives 3072, which wraps to 0, the MIDI
    // number for which octave() reports 255.
    const auto midi = static_cast<uint8_t>(note->noteValue() + 12 * octave + 12);
    return std::make_shared<const VPitch>(Token{}, midi, note);
}

// MIDI 60 lies 9 semitones below 69, which gives about 261.63 Hz.
double VPitch::frequency() const { return 440.0 * std::pow(2.0, (static_cast<double>(midiNote_) - 69.0) / 12.0); }

VPitchPtr VPitch::pitchAtOffset(int8_t offset) const {
    return pitchWithMIDINote(static_cast<uint8_t>(midiNote_ + offset));
}

int8_t VPitch::offsetFromPitch(const VPitch& other) const {
    return static_cast<int8_t>(midiNote_ - other.midiNote_);
}

VComparisonResult VPitch::compare(const VPitch& other) const {
    if (midiNote_ > other.midiNote_) return VOrderedAscending;
    if (midiNote_ < other.midiNote_) return VOrderedDescending;
    return VOrderedSame;
}

std::string VPitch::description() const { return note_->displayString() + std::to_string(static_cast<int>(octave())); }

// A D♭4 is written as 61 and comes back as C♯4, still equal since equality compares MIDI numbers.
void VPitch::encodeWithCoder(Coder& coder) const { coder.encodeInt32(midiNote_, kMIDINoteKey); }

VPitchPtr VPitch::decodeWithCoder(Coder& coder) {
    if (!coder.containsValueForKey(kMIDINoteKey)) return nullptr;
    const int64_t midi = coder.decodeInt64(kMIDINoteKey);
    // Tested before the cast, or 256 would load as MIDI 0.
    if (midi < 0 || midi > 255) return nullptr;
    return pitchWithMIDINote(static_cast<uint8_t>(midi));
}

} // namespace orvo
