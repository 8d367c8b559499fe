/*
 * Ties a widget's GL resources to the life of its context, and offers the same kind of context
 * without a widget. initializeGL marks the context ready and runs the creation hook; teardown runs
 * the release hook once for it, whether the context ends or the owner lets go first. The
 * contextReady_ flag is what keeps the two paired.
 */
#include "platform/ui/gl/GLView.h"

#include "platform/foundation/Log.h"

#include <QOpenGLFramebufferObject>

#include <atomic>

namespace orvo::ui {

namespace {
std::atomic<bool> errorsThrow{false};
}

QSurfaceFormat glViewSurfaceFormat() {
    QSurfaceFormat f;
    f.setRenderableType(QSurfaceFormat::OpenGL);
    f.setVersion(3, 2);
    f.setProfile(QSurfaceFormat::CoreProfile);
    f.setRedBufferSize(8);
    f.setGreenBufferSize(8);
    f.setBlueBufferSize(8);
    f.setAlphaBufferSize(8);
    f.setDepthBufferSize(0);
    f.setStencilBufferSize(0);
    f.setSamples(0);
    return f;
}

void setGLErrorsThrow(bool on) { errorsThrow = on; }

// Without a current context there is nothing to ask, and the result is GL_NO_ERROR.
unsigned checkGLError(const std::string& where) {
    QOpenGLContext* ctx = QOpenGLContext::currentContext();
    if (!ctx) return GL_NO_ERROR;
    QOpenGLFunctions* f = ctx->functions();
    unsigned first = GL_NO_ERROR;
    // Bounded: a lost context can report errors forever.
    for (int i = 0; i < 16; ++i) {
        const GLenum e = f->glGetError();
        if (e == GL_NO_ERROR) break;
        if (first == GL_NO_ERROR) first = e;
        ORVO_LOG_ERROR("OpenGL encountered an error: " + std::to_string(e) + "\n" + where);
    }
    // Throws after the loop, so errors already pending are drained and do not show up in the next
    // check.
    if (first != GL_NO_ERROR && errorsThrow)
        throw GLError(first, "OpenGL encountered an error: " + std::to_string(first) + "\n" + where);
    return first;
}

GLView::GLView(QWidget* parent) : QOpenGLWidget(parent) { setFormat(glViewSurfaceFormat()); }

// Does nothing when the subclass has already released its resources, since teardown cleared
// contextReady_.
GLView::~GLView() { releaseContextResources(); }

void GLView::releaseContextResources() {
    if (!contextReady_ || !context()) return;
    makeCurrent();
    teardown();
    doneCurrent();
}

QOpenGLExtraFunctions* GLView::gl() const {
    QOpenGLContext* ctx = context();
    return ctx ? ctx->extraFunctions() : nullptr;
}

void GLView::teardown() {
    if (!contextReady_) return;
    // Cleared before the hook runs, so a nested release returns at once and the hook can't run
    // twice.
    contextReady_ = false;
    QObject::disconnect(destroyConnection_);
    contextAboutToBeDestroyed();
}

void GLView::initializeGL() {
    // A widget re-parented to another window gets a new context.
    if (contextReady_) teardown();
    contextReady_ = true;
    // The signal arrives while the context can still be made current, which deleting GL objects
    // needs.
    destroyConnection_ = QObject::connect(context(), &QOpenGLContext::aboutToBeDestroyed, this, [this] {
        makeCurrent();
        teardown();
        doneCurrent();
    });
    contextCreated();
}

void GLView::resizeGL(int, int) {}

void GLView::paintGL() {
    if (prepareFrame()) drawFrame();
}

void GLView::drawFrame() {
    QOpenGLExtraFunctions* f = gl();
    f->glClearColor(1, 1, 1, 1);
    f->glClear(GL_COLOR_BUFFER_BIT);
}

OffscreenGLContext::OffscreenGLContext(QSize size) {
    surface_ = std::make_unique<QOffscreenSurface>();
    surface_->setFormat(glViewSurfaceFormat());
    surface_->create();
    context_ = std::make_unique<QOpenGLContext>();
    context_->setFormat(glViewSurfaceFormat());
    // An early return leaves valid_ false and no framebuffer, because creating one needs a current
    // context.
    if (!context_->create() || !context_->makeCurrent(surface_.get())) return;
    fbo_ = std::make_unique<QOpenGLFramebufferObject>(size);
    valid_ = fbo_->isValid() && fbo_->bind();
}

OffscreenGLContext::~OffscreenGLContext() {
    if (context_ && surface_ && context_->makeCurrent(surface_.get())) {
        // The framebuffer's GL objects are freed while their context is current, before the
        // members are destroyed.
        fbo_.reset();
        context_->doneCurrent();
    }
}

QOpenGLExtraFunctions* OffscreenGLContext::gl() const { return context_ ? context_->extraFunctions() : nullptr; }

void OffscreenGLContext::makeCurrent() {
    // Binds the framebuffer again, so drawing goes to it whatever was bound before.
    if (context_ && surface_ && context_->makeCurrent(surface_.get()) && fbo_) fbo_->bind();
}

QImage OffscreenGLContext::readPixels() { return fbo_ ? fbo_->toImage() : QImage(); }

} // namespace orvo::ui
