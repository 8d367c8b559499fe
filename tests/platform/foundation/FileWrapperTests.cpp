/*
 * Saves packages built in memory, reads them back and saves them again, checking the bytes on
 * disk, which members are copied or linked, and what a failed write leaves behind. A FileWrapper
 * tree holds members as bytes or as a path to a file. writeToURL turns the tree into a folder and
 * points file-backed members at their new place, and readFromURL gives back members that refer to
 * files in that folder. Failures come back as a false or null result, with the details in an
 * Error.
 */
#include "platform/foundation/FileWrapper.h"

#include <gtest/gtest.h>

#include "TempDir.h"

#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

using namespace orvo;
namespace fs = std::filesystem;

namespace {

using orvo::test::TempDir;

void writeText(const fs::path& p, const std::string& s) { std::ofstream(p, std::ios::binary) << s; }
std::string readText(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}
// Two paths on one file system with the same inode number are hard links to one file, which is how
// the tests tell a linked member from a copied one. The zeroed struct makes the result 0 if stat
// fails.
ino_t inode(const fs::path& p) {
    struct stat st {};
    ::stat(p.c_str(), &st);
    return st.st_ino;
}
// Missing contents become the text "<null>", so a comparison fails with a readable message instead
// of dereferencing a null pointer.
std::string text(const std::shared_ptr<const FileWrapper::Bytes>& b) { return b ? std::string(b->begin(), b->end()) : "<null>"; }

} // namespace

TEST(FileWrapper, PackageRoundTripWithLazyAudioMember) {
    TempDir dir;
    const fs::path audio = dir.path / "song.mp3";
    writeText(audio, std::string(100000, 'a'));

    auto package = FileWrapper::directoryWithFileWrappers({});
    EXPECT_EQ(package->addRegularFile({'r', '1'}, "root.dat"), "root.dat");
    auto audioMember = FileWrapper::regularFileWithPath(audio);
    audioMember->setPreferredFilename("1B2C.mp3");
    EXPECT_EQ(package->addFileWrapper(audioMember), "1B2C.mp3");
    EXPECT_EQ(package->addRegularFile({'x'}, "root.dat"), "root.dat 2"); // names stay unique
    EXPECT_TRUE(package->removeMemberNamed("root.dat 2"));

    const fs::path doc = dir.path / "Song.orvobundle";
    Error error;
    ASSERT_TRUE(package->writeToURL(doc, &error)) << error.description();
    EXPECT_EQ(readText(doc / "root.dat"), "r1");
    EXPECT_EQ(readText(doc / "1B2C.mp3"), std::string(100000, 'a'));
    // The user's own file is copied (a later in-place edit of it must not reach the package).
    EXPECT_NE(inode(doc / "1B2C.mp3"), inode(audio));
    // The write has moved the member's backing path from song.mp3 to the copy in the package, so
    // later reads no longer depend on the user's file.
    EXPECT_EQ(audioMember->backingPath(), doc / "1B2C.mp3");
    // Kept to show after the second save that the new package holds this same file.
    const ino_t packaged = inode(doc / "1B2C.mp3");

    // Reading is lazy: members refer to their files until asked for.
    auto read = FileWrapper::readFromURL(doc, &error);
    ASSERT_TRUE(read) << error.description();
    ASSERT_TRUE(read->isDirectory());
    EXPECT_EQ(read->fileWrappers().size(), 2u);
    auto member = read->memberNamed("1B2C.mp3");
    ASSERT_TRUE(member && member->isRegularFile());
    EXPECT_EQ(member->backingPath(), doc / "1B2C.mp3");
    EXPECT_EQ(text(read->memberNamed("root.dat")->regularFileContents()), "r1");

    // Second save to the same place: replace root.dat, keep the audio member
    // (linked from the package being replaced), and the wrapper still works after.
    ASSERT_TRUE(read->removeMemberNamed("root.dat"));
    // The old member had to go first: with root.dat still taken, the new one would be named
    // "root.dat 2", as above.
    read->addRegularFile({'r', '2'}, "root.dat");
    ASSERT_TRUE(read->writeToURL(doc, &error)) << error.description();
    EXPECT_EQ(readText(doc / "root.dat"), "r2");
    EXPECT_EQ(readText(doc / "1B2C.mp3"), std::string(100000, 'a'));
    // This wrapper was fetched before the save replaced the folder, and it must still find its
    // file by the same path.
    EXPECT_EQ(member->backingPath(), doc / "1B2C.mp3");
    EXPECT_EQ(member->regularFileContents()->size(), 100000u);
    EXPECT_EQ(inode(doc / "1B2C.mp3"), packaged); // the package's own member is linked, not rewritten
    // No temporary or old folders are left beside the document.
    int entries = 0;
    // Names that start with a dot count 100 and others count 1. The expected 2 is song.mp3 plus
    // Song.orvobundle; a single leftover hidden folder would give 102.
    for (const auto& e : fs::directory_iterator(dir.path)) entries += e.path().filename().string().starts_with(".") ? 100 : 1;
    EXPECT_EQ(entries, 2);
}

