/*
 * Builds and applies 4 × 4 transforms by plain matrix products: each step starts from identity,
 * fills in its few entries and goes through preceded, which multiplies it in on the left.
 */
#include "ui/songview/Transform3D.h"

#include <cstddef>

namespace orvo::songview {

Transform3D Transform3D::identity() {
    Transform3D t;
    for (int i = 0; i < 4; ++i) t.m_[i][i] = 1;
    return t;
}

// The order of the product decides the result: with translated(-1, -1) and then scaled(2, 2), the
// point (1, 0.5) becomes (2, 1) and then (1, 0).
Transform3D Transform3D::preceded(const Transform3D& step) const {
    Transform3D out;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) {
            double sum = 0;
            for (int k = 0; k < 4; ++k) sum += step.m_[r][k] * m_[k][c];
            out.m_[r][c] = sum;
        }
    return out;
}

Transform3D Transform3D::translated(double tx, double ty, double tz) const {
    Transform3D step = identity();
    step.m_[3][0] = tx;
    step.m_[3][1] = ty;
    step.m_[3][2] = tz;
    return preceded(step);
}

Transform3D Transform3D::scaled(double sx, double sy, double sz) const {
    Transform3D step = identity();
    step.m_[0][0] = sx;
    step.m_[1][1] = sy;
    step.m_[2][2] = sz;
    return preceded(step);
}

std::array<double, 2> Transform3D::apply(double x, double y) const {
    const double v[4] = {x, y, 0, 1};
    double out[4] = {};
    for (int c = 0; c < 4; ++c)
        for (int k = 0; k < 4; ++k) out[c] += v[k] * m_[k][c];
    // Translations and scales leave w at 1, so the division changes nothing for them.
    return {out[0] / out[3], out[1] / out[3]};
}

std::array<float, 16> Transform3D::floats() const {
    std::array<float, 16> out{};
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) out[std::size_t(r * 4 + c)] = float(m_[r][c]);
    return out;
}

} // namespace orvo::songview
