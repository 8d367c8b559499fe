// Views that show chords outside the chord lane's layer tree.
//
// VChordView draws one chord-box diagram: the grid from a scheme, the marks
// and the base-fret marker in fixed sizes and colours, for the hand the
// nearest widget at or above it names with the property
// kLeftHandedChordsProperty (right-handed when none does; the chord lane
// names its song's hand on the picker it opens). Setting `shape`
// (observable, so a binding can set it) drops the diagram; the next layout
// rebuilds it once, however many shapes were set in between. A null shape
// draws the logged empty six-string grid.
//
// OrvoChordEntryView shows one chord entry: its name as the chord manager
// spells it for display, optionally with the entry's chord box below, in a
// lightly tinted frame with round corners that turns blue when selected.
// Without a chord manager or an entry it shows an empty name and no
// diagram. The box is made once and then only hidden and shown.
//
// Main thread only. The entry view holds the chord manager weakly, the
// entry and tuning strongly; the box view is its child.
#pragma once

#include "model/VStringedInstrumentTuning.h"
#include "platform/foundation/Observable.h"
#include "platform/ui/views/View.h"
#include "ui/chords/ChordShapeLayer.h"
#include "ui/roles/OrvoChordManager.h"

#include <memory>

namespace orvo::ui {

// A bool widget property: the chord diagrams inside the widget are drawn
// left-handed (true) or right-handed (false).
inline constexpr const char* kLeftHandedChordsProperty = "orvoLeftHandedChords";

class VChordView : public View, public Observable {
public:
    static constexpr const char* kShapeKey = "shape";

    explicit VChordView(Rect frame = {}, View* superview = nullptr);

    // The process-wide scheme of chord views; a subclass answers another.
    virtual VELKChordDrawingSchemePtr sharedScheme() const;

    const VELKChordShapePtr& shape() const { return shape_; }
    void setShape(VELKChordShapePtr shape);
    AnyValue valueForKey(const std::string& key) const override;

    // The hand named by this view or its nearest ancestor that names one.
    bool drawsLeftHanded() const;
    // The current grid; null until the next layout after a shape change.
    const VELKChordGridLayerPtr& grid() const { return grid_; }
    const LayerPtr& marker() const { return marker_; }
    Rect fretMarkerBounds() const { return marker_ ? marker_->bounds() : Rect{}; }
    // (71 + the marker's width, 79).
    Size intrinsicContentSize() const;

    bool needsLayout() const { return needsLayout_; }
    // Rebuilds the diagram when the shape changed since the last layout.
    void layout();
    void layoutIfNeeded() {
        if (needsLayout_) layout();
    }
    // The window's backing scale: every layer redraws at it.
    void setBackingScale(double scale);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void setupShapeLayers();

    VELKChordShapePtr shape_;
    VELKChordGridLayerPtr grid_;
    LayerPtr marker_;
    bool needsLayout_ = true;
};

class OrvoChordEntryView : public View {
public:
    explicit OrvoChordEntryView(Rect frame = {}, View* superview = nullptr);
    ~OrvoChordEntryView() override;

    const OrvoChordEntryPtr& chordEntry() const { return chordEntry_; }
    void setChordEntry(OrvoChordEntryPtr entry);
    std::shared_ptr<OrvoChordManager> chordManager() const { return chordManager_.lock(); }
    void setChordManager(const std::shared_ptr<OrvoChordManager>& manager);
    // Triggers only: a change refreshes the box and the name.
    const VStringedInstrumentTuningPtr& tuning() const { return tuning_; }
    void setTuning(VStringedInstrumentTuningPtr tuning);
    double pitchAdjustment() const { return pitchAdjustment_; }
    void setPitchAdjustment(double semitones);
    bool isSelected() const { return selected_; }
    void setSelected(bool selected);
    bool showChordBox() const { return showChordBox_; }
    void setShowChordBox(bool show);
    // The box's shape.
    VELKChordShapePtr shape() const { return chordBoxView_ ? chordBoxView_->shape() : nullptr; }
    void setShape(VELKChordShapePtr shape);

    // The name label (a text layer of the view's layer) and the box, made
    // on first use.
    const std::shared_ptr<TextLayer>& chordTextField();
    VChordView* chordBoxView();
    // The box's shape from the chord manager, when there is an entry.
    void refreshChordBox();

    // Frame colours and the name (when it changed). Runs before each paint.
    void updateLayer();
    Size intrinsicContentSize();
    // Places the label (and box); the name stays centred over the grid for
    // the box's current marker width.
    void layout();
    // What the next paint does first: updateLayer and layout when due.
    void displayIfNeeded();

    static Color normalBorderColor();
    static Color normalBackgroundColor();
    static Color selectedBorderColor();
    static Color selectedBackgroundColor();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool hasManagerAndEntry() const { return chordEntry_ && !chordManager_.expired(); }
    void markNeedsDisplay();
    void updateBoxVisibility();

    OrvoChordEntryPtr chordEntry_;
    std::weak_ptr<OrvoChordManager> chordManager_;
    VStringedInstrumentTuningPtr tuning_;
    double pitchAdjustment_ = 0;
    bool selected_ = false;
    bool showChordBox_ = false;
    std::shared_ptr<TextLayer> chordTextField_;
    VChordView* chordBoxView_ = nullptr; // owned as a child widget
    bool boxAdded_ = false;
    bool needsUpdateLayer_ = true;
    bool needsLayout_ = true;
};

} // namespace orvo::ui
