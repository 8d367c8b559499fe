// Drag and drop: what a drop target sees of a drag (DraggingInfo), the
// target interface, and the Qt adapter that turns a widget's drag events
// into target calls.
//
// Types are named as the views name them: kFileURLType for files (carried by
// Qt as "text/uri-list"), kMusicLibraryMetadataType for the music library's
// property-list track description (carried under its own name as a MIME
// format). A target registers the types it takes; drags carrying none of
// them are not offered to it. Operations are the bit mask the views test
// (copy = 1). Main thread only.
#pragma once

#include "platform/foundation/Error.h"
#include "platform/foundation/PropertyList.h"
#include "platform/ui/drawing/Drawing.h"

#include <QObject>
#include <QPointer>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QMimeData;
class QWidget;

namespace orvo::ui {

inline constexpr const char* kFileURLType = "public.file-url";
inline constexpr const char* kURLListMimeType = "text/uri-list";
inline constexpr const char* kMusicLibraryMetadataType = "com.apple.itunes.metadata";

enum DragOperation : unsigned {
    kDragOperationNone = 0,
    kDragOperationCopy = 1,
    kDragOperationLink = 2,
    kDragOperationGeneric = 4,
    kDragOperationPrivate = 8,
    kDragOperationMove = 16,
    kDragOperationDelete = 32,
    kDragOperationEvery = ~0u,
};

class DraggingInfo {
public:
    DraggingInfo() = default;
    // What a QMimeData offers, with Qt's possible actions as the source mask.
    static DraggingInfo fromMimeData(const QMimeData& mime, unsigned sourceOperationMask, Point location);

    // Types present, in a stable order (file URLs first).
    const std::vector<std::string>& types() const { return types_; }
    bool hasType(const std::string& type) const;
    // The first of `types` present, or empty.
    std::string availableTypeFromArray(const std::vector<std::string>& types) const;
    // Raw bytes for a type (the URL list for kFileURLType), if present.
    std::optional<std::vector<uint8_t>> dataForType(const std::string& type) const;
    // Local file paths of the file-URL type (non-file URLs are left out).
    const std::vector<std::string>& fileURLs() const { return files_; }
    // The type's bytes decoded as a property list; null with *error when the
    // type is absent or not a property list.
    std::optional<PlistValue> propertyListForType(const std::string& type, Error* error = nullptr) const;

    unsigned sourceOperationMask() const { return mask_; }
    // Where the pointer is, in the target view's y-up coordinates.
    Point draggingLocation() const { return location_; }

    // Builder for tests and for drags the program starts.
    void setData(const std::string& type, std::vector<uint8_t> bytes);
    void setFileURLs(std::vector<std::string> paths);
    void setSourceOperationMask(unsigned mask) { mask_ = mask; }
    void setDraggingLocation(Point p) { location_ = p; }
    // The QMimeData carrying this information.
    std::unique_ptr<QMimeData> toMimeData() const;

private:
    void addType(const std::string& type);
    std::vector<std::string> types_;
    std::map<std::string, std::vector<uint8_t>> data_;
    std::vector<std::string> files_;
    unsigned mask_ = kDragOperationEvery;
    Point location_;
};

class DropTarget {
public:
    virtual ~DropTarget() = default;
    virtual std::vector<std::string> registeredDraggedTypes() const = 0;
    // The operation the drop would do (None refuses it).
    virtual unsigned draggingEntered(const DraggingInfo& info) = 0;
    virtual unsigned draggingUpdated(const DraggingInfo& info) { return draggingEntered(info); }
    virtual void draggingExited(const DraggingInfo* info) { (void)info; }
    virtual bool prepareForDragOperation(const DraggingInfo& info) { (void)info; return true; }
    virtual bool performDragOperation(const DraggingInfo& info) = 0;
    virtual void concludeDragOperation(const DraggingInfo& info) { (void)info; }
    // After a drop or an exit, whatever the outcome.
    virtual void draggingEnded(const DraggingInfo& info) { (void)info; }
};

// Connects a widget's drag-and-drop events to a target (neither owned; the
// adapter is a child of the widget). Locations are given y-up unless
// `flipped`.
class QtDropAdapter : public QObject {
public:
    QtDropAdapter(QWidget* widget, DropTarget* target, bool flipped = false);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool offersRegisteredType(const DraggingInfo& info) const;
    Point locationOf(const QPointF& p) const;
    QPointer<QWidget> widget_;
    DropTarget* target_;
    bool flipped_;
    bool inside_ = false;
    DraggingInfo current_;
};

unsigned dragOperationsFromQt(Qt::DropActions actions);
Qt::DropAction qtDropActionFromOperation(unsigned operation);

} // namespace orvo::ui
