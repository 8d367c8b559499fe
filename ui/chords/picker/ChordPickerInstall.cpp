/*
 * Wraps an OrvoChordSelectionController as the content of the chord lane's popover. The lane calls
 * the installed factory, shows the view it gets and focuses the search field. A dismissal reaches
 * the wrapper as the controller's delegate and is passed on to the request's callback, which
 * closes the popover.
 */
#include "ui/chords/picker/ChordPickerInstall.h"

#include "platform/ui/responder/Window.h"
#include "ui/chords/picker/OrvoChordSelectionController.h"

#include <QLineEdit>

namespace orvo::ui {

namespace {

class ChordPicker final : public ChordPickerContent, public OrvoChordSelectionDelegate {
public:
    explicit ChordPicker(const ChordPickerRequest& request)
        : controller_(request.entry), dismiss_(request.dismiss) {
        if (auto manager = request.chordManager.lock()) controller_.setChordManager(manager);
        controller_.setDelegate(this);
        // A negative location becomes 0 before the unsigned cast, which would turn -1 into a huge
        // value.
        controller_.setChordResultsLocation(uint64_t(std::max<int64_t>(0, request.chordResultsLocation)));
    }
    // The controller outlives this body, so it can still be told to drop its pointer to the dying
    // delegate.
    ~ChordPicker() override { controller_.setDelegate(nullptr); }

    QWidget* view() override { return controller_.view(); }
    Size preferredContentSize() const override { return OrvoChordSelectionController::kViewSize; }
    void focusSearchField() override {
        auto* field = controller_.searchField();
        if (!field) return;
        if (auto* window = dynamic_cast<Window*>(field->window()); window && window->makeFirstResponder(field)) return;
        field->lineEdit()->setFocus();
    }
    void dismissChordSelector() override {
        if (dismiss_) dismiss_();
    }

private:
    OrvoChordSelectionController controller_;
    std::function<void()> dismiss_;
};

} // namespace

std::unique_ptr<ChordPickerContent> makeChordPicker(const ChordPickerRequest& request) {
    return std::make_unique<ChordPicker>(request);
}

void installChordPicker() { setChordPickerFactory(&makeChordPicker); }

} // namespace orvo::ui
