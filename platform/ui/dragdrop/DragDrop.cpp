/*
 * Converts between Qt's drag data and DraggingInfo, and turns a widget's drag events into calls on
 * a DropTarget. The adapter's event filter builds a fresh DraggingInfo from each enter, move or
 * drop event, checks it against the types the target registers, and maps the operation the target
 * returns back to a Qt action. The target sees an entry, then updates, then either an exit or the
 * prepare, perform and conclude steps, with draggingEnded closing both endings. The inside_ flag
 * and the last current_ carry the state from one event to the next.
 */
#include "platform/ui/dragdrop/DragDrop.h"

#include <QDragEnterEvent>
#include <QDragLeaveEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QUrl>
#include <QWidget>

#include <algorithm>

namespace orvo::ui {

namespace {
std::vector<uint8_t> bytesOf(const QByteArray& a) { return {a.begin(), a.end()}; }
QByteArray qBytes(const std::vector<uint8_t>& v) {
    return QByteArray(reinterpret_cast<const char*>(v.data()), qsizetype(v.size()));
}
} // namespace

// Adding a type twice leaves its first position, so replacing the data of a listed type does not
// reorder types_.
void DraggingInfo::addType(const std::string& type) {
    if (std::find(types_.begin(), types_.end(), type) == types_.end()) types_.push_back(type);
}

DraggingInfo DraggingInfo::fromMimeData(const QMimeData& mime, unsigned mask, Point location) {
    DraggingInfo info;
    info.mask_ = mask;
    info.location_ = location;
    // Only local files become paths. A list holding nothing but web links gives kURLListMimeType
    // with its raw bytes and no kFileURLType.
    if (mime.hasUrls()) {
        std::vector<std::string> files;
        for (const QUrl& url : mime.urls())
            if (url.isLocalFile()) files.push_back(url.toLocalFile().toStdString());
        if (!files.empty()) info.setFileURLs(std::move(files));
        info.data_[kURLListMimeType] = bytesOf(mime.data(kURLListMimeType));
        info.addType(kURLListMimeType);
    }
    for (const QString& format : mime.formats()) {
        const std::string f = format.toStdString();
        // The URL list was stored above under its own name, so it is not read a second time.
        if (f == kURLListMimeType) continue;
        info.data_[f] = bytesOf(mime.data(format));
        info.addType(f);
    }
    return info;
}

bool DraggingInfo::hasType(const std::string& type) const {
    return std::find(types_.begin(), types_.end(), type) != types_.end();
}

std::string DraggingInfo::availableTypeFromArray(const std::vector<std::string>& types) const {
    for (auto& t : types)
        if (hasType(t)) return t;
    return {};
}

std::optional<std::vector<uint8_t>> DraggingInfo::dataForType(const std::string& type) const {
    if (type == kFileURLType) {
        if (files_.empty()) return std::nullopt;
        std::string list;
        for (auto& f : files_) list += QUrl::fromLocalFile(QString::fromStdString(f)).toEncoded().toStdString() + "\r\n";
        return std::vector<uint8_t>(list.begin(), list.end());
    }
    auto it = data_.find(type);
    if (it == data_.end()) return std::nullopt;
    return it->second;
}

// An absent type fails here with an error naming the type; bytes that are present go to
// readPropertyList, which gets the same error pointer to report its own failure.
std::optional<PlistValue> DraggingInfo::propertyListForType(const std::string& type, Error* error) const {
    auto bytes = dataForType(type);
    if (!bytes) {
        fail(error, Error(kPropertyListErrorDomain, kPropertyListReadCorruptError, "No data of type " + type + " in the drag."));
        return std::nullopt;
    }
    return readPropertyList(*bytes, error);
}

void DraggingInfo::setData(const std::string& type, std::vector<uint8_t> bytes) {
    data_[type] = std::move(bytes);
    addType(type);
}

void DraggingInfo::setFileURLs(std::vector<std::string> paths) {
    files_ = std::move(paths);
    // An empty list withdraws the file type, so hasType stays in step with files_. Otherwise the
    // type goes to the front, whatever was added before it.
    if (files_.empty()) {
        types_.erase(std::remove(types_.begin(), types_.end(), std::string(kFileURLType)), types_.end());
        return;
    }
    if (!hasType(kFileURLType)) types_.insert(types_.begin(), kFileURLType);
}

std::unique_ptr<QMimeData> DraggingInfo::toMimeData() const {
    auto mime = std::make_unique<QMimeData>();
    QList<QUrl> urls;
    for (auto& f : files_) urls.push_back(QUrl::fromLocalFile(QString::fromStdString(f)));
    if (!urls.isEmpty()) mime->setUrls(urls);
    // With file paths present the stored raw list is skipped, because it has the same MIME name
    // and would overwrite the URLs just set. Without them it is passed on unchanged.
    for (auto& [type, bytes] : data_)
        if (type != kURLListMimeType || urls.isEmpty()) mime->setData(QString::fromStdString(type), qBytes(bytes));
    return mime;
}

unsigned dragOperationsFromQt(Qt::DropActions a) {
    unsigned m = 0;
    if (a & Qt::CopyAction) m |= kDragOperationCopy;
    if (a & Qt::LinkAction) m |= kDragOperationLink;
    // A move is offered under both names, so a target may answer with either. Copy and move
    // together give 1 + 16 + 4 = 21.
    if (a & Qt::MoveAction) m |= kDragOperationMove | kDragOperationGeneric;
    return m;
}

// Picks one action from a mask: copy before move, move before link. A mask of 18 (move and link)
// gives MoveAction; private or delete alone gives IgnoreAction.
Qt::DropAction qtDropActionFromOperation(unsigned op) {
    if (op & kDragOperationCopy) return Qt::CopyAction;
    if (op & (kDragOperationMove | kDragOperationGeneric)) return Qt::MoveAction;
    if (op & kDragOperationLink) return Qt::LinkAction;
    return Qt::IgnoreAction;
}

// The target is kept as a plain pointer and called without a check, so it must live as long as the
// widget can receive drags.
QtDropAdapter::QtDropAdapter(QWidget* widget, DropTarget* target, bool flipped)
    : QObject(widget), widget_(widget), target_(target), flipped_(flipped) {
    widget->setAcceptDrops(true);
    widget->installEventFilter(this);
}

bool QtDropAdapter::offersRegisteredType(const DraggingInfo& info) const {
    for (const auto& t : target_->registeredDraggedTypes()) {
        if (info.hasType(t)) return true;
        if (t == kFileURLType && !info.fileURLs().empty()) return true;
    }
    return false;
}

Point QtDropAdapter::locationOf(const QPointF& p) const {
    if (flipped_ || !widget_) return {p.x(), p.y()};
    // Qt measures y down from the top. In a widget 100 high, a pointer at Qt y 30 is reported at
    // 70.
    return {p.x(), widget_->height() - p.y()};
}

bool QtDropAdapter::eventFilter(QObject* watched, QEvent* event) {
    if (watched != widget_.data()) return QObject::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::DragEnter:
    case QEvent::DragMove: {
        // QDragEnterEvent derives from QDragMoveEvent, so one cast serves both events.
        auto* e = static_cast<QDragMoveEvent*>(event);
        current_ = DraggingInfo::fromMimeData(*e->mimeData(), dragOperationsFromQt(e->possibleActions()),
                                              locationOf(e->position()));
        // The target is not told of such a drag. Returning true still ends the event here, so the
        // widget's own handlers do not see it.
        if (!offersRegisteredType(current_)) {
            e->ignore();
            return true;
        }
        // A move counts as the entry when no earlier event of this drag reached the target, for
        // example because its types were refused then.
        const bool entering = event->type() == QEvent::DragEnter || !inside_;
        inside_ = true;
        const unsigned op = entering ? target_->draggingEntered(current_) : target_->draggingUpdated(current_);
        // The answer is limited to what the source allows: a target answering move (16) to a
        // copy-only source (1) leaves 0, and the drag is refused. inside_ stays set, so the target
        // still gets its exit.
        const Qt::DropAction action = qtDropActionFromOperation(op & current_.sourceOperationMask());
        if (action == Qt::IgnoreAction) {
            e->ignore();
        } else {
            e->setDropAction(action);
            e->accept();
        }
        return true;
    }
    case QEvent::DragLeave:
        // A leave event carries no data, so the target gets the info of the last move. Without an
        // entry there is nothing to close.
        if (inside_) {
            inside_ = false;
            target_->draggingExited(&current_);
            target_->draggingEnded(current_);
        }
        return true;
    case QEvent::Drop: {
        auto* e = static_cast<QDropEvent*>(event);
        DraggingInfo info = DraggingInfo::fromMimeData(*e->mimeData(), dragOperationsFromQt(e->possibleActions()),
                                                       locationOf(e->position()));
        // Cleared before the target is called, so the next drag begins with a new entry.
        inside_ = false;
        bool done = false;
        if (offersRegisteredType(info) && target_->prepareForDragOperation(info)) {
            done = target_->performDragOperation(info);
            if (done) target_->concludeDragOperation(info);
        }
        // Called for each drop, including one refused by its types, by prepareForDragOperation or
        // by performDragOperation.
        target_->draggingEnded(info);
        if (done) {
            // A drop that was performed must not report IgnoreAction to the source, so copy stands
            // in for it.
            e->setDropAction(e->dropAction() == Qt::IgnoreAction ? Qt::CopyAction : e->dropAction());
            e->accept();
        } else {
            e->ignore();
        }
        return true;
    }
    default: break;
    }
    return QObject::eventFilter(watched, event);
}

} // namespace orvo::ui
