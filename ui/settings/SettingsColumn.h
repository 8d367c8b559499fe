// Small pieces the settings tabs share: a column that places its rows from
// the top down (fixed heights, full width less the insets), a one-line label,
// and the wiring of a control's action to a handler of its controller.
//
// Main thread only.
#pragma once

#include "platform/ui/controls/Controls.h"
#include "platform/ui/drawing/Text.h"
#include "platform/ui/views/View.h"
#include "ui/toolkit/Cells.h"

#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

namespace orvo::ui {

// Rows are placed from the top: each has a height, a space above it and
// horizontal insets; the column's own height is not changed.
class SettingsColumnView : public View {
public:
    struct Row {
        View* view = nullptr;
        double height = 0;
        double spaceAbove = 0;
        double leftInset = 0, rightInset = 0;
        View* accessory = nullptr; // placed just right of the row, centred on it
        Size accessorySize;
    };
    explicit SettingsColumnView(Rect frame = {}, View* superview = nullptr) : View(frame, superview) {}
    // Adds `view` as a subview and as the next row.
    void addRow(View* view, double height, double spaceAbove, double leftInset = 0, double rightInset = 0);
    // Puts `accessory` (a subview) `size` big 2 points right of `row`'s view,
    // in its right inset. A view that is no row is a programming error.
    void setAccessory(View* row, View* accessory, Size size);
    // The height the rows take, from the top.
    double contentHeight() const;
    void layoutRows();
    // A hidden row keeps its place (the column does not close up).
    const std::vector<Row>& rows() const { return rows_; }

protected:
    void frameDidChange() override { layoutRows(); }

private:
    std::vector<Row> rows_;
};

// One line of text drawn from the left, vertically centred (by default the
// system font at 11 points, black at 0.6).
class SettingsLabel : public View {
public:
    explicit SettingsLabel(Rect frame = {}, View* superview = nullptr);
    const std::string& text() const { return text_; }
    void setText(std::string text);
    const TextAttributes& attributes() const { return attributes_; }
    void setAttributes(TextAttributes attributes);
    void drawRect(Rect dirty) override;

private:
    std::string text_;
    TextAttributes attributes_;
};

// A check box of the song settings pane, drawn by the pane's image check box
// cell (small, its own title style).
class EffectsCheckbox : public toolkit::CellButton {
public:
    explicit EffectsCheckbox(std::string title, Rect frame = {}, View* superview = nullptr);
    bool isOn() const { return state() == ControlStateValue::On; }
};

// A pop-up of the song settings pane, drawn by the pane's image pop-up cell.
toolkit::CellPopUpButton* newEffectsPopUp();

// A speaker struck through: shown beside a control that can be set but is
// not heard now (its tool tip says why).
class MutedIndicator : public View {
public:
    static constexpr Size kSize{14, 14};
    explicit MutedIndicator(Rect frame = {}, View* superview = nullptr);
    void drawRect(Rect dirty) override;
};

// Makes `responder` the target of `control` with `action`, run by `handler`.
void connectControl(Control* control, Responder* responder, const Action& action,
                    std::function<void(ActionSender*)> handler);
// Leaves the controls without a target (a controller going before its views).
void disconnectControls(std::initializer_list<Control*> controls);

} // namespace orvo::ui

namespace orvo::ui {

// A check box: a small square with a tick when on, the title to its right.
class SettingsCheckbox : public Button {
public:
    explicit SettingsCheckbox(std::string title, Rect frame = {}, View* superview = nullptr);
    bool isOn() const { return state() == ControlStateValue::On; }
    void drawRect(Rect dirty) override;
};

} // namespace orvo::ui
