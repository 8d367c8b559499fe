// The go-to sheets: a window-modal dialog on the document window that takes a
// bar and beat or a time, and hands back the position the user confirmed (OK,
// code 1) or nothing (Cancel, code 0). The entry field is bound to the view
// controller's `location` through "BarBeatValueTransformer" or
// "TimeValueTransformer"; a text the transformer refuses leaves `location` as
// it was (the field shows it again), so OK always hands back a usable value.
//
// Main thread only. The window controller owns its dialog; the running
// sheet's end handler keeps the window controller and the view controller
// alive until the sheet has ended.
#pragma once

#include "platform/foundation/Observable.h"
#include "platform/reactive/KeyPath.h"

#include <QPointer>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <QDialog>
class QWidget;

namespace orvo {

namespace ui {
class TextField;
}

// The content of a sheet: an entry field bound to `location`.
class GoToViewController : public Observable,
                           public KeyValueCoding,
                           public std::enable_shared_from_this<GoToViewController> {
public:
    ~GoToViewController() override;
    // Made on first use; owned by whoever reparents it (the sheet).
    QWidget* view();
    ui::TextField* entryField() const { return view_ ? field_ : nullptr; }
    // Writes the field's text through its binding now (OK does this first).
    void commitEditing();

protected:
    explicit GoToViewController(const char* transformerName);
    virtual bool hasUsableLocation() const = 0;

private:
    const char* transformerName_;
    QPointer<QWidget> view_;
    ui::TextField* field_ = nullptr; // a child of view_: valid only while view_ is
};

// `location`: {bar, beat} counted from 0; starts empty.
class GoToBarBeatViewController : public GoToViewController {
public:
    GoToBarBeatViewController();
    const std::vector<std::int64_t>& location() const { return location_; }
    void setLocation(std::vector<std::int64_t> location);

    AnyValue valueForKey(const std::string& key) const override;
    bool setValue(const AnyValue& value, const std::string& key) override;
    void setNilValueForKey(const std::string& key) override;

protected:
    bool hasUsableLocation() const override { return location_.size() == 2; }

private:
    std::vector<std::int64_t> location_;
};

// `location`: seconds; starts at 0.
class GoToTimeViewController : public GoToViewController {
public:
    GoToTimeViewController();
    double location() const { return location_; }
    void setLocation(double seconds);

    AnyValue valueForKey(const std::string& key) const override;
    bool setValue(const AnyValue& value, const std::string& key) override;
    void setNilValueForKey(const std::string& key) override;

protected:
    bool hasUsableLocation() const override { return true; }

private:
    double location_ = 0;
};

class GoToWindowController : public std::enable_shared_from_this<GoToWindowController> {
public:
    using BarBeatCompletion =
        std::function<void(GoToWindowController&, std::optional<std::vector<std::int64_t>> result)>;
    using TimeCompletion = std::function<void(GoToWindowController&, std::optional<double> seconds)>;

    static std::shared_ptr<GoToWindowController> make();
    ~GoToWindowController();

    // Without a parent window nothing is shown and the handler never runs.
    void beginSheetWithBarBeat(std::vector<std::int64_t> location, QWidget* parent, BarBeatCompletion completion);
    void beginSheetWithTime(double seconds, QWidget* parent, TimeCompletion completion);

    // The sheet's buttons: end the sheet with 1 or 0 when both the sheet and
    // its parent exist.
    void buttonOK();
    void buttonCancel();

    QWidget* modalWindow() const { return modalWindow_; }
    void setModalWindow(QWidget* window) { modalWindow_ = window; }
    // The sheet (made on first use).
    QDialog* window();

private:
    GoToWindowController() = default;
    // Steps shared by both sheets; `finished` gets the return code.
    void runSheet(const std::shared_ptr<GoToViewController>& content, QWidget* parent,
                  std::function<void(long code)> finished);
    QPointer<QWidget> modalWindow_;
    QPointer<QDialog> window_;
    std::shared_ptr<GoToViewController> content_;
};

} // namespace orvo
