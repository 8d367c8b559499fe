// Runs under Xvfb with Mesa's software renderer (see CMakeLists.txt).
#include "platform/ui/gl/GLView.h"

#include "platform/foundation/Log.h"
#include "tests/support/Patience.h"

#include <QApplication>
#include <QElapsedTimer>

#include <gtest/gtest.h>

using namespace orvo;
using namespace orvo::ui;

namespace {

class ClearingView : public GLView {
public:
    ~ClearingView() override { releaseContextResources(); }
    float r = 0.2f, g = 0.4f, b = 0.6f;
    int created = 0, destroyed = 0, prepared = 0, drawn = 0;
    bool ready = true;
    std::function<void()> onDestroy;

protected:
    void contextCreated() override { ++created; }
    void contextAboutToBeDestroyed() override {
        ++destroyed;
        if (onDestroy) onDestroy();
    }
    bool prepareFrame() override {
        ++prepared;
        return ready;
    }
    void drawFrame() override {
        ++drawn;
        ORVO_GL_CHECK(gl()->glClearColor(r, g, b, 1.0f));
        ORVO_GL_CHECK(gl()->glClear(GL_COLOR_BUFFER_BIT));
    }
};

// Runs Qt events until `condition` holds; the limit is only a guard against a hang.
bool waitUntil(const std::function<bool()>& condition, int ms = orvo::test::kHangGuardMs) {
    QElapsedTimer t;
    t.start();
    while (!condition() && t.elapsed() < ms) QApplication::processEvents(QEventLoop::AllEvents, 20);
    return condition();
}

// Reads one pixel of the view's framebuffer with glReadPixels.
std::array<int, 4> readPixel(GLView& view, int x, int y) {
    ContextGuard guard(view);
    QOpenGLExtraFunctions* f = view.gl();
    f->glBindFramebuffer(GL_FRAMEBUFFER, view.defaultFramebufferObject());
    unsigned char rgba[4] = {0, 0, 0, 0};
    f->glReadPixels(x, y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
    EXPECT_EQ(checkGLError("glReadPixels"), unsigned(GL_NO_ERROR));
    return {rgba[0], rgba[1], rgba[2], rgba[3]};
}

} // namespace

TEST(GLView, ClearsToAColourReadBackWithGlReadPixels) {
    ClearingView view;
    view.resize(64, 48);
    view.show();
    ASSERT_TRUE(waitUntil([&] { return view.hasContext() && view.drawn > 0; })) << "no GL frame under Xvfb";

    // A 3.2 core context.
    const QSurfaceFormat format = view.context()->format();
    EXPECT_EQ(format.profile(), QSurfaceFormat::CoreProfile);
    EXPECT_GE(std::make_pair(format.majorVersion(), format.minorVersion()), std::make_pair(3, 2));
    EXPECT_EQ(view.created, 1);

    view.grabFramebuffer(); // a fresh frame now
    auto px = readPixel(view, 10, 10);
    EXPECT_NEAR(px[0], 51, 1);
    EXPECT_NEAR(px[1], 102, 1);
    EXPECT_NEAR(px[2], 153, 1);
    EXPECT_EQ(px[3], 255);

    // A new colour after setNeedsDisplay; a frame that is not ready leaves
    // the old picture.
    view.r = 1.0f;
    view.g = 0.0f;
    view.b = 0.0f;
    view.setNeedsDisplay();
    view.grabFramebuffer();
    px = readPixel(view, 63, 47);
    EXPECT_EQ(px[0], 255);
    EXPECT_EQ(px[1], 0);
    const int drawnBefore = view.drawn;
    view.ready = false;
    view.r = 0.0f;
    view.grabFramebuffer();
    EXPECT_EQ(view.drawn, drawnBefore);
}

TEST(GLView, TheDestroyHookRunsWithTheContextCurrent) {
    bool current = false;
    int calls = 0;
    {
        ClearingView view;
        view.resize(16, 16);
        view.show();
        ASSERT_TRUE(waitUntil([&] { return view.hasContext(); }));
        QOpenGLContext* ctx = view.context();
        // ctx by value: the hook runs in the view's destructor, after ctx's scope.
        view.onDestroy = [&, ctx] {
            ++calls;
            current = QOpenGLContext::currentContext() == ctx;
        };
    }
    EXPECT_TRUE(current);
    EXPECT_EQ(calls, 1);
}

TEST(GLView, ErrorCheckLogsAndCanThrow) {
    OffscreenGLContext offscreen(QSize(8, 8));
    ASSERT_TRUE(offscreen.isValid());
    QOpenGLExtraFunctions* f = offscreen.gl();
    EXPECT_EQ(checkGLError("nothing wrong"), unsigned(GL_NO_ERROR));
    {
        LogCapture capture;
        f->glEnable(0x7FFF); // not a capability
        EXPECT_EQ(checkGLError("glEnable(0x7FFF)"), unsigned(GL_INVALID_ENUM));
        EXPECT_TRUE(capture.contains("OpenGL encountered an error: 1280\nglEnable(0x7FFF)"));
    }
    setGLErrorsThrow(true);
    f->glEnable(0x7FFF);
    {
        LogCapture capture;
        EXPECT_THROW(checkGLError("again"), GLError);
    }
    setGLErrorsThrow(false);

    // Renderer-only work without a widget.
    f->glClearColor(0, 1, 0, 1);
    f->glClear(GL_COLOR_BUFFER_BIT);
    const QImage img = offscreen.readPixels();
    EXPECT_EQ(img.pixelColor(4, 4), QColor(0, 255, 0));
}

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // The context format must be known before the first GL widget exists.
    QSurfaceFormat::setDefaultFormat(glViewSurfaceFormat());
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
