// The concrete controls the views use: buttons, segmented controls, sliders
// with end-cap images, pop-up buttons and text fields. Each keeps the model
// the views program against (state, segments, float value, items, string)
// and draws itself simply; artwork comes from the images set on it.
// Main thread only.
#pragma once

#include "platform/ui/controls/Control.h"

#include <QImage>

#include <memory>
#include <optional>
#include <string>
#include <vector>

class QLineEdit;

namespace orvo::ui {

// ---------------------------------------------------------------- Button
class Button : public Control {
public:
    enum class Type { MomentaryPushIn, MomentaryChange, Toggle, Switch };
    explicit Button(Rect frame = {}, View* superview = nullptr);

    Type buttonType() const { return type_; }
    void setButtonType(Type t) { type_ = t; }
    const std::string& title() const { return title_; }
    void setTitle(std::string t);
    // Shown normally, and while pressed (momentary change) or on (toggle).
    void setImage(QImage image);
    void setAlternateImage(QImage image);
    const QImage& image() const { return image_; }
    const QImage& alternateImage() const { return alternateImage_; }
    bool isBordered() const { return bordered_; }
    void setBordered(bool on);
    // Sends the action when the mouse goes down instead of on release.
    bool sendsActionOnMouseDown() const { return actionOnMouseDown_; }
    void setSendsActionOnMouseDown(bool on) { actionOnMouseDown_ = on; }

    ControlStateValue state() const;
    void setState(ControlStateValue state);
    bool isHighlighted() const { return highlighted_; }

    // A click as the user makes it: toggles the state of toggle and switch
    // buttons and sends the action.
    void performClick();
    // The image drawn in the current state (null when none).
    const QImage& currentImage() const;

    void drawRect(Rect dirty) override;

protected:
    void mousePressEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;

private:
    Type type_ = Type::MomentaryPushIn;
    std::string title_;
    QImage image_, alternateImage_;
    bool bordered_ = true;
    bool highlighted_ = false;
    bool actionOnMouseDown_ = false;
};

// ------------------------------------------------------ SegmentedControl
class SegmentedControl : public Control {
public:
    enum class TrackingMode { SelectOne, SelectAny, Momentary };
    explicit SegmentedControl(Rect frame = {}, View* superview = nullptr);

    int segmentCount() const { return int(segments_.size()); }
    void setSegmentCount(int count);
    void setLabel(const std::string& label, int segment);
    std::string labelForSegment(int segment) const;
    void setImage(QImage image, int segment);
    void setToolTip(const std::string& tip, int segment);
    std::string toolTipForSegment(int segment) const;
    // 0 = share the remaining width equally.
    void setWidth(double width, int segment);
    double widthForSegment(int segment) const;
    void setEnabled(bool enabled, int segment);
    bool isEnabledForSegment(int segment) const;

    TrackingMode trackingMode() const { return mode_; }
    void setTrackingMode(TrackingMode m) { mode_ = m; }
    // The value: the selected segment, −1 for none.
    int selectedSegment() const;
    void setSelectedSegment(int segment);
    bool isSelectedForSegment(int segment) const;
    void setSelected(bool selected, int segment);

    // The segment under x (in bounds), −1 outside.
    int segmentAtX(double x) const;
    // A click on `segment` as the user makes it.
    void clickSegment(int segment);

    void drawRect(Rect dirty) override;

protected:
    void mousePressEvent(QMouseEvent* e) override;
    bool event(QEvent* e) override;

private:
    struct Segment {
        std::string label, toolTip;
        QImage image;
        double width = 0;
        bool enabled = true, selected = false;
    };
    std::vector<Segment> segments_;
    TrackingMode mode_ = TrackingMode::SelectOne;
};

// ----------------------------------------------------------------- Slider
// A horizontal slider with float values between minValue and maxValue, and
// optional images at its ends (a click on an end image jumps to that end;
// the pressed variant shows while it is held).
class Slider : public Control {
public:
    explicit Slider(Rect frame = {}, View* superview = nullptr);

    double minValue() const { return min_; }
    double maxValue() const { return max_; }
    void setMinValue(double v);
    void setMaxValue(double v);
    void setObjectValue(const AnyValue& value) override; // clamps numbers to [min, max]

