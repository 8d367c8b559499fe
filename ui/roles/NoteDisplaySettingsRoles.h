// The document's display settings as the Notes tab, the chord diagrams and
// the window commands see them: how chords and notation show and which hand
// the diagrams are drawn for. The document implements both roles.
//
// Threads: main thread only. Ownership: holders keep the role weakly.
#pragma once

#include "platform/foundation/Observable.h"
#include "ui/roles/SongViewDocument.h"

#include <cstdint>

namespace orvo::ui {

using songview::OrvoChordsDisplay;
using songview::OrvoNotationDisplay;

// What the document shows. The values are raw: a document's view settings
// file may hold one outside the enumerations. Observable keys below.
class OrvoNoteDisplaySettingsInfo : public virtual Observable {
public:
    static constexpr const char* kChordsDisplayKey = "chordsDisplay";
    static constexpr const char* kLeftHandedChordsKey = "leftHandedChords";
    static constexpr const char* kNotationDisplayKey = "notationDisplay";
    ~OrvoNoteDisplaySettingsInfo() override = default;
    virtual int64_t chordsDisplay() const = 0;
    virtual bool leftHandedChords() const = 0;
    virtual int64_t notationDisplay() const = 0;
};

// The document's side: it applies a choice, stores it as the new default and
// announces it.
class OrvoNoteDisplaySettingsControl : public OrvoNoteDisplaySettingsInfo {
public:
    virtual void setChordsDisplay(int64_t value) = 0;
    virtual void setLeftHandedChords(bool value) = 0;
    virtual void setNotationDisplay(int64_t value) = 0;
    virtual void userDidChangeChordsDisplay(OrvoChordsDisplay value) = 0;
    virtual void userDidChangeLeftHandedChords(bool value) = 0;
    virtual void userDidChangeNotationDisplay(OrvoNotationDisplay value) = 0;
};

} // namespace orvo::ui
