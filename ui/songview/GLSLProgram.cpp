/*
 * Turns a pair of shader resources into a linked OpenGL program and resolves its attribute and
 * uniform names to locations kept by slot number. A concrete program's constructor hands its names
 * to the base class and then calls initShader, which compiles, links and fills the tables.
 * Failures there are logged rather than thrown by this code, and they leave the program marked
 * unusable. A 3.2 core context must be current from construction to destruction, because each step
 * fetches its functions from that context.
 */
#include "ui/songview/GLSLProgram.h"

#include "platform/foundation/Log.h"
#include "platform/foundation/Precondition.h"
#include "platform/foundation/Resources.h"
#include "platform/ui/gl/GLView.h"
#include "ui/songview/CoreGL.h"

#include <fstream>
#include <sstream>

namespace orvo::songview {

namespace {

// Codes used in this domain: 1 for a file that cannot be read, 2 for no current context, 3 for a
// compile failure.
constexpr const char* kShaderErrorDomain = "OrvoShaderErrorDomain";

// The length OpenGL reports includes the closing NUL, so the buffer holds it too and the loop
// strips it with any trailing newlines. A length of 0 gives an empty string.
std::string shaderInfoLog(QOpenGLFunctions_3_2_Core* gl, GLuint shader) {
    GLint length = 0;
    gl->glGetShaderiv(shader, GL_INFO_LOG_LENGTH, &length);
    std::string log(size_t(std::max(length, 0)), '\0');
    if (length > 0) gl->glGetShaderInfoLog(shader, length, nullptr, log.data());
    while (!log.empty() && (log.back() == '\0' || log.back() == '\n')) log.pop_back();
    return log;
}

// Shader and program objects have separate log queries; this one serves link errors.
std::string programInfoLog(QOpenGLFunctions_3_2_Core* gl, GLuint program) {
    GLint length = 0;
    gl->glGetProgramiv(program, GL_INFO_LOG_LENGTH, &length);
    std::string log(size_t(std::max(length, 0)), '\0');
    if (length > 0) gl->glGetProgramInfoLog(program, length, nullptr, log.data());
    while (!log.empty() && (log.back() == '\0' || log.back() == '\n')) log.pop_back();
    return log;
}

} // namespace

// The names are kept as bare pointers, so they must outlive the object; the string literals passed
// by the concrete classes do. Without a context _program stays 0, which the other methods take as
// "no program".
VELKGLSLProgram::VELKGLSLProgram(std::string resourceName, std::vector<const char*> attributeNames,
                                 std::vector<const char*> uniformNames)
    : _attribs(attributeNames.size(), 0),
      _uniforms(uniformNames.size(), 0),
      resourceName_(std::move(resourceName)),
      attributeNames_(std::move(attributeNames)),
      uniformNames_(std::move(uniformNames)) {
    QOpenGLFunctions_3_2_Core* gl = currentCoreGL();
    if (!gl) {
        ORVO_LOG_ERROR("No OpenGL 3.2 core context is current for the program \"" + resourceName_ + "\"");
        return;
    }
    ORVO_GL_CHECK(_program = gl->glCreateProgram());
}

// The program can be deleted only through a current context; with none, the call is skipped.
VELKGLSLProgram::~VELKGLSLProgram() {
    QOpenGLFunctions_3_2_Core* gl = currentCoreGL();
    if (gl && _program != 0) ORVO_GL_CHECK(gl->glDeleteProgram(_program));
}

// Must be called from the concrete constructor: in the base constructor the virtual compile and
// lookup steps could not reach a subclass's overrides.
void VELKGLSLProgram::initShader() {
    QOpenGLFunctions_3_2_Core* gl = currentCoreGL();
    if (!gl || _program == 0) return;
    const GLuint v = compileVertexShader();
    // Compiled even when the vertex shader has failed, so that one run logs the errors of both.
    const GLuint f = compileFragmentShader();
    if (v != 0) ORVO_GL_CHECK(gl->glAttachShader(_program, v));
    if (f != 0) ORVO_GL_CHECK(gl->glAttachShader(_program, f));
    // An output binding takes effect at the next link, so this has to come before glLinkProgram.
    bindFragmentDataLocations();
    bool linked = false;
    if (v != 0 && f != 0) {
        ORVO_GL_CHECK(gl->glLinkProgram(_program));
        GLint status = GL_FALSE;
        ORVO_GL_CHECK(gl->glGetProgramiv(_program, GL_LINK_STATUS, &status));
        linked = status == GL_TRUE;
        if (!linked)
            ORVO_LOG_ERROR("The program \"" + resourceName_ + "\" does not link:\n" + programInfoLog(gl, _program));
    } else {
        ORVO_LOG_ERROR("The program \"" + resourceName_ + "\" lacks a shader and is not linked");
    }
    // OpenGL keeps an attached shader until it is detached or its program goes, so deleting it
    // here does not harm the linked program and leaves nothing to release later.
    if (v != 0) ORVO_GL_CHECK(gl->glDeleteShader(v));
    if (f != 0) ORVO_GL_CHECK(gl->glDeleteShader(f));
    if (!linked) return;
    // Set before the lookups, because they withdraw it when a name is missing; setting it
    // afterwards would hide their result.
    usable_ = true;
    getUniformLocations();
    getAttributeLocations();
}

// Does not look at usable_, so the caller has to ask isUsable() first. With _program at 0 the call
// unbinds whatever program was in use.
void VELKGLSLProgram::use() {
    QOpenGLFunctions_3_2_Core* gl = currentCoreGL();
    if (gl) ORVO_GL_CHECK(gl->glUseProgram(_program));
}

// A slot whose name was not found still holds its initial 0, which is also a valid location; only
// isUsable() tells the two apart.
int32_t VELKGLSLProgram::attributeAtIndex(unsigned inIndex) const {
    ORVO_PRECONDITION(inIndex < attributeCount());
    return _attribs[inIndex];
}

int32_t VELKGLSLProgram::uniformAtIndex(unsigned inIndex) const {
    ORVO_PRECONDITION(inIndex < uniformCount());
    return _uniforms[inIndex];
}

// Refuses the -1 of a failed lookup, so getAttributeLocations filters it out before storing.
void VELKGLSLProgram::setAttribute(int32_t inAttribute, unsigned inIndex) {
    ORVO_PRECONDITION(inAttribute >= 0);
    ORVO_PRECONDITION(inIndex < attributeCount());
    _attribs[inIndex] = inAttribute;
}

void VELKGLSLProgram::setUniform(int32_t inUniform, unsigned inIndex) {
    ORVO_PRECONDITION(inUniform >= 0);
    ORVO_PRECONDITION(inIndex < uniformCount());
    _uniforms[inIndex] = inUniform;
}

// Besides an absent name, -1 also stands for no current context or no program object.
int32_t VELKGLSLProgram::getAttributeLocationWithName(const char* name) const {
    QOpenGLFunctions_3_2_Core* gl = currentCoreGL();
    if (!gl || _program == 0) return -1;
    GLint location = -1;
    ORVO_GL_CHECK(location = gl->glGetAttribLocation(_program, name));
    return location;
}

int32_t VELKGLSLProgram::getUniformLocationWithName(const char* name) const {
    QOpenGLFunctions_3_2_Core* gl = currentCoreGL();
    if (!gl || _program == 0) return -1;
    GLint location = -1;
    ORVO_GL_CHECK(location = gl->glGetUniformLocation(_program, name));
    return location;
}

void VELKGLSLProgram::bindFragmentDataLocations() {
    QOpenGLFunctions_3_2_Core* gl = currentCoreGL();
    if (gl && _program != 0) ORVO_GL_CHECK(gl->glBindFragDataLocation(_program, 0, "fragColor"));
}

// OpenGL reports -1 also for a uniform that is declared but has no effect on the output, so such a
// name makes the program unusable as well. The loop carries on after a miss in order to log every
// missing name.
void VELKGLSLProgram::getUniformLocations() {
    for (unsigned slot = 0; slot < uniformNames_.size(); ++slot) {
        const int32_t location = getUniformLocationWithName(uniformNames_[slot]);
        if (location < 0) {
            ORVO_LOG_ERROR("The program \"" + resourceName_ + "\" has no uniform \"" + uniformNames_[slot] + "\"");
            usable_ = false;
            continue;
        }
        setUniform(location, slot);
    }
}

// Runs after the uniforms and can only clear usable_, never set it again, so a uniform missed
// earlier still counts.
void VELKGLSLProgram::getAttributeLocations() {
    for (unsigned slot = 0; slot < attributeNames_.size(); ++slot) {
        const int32_t location = getAttributeLocationWithName(attributeNames_[slot]);
        if (location < 0) {
            ORVO_LOG_ERROR("The program \"" + resourceName_ + "\" has no attribute \"" + attributeNames_[slot] +
                           "\"");
            usable_ = false;
            continue;
        }
        setAttribute(location, slot);
    }
}

unsigned VELKGLSLProgram::compileVertexShader() { return compileResource("vsh", GL_VERTEX_SHADER); }

unsigned VELKGLSLProgram::compileFragmentShader() { return compileResource("fsh", GL_FRAGMENT_SHADER); }

// For "gradient" and "vsh" this looks up gradient.vsh under shaders. Each failure is logged here
// and becomes 0, which initShader reads as "no shader".
unsigned VELKGLSLProgram::compileResource(const char* extension, unsigned type) {
    const auto path = Resources::pathForResource(resourceName_, extension, "shaders");
    if (!path) {
        ORVO_LOG_ERROR("The shader resource \"" + resourceName_ + "." + extension + "\" is missing");
        return 0;
    }
    Error error;
    const unsigned shader = compileShaderResourceAtPath(*path, type, &error);
    if (shader == 0) ORVO_LOG_ERROR(error.localizedDescription + " (" + path->string() + ")");
    return shader;
}

// The caller owns the returned shader object and must delete it, as initShader does after linking.
unsigned VELKGLSLProgram::compileShaderResourceAtPath(const std::filesystem::path& path, unsigned type,
                                                      Error* error) {
    // Binary mode passes the bytes on unchanged, with no translation of line ends.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    if (in) text << in.rdbuf();
    // Catches a file that did not open. An empty file passes, since the copy works on the buffer
    // and leaves the state of the stream alone, and it goes on to the compiler as empty source.
    if (!in || in.bad()) {
        fail(error, Error(kShaderErrorDomain, 1, "The shader could not be read."));
        return 0;
    }
    QOpenGLFunctions_3_2_Core* gl = currentCoreGL();
    if (!gl) {
        fail(error, Error(kShaderErrorDomain, 2, "No OpenGL context is current."));
        return 0;
    }
    const std::string source = text.str();
    GLuint shader = 0;
    ORVO_GL_CHECK(shader = gl->glCreateShader(type));
    const GLchar* sources[] = {source.data()};
    // With an explicit length OpenGL does not look for a closing NUL.
    const GLint lengths[] = {GLint(source.size())};
    ORVO_GL_CHECK(gl->glShaderSource(shader, 1, sources, lengths));
    ORVO_GL_CHECK(gl->glCompileShader(shader));
    GLint status = GL_FALSE;
    ORVO_GL_CHECK(gl->glGetShaderiv(shader, GL_COMPILE_STATUS, &status));
    if (status != GL_TRUE) {
        // The info log belongs to the shader object, so it is read before the delete below.
        fail(error, Error(kShaderErrorDomain, 3, "The shader does not compile:\n" + shaderInfoLog(gl, shader)));
        ORVO_GL_CHECK(gl->glDeleteShader(shader));
        return 0;
    }
    return shader;
}

// The position of a name in these lists is its slot, so they must keep the order of the Attribute
// and Uniform enums: "intensity" stands third and is read as kIntensity, 2. Swapping two names
// would raise no error and would feed values to the wrong uniform.
VELKSpectrogramGLSLProgram::VELKSpectrogramGLSLProgram()
    : VELKGLSLProgram("spectrogram", {"position", "texCoord"}, {"tex", "posMatrix", "intensity", "color"}) {
    initShader();
}

// Here "color" is an attribute, in slot 1, whereas the spectrogram program takes it as a uniform.
VELKGradientGLSLProgram::VELKGradientGLSLProgram()
    : VELKGLSLProgram("gradient", {"position", "color", "texCoord"}, {"posMatrix", "tex"}) {
    initShader();
}

// "posMatrix" is uniform slot 0 and "tex" slot 1, as in the gradient program but the reverse of
// the spectrogram one, so slot numbers cannot be shared between the classes.
VELKOctaveGridGLSLProgram::VELKOctaveGridGLSLProgram()
    : VELKGLSLProgram("octavegrid", {"position", "texCoord"}, {"posMatrix", "tex"}) {
    initShader();
}

} // namespace orvo::songview
