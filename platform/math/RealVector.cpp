#include "platform/math/RealVector.h"

#include <algorithm>
#include <cmath>

namespace orvo::math {

template <typename T> typename RealVector<T>::Pointer RealVector<T>::realVectorWithIntegersRangingFrom(long from, long to) {
    auto v = std::make_shared<RealVector<T>>(to > from ? static_cast<std::size_t>(to - from) : 0);
    for (std::size_t i = 0; i < v->length(); ++i) v->_components[i] = static_cast<T>(from + static_cast<long>(i));
    return v;
}

template <typename T> RealVector<T>& RealVector<T>::scaleBy(T factor) {
    for (auto& x : _components) x *= factor;
    return *this;
}
template <typename T> RealVector<T>& RealVector<T>::addScalar(T value) {
    for (auto& x : _components) x += value;
    return *this;
}
template <typename T> RealVector<T>& RealVector<T>::addVector(const RealVector& other) {
    ORVO_PRECONDITION(other.length() == length());
    for (std::size_t i = 0; i < length(); ++i) _components[i] += other._components[i];
    return *this;
}
template <typename T> RealVector<T>& RealVector<T>::subtractVector(const RealVector& other) {
    ORVO_PRECONDITION(other.length() == length());
    for (std::size_t i = 0; i < length(); ++i) _components[i] -= other._components[i];
    return *this;
}
template <typename T> RealVector<T>& RealVector<T>::multiplyByVector(const RealVector& other) {
    ORVO_PRECONDITION(other.length() == length());
    for (std::size_t i = 0; i < length(); ++i) _components[i] *= other._components[i];
    return *this;
}
template <typename T> RealVector<T>& RealVector<T>::circularShiftBy(long k) {
    const long n = static_cast<long>(length());
    if (n == 0) return *this;
    long shift = k % n;
    if (shift < 0) shift += n;
    // Element i moves to i + shift: rotate right.
    std::rotate(_components.begin(), _components.begin() + (n - shift), _components.end());
    return *this;
}
template <typename T> RealVector<T>& RealVector<T>::normalize() {
    T peak = 0;
    for (T x : _components) peak = std::max(peak, static_cast<T>(std::fabs(x)));
    if (peak > 0) scaleBy(T(1) / peak);
    return *this;
}
template <typename T> T RealVector<T>::sum() const {
    T s = 0;
    for (T x : _components) s += x;
    return s;
}
template <typename T> T RealVector<T>::mean() const { return length() ? sum() / static_cast<T>(length()) : T(0); }
template <typename T> T RealVector<T>::dot(const RealVector& other) const {
    ORVO_PRECONDITION(other.length() == length());
    T s = 0;
    for (std::size_t i = 0; i < length(); ++i) s += _components[i] * other._components[i];
    return s;
}
template <typename T> T RealVector<T>::norm() const { return std::sqrt(dot(*this)); }
template <typename T> T RealVector<T>::getMaximum(std::size_t* location) const {
    ORVO_PRECONDITION(length() > 0);
    auto it = std::max_element(_components.begin(), _components.end());
    if (location) *location = static_cast<std::size_t>(it - _components.begin());
    return *it;
}
template <typename T> T RealVector<T>::getMinimum(std::size_t* location) const {
    ORVO_PRECONDITION(length() > 0);
    auto it = std::min_element(_components.begin(), _components.end());
    if (location) *location = static_cast<std::size_t>(it - _components.begin());
    return *it;
}

template <typename T> typename RealVector<T>::Pointer RealMatrix<T>::rowVector(std::size_t r) const {
    ORVO_PRECONDITION(r < _rows);
    return RealVector<T>::realVectorWithComponents(rowComponents(r), _columns);
}
template <typename T> typename RealVector<T>::Pointer RealMatrix<T>::columnVector(std::size_t c) const {
    ORVO_PRECONDITION(c < _columns);
    auto v = RealVector<T>::realVectorWithLength(_rows);
    for (std::size_t r = 0; r < _rows; ++r) (*v)[r] = (*this)(r, c);
    return v;
}
template <typename T> RealMatrix<T> RealMatrix<T>::transpose() const {
    RealMatrix t(_columns, _rows);
    for (std::size_t r = 0; r < _rows; ++r)
        for (std::size_t c = 0; c < _columns; ++c) t(c, r) = (*this)(r, c);
    return t;
}
template <typename T> RealMatrix<T> RealMatrix<T>::multiply(const RealMatrix& other) const {
    ORVO_PRECONDITION(_columns == other._rows);
    RealMatrix m(_rows, other._columns);
    for (std::size_t r = 0; r < _rows; ++r)
        for (std::size_t k = 0; k < _columns; ++k) {
            const T a = (*this)(r, k);
            for (std::size_t c = 0; c < other._columns; ++c) m(r, c) += a * other(k, c);
        }
    return m;
}
template <typename T> typename RealVector<T>::Pointer RealMatrix<T>::multiplyVector(const RealVector<T>& v) const {
    ORVO_PRECONDITION(v.length() == _columns);
    auto out = RealVector<T>::realVectorWithLength(_rows);
    for (std::size_t r = 0; r < _rows; ++r) {
        T s = 0;
        for (std::size_t c = 0; c < _columns; ++c) s += (*this)(r, c) * v[c];
        (*out)[r] = s;
    }
    return out;
}

template class RealVector<float>;
template class RealVector<double>;
template class RealMatrix<float>;
template class RealMatrix<double>;

} // namespace orvo::math
