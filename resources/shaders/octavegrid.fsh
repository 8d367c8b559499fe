#version 150 core
// "FullOctGrid" holds one octave of note rows, C at its first row; the
// texture clamps at its edges, so the octave is repeated here every 96
// points.
uniform sampler2DRect tex;
in vec2 gridCoord;
out vec4 fragColor;

const float octaveHeight = 96.0;

void main() {
    vec2 size = vec2(textureSize(tex));
    float withinOctave = mod(gridCoord.y, octaveHeight);
    fragColor = texture(tex, vec2(gridCoord.x * size.x, withinOctave / octaveHeight * size.y));
}
