// The drag-song-here window: verdicts on drags, the state stack, dropping a
// song or a document, and the loading view's own text.
#include "ViewsTestSupport.h"

#include "platform/dispatch/Clock.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/ui/controllers/Sheets.h"
#include "platform/ui/responder/Window.h"
#include "ui/toolkit/DragSongHere.h"
#include "ui/toolkit/DropLoadingProgressView.h"
#include "ui/toolkit/StyledViews.h"

#include <QApplication>
#include <QMouseEvent>

#include <gtest/gtest.h>

#include <cfloat>
#include <chrono>

namespace orvo::toolkit::test {
namespace {

// The cast matters: tolower is undefined for negative values, and a char above 127 may be
// negative. Names such as "A.M4P" and "X.OrvoBundle" are thus compared without regard to case.
std::string lower(std::string s) {
    for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Files are judged by extension alone, so the paths in the tests need not exist on disk. Both
// document extensions are in the list of files that can be opened as well; .m4p and .txt are in
// neither.
std::shared_ptr<DragSongHereServices> services() {
    auto s = std::make_shared<DragSongHereServices>();
    s->isOrvoDocument = [](const std::filesystem::path& p) {
        const std::string e = lower(p.extension().string());
        return e == ".orvo" || e == ".orvobundle";
    };
    s->canOpenFile = [](const std::filesystem::path& p) {
        const std::string e = lower(p.extension().string());
        return e == ".mp3" || e == ".m4a" || e == ".orvo" || e == ".orvobundle";
    };
    s->protectedSongSupportArticle = "https://support.example.org/protected";
    return s;
}

// Copying is allowed unless a test passes its own mask. With only the move bit, the same song
// becomes a drag that is refused.
ui::DraggingInfo fileDrag(const std::string& path, unsigned mask = ui::kDragOperationCopy | ui::kDragOperationMove) {
    ui::DraggingInfo info;
    info.setFileURLs({path});
    info.setSourceOperationMask(mask);
    return info;
}

// One track entry as the library's property list holds it. The defaults describe a plain local
// song without protection, so a test names only what differs.
PlistValue track(const std::string& location, bool isProtected = false, const char* type = "File") {
    return PlistValue(PlistValue::Dictionary{{"Location", PlistValue(location)},
                                             {"Protected", PlistValue(isProtected)},
                                             {"Track Type", PlistValue(type)}});
}

// Packs the tracks under "Tracks" as a dictionary keyed by number, not as a list. Two tracks get
// the keys "1000" and "1001". The result goes through real XML, so the view has to decode it as it
// would a drag from the library.
ui::DraggingInfo libraryDrag(std::vector<PlistValue> tracks) {
    PlistValue::Dictionary byId;
    for (std::size_t i = 0; i < tracks.size(); ++i) byId[std::to_string(1000 + i)] = tracks[i];
    auto bytes = writePropertyList(PlistValue(PlistValue::Dictionary{{"Tracks", PlistValue(byId)}}),
                                   PlistFormat::XML, nullptr);
    ui::DraggingInfo info;
    info.setData(ui::kMusicLibraryMetadataType, *bytes);
    return info;
}

// Records what the window asks of the document.
struct FakeDocument : DragSongHereDocument {
    std::optional<std::filesystem::path> url;
    // Keeps each call, clearing included. An empty list therefore means the URL was never touched,
    // which `url` alone could not tell from one that was set and then cleared.
    std::vector<std::optional<std::filesystem::path>> urlsSet;
    bool processingSucceeds = true;
    int processingStarts = 0, closes = 0;

    std::optional<std::filesystem::path> audioFileURL() const override { return url; }
    void setAudioFileURL(std::optional<std::filesystem::path> u) override {
        url = u;
        urlsSet.push_back(u);
    }
    // A start is counted even when it is set to fail. The error is filled in only if the caller
    // passed somewhere to put it, and its code 2 is what the failure test looks for.
    bool beginProcessingNewAudioFile(Error* error) override {
        ++processingStarts;
        if (!processingSucceeds && error) *error = Error("OrvoDocumentErrorDomain", 2, "The song cannot be read.");
        return processingSucceeds;
    }
    void close() override { ++closes; }
};

// Puts a recording error presenter and a virtual clock in the place of the shared ones, so errors
// are collected instead of shown and delayed work runs only when a test moves time on.
class DragSongHereTest : public ::testing::Test {
protected:
    void SetUp() override {
        ui::ErrorPresenter::setShared(&errors);
        DispatchQueue::main()->setClock(clock);
    }
    // The presenter was given the address of a member, which dies with the fixture, so it must be
    // taken out here. The main queue gets its own clock back for the tests that follow.
    void TearDown() override {
        DispatchQueue::main()->setClock(nullptr);
        ui::ErrorPresenter::setShared(nullptr);
    }
    // Lets the main queue turn (the drop's notification waits 0.001 s).
    void turnMainQueue() {
        // Time moves before the queue runs. The 2 ms step is longer than the 1 ms wait, so the
        // drop's notification is due when the queue looks for work.
        clock->advance(std::chrono::milliseconds(2));
        DispatchQueue::main()->runUntilIdle();
    }
    std::string statusText(DragSongHereViewController& c) { return c.statusText()->stringValue(); }

    ui::RecordingErrorPresenter errors;
    std::shared_ptr<VirtualClock> clock = std::make_shared<VirtualClock>();
};

TEST_F(DragSongHereTest, EachDragIsJudgedOnEntryAndAnsweredWithCopy) {
    struct Case {
        const char* name;
        ui::DraggingInfo info;
        DragVerdict verdict;
        const char* description;
        const char* recoveryStart;
    };
    // The mp3 that may only be moved shows that the mask counts even for a file the program can
    // open. The last case pairs a protected track with a remote one and is still accepted: the
    // checks on a track apply only when the drag holds exactly one.
    const std::vector<Case> cases{
        {"mp3, copy allowed", fileDrag("/music/a.mp3"), DragVerdict::accept, nullptr, nullptr},
        {"protected file", fileDrag("/music/A.M4P"), DragVerdict::protectedSong, "Cannot load protected file",
         "Orvo is unable to load Protected AAC audio files."},
        {"text file", fileDrag("/music/notes.txt"), DragVerdict::unsupported, "Cannot load file",
         "Orvo is unable to support the type of audio file"},
        {"copy not allowed", fileDrag("/music/a.mp3", ui::kDragOperationMove), DragVerdict::genericFailure,
         "Cannot load file", "Orvo cannot load the file you dragged."},
        {"undecodable library data", [] {
             ui::DraggingInfo i;
             i.setData(ui::kMusicLibraryMetadataType, {'n', 'o', 't', ' ', 'a', ' ', 'p', 'l', 'i', 's', 't'});
             return i;
         }(),
         DragVerdict::genericFailure, "Cannot load file", "Orvo cannot load the file you dragged."},
        {"one remote track", libraryDrag({track("file:///m/a.m4a", false, "Remote")}), DragVerdict::remote,
         "Download this song first!", "In iTunes, you must first download this song"},
        {"one protected track", libraryDrag({track("file:///m/a.m4a", true)}), DragVerdict::protectedSong,
         "Cannot load protected file", "Orvo is unable to load Protected AAC audio files."},
        {"two tracks", libraryDrag({track("file:///m/a.m4a", true), track("file:///m/b.m4a", false, "Remote")}),
         DragVerdict::accept, nullptr, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new view for each case, so no error from the case before can be mistaken for this
        // one's.
        OrvoDraggableContentView view;
        view.setServices(services());
        EXPECT_EQ(view.judgeDrag(c.info), c.verdict);
        // The answer is copy even for a drag judged unusable. A refusal here would keep the drop
        // from arriving, and the error is shown on the drop.
        EXPECT_EQ(view.draggingEntered(c.info), unsigned(ui::kDragOperationCopy));
        // Must hold before the loop goes on, because dragError() is dereferenced below. Accepted
        // drags have no error and leave the loop body early.
        ASSERT_EQ(view.willPresentDragError(), c.description != nullptr);
        if (!c.description) continue;
        const Error& e = *view.dragError();
        EXPECT_EQ(e.domain, "com.velkmoor.orvo");
        EXPECT_EQ(e.code, -1);
        EXPECT_EQ(e.localizedDescription, c.description);
        // rfind with position 0 matches only at the start, so this checks how the suggestion
        // begins and leaves the rest free.
        EXPECT_EQ(e.recoverySuggestion.rfind(c.recoveryStart, 0), 0u) << e.recoverySuggestion;
        if (c.verdict == DragVerdict::protectedSong) {
            EXPECT_TRUE(e.recoverySuggestion.ends_with("See: https://support.example.org/protected"));
        }
        // Leaving the view forgets the error, so a later drag does not start out with it.
        view.draggingExited(&c.info);
        EXPECT_FALSE(view.willPresentDragError());
        EXPECT_FALSE(view.dragError());
    }
}

TEST_F(DragSongHereTest, LibraryTrackReadersTakeOnlyASingleTrackAndAFileLocation) {
    // Wraps one track entry in the smallest metadata the readers accept.
    const auto one = [](PlistValue t) {
        return PlistValue(PlistValue::Dictionary{{"Tracks", PlistValue(PlistValue::Dictionary{{"1", t}})}});
    };
    // The percent escape is decoded: %20 in the URL becomes a space in the path. An https URL and
    // a bare path both give no file.
    EXPECT_EQ(dragFromMusicLibraryURL(one(track("file:///m/a%20b.m4a"))), std::filesystem::path("/m/a b.m4a"));
    EXPECT_EQ(dragFromMusicLibraryURL(one(track("https://example.org/a.m4a"))), std::nullopt);
    EXPECT_EQ(dragFromMusicLibraryURL(one(track("/m/a.m4a"))), std::nullopt) << "a path is not a URL";
    EXPECT_EQ(dragFromMusicLibraryURL(PlistValue(PlistValue::Dictionary{})), std::nullopt);
    // A track without the "Protected" key counts as unprotected. Metadata that is not a dictionary
    // at all gives no track.
    EXPECT_FALSE(dragFromMusicLibraryIsProtected(one(PlistValue(PlistValue::Dictionary{}))));
    EXPECT_EQ(trackDictionaryFromMusicLibraryMetadata(PlistValue("Tracks")), nullptr);
}

TEST_F(DragSongHereTest, StatesSetTheTextsImagesAndAlphas) {
    DragSongHereViewController controller(services());
    OrvoDraggableContentView* view = controller.draggableContentView();
    ASSERT_EQ(view, nullptr) << "nothing before the view loads";
    // Called for its effect: the content view does not exist until the controller's view has been
    // loaded.
    controller.view();
    view = controller.draggableContentView();
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->delegate(), &controller);
    // The first pixel is enough to tell which image is shown, since it is compared with the stub
    // colour for that image's name.
    const auto iconColour = [&] { return pixelAt(controller.iconImageView()->cell().image(), 0, 0); };
    const auto statusColour = [&] { return pixelAt(controller.statusImageView()->image(), 0, 0); };

    EXPECT_EQ(statusText(controller), "Drag Song Here");
    EXPECT_TRUE(near(iconColour(), stubColor("DropAreaNormal")));
    EXPECT_TRUE(controller.statusImageView()->isHiddenView());

    const ui::DraggingInfo mp3 = fileDrag("/music/a.mp3");
    view->draggingEntered(mp3);
    EXPECT_EQ(statusText(controller), "Drop Song Here");
    EXPECT_TRUE(near(iconColour(), stubColor("DropIcon")));
    EXPECT_FALSE(controller.statusImageView()->isHiddenView());
    EXPECT_TRUE(near(statusColour(), stubColor("DropDocument")));
    EXPECT_DOUBLE_EQ(controller.statusImageView()->imageAlpha(), 0.3);

    view->draggingExited(&mp3);
    EXPECT_EQ(statusText(controller), "Drag Song Here");
    EXPECT_TRUE(near(iconColour(), stubColor("DropAreaNormal")));
    EXPECT_TRUE(controller.statusImageView()->isHiddenView());
    // Leaving takes the drop state off again instead of putting another idle state on top.
    // Otherwise the stack would grow with each drag that passes over the window.
    EXPECT_EQ(controller.stateManager().viewStateStack().size(), 1u);

    view->draggingEntered(mp3);
    EXPECT_TRUE(view->performDragOperation(mp3));
    EXPECT_EQ(statusText(controller), "Building Project…");
    EXPECT_TRUE(near(iconColour(), stubColor("DropIcon")));
    EXPECT_FALSE(controller.statusImageView()->isHiddenView());
    // The animation is stored under "alphaValue" but drives the layer's "opacity", so the name to
    // look it up by and the property it changes are not the same.
    const ui::Animation* pulse = controller.statusImageView()->layer()->animationForKey("alphaValue");
    ASSERT_NE(pulse, nullptr);
    EXPECT_EQ(pulse->keyPath, "opacity");
    EXPECT_DOUBLE_EQ(pulse->duration, 2.0);
    // A repeat count this large never runs out in practice, so the pulse goes on for as long as
    // the state lasts.
    EXPECT_EQ(pulse->repeatCount, FLT_MAX);
    ASSERT_EQ(pulse->values.size(), 3u);
    // With a duration of 2 s, the alpha climbs from 0.3 to 1.0 in the first second and falls back
    // in the next. Ending on the value it starts from lets the repeats join without a jump.
    EXPECT_EQ(pulse->values, (std::vector<ui::AnimationValue>{0.3, 1.0, 0.3}));
    EXPECT_EQ(pulse->keyTimes, (std::vector<double>{0, 0.5, 1}));
    EXPECT_DOUBLE_EQ(controller.statusImageView()->imageAlpha(), 0.3) << "the resting alpha under the pulse";
}

TEST_F(DragSongHereTest, ResetPopsEveryStateReenteringEachBelowTheTopAndEndsWithOneIdleState) {
    DragSongHereViewController controller(services());
    controller.view();
    struct Counting : DragViewState {
        Counting(DragSongHereViewController& c, std::vector<int>& log, int id) : DragViewState(c), log(log), id(id) {}
        void enter() override { log.push_back(id); }
        std::vector<int>& log;
        int id;
    };
    std::vector<int> entered;
    auto& stack = controller.stateManager();
    stack.reset();
    for (int id : {1, 2, 3}) stack.push(std::make_shared<Counting>(controller, entered, id));
    // Drops whatever the pushes themselves logged, so the list holds only the entries made by the
    // reset.
    entered.clear();
    controller.resetViewState();
    // Worked: taking 3 off enters 2, taking 2 off enters 1, and taking 1 off leaves none of the
    // three to enter. State 3 is never entered again. The new idle state is not a Counting one and
    // so does not appear in the log.
    EXPECT_EQ(entered, (std::vector<int>{2, 1})) << "each state below the top is entered again, in turn";
    ASSERT_EQ(stack.viewStateStack().size(), 1u);
    EXPECT_NE(dynamic_cast<IdleViewState*>(stack.viewStateStack().front().get()), nullptr);
    EXPECT_NE(stack.pop(), nullptr);
    EXPECT_EQ(stack.pop(), nullptr) << "popping an empty stack gives nothing";
}

TEST_F(DragSongHereTest, AnUnusableDropShowsItsErrorAndLoadsNothing) {
    // A protected library track with an m4a location, and a file drag whose
    // source forbids copying: both have a URL the program could open.
    for (const ui::DraggingInfo& info : {libraryDrag({track("file:///m/a.m4a", true)}),
                                         fileDrag("/music/a.mp3", ui::kDragOperationMove)}) {
        // The presenter belongs to the fixture and is shared by both passes of the loop; without
        // this the second pass would count the first one's error.
        errors.presented.clear();
        DragSongHereViewController controller(services());
        controller.view();
        OrvoDraggableContentView* view = controller.draggableContentView();
        int posted = 0;
        auto token = NotificationCenter::defaultCenter().addObserver(kOrvoFileDraggedNotification, nullptr,
                                                                     [&](const Notification&) { ++posted; });
        view->draggingEntered(info);
        // The drop is reported as performed although no song is loaded: it was taken in order to
        // show the error.
        EXPECT_TRUE(view->performDragOperation(info));
        view->draggingEnded(info);
        // The zero below means something only after this. The notification is posted late, so
        // before the queue turns the count would be zero for a good drop as well.
        turnMainQueue();
        ASSERT_EQ(errors.presented.size(), 1u);
        EXPECT_FALSE(errors.presented[0].modalToApplication) << "a sheet on the window";
        EXPECT_EQ(posted, 0) << "nothing is loaded after the error";
        EXPECT_EQ(statusText(controller), "Drag Song Here");
        EXPECT_EQ(controller.stateManager().viewStateStack().size(), 1u);
    }
}

TEST_F(DragSongHereTest, ADropWithoutAnOpenableURLKeepsNothingUpAndIsNotPerformed) {
    DragSongHereViewController controller(services());
    controller.view();
    OrvoDraggableContentView* view = controller.draggableContentView();
    // Two tracks pass on entry, since the single-track checks do not apply, but they give no
    // single URL to load. The drop then returns false and the window goes back to idle without an
    // error.
    const ui::DraggingInfo twoTracks = libraryDrag({track("file:///m/a.m4a"), track("file:///m/b.m4a")});
    view->draggingEntered(twoTracks);
    EXPECT_EQ(statusText(controller), "Drop Song Here");
    EXPECT_FALSE(view->performDragOperation(twoTracks));
    EXPECT_EQ(statusText(controller), "Drag Song Here");
    EXPECT_TRUE(errors.presented.empty());
}

class DragWindowTest : public DragSongHereTest {
protected:
    std::shared_ptr<FakeDocument> document = std::make_shared<FakeDocument>();
    std::vector<std::filesystem::path> opened;
    // Documents the window wants opened are recorded in `opened` instead. window() is called for
    // its effect, so that the content is loaded before a test reaches into it.
    std::unique_ptr<OrvoDragSongHereWindowController> makeWindow() {
        auto s = services();
        s->openDocument = [this](const std::filesystem::path& p) { opened.push_back(p); };
        auto window = std::make_unique<OrvoDragSongHereWindowController>(document, s);
        window->window();
        return window;
    }
    // The order of a real drag. The verdict is formed on entry, so a drop without draggingEntered
    // would not be judged. The result is ignored because the window tests look at what happens to
    // the document.
    void drop(OrvoDraggableContentView& view, const ui::DraggingInfo& info) {
        view.draggingEntered(info);
        view.performDragOperation(info);
        view.draggingEnded(info);
    }
};

TEST_F(DragWindowTest, ADroppedSongStartsProcessingAfterTheMainQueueTurns) {
    auto window = makeWindow();
    EXPECT_EQ(window->window()->title(), "Orvo");
    // The display name does not show in the title: a document called "Song.orvo" still gives the
    // plain program name.
    EXPECT_EQ(window->windowTitleForDocumentDisplayName("Song.orvo"), "Orvo");
    auto& controller = window->dragSongHereViewController();
    drop(*controller.draggableContentView(), fileDrag("/music/a.mp3"));
    EXPECT_EQ(document->processingStarts, 0) << "the notification waits for the main queue";
    turnMainQueue();
    EXPECT_EQ(document->url, std::filesystem::path("/music/a.mp3"));
    EXPECT_EQ(document->processingStarts, 1);
    // The building text stays up after a successful start; only a failure takes the window back to
    // idle.
    EXPECT_EQ(statusText(controller), "Building Project…");
    EXPECT_TRUE(errors.presented.empty());
}

// "or Choose a Song…": a click on the label opens the panel; a song chosen
// there is taken as a drop, a file the program cannot open is refused with
// the drop's words, and a cancel changes nothing.
TEST_F(DragWindowTest, ASongChosenFromTheLabelIsTakenAsADrop) {
    ui::RecordingOpenPanelPresenter panels;
    ui::OpenPanelPresenter::setShared(&panels);
    // A failed ASSERT returns from the test at once, so a destructor puts the shared presenter
    // back. It is declared after `panels` and therefore runs before `panels` is destroyed.
    struct Restore {
        ~Restore() { ui::OpenPanelPresenter::setShared(nullptr); }
    } restore;
    auto window = makeWindow();
    auto& controller = window->dragSongHereViewController();
    auto* label = dynamic_cast<VClickableLabel*>(controller.chooseSongLabel());
    ASSERT_TRUE(label) << "a clickable label";
    EXPECT_FALSE(label->isHiddenView());
    const QPoint inside(label->width() / 2, label->height() / 2);
    // Both events are made once and sent again for each of the three clicks.
    QMouseEvent press(QEvent::MouseButtonPress, inside, label->mapToGlobal(inside), Qt::LeftButton, Qt::LeftButton,
                      {});
    QMouseEvent release(QEvent::MouseButtonRelease, inside, label->mapToGlobal(inside), Qt::LeftButton,
                        Qt::NoButton, {});
    auto click = [&] {
        QApplication::sendEvent(label, &press);
        QApplication::sendEvent(label, &release);
    };

    click();
    ASSERT_EQ(panels.requests.size(), 1u);
    // The panel is attached to this window, not shown on its own.
    EXPECT_EQ(panels.requests[0].window.data(), static_cast<QWidget*>(window->window()));
    panels.respond(ui::kModalResponseCancel, "");
    turnMainQueue();
    // The list of calls is checked rather than the URL, so even setting and then clearing it would
    // be noticed.
    EXPECT_TRUE(document->urlsSet.empty());
    EXPECT_EQ(statusText(controller), "Drag Song Here");

    click();
    // The extension is one that canOpenFile turns down. The panel itself lets it through here, so
    // the refusal has to come from the same judgement a drop gets.
    panels.respond(ui::kModalResponseOK, "/music/notes.txt");
    turnMainQueue();
    EXPECT_TRUE(document->urlsSet.empty()) << "nothing loaded";
    ASSERT_EQ(errors.presented.size(), 1u);
    EXPECT_EQ(errors.presented[0].error.localizedDescription, "Cannot load file");
    EXPECT_EQ(statusText(controller), "Drag Song Here");

    click();
    panels.respond(ui::kModalResponseOK, "/music/a.mp3");
    // Checked before the queue turns: the building state comes at once, while the song reaches the
    // document only with the delayed notification.
    EXPECT_TRUE(label->isHiddenView()) << "the building state hides the label";
    turnMainQueue();
    EXPECT_EQ(document->url, std::filesystem::path("/music/a.mp3"));
    EXPECT_EQ(document->processingStarts, 1);
    EXPECT_EQ(statusText(controller), "Building Project…");
}

TEST_F(DragWindowTest, FailedProcessingShowsTheErrorForgetsTheSongAndGoesIdle) {
    document->processingSucceeds = false;
    auto window = makeWindow();
    auto& controller = window->dragSongHereViewController();
    drop(*controller.draggableContentView(), fileDrag("/music/a.mp3"));
    turnMainQueue();
    ASSERT_EQ(errors.presented.size(), 1u);
    // This error blocks the whole program, unlike the one for an unusable drop, which is a sheet
    // on the window.
    EXPECT_TRUE(errors.presented[0].modalToApplication);
    EXPECT_EQ(errors.presented[0].error.code, 2);
    // The URL was set before processing began and is cleared after the failure. If it stayed, a
    // window made for this document would start in the building state, as the test of a document
    // with a song shows.
    EXPECT_EQ(document->url, std::nullopt);
    EXPECT_EQ(statusText(controller), "Drag Song Here");
    // The building state is gone from the stack, not merely covered by an idle one.
    ASSERT_EQ(controller.stateManager().viewStateStack().size(), 1u);
    EXPECT_NE(dynamic_cast<IdleViewState*>(controller.stateManager().viewStateStack().front().get()), nullptr);
}

TEST_F(DragWindowTest, ADroppedPackageOpensAsItsOwnDocumentAndClosesThisOne) {
    auto window = makeWindow();
    // The mixed-case extension is still recognised as a document. It goes to openDocument, and
    // this window's own document is closed without ever starting to process.
    drop(*window->dragSongHereViewController().draggableContentView(), fileDrag("/songs/X.OrvoBundle"));
    turnMainQueue();
    EXPECT_EQ(opened, (std::vector<std::filesystem::path>{"/songs/X.OrvoBundle"}));
    EXPECT_EQ(document->closes, 1);
    EXPECT_EQ(document->processingStarts, 0);
}

TEST_F(DragWindowTest, DropsInOtherWindowsAreIgnored) {
    auto window = makeWindow();
    // A document window's content sits in a drop view of the same class.
    OrvoDraggableContentView documentWindowContent;
    // With services in place the mp3 is judged acceptable, so the only reason left to ignore the
    // drop is that it came from a view this window does not own.
    documentWindowContent.setServices(services());
    drop(documentWindowContent, fileDrag("/music/a.mp3"));
    turnMainQueue();
    EXPECT_EQ(document->processingStarts, 0);
    EXPECT_TRUE(document->urlsSet.empty());
}

TEST_F(DragWindowTest, ADocumentThatAlreadyHasASongShowsTheBuildingState) {
    // Set before the window is made, because the starting state depends on whether the document
    // already has a song.
    document->url = "/music/a.mp3";
    auto window = makeWindow();
    EXPECT_EQ(statusText(window->dragSongHereViewController()), "Building Project…");
}

TEST(DropLoadingProgressViewTest, EachViewDrawsItsOwnText) {
    OrvoDropLoadingProgressView first(ui::makeRect(0, 0, 300, 200)), second(ui::makeRect(0, 0, 300, 200));
    first.setProgressText("Building");
    second.setProgressText("Building Project…");
    // The view is 300 wide with its middle at 150. Centred text has to start to the left of that,
    // and further left the longer it is.
    EXPECT_LT(first.embossedTextOrigin().x, 150);
    EXPECT_LT(second.embossedTextOrigin().x, first.embossedTextOrigin().x) << "the longer text starts further left";
    const QImage a = first.renderToImage(), b = second.renderToImage();
    EXPECT_NE(a, b);
    // The spinner: 40 × 40, faint, 6 points below the centre.
    layoutSubtreeIfNeeded(first);
    // Read only after the layout pass, which gives the spinner its place.
    const ui::Rect spinner = first.progressIndicator()->frame();
    EXPECT_EQ(spinner.size, (ui::Size{40, 40}));
    // The spinner is 40 high, so minY + 20 is its centre. The view's middle is at 100, which puts
    // the centre at 94 and the lower edge at 74.
    EXPECT_DOUBLE_EQ(spinner.minY() + 20, 100 - 6) << "y up: 6 points below the middle";
    EXPECT_DOUBLE_EQ(first.progressIndicator()->alphaValue(), 0.3);
    EXPECT_TRUE(GlyphGrabber::glyphForCharacter("", OrvoDropLoadingProgressView::dropTextAttributes()).isEmpty());
}

} // namespace
} // namespace orvo::toolkit::test
