// SharedSoundFont: a SoundFont file loaded once per process and shared by
// every sampler that plays it (two open songs, the metronome and the note
// sampler hold one copy of its samples, not four).
//
// The font is read by FluidSynth's own loader into a synthesizer kept only to
// hold it (never rendered, never deleted). Each sampler's synthesizer gets a
// light view of it (attachTo) that hands out the shared font's presets;
// deleting a synthesizer deletes only its view. A loaded font stays loaded
// until the process ends.
//
// Threads: load() only on set-up threads (it reads the file; a lock keeps one
// load per file); the object is immutable afterwards, so its accessors and
// attachTo() may be called from any set-up thread. The presets it hands out
// are read by every render thread that plays them. FluidSynth keeps plain
// reference counts on the font and its samples, which only guard unloading;
// since the font is never unloaded, their value does not matter.
#pragma once

#include "platform/foundation/Error.h"

#include <cstddef>
#include <filesystem>
#include <utility>
#include <vector>

struct _fluid_hashtable_t;
struct _fluid_sfont_t;
struct _fluid_synth_t;

namespace orvo {

class SharedSoundFont {
public:
    // The font at `path`, loaded by the first call for that file (paths naming
    // the same file through links share one font). A file FluidSynth cannot
    // read gives nullptr and a kSamplerErrorSoundFontUnreadable record; the
    // next call tries again.
    static const SharedSoundFont* load(const std::filesystem::path& path, Error* error);

    // How many font files this process has loaded so far.
    static std::size_t filesLoaded();

    const std::filesystem::path& path() const { return path_; }
    // Whether the font has an instrument at (bank, program).
    bool hasInstrument(int bank, int program) const;

    // Puts a view of the font on top of `synth`'s font stack and returns its
    // font id there, or -1. The synthesizer frees the view with itself.
    int attachTo(::_fluid_synth_t* synth) const;

    SharedSoundFont(const SharedSoundFont&) = delete;
    SharedSoundFont& operator=(const SharedSoundFont&) = delete;

private:
    SharedSoundFont() = default;

    std::filesystem::path path_;
    ::_fluid_hashtable_t* settings_ = nullptr;  // the holder's settings
    ::_fluid_synth_t* holder_ = nullptr;        // owns font_
    ::_fluid_sfont_t* font_ = nullptr;
    std::vector<std::pair<int, int>> instruments_;  // (bank, program), sorted
};

} // namespace orvo
