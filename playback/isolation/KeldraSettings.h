// KeldraSettings: one state of the stereo isolation effect (on or off,
// isolate or remove, pan position, width, frequency band) and its JSON form,
// the "keldra.json" member of a document and the isolation data of an export
// request.
//
// A plain value, copied freely; the functions keep no state and may run on
// any thread. Decoding refuses anything the isolator could not play safely:
// the caller's settings then stay as they were and *error says why in plain
// words.
#pragma once

#include "platform/foundation/Error.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace orvo {

inline constexpr const char* kKeldraSettingsErrorDomain = "OrvoKeldraSettingsErrorDomain";
enum KeldraSettingsErrorCode : long {
    kKeldraSettingsNotJSONError = 1,   // the data is not JSON, or its top level is not an object
    kKeldraSettingsMissingKeyError = 2, // a key is missing or holds the wrong JSON type
    kKeldraSettingsOutOfRangeError = 3, // a number the isolator cannot take
    kKeldraSettingsWriteError = 4,      // encoding refused (a number that is not finite)
};

struct KeldraSettings {
    bool bypass;
    bool mute;
    double pan;            // -1 (left) .. +1 (right)
    double width;          // KeldraMinPanWidth .. KeldraMaxPanWidth
    double startFrequency; // Hz, above 0
    double endFrequency;   // Hz, above startFrequency

    KeldraSettings(bool bypass, bool mute, double pan, double width, double startFrequency, double endFrequency)
        : bypass(bypass), mute(mute), pan(pan), width(width), startFrequency(startFrequency),
          endFrequency(endFrequency) {}

    bool operator==(const KeldraSettings&) const = default;

    // Compact JSON with the six keys "bypass", "mute" (true/false), "pan",
    // "width", "startFrequency", "endFrequency" (numbers). Nothing, and
    // *error, for a value whose numbers are not finite (JSON cannot hold
    // them, so the file would not read back).
    std::optional<std::vector<uint8_t>> JSONData(Error* error = nullptr) const;

    // The value of JSON data holding all six keys with their types (strict:
    // 0/1 are not booleans; keys besides the six are ignored), whose numbers
    // are finite also in single precision (the isolator's), with pan in
    // -1 .. 1, width in the isolator's range, 0 < start < end. Nothing and
    // *error otherwise.
    static std::optional<KeldraSettings> fromJSONData(const std::vector<uint8_t>& data, Error* error = nullptr);
};

} // namespace orvo
