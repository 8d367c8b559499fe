// A sampler preset: which General MIDI instrument of the sound font a
// sampler plays, and how incoming keys map onto that instrument's keys.
//
// Presets are small text files of ours in resources/presets/<name>.preset:
//
//   # comment
//   name = Metronome
//   bank = 128          # 0..16383; 128 is the General MIDI percussion bank
//   program = 0         # 0..127
//   key 24 = 33         # incoming key 24 strikes key 33 of the instrument
//   length = 100        # ms, 1..10000: every note fades to silence this long
//                       # after its attack, whatever the font's own envelope
//
// Keys without a "key" line play themselves; without "length" notes keep the
// font's envelope. Plain value type; any thread.
#pragma once

#include "platform/foundation/Error.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace orvo {

inline constexpr const char* kSamplerErrorDomain = "OrvoSamplerErrorDomain";

enum SamplerErrorCode : long {
    kSamplerErrorSoundFontNotFound = 1,
    kSamplerErrorSoundFontUnreadable = 2,
    kSamplerErrorSynthesizer = 3,
    kSamplerErrorPresetNotFound = 4,
    kSamplerErrorPresetInvalid = 5,
    kSamplerErrorInstrumentMissing = 6,
};

// File extension and resource folder of preset files.
inline constexpr const char* kSamplerPresetExtension = "preset";
inline constexpr const char* kSamplerPresetSubdirectory = "presets";

struct SamplerPreset {
    std::string name;
    int bank = 0;
    int program = 0;
    std::array<std::uint8_t, 128> keyMap = identityKeyMap();
    int lengthMs = 0;  // 0: the font's own envelope

    static constexpr std::array<std::uint8_t, 128> identityKeyMap() {
        std::array<std::uint8_t, 128> map{};
        for (int k = 0; k < 128; ++k) map[k] = static_cast<std::uint8_t>(k);
        return map;
    }

    // Parses preset text; `source` names it in error records. Any malformed
    // line, unknown setting or value out of range fails the whole preset.
    static std::optional<SamplerPreset> parse(std::string_view text, std::string_view source, Error* error);
    // Reads and parses a file (at most 64 KiB).
    static std::optional<SamplerPreset> loadFromFile(const std::filesystem::path& path, Error* error);
    // The bundled preset "Metronome", "Guitar", ... from the resources.
    static std::optional<SamplerPreset> named(std::string_view name, Error* error);
};

} // namespace orvo
