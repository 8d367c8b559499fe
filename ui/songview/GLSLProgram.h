// The spectrogram view's shader programs. VELKGLSLProgram compiles a vertex
// and a fragment shader from the resources (shaders/<name>.vsh and .fsh,
// GLSL 1.50 core), binds the output "fragColor" to colour 0, links, and
// keeps two slot tables: the renderer addresses every attribute and uniform
// by a fixed slot number, never by name.
//
// Compile and link status are checked: a shader that is missing, does not
// compile or does not link, or a name the linked program lacks, is logged
// (with the info log) and leaves isUsable() false; the renderer then draws
// nothing but the cleared background. Every GL call is checked with
// ORVO_GL_CHECK (logged; thrown in tests that ask for it).
//
// Threads: made, used and destroyed on the main thread with the renderer's
// context current. Ownership: the renderer owns its three programs.
#pragma once

#include "platform/foundation/Error.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace orvo::songview {

class VELKGLSLProgram {
public:
    virtual ~VELKGLSLProgram();
    VELKGLSLProgram(const VELKGLSLProgram&) = delete;
    VELKGLSLProgram& operator=(const VELKGLSLProgram&) = delete;

    unsigned program() const { return _program; }
    // Linked, with every name of its slot tables found.
    bool isUsable() const { return usable_; }
    void use();

    unsigned attributeCount() const { return unsigned(_attribs.size()); }
    unsigned uniformCount() const { return unsigned(_uniforms.size()); }
    // The stored location of a slot (precondition: slot below the count).
    int32_t attributeAtIndex(unsigned index) const;
    int32_t uniformAtIndex(unsigned index) const;
    // Stores a location (preconditions: location ≥ 0, slot below the count).
    void setAttribute(int32_t attribute, unsigned index);
    void setUniform(int32_t uniform, unsigned index);

    // The location of a name in the linked program (−1 when absent).
    int32_t getAttributeLocationWithName(const char* name) const;
    int32_t getUniformLocationWithName(const char* name) const;
    // Binds colour output 0 to "fragColor" (before linking).
    void bindFragmentDataLocations();

    // Reads the file as UTF-8 and compiles it as one source string. 0 (with
    // *error, and the info log in the log) when it cannot be read or does
    // not compile.
    static unsigned compileShaderResourceAtPath(const std::filesystem::path& path, unsigned type,
                                                Error* error = nullptr);

protected:
    // A program object with zero-filled tables of the given sizes. The
    // concrete class's constructor then calls initShader().
    VELKGLSLProgram(std::string resourceName, std::vector<const char*> attributeNames,
                    std::vector<const char*> uniformNames);
    // Compile, attach, bind "fragColor", link, delete the shaders, fill the
    // uniform and then the attribute table.
    void initShader();

    virtual unsigned compileVertexShader();
    virtual unsigned compileFragmentShader();
    virtual void getUniformLocations();
    virtual void getAttributeLocations();

private:
    unsigned compileResource(const char* extension, unsigned type);

    unsigned _program = 0;
    std::vector<int32_t> _attribs;
    std::vector<int32_t> _uniforms;
    std::string resourceName_;
    std::vector<const char*> attributeNames_;
    std::vector<const char*> uniformNames_;
    bool usable_ = false;
};

// "spectrogram": attributes 0 "position", 1 "texCoord"; uniforms 0 "tex",
// 1 "posMatrix", 2 "intensity", 3 "color".
class VELKSpectrogramGLSLProgram final : public VELKGLSLProgram {
public:
    enum Attribute : unsigned { kPosition, kTexCoord, kAttributeCount };
    enum Uniform : unsigned { kTex, kPosMatrix, kIntensity, kColor, kUniformCount };
    VELKSpectrogramGLSLProgram();
};

// "gradient": attributes 0 "position", 1 "color", 2 "texCoord"; uniforms
// 0 "posMatrix", 1 "tex".
class VELKGradientGLSLProgram final : public VELKGLSLProgram {
public:
    enum Attribute : unsigned { kPosition, kColor, kTexCoord, kAttributeCount };
    enum Uniform : unsigned { kPosMatrix, kTex, kUniformCount };
    VELKGradientGLSLProgram();
};

// "octavegrid": attributes 0 "position", 1 "texCoord"; uniforms
// 0 "posMatrix", 1 "tex".
class VELKOctaveGridGLSLProgram final : public VELKGLSLProgram {
public:
    enum Attribute : unsigned { kPosition, kTexCoord, kAttributeCount };
    enum Uniform : unsigned { kPosMatrix, kTex, kUniformCount };
    VELKOctaveGridGLSLProgram();
};

} // namespace orvo::songview
