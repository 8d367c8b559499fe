// The OpenGL view host: a QOpenGLWidget with a 3.2 core context and the
// hooks the spectrogram view is written against.
//
//   contextCreated()             the context exists and is current: build
//                                renderers, upload, replay state
//   contextAboutToBeDestroyed()  still current: release GL objects
//   prepareFrame()               before each frame; false skips drawing
//   drawFrame()                  draw (the default clears to white)
//
// A C++ base class cannot reach a subclass's hook from its own destructor,
// so a subclass that keeps GL objects calls releaseContextResources() in its
// destructor (the hook then runs with the context current); when the
// context goes away for another reason (the widget moves to another window)
// the hook runs by itself.
//
// setNeedsDisplay() asks for a frame. contentsScale() is the device pixel
// ratio. checkGLError logs every pending error as
// "OpenGL encountered an error: <code>\n<where>" and returns the first; tests
// can make it throw. Main thread only (the context lives there).
#pragma once

#include <QImage>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLExtraFunctions>
#include <QOpenGLWidget>
#include <QSurfaceFormat>

#include <memory>
#include <stdexcept>
#include <string>

class QOpenGLFramebufferObject;

namespace orvo::ui {

// 3.2 core profile, RGBA 8888, no depth, stencil or multisampling.
QSurfaceFormat glViewSurfaceFormat();

// Logs every pending GL error of the current context; returns the first
// (GL_NO_ERROR when none).
unsigned checkGLError(const std::string& where);
// When on, checkGLError throws GLError after logging (tests).
void setGLErrorsThrow(bool on);
struct GLError : std::runtime_error {
    unsigned code;
    GLError(unsigned c, const std::string& what) : std::runtime_error(what), code(c) {}
};
#define ORVO_GL_CHECK(statement)                                   \
    do {                                                           \
        statement;                                                 \
        ::orvo::ui::checkGLError(#statement);                      \
    } while (0)

class GLView : public QOpenGLWidget {
public:
    explicit GLView(QWidget* parent = nullptr);
    ~GLView() override;

    // The functions of the view's context (valid while it is current).
    QOpenGLExtraFunctions* gl() const;
    double contentsScale() const { return devicePixelRatioF(); }
    void setNeedsDisplay() { update(); }
    bool hasContext() const { return contextReady_; }
    // Makes the context current and runs contextAboutToBeDestroyed once.
    void releaseContextResources();

protected:
    virtual void contextCreated() {}
    virtual void contextAboutToBeDestroyed() {}
    virtual bool prepareFrame() { return true; }
    virtual void drawFrame();

    void initializeGL() override;
    void paintGL() override;
    void resizeGL(int w, int h) override;

private:
    void teardown();
    bool contextReady_ = false;
    QMetaObject::Connection destroyConnection_;
};

// Makes a view's context current for its lifetime (for work outside
// paintGL: uploads, tear-down); restores nothing else.
class ContextGuard {
public:
    explicit ContextGuard(GLView& view) : view_(view) { view_.makeCurrent(); }
    ~ContextGuard() { view_.doneCurrent(); }
    ContextGuard(const ContextGuard&) = delete;
    ContextGuard& operator=(const ContextGuard&) = delete;

private:
    GLView& view_;
};

// A 3.2 core context on an offscreen surface with a framebuffer of `size`
// pixels bound, for renderer tests without a widget. isValid() is false
// when no such context can be made.
class OffscreenGLContext {
public:
    explicit OffscreenGLContext(QSize size);
    ~OffscreenGLContext();
    bool isValid() const { return valid_; }
    QOpenGLExtraFunctions* gl() const;
    QOpenGLContext* context() const { return context_.get(); }
    void makeCurrent();
    QImage readPixels();

private:
    std::unique_ptr<QOffscreenSurface> surface_;
    std::unique_ptr<QOpenGLContext> context_;
    std::unique_ptr<QOpenGLFramebufferObject> fbo_;
    bool valid_ = false;
};

} // namespace orvo::ui