TEST(FileWrapper, FailedWriteLeavesTheOldDocument) {
    TempDir dir;
    const fs::path doc = dir.path / "Song.orvobundle";
    auto first = FileWrapper::directoryWithFileWrappers({{"root.dat", FileWrapper::regularFileWithContents({'o', 'k'})}});
    ASSERT_TRUE(first->writeToURL(doc));
    // A file-backed member whose file has gone: the write fails as a whole.
    auto broken = FileWrapper::directoryWithFileWrappers({
        {"root.dat", FileWrapper::regularFileWithContents({'n', 'e', 'w'})},
        {"audio.mp3", FileWrapper::regularFileWithPath(dir.path / "missing.mp3")},
    });
    Error error;
    EXPECT_FALSE(broken->writeToURL(doc, &error));
    EXPECT_EQ(error.domain, kFileWrapperErrorDomain);
    // The new root.dat was valid by itself, yet the old text is still there: no member is replaced
    // unless all can be written.
    EXPECT_EQ(readText(doc / "root.dat"), "ok");
    EXPECT_FALSE(fs::exists(doc / "audio.mp3"));
    int hidden = 0;
    for (const auto& e : fs::directory_iterator(dir.path)) hidden += e.path().filename().string().starts_with(".");
    EXPECT_EQ(hidden, 0);
}

TEST(FileWrapper, ReadingSkipsLinksAndReportsMissingPaths) {
    TempDir dir;
    fs::create_directory(dir.path / "pkg");
    writeText(dir.path / "pkg" / "a.json", "{}");
    writeText(dir.path / "outside", "secret");
    fs::create_symlink(dir.path / "outside", dir.path / "pkg" / "link");
    Error error;
    auto w = FileWrapper::readFromURL(dir.path / "pkg", &error);
    ASSERT_TRUE(w);
    // Only a.json counts. The link is left out, not followed, so the text of the file outside the
    // folder does not enter the package.
    EXPECT_EQ(w->fileWrappers().size(), 1u);
    EXPECT_FALSE(FileWrapper::readFromURL(dir.path / "nope", &error));
    EXPECT_EQ(error.code, kFileReadNoSuchFileError);
    // A single regular file as the document.
    auto flat = FileWrapper::readFromURL(dir.path / "outside", &error);
    ASSERT_TRUE(flat && flat->isRegularFile());
    EXPECT_EQ(text(flat->regularFileContents()), "secret");
}

TEST(FileWrapper, AtomicFileWriteReplacesWholeFile) {
    TempDir dir;
    const fs::path f = dir.path / "settings.plist";
    // The old text is longer than the new one on purpose: writing over it in place without
    // truncating would leave a tail after "new".
    writeText(f, "old contents that are longer");
    const std::string s = "new";
    ASSERT_TRUE(writeFileAtomically(f, reinterpret_cast<const uint8_t*>(s.data()), s.size()));
    EXPECT_EQ(readText(f), "new");
    Error error;
    // Null data with size 0 describes an empty file, so the missing parent folder is the reason
    // for this failure.
    EXPECT_FALSE(writeFileAtomically(dir.path / "no-such-dir" / "x", nullptr, 0, &error));
    EXPECT_EQ(error.userInfo["path"].find("no-such-dir") != std::string::npos, true);
}
