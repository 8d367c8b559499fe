// The program's entry, called in-process as `orvo …`: the usage, and a song
// given on the command line opened headless in a fresh configuration folder.
#include "app/Application/OrvoApplication.h"
#include "platform/ui/controllers/Sheets.h"
#include "ui/toolkit/StyledViews.h"

#include "TempDir.h"
#include "TestOutput.h"

#include <QApplication>
#include <QImage>
#include <QWidget>
#include <QCoreApplication>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

namespace orvo {
namespace {

// Runs the whole program inside the test process and checks its exit status, its captured output
// and, through a hook, the state of the live application. runProgram turns a list of strings into
// an argc and argv for runOrvo and passes the hook along. The tests that start the application
// first point the configuration and cache variables at a temporary folder and reset the standard
// defaults. The flag set inside each hook is checked after the run, because expectations in a hook
// that never ran would pass unnoticed.
int runProgram(std::vector<std::string> arguments, const std::function<void(OrvoApplication&)>& hook = {}) {
    // The pointers lead into the strings of arguments, which must stay unchanged until runOrvo
    // returns.
    std::vector<char*> argv;
    for (auto& argument : arguments) argv.push_back(argument.data());
    // The closing null is not counted: "orvo --help" gives a count of 2 and an array of 3
    // pointers.
    argv.push_back(nullptr);
    return runOrvo(int(arguments.size()), argv.data(), hook);
}

TEST(Program, HelpPrintsTheUsageAndAnUnknownOptionIsRefusedWithoutStartingQt) {
    testing::internal::CaptureStdout();
    EXPECT_EQ(runProgram({"orvo", "--help"}), 0);
    const std::string usage = testing::internal::GetCapturedStdout();
    // Searching backwards from position 0 can match only at the very start, so this tests a prefix
    // and yields 0 or npos.
    EXPECT_EQ(usage.rfind("Usage: orvo [--help] [FILE…]", 0), 0u) << usage;
    EXPECT_NE(usage.find("mp3"), std::string::npos);

    testing::internal::CaptureStderr();
    EXPECT_EQ(runProgram({"orvo", "--no-such-option", "song.mp3"}), 2);
    const std::string refused = testing::internal::GetCapturedStderr();
    EXPECT_NE(refused.find("Unknown option “--no-such-option”"), std::string::npos) << refused;
    EXPECT_EQ(QCoreApplication::instance(), nullptr) << "neither started the application";
}

TEST(Program, ArgumentsAreFilesAfterTheOptions) {
    // The list leaves out the program's name. Here "-h" asks for help, while "--" ends the
    // options, so "--help" and "-x.wav" join "a.mp3" as the three files.
    const auto parsed = parseProgramArguments({"a.mp3", "-h", "--", "--help", "-x.wav"});
    EXPECT_TRUE(parsed.help);
    EXPECT_TRUE(parsed.unknownOption.empty());
    ASSERT_EQ(parsed.files.size(), 3u);
    EXPECT_EQ(parsed.files[1], "--help");
    // With several unknown options the first is the one reported.
    EXPECT_EQ(parseProgramArguments({"--bogus", "--worse"}).unknownOption, "--bogus");
}

TEST(Program, OpensASongGivenOnTheCommandLineHeadlessInAFreshConfigurationFolder) {
    test::TempDir home{"orvo-program"};
    ::setenv("XDG_CONFIG_HOME", (home.path / "config").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (home.path / "cache").c_str(), 1);
    // A run count carried over from an earlier run in this process would break the expectation of
    // exactly 1 below.
    UserDefaults::setStandardUserDefaults(nullptr);
    const auto song = home.path / "song.mp3";
    const std::string command = "ffmpeg -v error -y -f lavfi -i sine=frequency=440:duration=2 -ac 2 '" +
                                song.string() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << "the ffmpeg tool (scripts/setup installs it) made no song";
    // The unnamed stream is destroyed at the end of the statement, so the text is on disk before
    // the program opens the file.
    std::ofstream(home.path / "notes.txt") << "not a song";

    ui::RecordingErrorPresenter errors;
    // The shared presenter points at a local object, so it is taken back after the run, before
    // errors goes out of scope.
    ui::ErrorPresenter::setShared(&errors);
    bool launched = false;
    const int status = runProgram({"orvo", song.string(), (home.path / "notes.txt").string()},
                                  [&](OrvoApplication& application) {
        // Asked for first because a failed ASSERT returns from the hook, and a quit placed after
        // it would be skipped.
        QCoreApplication::quit();
        launched = true;
        EXPECT_TRUE(application.appController().hasFinishedLaunching());
        EXPECT_TRUE(application.isListeningForScripts()) << "the bridge listens on the session bus";
        const auto& documents = application.documentController().documents();
        // Two paths were given but only the song becomes a document. Stopping here on an empty
        // list also protects the call to front().
        ASSERT_EQ(documents.size(), 1u);
        auto document = std::dynamic_pointer_cast<OrvoDocument>(documents.front());
        ASSERT_TRUE(document);
        EXPECT_EQ(document->audioFileURL(), song);
        EXPECT_EQ(UserDefaults::standardUserDefaults()->integerForKey(kRunCountKey), 1);
        EXPECT_TRUE(UserDefaults::standardUserDefaults()->boolForKey(kShowIntroWindowKey));
    });
    ui::ErrorPresenter::setShared(nullptr);
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(launched);
    EXPECT_EQ(errors.presented.size(), 1u) << "the text file is refused in plain words";
    // A second defaults object reads the file itself, so the count is known to have reached the
    // disk and not only the shared object's memory.
    EXPECT_EQ(UserDefaults(home.path / "config" / "Orvo" / "Defaults.plist").integerForKey(kRunCountKey), 1)
        << "the launch was counted in the configuration folder";
    // Qt allows one application object at a time, so this one must be gone before another test
    // starts the program.
    EXPECT_EQ(QCoreApplication::instance(), nullptr);
}


// The drag window of the program offers "or Choose a Song…" as a clickable
// label, drawn in the link colour under the status; leaves drag-window.png.
void theDragWindowOffersToChooseASong() {
    // Stays null when no shown window has such a label; with several, the last one found is kept.
    toolkit::VClickableLabel* choose = nullptr;
    for (QWidget* top : QApplication::topLevelWidgets())
        if (top->isVisible())
            for (QWidget* child : top->findChildren<QWidget*>())
                if (auto* label = dynamic_cast<toolkit::VClickableLabel*>(child)) choose = label;
    // A failure here leaves only this helper, and the hook that called it goes on to close the
    // document and quit.
    ASSERT_TRUE(choose) << "a clickable label in a shown window";
    EXPECT_EQ(choose->stringValue(), "or Choose a Song…");
    EXPECT_FALSE(choose->isHiddenView());
    QApplication::processEvents();
    choose->window()->grab().save(QString::fromStdString(test::outputPath("drag-window.png")));
    const QImage image = choose->grab().toImage().convertToFormat(QImage::Format_RGB32);
    int blue = 0;
    // Counts pixels whose blue exceeds their red by more than 60. Black, white and grey have equal
    // channels and never count, while red 40 with blue 200 does, since 200 is above 100.
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qBlue(image.pixel(x, y)) > qRed(image.pixel(x, y)) + 60) ++blue;
    EXPECT_GT(blue, 30) << "the label draws its text";
}

TEST(Program, ShowsTheWelcomeWindowAtLaunchAndAnUntitledDocumentAsksForASong) {
    test::TempDir home{"orvo-program-windows"};
    ::setenv("XDG_CONFIG_HOME", (home.path / "config").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (home.path / "cache").c_str(), 1);
    UserDefaults::setStandardUserDefaults(nullptr);
    bool launched = false;
    const int status = runProgram({"orvo"}, [&](OrvoApplication& application) {
        launched = true;
        EXPECT_TRUE(application.canShowWindows());
        IntroWindowController* intro = application.appController().introWindowController();
        ASSERT_NE(intro, nullptr);
        EXPECT_TRUE(intro->isWindowVisible()) << "the welcome window greets a launch without files";
        auto document = application.documentController().openUntitledDocument(true);
        ASSERT_TRUE(document);
        ASSERT_EQ(document->windowControllers().size(), 1u) << "the drag-song-here window";
        // Needs the document's window on screen, so it runs before the document is closed below.
        theDragWindowOffersToChooseASong();
        EXPECT_FALSE(intro->isWindowVisible()) << "a document added closes the welcome window";
        EXPECT_NE(application.recentDocumentsMenu(), nullptr);
        Error error;
        EXPECT_TRUE(document->close(&error)) << error.description();
        QCoreApplication::quit(); // last: quitting closes every window
    });
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(launched);
}

} // namespace
} // namespace orvo
