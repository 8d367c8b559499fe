/*
 * Asks for a position, as bar and beat or as a time, in a sheet over a parent window and hands the
 * answer to a completion. A beginSheet call makes a content controller with the starting location,
 * and runSheet() puts its view into one reused dialog. The text field is bound to the controller's
 * "location" through a value transformer. OK commits the edit and then ends the dialog, whose
 * finished signal leads to the completion. Content and window controllers must be owned by a
 * shared_ptr, because they hand out references to themselves.
 */
#include "ui/window/commands/GoToSheets.h"

#include "platform/foundation/Localization.h"
#include "platform/ui/controls/Controls.h"
#include "ui/window/commands/ValueTransformers.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace orvo {

namespace {
constexpr const char* kLocationKey = "location";
} // namespace

// ------------------------------------------------------------ view controllers

GoToViewController::GoToViewController(const char* transformerName) : transformerName_(transformerName) {
    registerGoToValueTransformers();
}

GoToViewController::~GoToViewController() {
    // The field is a child of the view, so field_ may be used only while view_ is still set.
    if (view_ && field_) field_->unbindAll(); // the sheet may have deleted the view, field and all
    delete view_.data();
}

QWidget* GoToViewController::view() {
    if (view_) return view_;
    auto* view = new QWidget;
    view->setObjectName(QString::fromUtf8(transformerName_));
    auto* layout = new QHBoxLayout(view);
    layout->setContentsMargins(20, 18, 20, 10);
    const bool time = std::string_view(transformerName_) == kTimeValueTransformerName;
    auto* label = new QLabel(QString::fromStdString(localized(time ? "Go to time:" : "Go to bar and beat:")), view);
    layout->addWidget(label);
    field_ = new ui::TextField(ui::Rect{{0, 0}, {110, 24}});
    field_->setMinimumSize(110, 24);
    field_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    field_->setPlaceholderString(time ? "00:00.000" : "0001.01");
    layout->addWidget(field_);
    // Needs shared_from_this(), so view() must not be called from a constructor or on a controller
    // without a shared_ptr owner.
    field_->bind("value", std::static_pointer_cast<Observable>(shared_from_this()), kLocationKey,
                 ui::BindingOptions{transformerName_, {}});
    view_ = view;
    return view;
}

void GoToViewController::commitEditing() {
    if (!view_ || !field_) return;
    // Only an edited text is written: an unedited field hands back the
    // location as it came, not as it was printed.
    field_->endEditing(ui::TextField::EndReason::Other);
    // A refused text left `location` as it was: show that again.
    if (auto transformer = ui::ValueTransformer::valueTransformerForName(transformerName_))
        field_->setObjectValue(transformer->transformedValue(valueForKey(kLocationKey)));
}

GoToBarBeatViewController::GoToBarBeatViewController() : GoToViewController(kBarBeatValueTransformerName) {}

void GoToBarBeatViewController::setLocation(std::vector<std::int64_t> location) {
    setValueForKey(kLocationKey, location_, std::move(location));
}

AnyValue GoToBarBeatViewController::valueForKey(const std::string& key) const {
    return key == kLocationKey ? AnyValue(location_) : AnyValue();
}

bool GoToBarBeatViewController::setValue(const AnyValue& value, const std::string& key) {
    if (key != kLocationKey) return false;
    const auto* path = value.get<std::vector<std::int64_t>>();
    // A value of another type is refused and the location stays unchanged.
    if (!path) return false;
    setLocation(*path);
    return true;
}

// A refused entry: the previous location stays.
void GoToBarBeatViewController::setNilValueForKey(const std::string&) {}

GoToTimeViewController::GoToTimeViewController() : GoToViewController(kTimeValueTransformerName) {}

void GoToTimeViewController::setLocation(double seconds) { setValueForKey(kLocationKey, location_, seconds); }

AnyValue GoToTimeViewController::valueForKey(const std::string& key) const {
    return key == kLocationKey ? AnyValue(location_) : AnyValue();
}

bool GoToTimeViewController::setValue(const AnyValue& value, const std::string& key) {
    // Text is refused first, whatever number() would make of it; only a real number becomes the
    // seconds.
    if (key != kLocationKey || value.string() || !value.number()) return false;
    setLocation(*value.number());
    return true;
}

void GoToTimeViewController::setNilValueForKey(const std::string&) {}

// ------------------------------------------------------------ window controller

std::shared_ptr<GoToWindowController> GoToWindowController::make() {
    return std::shared_ptr<GoToWindowController>(new GoToWindowController);
}

GoToWindowController::~GoToWindowController() { delete window_.data(); }

