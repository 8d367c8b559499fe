/*
 * Supplies two stateless sharing services, one opening the folder that holds the document and one
 * putting the document's path on the clipboard. The factory makes new instances on each call, in
 * that order. Both read only the first item and do nothing when the list or that item is empty.
 */
#include "ui/window/commands/DesktopSharing.h"

#include "platform/ui/controllers/Sheets.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QUrl>

#include <filesystem>

namespace orvo {

namespace {

class ShowInFileManagerService final : public DocumentSharingService {
public:
    std::string title() const override { return "Show in File Manager"; }
    std::string imageName() const override { return "folder"; }
    void performWithItems(const std::vector<std::string>& items) override {
        if (items.empty() || items[0].empty()) return;
        // For "/music/Take.pkg" this gives "/music", so the folder around the package opens and
        // not the package itself.
        const std::filesystem::path folder = std::filesystem::path(items[0]).parent_path();
        ui::UrlOpener::shared().openURL(QUrl::fromLocalFile(QString::fromStdString(folder.string())).toString().toStdString());
    }
};

class CopyPathService final : public DocumentSharingService {
public:
    std::string title() const override { return "Copy Path"; }
    std::string imageName() const override { return "edit-copy"; }
    void performWithItems(const std::vector<std::string>& items) override {
        if (items.empty() || items[0].empty()) return;
        if (QClipboard* clipboard = QGuiApplication::clipboard()) clipboard->setText(QString::fromStdString(items[0]));
    }
};

} // namespace

std::vector<std::shared_ptr<DocumentSharingService>> desktopSharingServices() {
    return {std::make_shared<ShowInFileManagerService>(), std::make_shared<CopyPathService>()};
}

} // namespace orvo
