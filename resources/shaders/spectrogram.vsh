#version 150 core
// The spectrogram's segment quads. position: spectrogram samples (x) and
// points above the lowest note (y); posMatrix (row-vector form, uploaded
// transposed) scales, shifts and scrolls them into clip space. texCoord: the
// frequency bin and the matrix row of the segment's texture.
in vec2 position;
in vec2 texCoord;
uniform mat4 posMatrix;
out vec2 binAndRow;

void main() {
    binAndRow = texCoord;
    gl_Position = vec4(position, 0.0, 1.0) * posMatrix;
}
