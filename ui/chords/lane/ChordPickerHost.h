// How the chord lane opens the chord picker without depending on it: the
// picker's folder installs a factory that makes its controller for an
// entry; the lane shows the content in an application-defined popover above
// the chord and closes it through the request's `dismiss` (the picker calls
// it on cancel and after applying). Without a factory a double-click marks
// the chord as edited and opens nothing.
//
// Main thread only. The popover owns the content's view; the lane owns the
// content object until the popover closes.
#pragma once

#include "model/OrvoUserEntry.h"
#include "platform/ui/drawing/Drawing.h"
#include "ui/roles/OrvoChordManager.h"

#include <functional>
#include <memory>

class QWidget;

namespace orvo::ui {

struct ChordPickerRequest {
    OrvoChordEntryPtr entry;
    std::weak_ptr<OrvoChordManager> chordManager;
    // The frame whose detected candidates the picker lists (the entry's location).
    int64_t chordResultsLocation = 0;
    // Closes the popover (the picker's "dismiss the chord selector").
    std::function<void()> dismiss;
};

// What the lane needs of a made picker.
class ChordPickerContent {
public:
    virtual ~ChordPickerContent() = default;
    // The content view; the popover takes it over.
    virtual QWidget* view() = 0;
    virtual Size preferredContentSize() const = 0;
    // Puts the keyboard focus in the search field.
    virtual void focusSearchField() = 0;
};

using ChordPickerFactory = std::function<std::unique_ptr<ChordPickerContent>(const ChordPickerRequest&)>;

// The process's picker factory (empty until the picker installs one).
inline ChordPickerFactory& chordPickerFactory() {
    static ChordPickerFactory factory;
    return factory;
}
inline void setChordPickerFactory(ChordPickerFactory factory) { chordPickerFactory() = std::move(factory); }

} // namespace orvo::ui
