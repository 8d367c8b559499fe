#version 150 core
// One texel is a magnitude 0 … 1 (red channel). The colour is painted with
// an alpha of magnitude × intensity, clamped to 0 … 1, so quiet bins leave
// the grid and background visible and loud ones show the full colour.
uniform sampler2DRect tex;
uniform float intensity;
uniform vec4 color;
in vec2 binAndRow;
out vec4 fragColor;

void main() {
    float magnitude = texture(tex, binAndRow).r;
    fragColor = vec4(color.rgb, color.a * clamp(magnitude * intensity, 0.0, 1.0));
}
