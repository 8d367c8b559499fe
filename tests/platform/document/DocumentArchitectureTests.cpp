// The document base and controller over a small text document: change
// count, saving and autosave before close, the type table, and the
// recent-documents list across a restart.
#include "platform/document/Document.h"

#include "TempDir.h"

#include <gtest/gtest.h>

#include <fstream>

namespace orvo {
namespace {

namespace fs = std::filesystem;

// Reads the bytes unchanged, with no newline translation. A file that cannot be opened gives an
// empty string, not an error.
std::string readText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A document of one text file ("public.text") that saves as "org.test.notes".
class NotesDocument final : public Document {
public:
    std::string text;
    // Makes the next saves fail on demand, so tests can check what a failed save leaves behind.
    bool failWrapper = false;
    int closings = 0;

    // The text is replaced only after the whole file has been read, so a failed read leaves the
    // old text in place.
    bool readFromURL(const fs::path& url, const std::string&, Error* error) override {
        auto bytes = readFileContents(url, error);
        if (!bytes) return false;
        text.assign(bytes->begin(), bytes->end());
        return true;
    }
    FileWrapperPtr fileWrapperOfType(const std::string&, Error* error) override {
        // The comma expression calls fail for its effect on error, discards its result and returns
        // a null wrapper.
        if (failWrapper) return fail(error, Error("test", 7, "cannot write")), nullptr;
        return FileWrapper::regularFileWithContents(std::vector<uint8_t>(text.begin(), text.end()));
    }
    // Leaves out "public.text", so a .txt file can be opened but not written back in its own type;
    // the autosave test depends on this.
    std::vector<std::string> writableTypes() const override { return {"org.test.notes"}; }

protected:
    // Counts the closes that really go through; a refused close must not reach it.
    void willClose() override { ++closings; }
};

// Member order matters: each initializer uses the members above it, and destruction runs in
// reverse, so the controller goes before the defaults and the directory goes last.
struct Rig {
    orvo::test::TempDir dir{"orvo-docarch"};
    fs::path defaultsFile = dir.path / "Defaults.plist";
    std::shared_ptr<UserDefaults> defaults = std::make_shared<UserDefaults>(defaultsFile);
    std::unique_ptr<DocumentController> controller = make(defaults);