QDialog* GoToWindowController::window() {
    // The dialog is built once and reused for later sheets while window_ is set.
    if (window_) return window_;
    auto* dialog = new QDialog;
    dialog->setObjectName("GoToWindowController");
    auto* layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(0, 0, 0, 14);
    auto* content = new QWidget(dialog);
    content->setObjectName("contentView");
    auto* contentLayout = new QVBoxLayout(content);
    contentLayout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(content);
    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(20, 0, 20, 0);
    buttons->addStretch();
    auto* cancel = new QPushButton(QString::fromStdString(localized("Cancel")), dialog);
    cancel->setObjectName("cancelButton");
    auto* ok = new QPushButton(QString::fromStdString(localized("OK")), dialog);
    ok->setObjectName("okButton");
    ok->setDefault(true);
    buttons->addWidget(cancel);
    buttons->addWidget(ok);
    layout->addLayout(buttons);
    // The connections live in the dialog this controller owns, so a strong reference here would
    // keep both alive for good.
    std::weak_ptr<GoToWindowController> weak = weak_from_this();
    QObject::connect(ok, &QPushButton::clicked, dialog, [weak] {
        if (auto self = weak.lock()) self->buttonOK();
    });
    QObject::connect(cancel, &QPushButton::clicked, dialog, [weak] {
        if (auto self = weak.lock()) self->buttonCancel();
    });
    window_ = dialog;
    return dialog;
}

void GoToWindowController::buttonOK() {
    // Without a dialog and a modal window set by runSheet() there is no sheet to end, so the click
    // does nothing.
    if (!window_ || !modalWindow_) return;
    // Must come before done(): that emits finished at once, and the completion then reads the
    // location, which would still be the old one.
    if (content_) content_->commitEditing();
    window_->done(1);
}

void GoToWindowController::buttonCancel() {
    if (!window_ || !modalWindow_) return;
    window_->done(0);
}

void GoToWindowController::runSheet(const std::shared_ptr<GoToViewController>& content, QWidget* parent,
                                    std::function<void(long code)> finished) {
    modalWindow_ = parent;
    content_ = content;
    QDialog* sheet = window();
    if (auto* area = sheet->findChild<QWidget*>("contentView")) {
        // The reused dialog may still hold the view of an earlier sheet; left visible, it would
        // show beside the new one.
        for (auto* old : area->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) old->hide();
        area->layout()->addWidget(content->view());
    }
    // With a null parent the content is in place but no sheet opens, and the finished callback is
    // not run.
    if (!modalWindow_) return;
    // The Qt::Dialog flag keeps the sheet a window of its own; setParent() without flags would
    // embed it in the parent as a plain child widget.
    sheet->setParent(parent, Qt::Dialog);
    sheet->setWindowModality(Qt::WindowModal);
    // Return in the field acts as OK. Other commands give false, which marks them as not handled
    // here.
    content->entryField()->setCommandHandler([weak = weak_from_this()](const ui::Action& action) {
        if (action != "insertNewline:") return false;
        if (auto self = weak.lock()) self->buttonOK();
        return true;
    });
    // The handler needs its own connection handle, which exists only after connect() returns, so
    // both share it through this pointer. The handler also holds the controller strongly, which
    // keeps it alive until the sheet finishes even if the caller drops it.
    auto connection = std::make_shared<QMetaObject::Connection>();
    *connection = QObject::connect(
        sheet, &QDialog::finished, sheet,
        [self = shared_from_this(), content, finished = std::move(finished), connection](int code) {
            // Makes the handler one-shot: the dialog is reused, and a later sheet would otherwise
            // also report to this completion.
            QObject::disconnect(*connection);
            finished(code);
        });
    // Returns at once without waiting for the user; the result arrives through the finished
    // signal.
    sheet->open();
    content->entryField()->lineEdit()->setFocus();
    // With the whole text selected, the first typed character replaces the old location.
    content->entryField()->lineEdit()->selectAll();
}

void GoToWindowController::beginSheetWithBarBeat(std::vector<std::int64_t> location, QWidget* parent,
                                                 BarBeatCompletion completion) {
    auto content = std::make_shared<GoToBarBeatViewController>();
    content->setLocation(std::move(location));
    // The raw pointer stays valid because the handler in runSheet() holds the controller while
    // this runs.
    runSheet(content, parent, [this, content, completion = std::move(completion)](long code) {
        std::optional<std::vector<std::int64_t>> result;
        // Any code but 1 leaves the result empty. OK after a refused text still returns a value,
        // the previous location.
        if (code == 1) result = content->location();
        if (completion) completion(*this, std::move(result));
    });
}

void GoToWindowController::beginSheetWithTime(double seconds, QWidget* parent, TimeCompletion completion) {
    auto content = std::make_shared<GoToTimeViewController>();
    content->setLocation(seconds);
    // Started with 12.5 seconds, OK on an unedited field gives 12.5 and Cancel gives an empty
    // optional.
    runSheet(content, parent, [this, content, completion = std::move(completion)](long code) {
        std::optional<double> result;
        if (code == 1) result = content->location();
        if (completion) completion(*this, result);
    });
}

} // namespace orvo
