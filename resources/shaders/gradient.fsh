#version 150 core
// The vertex colour tinted by one texel of the gradient strip "wfbg"
// (its middle row, at the vertex's column).
uniform sampler2DRect tex;
in vec4 vertexColor;
in float stripColumn;
out vec4 fragColor;

void main() {
    vec2 size = vec2(textureSize(tex));
    fragColor = vertexColor * texture(tex, vec2(stripColumn, size.y * 0.5));
}
