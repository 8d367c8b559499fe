/*
 * Sends Qt drag events to a plain widget and checks how an adapter turns them into calls on a drop
 * target. The recording target logs the order of the calls and keeps what it read from the drag,
 * while its answer to a drop can be switched to a refusal. The remaining tests work on the
 * dragging data itself: the order of its types, property lists that cannot be read, and the
 * mapping between Qt's drop actions and the operation flags.
 */
#include "platform/ui/dragdrop/DragDrop.h"

#include <QApplication>
#include <QDragEnterEvent>
#include <QDragLeaveEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QUrl>
#include <QWidget>

#include <gtest/gtest.h>

using namespace orvo;
using namespace orvo::ui;

namespace {

// A drop area taking file URLs and music-library drags, as the song window's.
class SongDropTarget : public DropTarget {
public:
    // Only drags that offer one of these types are passed on to the target.
    std::vector<std::string> registeredDraggedTypes() const override {
        return {kFileURLType, kMusicLibraryMetadataType};
    }
    unsigned draggingEntered(const DraggingInfo& info) override {
        log.push_back("entered");
        enteredFiles = info.fileURLs();
        return kDragOperationCopy;
    }
    unsigned draggingUpdated(const DraggingInfo&) override {
        log.push_back("updated");
        return kDragOperationCopy;
    }
    void draggingExited(const DraggingInfo*) override { log.push_back("exited"); }
    bool performDragOperation(const DraggingInfo& info) override {
        log.push_back("perform");
        droppedFiles = info.fileURLs();
        dropLocation = info.draggingLocation();
        mask = info.sourceOperationMask();
        // Stays empty when the drag has no readable property list of this type, so a file drop
        // leaves the library unset.
        if (auto plist = info.propertyListForType(kMusicLibraryMetadataType)) library = *plist;
        return accept;
    }
    void concludeDragOperation(const DraggingInfo&) override { log.push_back("conclude"); }
    void draggingEnded(const DraggingInfo&) override { log.push_back("ended"); }

    std::vector<std::string> log, enteredFiles, droppedFiles;
    Point dropLocation;
    unsigned mask = 0;
    std::optional<PlistValue> library;
    // The answer given to a drop; false makes the drop count as refused.
    bool accept = true;
};

struct Fixture : ::testing::Test {
    QWidget widget;
    SongDropTarget target;
    QtDropAdapter* adapter = nullptr;
    void SetUp() override {
        widget.resize(200, 100);
        // Creating the adapter also turns on the widget's acceptDrops, which the fixture does not
        // do itself.
        adapter = new QtDropAdapter(&widget, &target);
    }
    // These helpers send the event straight to the widget, with no drag session of the window
    // system, and return whether it was accepted. The mime data stays with the caller and must
    // outlive the call.
    bool enter(QMimeData& mime, QPoint at, Qt::DropActions actions = Qt::CopyAction) {
        QDragEnterEvent e(at, actions, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&widget, &e);
        return e.isAccepted();
    }
    bool move(QMimeData& mime, QPoint at, Qt::DropActions actions = Qt::CopyAction) {
        QDragMoveEvent e(at, actions, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&widget, &e);
        return e.isAccepted();
    }
    bool drop(QMimeData& mime, QPoint at, Qt::DropActions actions = Qt::CopyAction) {
        QDropEvent e(QPointF(at), actions, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&widget, &e);
        return e.isAccepted();
    }
};

} // namespace

TEST_F(Fixture, AFileURLDropReachesTheDropTarget) {
    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile("/music/My Song.mp3")});
    EXPECT_TRUE(widget.acceptDrops());
    EXPECT_TRUE(enter(mime, {20, 30}));
    EXPECT_EQ(target.enteredFiles, (std::vector<std::string>{"/music/My Song.mp3"}));
    EXPECT_TRUE(move(mime, {40, 30}));
    EXPECT_TRUE(drop(mime, {50, 10}, Qt::CopyAction | Qt::MoveAction));
    EXPECT_EQ(target.log, (std::vector<std::string>{"entered", "updated", "perform", "conclude", "ended"}));
    EXPECT_EQ(target.droppedFiles, (std::vector<std::string>{"/music/My Song.mp3"}));
    // Qt counts y from the top and the target from the bottom: in a widget 100 high, y = 10
    // becomes 100 - 10 = 90.
    EXPECT_EQ(target.dropLocation, (Point{50, 90})); // y-up in the widget
    EXPECT_TRUE(target.mask & kDragOperationCopy);
    EXPECT_TRUE(target.mask & kDragOperationMove);
}

