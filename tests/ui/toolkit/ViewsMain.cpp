// Runner of the styled-view tests: a QApplication and, for the whole run, a
// resource root holding one solid stub image per name the views load.
#include "ViewsTestSupport.h"

#include "platform/foundation/Resources.h"
#include "platform/ui/drawing/Images.h"

#include <QApplication>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iterator>
#include <map>
#include <memory>

namespace orvo::toolkit::test {

namespace {
struct Stub {
    int w, h;
};
// Names and sizes in points; colours come from stubColor.
const std::map<std::string, Stub>& stubs() {
    // A std::map iterates in name order, not in the order written here, and stubColor derives its
    // hues from that order. Adding or removing a name therefore shifts the colours of others, so
    // expected colours must come from stubColor and not from literals.
    static const std::map<std::string, Stub> kStubs{
        {"SegmentedControlEffectsOnN", {28, 20}},
        {"SegmentedControlEffectsOnP", {28, 20}},
        {"SegmentedControlEffectsOnInactive", {28, 20}},
        {"SegmentedControlEffectsOffN", {28, 20}},
        {"SegmentedControlEffectsOffP", {28, 20}},
        {"SegmentedControlEffectsOffInactive", {28, 20}},
        {"EffectsPopUpButtonFillN", {1, 20}},
        {"EffectsPopUpButtonFillP", {1, 20}},
        {"EffectsPopUpButtonLeftN", {6, 20}},
        {"EffectsPopUpButtonLeftP", {6, 20}},
        {"EffectsPopUpButtonRightN", {18, 20}},
        {"EffectsPopUpButtonRightP", {18, 20}},
        {"EffectsPopUpButtonPullDownRightN", {18, 20}},
        {"EffectsPopUpButtonPullDownRightP", {18, 20}},
        {"EffectsCheckboxOffN", {16, 16}},
        {"EffectsCheckboxOffP", {16, 16}},
        {"EffectsCheckboxOnN", {16, 16}},
        {"EffectsCheckboxOnP", {16, 16}},
        {"OrvoIntroVideoVolumeSliderSpeakerQuiet", {16, 16}},
        {"OrvoIntroVideoVolumeSliderSpeakerQuietP", {16, 16}},
        {"OrvoIntroVideoVolumeSliderSpeakerLoud", {16, 16}},
        {"OrvoIntroVideoVolumeSliderSpeakerLoudP", {16, 16}},
        {"OrvoIntroVideoVolumeSliderTrackLeft", {3, 4}},
        {"OrvoIntroVideoVolumeSliderTrackFill", {1, 4}},
        {"OrvoIntroVideoVolumeSliderTrackRight", {3, 4}},
        {"OrvoIntroVideoVolumeSliderKnobN", {12, 12}},
        {"DropAreaNormal", {200, 170}},
        {"DropIcon", {200, 170}},
        {"DropDocument", {76, 96}},
        {"welcomeVideo", {24, 24}},
        {"welcomeKB", {24, 24}},
        {"welcomeSupport", {24, 24}},
        {"welcomeTwitter", {24, 24}},
        {"welcomeFacebook", {24, 24}},
        {"welcomeBlog", {24, 24}},
        {"TestBarLeft", {5, 22}},
        {"TestBarMiddle", {1, 22}},
        {"TestBarRight", {7, 22}},
    };
    return kStubs;
}

class StubImageEnvironment : public ::testing::Environment {
  public:
    // The images are written first, then the root is pointed at them. A failed ASSERT returns from
    // SetUp at once, which leaves root_ null.
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        const std::filesystem::path root = dir_.path().toStdString();
        std::filesystem::create_directories(root / "images");
        for (const auto& [name, stub] : stubs())
            ASSERT_TRUE(solidImage(stub.w, stub.h, stubColor(name))
                            .save(QString::fromStdString((root / "images" / (name + ".png")).string())));
        root_ = std::make_unique<ScopedResourceRoot>(root);
        // Cleared after the new root is in place, so that no image looked up before it is served
        // from the cache.
        ui::ImageCatalog::clearCache();
    }
    void TearDown() override { root_.reset(); }

  private:
    // Declared before root_ and so destroyed after it: the directory, which QTemporaryDir removes
    // from disk, outlasts the root that points into it.
    QTemporaryDir dir_;
    std::unique_ptr<ScopedResourceRoot> root_;
};
} // namespace

QColor stubColor(const std::string& name) {
    // Opaque, saturated and spread evenly round the hue circle, so no two
    // stubs are alike.
    const auto it = stubs().find(name);
    // A name without a stub gets plain grey, which matches no stub because those are all strongly
    // saturated.
    if (it == stubs().end()) return QColor(128, 128, 128);
    const int index = int(std::distance(stubs().begin(), it));
    // Multiplying before the integer division keeps the steps even. With 38 stubs, index 1
    // (DropDocument) gives 359 / 38 = hue 9 and index 37 gives 13283 / 38 = hue 349, so the last
    // does not come round to the first at hue 0.
    return QColor::fromHsv(index * 359 / int(stubs().size()), 220, 210);
}

QImage solidImage(int w, int h, QColor color) {
    QImage image(w, h, QImage::Format_ARGB32);
    image.fill(color);
    return image;
}

TestWindow::TestWindow(ui::Rect frame) : content_(new ui::View(frame)) {
    content_->resize(int(frame.width()), int(frame.height()));
    content_->show();
}

TestWindow::~TestWindow() {
    // The override is set through a static call that names the view by pointer, so it is withdrawn
    // while the view still exists.
    ui::View::setWindowStateOverride(content_, std::nullopt, std::nullopt);
    delete content_;
}

void TestWindow::setMain(bool main) {
    // Both window states are pinned to the same value, and the repaint below makes the next
    // drawing pick it up.
    ui::View::setWindowStateOverride(content_, main, main);
    content_->update();
}

QColor pixelAt(const QImage& image, int x, int y) {
    // Format_ARGB32 is not premultiplied, so a half-transparent pixel reads with its full colour.
    // fromRgba keeps the alpha that the QColor(QRgb) constructor would drop.
    return QColor::fromRgba(image.convertToFormat(QImage::Format_ARGB32).pixel(x, y));
}

bool near(QColor c, QColor e, int t) {
    return std::abs(c.red() - e.red()) <= t && std::abs(c.green() - e.green()) <= t &&
           std::abs(c.blue() - e.blue()) <= t && std::abs(c.alpha() - e.alpha()) <= t;
}

} // namespace orvo::toolkit::test

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // Widgets need a live QApplication, and this one outlives the whole test run. GoogleTest has
    // already taken its own flags out of argv by now, and it owns and deletes the environment
    // added below.
    QApplication app(argc, argv);
    ::testing::AddGlobalTestEnvironment(new orvo::toolkit::test::StubImageEnvironment);
    return RUN_ALL_TESTS();
}
