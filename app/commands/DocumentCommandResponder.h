// The document's commands on the responder chain, after the window
// controller: one handler per row of the command table the document owns
// (installDocumentCommands), enabled and titled by the document's own
// validation; the save commands use the window's save sheet.
//
// Threads: main thread only. Ownership: the document's window keeps it; it
// holds the document weakly.
#pragma once

#include "app/commands/DocumentCommandHandlers.h"
#include "platform/ui/responder/Responder.h"
#include "ui/window/commands/WindowCommandRoles.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

class QWidget;

namespace orvo {

class DocumentCommandResponder final : public ui::Responder, public DocumentCommandTarget {
public:
    // `window`: where the save sheet goes (null: none); `learnedKey`: the
    // key taught for an action, shown on its item.
    DocumentCommandResponder(std::weak_ptr<OrvoDocument> document, std::function<QWidget*()> window,
                             std::function<std::optional<WindowLearnedKey>(const ui::Action&)> learnedKey = {});
    std::shared_ptr<OrvoDocument> commandDocument() const override { return document_.lock(); }

private:
    // In place when the document has a file (unless saving as); otherwise
    // through the save sheet on the window (an "orvo" package).
    void saveDocument(bool saveAs);
    static void write(OrvoDocument& document, const std::filesystem::path& url, QWidget* window);

    std::weak_ptr<OrvoDocument> document_;
    std::function<QWidget*()> window_;
};

} // namespace orvo
