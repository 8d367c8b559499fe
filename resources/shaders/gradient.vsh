#version 150 core
// Flat content in points (background, downbeat lines, bottom line): a
// colour per vertex and a column of the gradient strip.
in vec2 position;
in vec4 color;
in float texCoord;
uniform mat4 posMatrix;
out vec4 vertexColor;
out float stripColumn;

void main() {
    vertexColor = color;
    stripColumn = texCoord;
    gl_Position = vec4(position, 0.0, 1.0) * posMatrix;
}
