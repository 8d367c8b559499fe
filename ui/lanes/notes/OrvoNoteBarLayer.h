// OrvoNoteBarLayer: one note bar of the note lane, a three-part image
// ("NoteLeftN", "NoteFillN", "NoteRightN", or the "NoteSelected…" set when
// selected) stretched over its bounds. It keeps the entry it shows (a
// working copy during an edit), its selected flag and, while an edit runs,
// the frame and stored entry to restore.
//
// OrvoKeyboardLayer: the pitch label column at the lane's left edge. It
// labels every C from MIDI note 12 to 96 (C0 … C7) at the height where that
// note sits, untransposed, and shows the hovered pitch spelled for the
// song's key in place of the label it covers (any label closer to it than
// a line of text).
//
// Neither animates. Threads: main thread only. Ownership: the lane's
// layer tree holds them; the keyboard holds its geometry weakly.
#pragma once

#include "model/VKey.h"
#include "model/VPitch.h"
#include "platform/ui/drawing/AttributedText.h"
#include "ui/lanes/entries/OrvoEntryLayerController.h"

#include <optional>

namespace orvo::lanes {

class OrvoNoteBarLayer : public EntryLayer {
public:
    static constexpr double preferredHeight = 8;
    static constexpr double preferredMinimumWidth = 5;

    OrvoNoteBarLayer();
    static std::shared_ptr<OrvoNoteBarLayer> make() { return std::make_shared<OrvoNoteBarLayer>(); }

    OrvoNoteEntryPtr noteEntry() const { return entryValue().entryAs<OrvoNoteEntry>(); }
    bool isSelected() const { return selected_; }
    // Sets the flag; redraws when it changed. Returns whether it changed.
    bool setSelected(bool selected);

    // The edit backup ("oldFrame", "oldEntryValue").
    const std::optional<ui::Rect>& oldFrame() const { return oldFrame_; }
    const OrvoNoteEntryPtr& oldEntry() const { return oldEntry_; }
    void setBackup(ui::Rect frame, OrvoNoteEntryPtr entry) {
        oldFrame_ = frame;
        oldEntry_ = std::move(entry);
    }
    void clearBackup() {
        oldFrame_.reset();
        oldEntry_.reset();
    }

    void drawInContext(ui::GraphicsContext& context) override;

private:
    bool selected_ = false;
    std::optional<ui::Rect> oldFrame_;
    OrvoNoteEntryPtr oldEntry_;
};
using OrvoNoteBarLayerPtr = std::shared_ptr<OrvoNoteBarLayer>;

class OrvoKeyboardLayer : public ui::Layer {
public:
    // 24 points wide: the hovered name ("C♯3") in the fonts installed here
    // is wider than 20 points.
    static ui::Size preferredSize() { return {24, 0}; }
    static ui::Color octaveMarkerForegroundColor();
    static ui::Color displayPitchForegroundColor();
    static const ui::TextAttributes& attributesForOctaveMarkers();
    static const ui::TextAttributes& attributesForDisplayMarkers();
    // The accidental of the hovered pitch: the symbol font of 11 points,
    // raised 2 points, kerning −1.
    static const ui::TextAttributes& modAttributes();

    OrvoKeyboardLayer();
    static std::shared_ptr<OrvoKeyboardLayer> make();

    void setMusicViewportManager(std::weak_ptr<songview::MusicViewportManager> viewport) {
        viewport_ = std::move(viewport);
    }
    const VPitchPtr& displayedPitch() const { return displayedPitch_; }
    void setDisplayedPitch(VPitchPtr pitch) { displayedPitch_ = std::move(pitch); }
    const VKeyPtr& currentKey() const { return currentKey_; }
    void setCurrentKey(VKeyPtr key) { currentKey_ = std::move(key); }
    const ui::LayerPtr& drawingLayer() const { return drawingLayer_; }

    // Marks this layer and its drawing layer for drawing.
    void redisplay();
    void layoutSublayers() override;

    // What one drawing shows: each text with the bottom-left of its line box.
    struct Label {
        ui::AttributedText text;
        ui::Point at;
    };
    std::vector<Label> labels() const;
    // The printed name of the hovered pitch (spelled for the key), in runs.
    static ui::AttributedText displayTextForPitch(const VPitch& pitch, const VKey* key);

private:
    void drawLabels(ui::GraphicsContext& context);
    std::weak_ptr<songview::MusicViewportManager> viewport_;
    VPitchPtr displayedPitch_;
    VKeyPtr currentKey_;
    ui::LayerPtr drawingLayer_;
};

} // namespace orvo::lanes
