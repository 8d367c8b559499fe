/*
 * Connects a document's commands to the window that shows it. The constructor gives the command
 * handlers a save callback and a key lookup; a save then either writes straight to the document's
 * file or opens a sheet whose answer does the writing. The document is held weakly, so saving
 * locks it first and does nothing once it has gone.
 */
#include "app/commands/DocumentCommandResponder.h"

#include "app/Document/OrvoDocument.h"
#include "platform/foundation/Log.h"
#include "platform/ui/controllers/Sheets.h"

#include <QPointer>
#include <QWidget>

namespace orvo {

DocumentCommandResponder::DocumentCommandResponder(std::weak_ptr<OrvoDocument> document, std::function<QWidget*()> window,
                                                   std::function<std::optional<WindowLearnedKey>(const ui::Action&)> learnedKey)
    : document_(std::move(document)), window_(std::move(window)) {
    DocumentCommandOptions options;
    options.save = [this](bool saveAs) { saveDocument(saveAs); };
    // Without a lookup, taughtKey stays empty and the items show the table's default keys.
    if (learnedKey)
        options.taughtKey = [learnedKey](const std::string& action) -> std::optional<TaughtKey> {
            auto key = learnedKey(action);
            if (!key) return std::nullopt;
            return TaughtKey{key->unmodifiedDescription, key->modifierFlags};
        };
    installDocumentCommands(*this, document_, std::move(options));
}

void DocumentCommandResponder::saveDocument(bool saveAs) {
    auto d = document_.lock();
    if (!d) return;
    QWidget* window = window_ ? window_() : nullptr;
    if (const auto url = d->fileURL(); url && !saveAs) return write(*d, *url, window);
    ui::SavePanel panel;
    panel.title = saveAs ? "Save As" : "Save";
    panel.nameFieldStringValue = d->displayName();
    panel.allowedFileTypes = {"orvo"};
    // The sheet starts in the folder of the document's audio file, if it has one.
    if (const auto song = d->audioFileURL()) panel.directory = song->parent_path().string();
    // The answer can come after the document or the window has gone, so the callback holds both
    // weakly and does not capture `this`; write is static and needs no responder.
    std::weak_ptr<OrvoDocument> weak = d;
    QPointer<QWidget> guarded(window);
    ui::SavePanelPresenter::shared().beginSheet(window, panel, [weak, guarded](long response, const std::string& path) {
        auto document = weak.lock();
        if (response != ui::kModalResponseOK || !document || path.empty()) return;
        write(*document, ui::pathWithAllowedSuffix(path, {"orvo"}), guarded.data());
    });
}

void DocumentCommandResponder::write(OrvoDocument& document, const std::filesystem::path& url, QWidget* window) {
    Error error;
    if (document.saveToURL(url, kOrvoDocumentType, &error)) return;
    ORVO_LOG_ERROR("Could not save " + url.string() + ": " + error.description());
    ui::ErrorPresenter::shared().presentError(error, window);
}

} // namespace orvo
