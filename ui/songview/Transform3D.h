// Transform3D: a 4 × 4 transform in the row-vector convention the shaders'
// "posMatrix" is written for: a point p maps to p · M, translations sit in the
// last row. Each step (translated, scaled) is applied to the point before
// the steps already in the transform, so
//   identity().translated(-1, -1, 0).scaled(a, b, 1)
// first scales, then translates. floats() gives the 16 values row after row,
// to be uploaded with the transpose flag set; the vertex shader then
// computes vec4(position, 0, 1) * posMatrix.
//
// Threads: a plain value.
#pragma once

#include <array>

namespace orvo::songview {

class Transform3D {
public:
    static Transform3D identity();

    Transform3D translated(double tx, double ty, double tz = 0) const;
    Transform3D scaled(double sx, double sy, double sz = 1) const;

    // (x, y, 0, 1) · M, divided by w.
    std::array<double, 2> apply(double x, double y) const;
    double at(int row, int column) const { return m_[row][column]; }
    std::array<float, 16> floats() const;

private:
    // step · this: the step acts on the point first.
    Transform3D preceded(const Transform3D& step) const;
    double m_[4][4] = {};
};

} // namespace orvo::songview