TEST_F(Fixture, RefusedDropsAndLeavingEndTheDrag) {
    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile("/music/a.wav")});
    target.accept = false;
    enter(mime, {1, 1});
    EXPECT_FALSE(drop(mime, {1, 1}));
    // A refused drop skips "conclude" but still gets "ended", so a target can rely on "ended" to
    // tidy up.
    EXPECT_EQ(target.log, (std::vector<std::string>{"entered", "perform", "ended"}));

    target.log.clear();
    enter(mime, {1, 1});
    QDragLeaveEvent leave;
    QApplication::sendEvent(&widget, &leave);
    // Leaving ends the drag as well, with "exited" before "ended". The refused drop before it does
    // not stop a new drag from entering.
    EXPECT_EQ(target.log, (std::vector<std::string>{"entered", "exited", "ended"}));
}

TEST_F(Fixture, DragsWithoutARegisteredTypeNeverReachTheTarget) {
    QMimeData text;
    text.setText("just words");
    EXPECT_FALSE(enter(text, {5, 5}));
    EXPECT_FALSE(drop(text, {5, 5}));
    // Web addresses are not files.
    QMimeData web;
    // This drag offers URLs just as a file drag does, so the adapter has to look at the URLs and
    // not only at the format.
    web.setUrls({QUrl("https://example.invalid/song.mp3")});
    EXPECT_FALSE(enter(web, {5, 5}));
    EXPECT_TRUE(target.log.empty());
}

TEST_F(Fixture, MusicLibraryPropertyListTravelsUnderItsOwnType) {
    PlistValue::Dictionary track{{"Location", "file:///music/Track.m4a"}, {"Track Type", "File"}};
    PlistValue::Dictionary tracks{{"1234", PlistValue(track)}};
    PlistValue root(PlistValue::Dictionary{{"Tracks", PlistValue(tracks)}});
    Error error;
    auto bytes = writePropertyList(root, PlistFormat::XML, &error);
    ASSERT_TRUE(bytes) << error.localizedDescription;

    DraggingInfo info;
    info.setData(kMusicLibraryMetadataType, *bytes);
    info.setSourceOperationMask(kDragOperationCopy);
    // Goes out as mime data and comes back through the adapter, so both directions of the
    // conversion are covered.
    auto mime = info.toMimeData();
    EXPECT_TRUE(enter(*mime, {3, 3}));
    EXPECT_TRUE(drop(*mime, {3, 3}));
    ASSERT_TRUE(target.library);
    // The lookup follows the nesting built above: "Tracks", then the track's key, then "Location".
    const PlistValue* t = target.library->find("Tracks");
    ASSERT_NE(t, nullptr);
    const PlistValue* entry = t->find("1234");
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(*entry->find("Location")->string(), "file:///music/Track.m4a");
}

TEST(DraggingInfo, CorruptPropertyListGivesAnErrorAndTypesKeepTheirOrder) {
    DraggingInfo info;
    // Starts with the header of a binary property list but has no valid body, so the type is
    // present while its parsing fails.
    info.setData(kMusicLibraryMetadataType, {'b', 'p', 'l', 'i', 's', 't', '0', '0', 0xFF});
    info.setFileURLs({"/tmp/x.aif"});
    // The file URL type comes first although it was set last, so the order does not depend on the
    // order of the calls.
    EXPECT_EQ(info.types(), (std::vector<std::string>{kFileURLType, kMusicLibraryMetadataType}));
    // Here the caller's order decides: "nope" is not offered, and the next type asked for wins
    // even though types() lists it second.
    EXPECT_EQ(info.availableTypeFromArray({"nope", kMusicLibraryMetadataType, kFileURLType}),
              kMusicLibraryMetadataType);
    Error error;
    EXPECT_FALSE(info.propertyListForType(kMusicLibraryMetadataType, &error));
    EXPECT_EQ(error.domain, kPropertyListErrorDomain);
    EXPECT_FALSE(info.propertyListForType("absent", &error));
    auto urls = info.dataForType(kFileURLType);
    ASSERT_TRUE(urls);
    // The data follows the URI list format, in which each entry ends with a carriage return and a
    // line feed.
    EXPECT_EQ(std::string(urls->begin(), urls->end()), "file:///tmp/x.aif\r\n");
}

TEST(DraggingInfo, OperationsMapBothWays) {
    EXPECT_EQ(dragOperationsFromQt(Qt::CopyAction), unsigned(kDragOperationCopy));
    // Qt wants a single action, so copy is preferred when both are allowed.
    EXPECT_EQ(qtDropActionFromOperation(kDragOperationCopy | kDragOperationMove), Qt::CopyAction);
    EXPECT_EQ(qtDropActionFromOperation(kDragOperationMove), Qt::MoveAction);
    EXPECT_EQ(qtDropActionFromOperation(kDragOperationNone), Qt::IgnoreAction);
}

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // The fixture holds a QWidget, which cannot be built before the application object.
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
