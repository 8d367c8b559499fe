// The song view's two layouts as the settings see them: the document's mode
// roles (the document implements them; declared here once, without Qt, for
// the mode pop-up and the document) and the one reading and writing of the
// mode in the user defaults.
//
// Mode 0 is practice ("Waveform & Notation"), 1 tabbing ("Waveform,
// Spectrogram, & Notation").
//
// Threads: main thread only. Ownership: holders keep the roles weakly.
#pragma once

#include "platform/foundation/Observable.h"
#include "platform/foundation/UserDefaults.h"

#include <cstdint>
#include <string>

namespace orvo {

// The song view's mode, as the settings panel sees it.
class OrvoSongViewInfo : public virtual Observable {
public:
    static constexpr const char* kSongViewModeKey = "songViewMode";
    ~OrvoSongViewInfo() override = default;
    virtual int64_t songViewMode() const = 0;
};
class OrvoSongViewControl : public OrvoSongViewInfo {
public:
    virtual void userDidChangeSongViewMode(int64_t mode) = 0; // command
    virtual void setSongViewMode(int64_t mode) = 0;
};

inline constexpr const char* kSongViewModeDefaultsKey = "songViewMode";

// Stores the mode as a number under `key`.
inline void setSongViewModeForKey(UserDefaults& defaults, int64_t mode, const std::string& key) {
    defaults.setInteger(mode, key);
}

// The mode stored under `key`: 0 when missing, and 0 for anything that is
// not a mode (2 or more, or negative).
inline int64_t songViewModeForKey(const UserDefaults& defaults, const std::string& key) {
    const int64_t mode = defaults.integerForKey(key);
    return mode == 1 ? 1 : 0;
}

} // namespace orvo
