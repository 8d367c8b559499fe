#version 150 core
// The note-row grid under the segment quads. texCoord: 0 … 1 across a quad,
// and the height in points counted from a C, so one octave spans 0 … 96.
in vec2 position;
in vec2 texCoord;
uniform mat4 posMatrix;
out vec2 gridCoord;

void main() {
    gridCoord = texCoord;
    gl_Position = vec4(position, 0.0, 1.0) * posMatrix;
}
