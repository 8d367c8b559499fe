// Real vectors and row-major matrices over contiguous storage, in float and
// double. Objects are shared by std::shared_ptr (reference semantics, like the
// vector classes the analysis and view code expect); `copy()` makes a deep copy.
//
// Index ranges are half-open: startIndex() is 0, endIndex() is length().
// Element-wise operations between vectors require equal lengths
// (precondition). Nothing here is for the render thread except element access
// and `mutableComponents()` on an existing vector.
#pragma once

#include "platform/foundation/Precondition.h"

#include <cstddef>
#include <memory>
#include <vector>

namespace orvo::math {

template <typename T> class RealVector {
public:
    using Pointer = std::shared_ptr<RealVector<T>>;

    explicit RealVector(std::size_t length = 0) : _components(length, T(0)) {}
    explicit RealVector(std::vector<T> components) : _components(std::move(components)) {}

    // A zero-filled vector of the given length.
    static Pointer realVectorWithLength(std::size_t length) { return std::make_shared<RealVector<T>>(length); }
    // The values from, from + 1, ..., to - 1 (empty when to <= from).
    static Pointer realVectorWithIntegersRangingFrom(long from, long to);
    static Pointer realVectorWithComponents(const T* components, std::size_t length) {
        return std::make_shared<RealVector<T>>(std::vector<T>(components, components + length));
    }

    Pointer copy() const { return std::make_shared<RealVector<T>>(_components); }

    std::size_t length() const { return _components.size(); }
    std::size_t startIndex() const { return 0; }
    std::size_t endIndex() const { return _components.size(); }

    T operator[](std::size_t i) const { return _components[i]; }
    T& operator[](std::size_t i) { return _components[i]; }
    T componentAtIndex(std::size_t i) const {
        ORVO_PRECONDITION(i < _components.size());
        return _components[i];
    }
    void setComponentAtIndex(T value, std::size_t i) {
        ORVO_PRECONDITION(i < _components.size());
        _components[i] = value;
    }
    const T* components() const { return _components.data(); }
    T* mutableComponents() { return _components.data(); }

    // In place; each returns *this for chaining.
    RealVector& scaleBy(T factor);
    RealVector& addScalar(T value);
    RealVector& addVector(const RealVector& other);
    RealVector& subtractVector(const RealVector& other);
    RealVector& multiplyByVector(const RealVector& other);
    // Element i moves to (i + k) mod length (k may be negative).
    RealVector& circularShiftBy(long k);
    // Scales so that the largest magnitude becomes 1 (no change when all are 0).
    RealVector& normalize();

    T sum() const;
    T mean() const;
    T dot(const RealVector& other) const;
    T norm() const; // Euclidean (L2)
    // Largest element and its first index; length must be > 0.
    T getMaximum(std::size_t* location) const;
    T getMinimum(std::size_t* location) const;

    bool operator==(const RealVector& other) const { return _components == other._components; }

private:
    std::vector<T> _components;
};

// Row-major matrix; row r occupies components [r * columns, (r + 1) * columns).
template <typename T> class RealMatrix {
public:
    using Pointer = std::shared_ptr<RealMatrix<T>>;

    RealMatrix(std::size_t rows = 0, std::size_t columns = 0) : _rows(rows), _columns(columns), _components(rows * columns, T(0)) {}
    static Pointer matrixWithRows(std::size_t rows, std::size_t columns) {
        return std::make_shared<RealMatrix<T>>(rows, columns);
    }

    std::size_t rows() const { return _rows; }
    std::size_t columns() const { return _columns; }
    T operator()(std::size_t r, std::size_t c) const { return _components[r * _columns + c]; }
    T& operator()(std::size_t r, std::size_t c) { return _components[r * _columns + c]; }
    const T* components() const { return _components.data(); }
    T* mutableComponents() { return _components.data(); }
    const T* rowComponents(std::size_t r) const { return _components.data() + r * _columns; }
    T* mutableRowComponents(std::size_t r) { return _components.data() + r * _columns; }

    typename RealVector<T>::Pointer rowVector(std::size_t r) const;
    typename RealVector<T>::Pointer columnVector(std::size_t c) const;
    RealMatrix transpose() const;
    // (rows x k) * (k x columns); inner sizes must agree.
    RealMatrix multiply(const RealMatrix& other) const;
    typename RealVector<T>::Pointer multiplyVector(const RealVector<T>& v) const;

private:
    std::size_t _rows;
    std::size_t _columns;
    std::vector<T> _components;
};

} // namespace orvo::math

// The names the rest of the tree uses.
using VELKRealVector = orvo::math::RealVector<float>;
using VELKMutableRealVector = orvo::math::RealVector<float>;
using VELKDoubleVector = orvo::math::RealVector<double>;
using VELKMutableDoubleVector = orvo::math::RealVector<double>;
using VELKRealMatrix = orvo::math::RealMatrix<float>;
using VELKDoubleMatrix = orvo::math::RealMatrix<double>;
