// The OpenGL 3.2 core functions of the current context (null without one or
// when the context is not 3.2 core or later). The song view's renderer,
// programs and vertex buffers call them with their context current.
//
// Threads: the thread whose context is current.
#pragma once

#include <QOpenGLContext>
#include <QOpenGLFunctions_3_2_Core>
#include <QOpenGLVersionFunctionsFactory>

namespace orvo::songview {

inline QOpenGLFunctions_3_2_Core* currentCoreGL() {
    QOpenGLContext* context = QOpenGLContext::currentContext();
    return context ? QOpenGLVersionFunctionsFactory::get<QOpenGLFunctions_3_2_Core>(context) : nullptr;
}

} // namespace orvo::songview
