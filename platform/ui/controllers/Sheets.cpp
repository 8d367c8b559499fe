/*
 * Puts alerts, file panels, errors and URLs on screen through Qt, or records requests for a test
 * to answer. Callers go through shared(), which yields the installed presenter or a built-in Qt
 * one. The Qt sheets build a dialog that deletes itself on close, connect its result signal to the
 * completion and return at once from open(); state needed later therefore lives in the lambdas.
 * The recording alert and file panel presenters queue requests instead, and respond() answers them
 * in order of arrival.
 */
#include "platform/ui/controllers/Sheets.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QDesktopServices>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QMessageBox>
#include <QPushButton>
#include <QUrl>

#include <algorithm>
#include <cctype>
#include <memory>

namespace orvo::ui {

namespace {
// Each pair of types gets its own fallback, built on the first call and kept until the program
// ends. The pointer is read on every call, so a newly installed presenter takes effect at once.
template <class P, class Q>
P& sharedOf(P*& installed) {
    static Q fallback;
    return installed ? *installed : fallback;
}
// Set through setShared and not owned: whoever installs a presenter must keep it alive until it is
// replaced or reset to null.
AlertPresenter* alertPresenter = nullptr;
SavePanelPresenter* savePresenter = nullptr;
OpenPanelPresenter* openPresenter = nullptr;
ErrorPresenter* errorPresenter = nullptr;
UrlOpener* urlOpener = nullptr;

QMessageBox::Icon iconFor(Alert::Style s) {
    switch (s) {
    case Alert::Style::Informational: return QMessageBox::Information;
    case Alert::Style::Critical: return QMessageBox::Critical;
    case Alert::Style::Warning: break;
    }
    return QMessageBox::Warning;
}

std::string lower(std::string s) {
    // The unsigned char parameter matters: std::tolower is undefined for negative values, which
    // bytes of non-ASCII UTF-8 text can be where char is signed.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return s;
}
} // namespace

AlertPresenter& AlertPresenter::shared() { return sharedOf<AlertPresenter, QtAlertPresenter>(alertPresenter); }
void AlertPresenter::setShared(AlertPresenter* p) { alertPresenter = p; }
SavePanelPresenter& SavePanelPresenter::shared() {
    return sharedOf<SavePanelPresenter, QtSavePanelPresenter>(savePresenter);
}
void SavePanelPresenter::setShared(SavePanelPresenter* p) { savePresenter = p; }
OpenPanelPresenter& OpenPanelPresenter::shared() {
    return sharedOf<OpenPanelPresenter, QtOpenPanelPresenter>(openPresenter);
}
void OpenPanelPresenter::setShared(OpenPanelPresenter* p) { openPresenter = p; }
ErrorPresenter& ErrorPresenter::shared() { return sharedOf<ErrorPresenter, QtErrorPresenter>(errorPresenter); }
void ErrorPresenter::setShared(ErrorPresenter* p) { errorPresenter = p; }
UrlOpener& UrlOpener::shared() { return sharedOf<UrlOpener, QtUrlOpener>(urlOpener); }
void UrlOpener::setShared(UrlOpener* p) { urlOpener = p; }

// The alert is read in full before this returns, so the caller may discard it while the sheet is
// still open.
void QtAlertPresenter::beginSheet(QWidget* window, const Alert& alert, Completion completion) {
    auto* box = new QMessageBox(window);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(window ? Qt::WindowModal : Qt::ApplicationModal);
    box->setIcon(iconFor(alert.style));
    box->setText(QString::fromStdString(alert.messageText));
    box->setInformativeText(QString::fromStdString(alert.informativeText));
    std::vector<std::string> titles = alert.buttons.empty() ? std::vector<std::string>{"OK"} : alert.buttons;
    std::vector<QAbstractButton*> buttons;
    for (std::size_t i = 0; i < titles.size(); ++i) {
        // The first button is the default one; the first button titled
        // "Cancel" answers Escape.
        const auto role = i == 0 ? QMessageBox::AcceptRole : QMessageBox::RejectRole;
        QPushButton* b = box->addButton(QString::fromStdString(titles[i]), role);
        buttons.push_back(b);
        if (i == 0) box->setDefaultButton(b);
        if (titles[i] == "Cancel") box->setEscapeButton(b);
    }
    if (alert.showsSuppressionButton) box->setCheckBox(new QCheckBox(QString::fromStdString(alert.suppressionButtonTitle)));
    // Shared because a copied lambda would otherwise carry its own flag; it limits the completion
    // to one call.
    auto done = std::make_shared<bool>(false);
    QObject::connect(box, &QMessageBox::buttonClicked, box, [box, buttons, completion, done](QAbstractButton* clicked) {
        if (*done) return;
        *done = true;
        long response = kAlertFirstButtonReturn;
        // The position in the title list becomes the response: the third button has index 2 and
        // returns 1000 + 2 = 1002.
        for (std::size_t i = 0; i < buttons.size(); ++i)
            if (buttons[i] == clicked) response = kAlertFirstButtonReturn + long(i);
        const bool suppressed = box->checkBox() && box->checkBox()->isChecked();
        if (completion) completion(response, suppressed);
    });
    box->open();
}

void RecordingAlertPresenter::beginSheet(QWidget* window, const Alert& alert, Completion completion) {
    requests.push_back({window, alert, std::move(completion)});
}

// The request leaves the queue before its completion runs, because the completion may begin
// another sheet and so append to the same vector. Without a pending request this does nothing.
void RecordingAlertPresenter::respond(long response, bool suppressed) {
    if (requests.empty()) return;
    Request r = std::move(requests.front());
    requests.erase(requests.begin());
    if (r.completion) r.completion(response, suppressed);
}

// With "m4a" allowed, "/a/Take.M4A" comes back unchanged, "/a/take.wav" becomes "/a/take.wav.m4a"
// and "/a/.m4a" becomes "/a/.m4a.m4a". A foreign suffix is kept, not replaced. An empty path or an
// empty list changes nothing.
std::string pathWithAllowedSuffix(const std::string& path, const std::vector<std::string>& allowed) {
    if (allowed.empty() || path.empty()) return path;
    // Only the file name counts: ".m4a" alone is a hidden file without a suffix.
    const std::size_t slash = path.find_last_of('/');
    const std::string name = lower(slash == std::string::npos ? path : path.substr(slash + 1));
    for (auto& suffix : allowed) {
        const std::string dotted = "." + lower(suffix);
        if (name.size() > dotted.size() && name.compare(name.size() - dotted.size(), dotted.size(), dotted) == 0)
            return path;
    }
    return path + "." + allowed.front();
}

void QtSavePanelPresenter::beginSheet(QWidget* window, const SavePanel& panel, Completion completion) {
    auto* dialog = new QFileDialog(window);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // The built-in dialog, so the accessory area can be added to it.
    dialog->setOption(QFileDialog::DontUseNativeDialog, true);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    dialog->setWindowModality(window ? Qt::WindowModal : Qt::ApplicationModal);
    if (!panel.title.empty()) dialog->setWindowTitle(QString::fromStdString(panel.title));
    if (!panel.prompt.empty()) dialog->setLabelText(QFileDialog::Accept, QString::fromStdString(panel.prompt));
    if (!panel.directory.empty()) dialog->setDirectory(QString::fromStdString(panel.directory));
    if (!panel.nameFieldStringValue.empty()) dialog->selectFile(QString::fromStdString(panel.nameFieldStringValue));
    // Shared by the type-change listener and the finish handler, so the suffix added at the end
    // follows the latest types and not those at opening.
    auto allowed = std::make_shared<std::vector<std::string>>(panel.handle ? panel.handle->allowedFileTypes()
                                                                           : panel.allowedFileTypes);
    // The handle can outlive the dialog and still hold the listener, so the listener must notice
    // when the dialog is gone.
    QPointer<QFileDialog> guarded(dialog);
    auto applyAllowed = [guarded, allowed](const std::vector<std::string>& types) {
        // Kept before the overwrite, since the old types are what identify the suffix to swap:
        // going from wav to m4a turns "take.wav" into "take.m4a". A name with some other ending is
        // left as typed. An empty new list is stored, but the dialog keeps its filter.
        const std::vector<std::string> previous = *allowed;
        *allowed = types;
        if (!guarded || types.empty()) return;
        QStringList patterns;
        for (auto& t : types) patterns << "*." + QString::fromStdString(t);
        guarded->setNameFilter(patterns.join(' '));
        guarded->setDefaultSuffix(QString::fromStdString(types.front()));
        // A typed name that ends in a former type follows the new one.
        const QStringList chosen = guarded->selectedFiles();
        if (chosen.isEmpty()) return;
        const QString name = QFileInfo(chosen.front()).fileName();
        for (auto& t : previous) {
            const QString dotted = "." + QString::fromStdString(t);
            if (name.size() > dotted.size() && name.endsWith(dotted, Qt::CaseInsensitive)) {
                guarded->selectFile(name.left(name.size() - dotted.size()) + "." +
                                    QString::fromStdString(types.front()));
                return;
            }
        }
    };
    QStringList patterns;
    for (auto& t : *allowed) patterns << "*." + QString::fromStdString(t);
    if (!allowed->empty()) {
        // Joined with spaces the patterns form a single filter, such as "*.wav *.m4a", that shows
        // files of every allowed type together.
        dialog->setNameFilter(patterns.join(' '));
        dialog->setDefaultSuffix(QString::fromStdString(allowed->front()));
    }
    if (panel.handle) panel.handle->setListener(applyAllowed);
    if (panel.accessoryView) {
        // The built-in dialog lays itself out in a grid, so the accessory gets a new last row
        // across the full width. Either branch makes it a child of the dialog, which then deletes
        // it.
        if (auto* grid = qobject_cast<QGridLayout*>(dialog->layout()))
            grid->addWidget(panel.accessoryView, grid->rowCount(), 0, 1, grid->columnCount());
        else
            panel.accessoryView->setParent(dialog);
    }
    auto done = std::make_shared<bool>(false);
    // Weak, so that an open dialog does not by itself keep the handle alive.
    std::weak_ptr<SavePanelHandle> handle = panel.handle;
    QObject::connect(dialog, &QFileDialog::finished, dialog, [dialog, allowed, completion, done, handle](int result) {
        if (*done) return;
        *done = true;
        // Stops later type changes from reaching a dialog that has finished.
        if (auto h = handle.lock()) h->setListener({});
        std::string path;
        // Qt adds its default suffix only to names without a dot. "take.v2" would slip through,
        // and pathWithAllowedSuffix turns it into "take.v2.m4a". The path stays empty on cancel.
        if (result == QDialog::Accepted && !dialog->selectedFiles().isEmpty())
            path = pathWithAllowedSuffix(dialog->selectedFiles().front().toStdString(), *allowed);
        if (completion)
            completion(result == QDialog::Accepted ? kModalResponseOK : kModalResponseCancel, path);
    });
    dialog->open();
}

void RecordingSavePanelPresenter::beginSheet(QWidget* window, const SavePanel& panel, Completion completion) {
    requests.push_back({window, panel, std::move(completion)});
}

// Passes the path on as given; unlike the Qt panel it adds no suffix.
void RecordingSavePanelPresenter::respond(long response, const std::string& path) {
    if (requests.empty()) return;
    Request r = std::move(requests.front());
    requests.erase(requests.begin());
    if (r.completion) r.completion(response, path);
}

void QtOpenPanelPresenter::beginSheet(QWidget* window, const OpenPanel& panel, Completion completion) {
    auto* dialog = new QFileDialog(window);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setWindowModality(window ? Qt::WindowModal : Qt::ApplicationModal);
    if (!panel.title.empty()) dialog->setWindowTitle(QString::fromStdString(panel.title));
    if (!panel.directory.empty()) dialog->setDirectory(QString::fromStdString(panel.directory));
    // Without allowed types no filter is set, so files of any type can be chosen.
    if (!panel.allowedFileTypes.empty()) {
        QStringList patterns;
        for (const auto& t : panel.allowedFileTypes) patterns << "*." + QString::fromStdString(t);
        dialog->setNameFilter(patterns.join(' '));
    }
    auto done = std::make_shared<bool>(false);
    QObject::connect(dialog, &QFileDialog::finished, dialog, [dialog, completion, done](int result) {
        if (*done) return;
        *done = true;
        const QStringList files = dialog->selectedFiles();
        if (result == QDialog::Accepted && !files.isEmpty()) completion(kModalResponseOK, files.front().toStdString());
        else completion(kModalResponseCancel, {});
    });
    dialog->open();
}

void RecordingOpenPanelPresenter::beginSheet(QWidget* window, const OpenPanel& panel, Completion completion) {
    requests.push_back({window, panel, std::move(completion)});
}

// Oldest request first, and removed before its completion runs, so that the completion may open
// another panel.
void RecordingOpenPanelPresenter::respond(long response, const std::string& path) {
    if (requests.empty()) return;
    Request r = std::move(requests.front());
    requests.erase(requests.begin());
    if (r.completion) r.completion(response, path);
}

// Goes straight to the Qt alert, so a presenter installed with AlertPresenter::setShared is not
// consulted. The temporary presenter may die at the end of the statement because the sheet keeps
// no reference to it. No buttons are listed, which yields the single "OK".
void QtErrorPresenter::presentError(const Error& error, QWidget* window, std::function<void()> completion) {
    Alert alert;
    alert.style = Alert::Style::Critical;
    alert.messageText = error.localizedDescription;
    alert.informativeText = error.recoverySuggestion;
    QtAlertPresenter().beginSheet(window, alert, [completion](long, bool) {
        if (completion) completion();
    });
}

// Completes before returning, unlike the recording sheets that wait for respond(). Modality is
// stored as its own flag because the guarded window pointer can turn null later, which would look
// like an application-modal request.
void RecordingErrorPresenter::presentError(const Error& error, QWidget* window, std::function<void()> completion) {
    presented.push_back({error, window, window == nullptr});
    if (completion) completion();
}

// The result tells whether the desktop accepted the request, not whether the page loaded.
bool QtUrlOpener::openURL(const std::string& url) {
    return QDesktopServices::openUrl(QUrl(QString::fromStdString(url)));
}

} // namespace orvo::ui
