// Runner of the heads-up display tests: a QApplication and, for the whole
// run, a resource root holding solid stub images of the sizes the views use.
#include "HUDTestSupport.h"

#include "platform/foundation/Resources.h"
#include "platform/ui/drawing/Images.h"

#include <QApplication>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>

namespace orvo::window::test {

// Built on the first call and kept until the program ends, so references into the table stay
// valid. The keys double as file names, without the extension.
const std::map<std::string, StubImage>& stubImages() {
    static const std::map<std::string, StubImage> kStubs{
        {"HUDSliderL", {5, 6, QColor(40, 40, 40)}},
        {"HUDSliderM", {1, 6, QColor(60, 60, 60)}},
        {"HUDSliderR", {5, 6, QColor(80, 80, 80)}},
        {"HUDSliderKnob", {14, 14, QColor(200, 30, 30)}},
        {"HUDSliderIndicator", {8, 8, QColor(30, 200, 30)}},
        {"PitchSliderTickMark", {1, 5, QColor(30, 30, 200)}},
        {"HUDSwitchBackground", {60, 30, QColor(10, 10, 10)}},
        {"HUDSwitchThumb", {58, 15, QColor(70, 70, 90)}},
        {"HUDSwitchStateDirty", {5, 5, QColor(250, 170, 0)}},
        {"HUDSwitchStateClean", {5, 5, QColor(90, 90, 90)}},
        {"SpeedArrow", {44, 30, QColor(20, 20, 60)}},
        {"PitchArrow", {40, 28, QColor(20, 60, 20)}},
        {"OnIndicator", {6, 6, QColor(0, 220, 0)}},
        {"OffIndicator", {7, 7, QColor(60, 60, 60)}},
        {"PitchSliderTrackLeft", {4, 7, QColor(1, 2, 3)}},
        {"PitchSliderTrackFill", {1, 7, QColor(4, 5, 6)}},
        {"PitchSliderTrackRight", {4, 7, QColor(7, 8, 9)}},
        {"hud_digits_all", {100, 16, QColor(0, 0, 0)}}, // cells coloured by digitCellColor
    };
    return kStubs;
}

// For digits 0 to 9 the red part runs from 10 to 190 and the green from 250 to 70, so the values
// stay in range and differ from digit to digit. Digit 3 gives 70, 190, 100.
QColor digitCellColor(int d) {
    return QColor(10 + d * 20, 250 - d * 20, 100);
}

namespace {
class StubImageEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        const std::filesystem::path root = dir_.path().toStdString();
        std::filesystem::create_directories(root / "images");
        for (const auto& [name, stub] : stubImages()) {
            QImage image(stub.w, stub.h, QImage::Format_ARGB32);
            image.fill(stub.color);
            // The strip is painted over cell by cell. With a width of 100 a cell is 10 wide, so
            // digit 3 fills columns 30 to 39.
            if (name == "hud_digits_all")
                for (int d = 0; d < 10; ++d)
                    for (int y = 0; y < stub.h; ++y)
                        for (int x = 0; x < stub.w / 10; ++x) image.setPixelColor(d * stub.w / 10 + x, y, digitCellColor(d));
            ASSERT_TRUE(image.save(QString::fromStdString((root / "images" / (name + ".png")).string())));
        }
        // The files are written before the root is switched to them. Clearing the cache afterwards
        // makes the catalog look up images again that it may have loaded earlier.
        root_ = std::make_unique<ScopedResourceRoot>(root);
        ui::ImageCatalog::clearCache();
    }
    // The root is released while the directory still exists; dir_ removes its files only when the
    // environment is destroyed.
    void TearDown() override { root_.reset(); }

private:
    QTemporaryDir dir_;
    std::unique_ptr<ScopedResourceRoot> root_;
};
} // namespace

} // namespace orvo::window::test

// The test library reads its own options first and removes them, so QApplication sees only what is
// left.
int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // Widgets and images need the application object, so it is created before the tests run and
    // outlives them.
    QApplication app(argc, argv);
    ::testing::AddGlobalTestEnvironment(new orvo::window::test::StubImageEnvironment);
    // Calls the environment's SetUp before the first test and TearDown after the last. The library
    // owns the registered environment and deletes it.
    return RUN_ALL_TESTS();
}