    void setMinimumValueImage(QImage image, QImage pressed = {});
    void setMaximumValueImage(QImage image, QImage pressed = {});
    void setTrackImages(QImage left, QImage fill, QImage right);
    void setKnobImage(QImage image);
    virtual double knobThickness() const;

    // Geometry in bounds (y-up): the track between the end images.
    Rect trackRect() const;
    double valueForX(double x) const;
    double xForValue(double value) const;

    // Called with the x of a press / drag / release (bounds coordinates), as
    // the mouse events do.
    void trackPress(double x);
    void trackDrag(double x);
    void trackRelease(double x);
    enum class Part { None, MinimumImage, MaximumImage, Track };
    Part pressedPart() const { return pressed_; }

    void drawRect(Rect dirty) override;

protected:
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;

private:
    double clamp(double v) const;
    double min_ = 0, max_ = 1;
    QImage minImage_, minPressed_, maxImage_, maxPressed_;
    QImage trackLeft_, trackFill_, trackRight_, knob_;
    Part pressed_ = Part::None;
};

// A slider whose end images come from a table indexed by an indicator
// number (the transport strip switches the same slider between volume,
// zoom and intensity, each with its own end images).
class TexturedSlider : public Slider {
public:
    explicit TexturedSlider(Rect frame = {}, View* superview = nullptr) : Slider(frame, superview) {}
    void setEndImagesForIndicator(int indicator, QImage minimum, QImage maximum);
    int indicator() const { return indicator_; }
    // Switches the end images (none when the table has no entry).
    void setIndicator(int indicator);

private:
    std::map<int, std::pair<QImage, QImage>> table_;
    int indicator_ = 0;
};

// ------------------------------------------------------------ PopUpButton
// A button that shows a menu of items; the value is the selected index
// (−1 for none). Pull-down buttons keep their title and select nothing.
class PopUpButton : public Control {
public:
    explicit PopUpButton(Rect frame = {}, View* superview = nullptr, bool pullsDown = false);

    Menu& menu() { return *menu_; }
    bool pullsDown() const { return pullsDown_; }
    void addItemWithTitle(const std::string& title);
    void addItemsWithTitles(const std::vector<std::string>& titles);
    void removeAllItems();
    int numberOfItems() const { return int(menu_->items().size()); }
    std::shared_ptr<MenuItem> itemAtIndex(int index) const;

    int indexOfSelectedItem() const;
    void selectItemAtIndex(int index);
    void selectItemWithTitle(const std::string& title);
    std::shared_ptr<MenuItem> selectedItem() const;
    std::string titleOfSelectedItem() const;

    // Told just before the menu shows (the views refill it there).
    int onWillPopUp(std::function<void()> fn);
    // Shows the menu below the button (not blocking).
    void popUp();
    // The user chose item `index` from the menu.
    void chooseItem(int index);

    void drawRect(Rect dirty) override;

protected:
    void mousePressEvent(QMouseEvent* e) override;

private:
    std::unique_ptr<Menu> menu_;
    bool pullsDown_;
    std::map<int, std::function<void()>> willPopUp_;
    int nextId_ = 1;
};

// -------------------------------------------------------------- TextField
// A single-line text field over QLineEdit. Editing ends on Return, Tab or
// losing focus: the text becomes the value, is written back through the
// "value" binding and the action is sent. Escape and other commands go to
// the command handler first (like a field editor's doCommandBySelector).
class TextField : public Control {
public:
    explicit TextField(Rect frame = {}, View* superview = nullptr);

    bool isEditable() const;
    void setEditable(bool on);
    void setPlaceholderString(const std::string& s);
    void setAlignment(Qt::Alignment a);
    void setObjectValue(const AnyValue& value) override;
    QLineEdit* lineEdit() const { return edit_; }

    enum class EndReason { Return, Tab, Other };
    int onEndEditing(std::function<void(EndReason)> fn);
    // Returns true when the command (e.g. "cancelOperation:") was handled.
    void setCommandHandler(std::function<bool(const Action&)> handler) { commandHandler_ = std::move(handler); }

    // Ends editing as Return/Tab/focus loss do.
    void endEditing(EndReason reason);

protected:
    void frameDidChange() override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QLineEdit* edit_;
    std::function<bool(const Action&)> commandHandler_;
    std::map<int, std::function<void(EndReason)>> endEditing_;
    int nextId_ = 1;
    bool ending_ = false;
};

} // namespace orvo::ui