    // Static, so a test can build a second controller over fresh defaults without a second
    // directory. The factory ignores the requested type and makes a NotesDocument for both.
    static std::unique_ptr<DocumentController> make(std::shared_ptr<UserDefaults> defaults) {
        return std::make_unique<DocumentController>(
            std::vector<DocumentType>{{"public.text", {"txt"}, false}, {"org.test.notes", {"notes"}, false}},
            [](const std::string&) { return std::make_shared<NotesDocument>(); }, std::move(defaults));
    }
    fs::path write(const std::string& name, const std::string& text) {
        // The temporary stream is destroyed at the end of this statement, so the contents are
        // flushed and closed before the path is returned.
        std::ofstream(dir.path / name) << text;
        return dir.path / name;
    }
};

TEST(DocumentBase, ChangeCountFollowsEditsSavesAndDiscardableChanges) {
    auto document = std::make_shared<NotesDocument>();
    EXPECT_FALSE(document->isDocumentEdited());
    document->updateChangeCount(DocumentChangeType::Done);
    document->updateChangeCount(DocumentChangeType::Done);
    // The count goes 1, 2, 1, which is still edited; the next undo brings it to 0 and the document
    // is unedited again.
    document->updateChangeCount(DocumentChangeType::Undone);
    EXPECT_TRUE(document->isDocumentEdited());
    document->updateChangeCount(DocumentChangeType::Undone);
    EXPECT_FALSE(document->isDocumentEdited());
    document->updateChangeCount(DocumentChangeType::Discardable);
    EXPECT_FALSE(document->isDocumentEdited()) << "not worth a question at close";
    EXPECT_TRUE(document->hasUnautosavedChanges()) << "but worth an autosave";
    document->updateChangeCount(DocumentChangeType::Cleared);
    EXPECT_FALSE(document->hasUnautosavedChanges());
}

TEST(DocumentBase, CloseSavesFirstAndStaysOpenWhenSavingFails) {
    Rig rig;
    const auto file = rig.write("a.notes", "first");
    Error error;
    auto document = std::dynamic_pointer_cast<NotesDocument>(rig.controller->openDocumentWithContentsOfURL(file, false, &error));
    ASSERT_TRUE(document) << error.description();
    document->text = "second";
    // Assigning the text does not mark the document as edited. Without this call, close would have
    // no change to save.
    document->updateChangeCount(DocumentChangeType::Done);

    // A failed save must stop the close entirely: no closing hook, the document still listed by
    // the controller, and the old bytes still on disk.
    document->failWrapper = true;
    EXPECT_FALSE(document->close(&error));
    EXPECT_FALSE(document->isClosed());
    EXPECT_EQ(document->closings, 0);
    EXPECT_EQ(rig.controller->documents().size(), 1u);
    EXPECT_EQ(readText(file), "first");

    document->failWrapper = false;
    // No new edit is made before this retry, so it also shows that the failed attempt did not
    // clear the change count.
    EXPECT_TRUE(document->close(&error)) << error.description();
    EXPECT_EQ(readText(file), "second");
    EXPECT_EQ(document->closings, 1);
    EXPECT_TRUE(rig.controller->documents().empty());
}

TEST(DocumentBase, AForeignFileIsAutosavedBesideItNeverOverIt) {
    Rig rig;
    rig.controller->setAutosaveDirectory(rig.dir.path / "Autosave");
    fs::create_directories(rig.dir.path / "Autosave");
    // The .txt extension maps to a type the document cannot write, so the edit has to be stored
    // somewhere other than this file.
    const auto file = rig.write("plain.txt", "original");
    Error error;
    auto document = std::dynamic_pointer_cast<NotesDocument>(rig.controller->openDocumentWithContentsOfURL(file, false, &error));
    ASSERT_TRUE(document);
    document->text = "edited";
    document->updateChangeCount(DocumentChangeType::Done);
    ASSERT_TRUE(document->close(&error)) << error.description();
    EXPECT_EQ(readText(file), "original");
    // Checked fatally because the next line dereferences the optional.
    ASSERT_TRUE(document->autosavedContentsFileURL());
    EXPECT_EQ(readText(*document->autosavedContentsFileURL()), "edited");
}

TEST(DocumentController, TypesOpenDocumentsAndRefusals) {
    Rig rig;
    // The upper-case extension has to match the lower-case "txt" in the type table.
    const auto file = rig.write("b.TXT", "x");
    EXPECT_EQ(rig.controller->typeForContentsOfURL(file), "public.text");
    EXPECT_EQ(rig.controller->typeForContentsOfURL(rig.dir.path / "c.pdf"), "");
    Error error;
    // Starts as true so that the first open has to write false; an untouched flag would fail the
    // check.
    bool already = true;
    auto first = rig.controller->openDocumentWithContentsOfURL(file, false, &error, &already);
    ASSERT_TRUE(first);
    EXPECT_FALSE(already);
    // The extra "." spells the same file differently. The controller must recognise it and hand
    // back the open document, not load a second one.
    auto again = rig.controller->openDocumentWithContentsOfURL(rig.dir.path / "." / "b.TXT", false, &error, &already);
    EXPECT_EQ(again, first);
    EXPECT_TRUE(already);
    EXPECT_EQ(rig.controller->documents().size(), 1u);

    // This file exists, but its extension is not in the type table.
    EXPECT_FALSE(rig.controller->openDocumentWithContentsOfURL(rig.write("d.pdf", "%"), false, &error));
    EXPECT_EQ(error.domain, kDocumentErrorDomain);
    // Here the type is known and the file is absent, so the refusal comes from reading, not from
    // the table.
    EXPECT_FALSE(rig.controller->openDocumentWithContentsOfURL(rig.dir.path / "missing.txt", false, &error));
    // The text shown to the user must not contain the directory path.
    EXPECT_EQ(error.localizedDescription.find(rig.dir.path.string()), std::string::npos);
    // Neither refused open left a document behind in the list.
    EXPECT_EQ(rig.controller->documents().size(), 1u);
}

TEST(DocumentController, RecentDocumentsSurviveARestart) {
    Rig rig;
    std::vector<fs::path> files;
    for (int i = 0; i < 12; ++i) files.push_back(rig.write("n" + std::to_string(i) + ".notes", "x"));
    Error error;
    for (const auto& f : files) ASSERT_TRUE(rig.controller->openDocumentWithContentsOfURL(f, false, &error));
    // The opens leave the list as 11, 10, 9 and so on, newest first; noting 5 again makes it 5,
    // 11, 10.
    rig.controller->noteNewRecentDocumentURL(files[5]); // again: moves to the front, no duplicate
    // The controller and then the defaults are released, so the list read next can only come from
    // the file.
    rig.controller.reset();
    rig.defaults.reset();

    auto defaults = std::make_shared<UserDefaults>(rig.defaultsFile); // a new process reading the same file
    auto controller = Rig::make(defaults);
    const auto recent = controller->recentDocumentURLs();
    // Twelve distinct files were opened, so the list can be full only while the maximum is at most
    // 12.
    ASSERT_EQ(recent.size(), DocumentController::kMaximumRecentDocumentCount);
    EXPECT_EQ(recent[0], files[5]);
    EXPECT_EQ(recent[1], files[11]);
    EXPECT_EQ(recent[2], files[10]);
    EXPECT_EQ(std::count(recent.begin(), recent.end(), files[5]), 1);
    controller->clearRecentDocuments();
    // The cleared controller is still alive here, so the clearing must already have reached the
    // file without waiting for its destructor.
    EXPECT_TRUE(Rig::make(std::make_shared<UserDefaults>(rig.defaultsFile))->recentDocumentURLs().empty());
}

// A file saved under a new name is offered again by Open Recent; a copy
// (an autosave) and a save in place add nothing.
TEST(DocumentController, SavingUnderANewNameListsTheFile) {
    Rig rig;
    Error error;
    auto opened = rig.controller->openDocumentWithContentsOfURL(rig.write("a.txt", "x"), false, &error);
    ASSERT_TRUE(opened);
    auto untitled = rig.controller->openUntitledDocument(false);
    ASSERT_TRUE(untitled);
    // Empties the list after the opens, so that what appears below comes from saving alone.
    rig.controller->clearRecentDocuments();

    ASSERT_TRUE(opened->saveToURL(rig.dir.path / "copy.notes", "org.test.notes", &error, /*asCopy=*/true));
    EXPECT_TRUE(rig.controller->recentDocumentURLs().empty()) << "a copy is not the document's file";
    ASSERT_TRUE(opened->saveToURL(rig.dir.path / "a.notes", "org.test.notes", &error));
    ASSERT_TRUE(untitled->saveToURL(rig.dir.path / "new.notes", "org.test.notes", &error));
    // Newest first: the untitled document was saved last, so it leads.
    EXPECT_EQ(rig.controller->recentDocumentURLs(), (std::vector<fs::path>{rig.dir.path / "new.notes", rig.dir.path / "a.notes"}));

    rig.controller->clearRecentDocuments();
    // The earlier save made a.notes this document's own file, so the same call is now a save in
    // place.
    ASSERT_TRUE(opened->saveToURL(rig.dir.path / "a.notes", "org.test.notes", &error));
    EXPECT_TRUE(rig.controller->recentDocumentURLs().empty()) << "saved in place: the list is left as the user made it";
}

} // namespace
} // namespace orvo
