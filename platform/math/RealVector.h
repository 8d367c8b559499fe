// Real vectors and row-major matrices over contiguous storage, in float and
// double. Objects are shared by std::shared_ptr (reference semantics, like the
// vector classes the analysis and view code expect); `copy()` makes a deep
// copy, and so does the C++ copy constructor.
//
// Storage and views: a vector owns a block of components, or is a view of
// part of another vector's block (`realVectorInRangeNoCopy`, a matrix's
// `mutableRowAtIndex`), or refers to memory it does not own
// (`realVectorWithComponentsNoCopy`; that memory must outlive it). A view
// keeps the block alive. A vector whose block is seen by live views, and every
// view, has a fixed length: `setLength` and `appendVector` on them fail the
// precondition, so no view is left pointing at freed memory.
//
// Fixed meanings the analysis relies on: `norm` is Euclidean (L2);
// `normalize` divides by the largest magnitude (peak 1, nothing on all
// zeros); `circularShiftBy(k)` moves element i to (i + k) mod length;
// `getMaximum` / `getMinimum` take the first index on ties; matrices are
// row-major views over an underlying vector.
//
// Index ranges are half-open: startIndex() is 0, endIndex() is length().
// Element-wise operations between vectors require equal lengths
// (precondition). A vector is used by one thread at a time. Nothing here is
// for the render thread except element access and `mutableComponents()` on an
// existing vector.
//
// Archiving: every vector and matrix class archives itself (Coding) with its
// length (rows, columns) and its components as one data value of raw
// little-endian IEEE values, so a large matrix is one block in the archive.
#pragma once

#include "platform/foundation/Coding.h"
#include "platform/foundation/Precondition.h"

#include <complex>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace orvo::math {

// {location, length} of component indices.
struct VectorRange {
    std::size_t location = 0;
    std::size_t length = 0;
    std::size_t end() const { return location + length; }
};

template <typename T> class RealVector;

// The spectrum of a real vector of length N: bins 0 ... N / 2 of the plain
// unnormalised DFT X[k] = sum_n x[n] e^(-2 pi i k n / N).
template <typename T> struct ComplexSpectrum {
    std::vector<std::complex<T>> bins;
    std::size_t length() const { return bins.size(); }
    // |X[k]| for every bin: a magnitude spectrum of N / 2 + 1 values.
    std::shared_ptr<RealVector<T>> abs() const;
};

template <typename T> class RealVector : public orvo::Coding {
public:
    using Pointer = std::shared_ptr<RealVector<T>>;
    using ConstPointer = std::shared_ptr<const RealVector<T>>;

    explicit RealVector(std::size_t length = 0);
    explicit RealVector(std::vector<T> components);
    RealVector(const RealVector& other);            // deep copy into own storage
    RealVector& operator=(const RealVector& other); // copies the values (lengths must agree on a fixed-length vector)
    RealVector(RealVector&& other) noexcept;
    RealVector& operator=(RealVector&& other) noexcept;
    ~RealVector() override = default;

    // ---- Making ----
    // A zero-filled vector of the given length.
    static Pointer realVectorWithLength(std::size_t length) { return std::make_shared<RealVector<T>>(length); }
    static Pointer realDoubleVectorWithLength(std::size_t length) { return realVectorWithLength(length); }
    static Pointer onesWithLength(std::size_t length);
    // The values from, from + 1, ..., to - 1 (empty when to <= from).
    static Pointer realVectorWithIntegersRangingFrom(long from, long to);
    static Pointer realVectorWithComponents(const T* components, std::size_t length) {
        return std::make_shared<RealVector<T>>(std::vector<T>(components, components + length));
    }
    static Pointer realVectorWithComponents(std::vector<T> components) {
        return std::make_shared<RealVector<T>>(std::move(components));
    }
    // A vector over memory it does not own (no copy); the memory must outlive
    // the vector and its views, or be kept alive by `owner`, which the vector
    // and every view of it hold. Its length is fixed.
    static Pointer realVectorWithComponentsNoCopy(T* components, std::size_t length,
                                                  std::shared_ptr<const void> owner = nullptr);
    // A vector of this precision holding the values of a vector of the other
    // (float -> double is exact).
    template <typename U> static Pointer realDoubleVectorWithContentsOfRealVector(const RealVector<U>& other) {
        auto v = realVectorWithLength(other.length());
        for (std::size_t i = 0; i < other.length(); ++i) v->_data[i] = static_cast<T>(other[i]);
        return v;
    }
    // Element-wise mean of equal-length vectors (at least one).
    static Pointer averageOfVectors(const std::vector<Pointer>& vectors);

    Pointer copy() const { return std::make_shared<RealVector<T>>(*this); }
    Pointer mutableCopy() const { return copy(); }

    // ---- Shape and access ----
    std::size_t length() const { return _length; }
    std::size_t startIndex() const { return 0; }
    std::size_t endIndex() const { return _length; }
    // True for a view of another vector's block or a vector over foreign memory.
    bool isView() const { return _view || _external; }

    T operator[](std::size_t i) const { return _data[i]; }
    T& operator[](std::size_t i) { return _data[i]; }
    T componentAtIndex(std::size_t i) const {
        ORVO_PRECONDITION(i < _length);
        return _data[i];
    }
    void setComponentAtIndex(T value, std::size_t i) {
        ORVO_PRECONDITION(i < _length);
        _data[i] = value;
    }
    // setComponent:atIndex:
    void setComponent(T value, std::size_t i) { setComponentAtIndex(value, i); }
    const T* components() const { return _data; }
    T* mutableComponents() { return _data; }

    // Grows with zeros (keeping the components) or shrinks. Fails the
    // precondition on a view or on a vector that live views look into.
    void setLength(std::size_t length);
    void appendVector(const RealVector& other);

    // A copy of the components in range / a view sharing them.
    Pointer realVectorInRange(VectorRange range) const;
    Pointer realVectorInRangeNoCopy(VectorRange range);
    // Components range.location ... are overwritten by `values` (range.length
    // must equal values.length()).
    void replaceComponentsInRange(VectorRange range, const RealVector& values);

    // ---- In place; each returns *this for chaining ----
    RealVector& scaleBy(T factor);
    RealVector& divideByScalar(T divisor);
    RealVector& addScalar(T value);
    RealVector& addVector(const RealVector& other);
    RealVector& subtractVector(const RealVector& other);
    RealVector& multiplyByVector(const RealVector& other);
    RealVector& add(const RealVector& other) { return addVector(other); }
    RealVector& subtract(const RealVector& other) { return subtractVector(other); }
    RealVector& multiplyBy(const RealVector& other) { return multiplyByVector(other); }
    RealVector& divideBy(const RealVector& other);
    RealVector& square();
    // Element i moves to (i + k) mod length (k may be negative).
    RealVector& circularShiftBy(long k);
    // Scales so that the largest magnitude becomes 1 (no change when all are 0).
    RealVector& normalize();

    // ---- Results ----
    T sum() const;
    T mean() const;
    T dot(const RealVector& other) const;
    T dotProductWithVector(const RealVector& other) const { return dot(other); }
    T norm() const; // Euclidean (L2)
    bool isAllZeroes() const;
    // Largest (smallest) element and its first index; length must be > 0.
    T getMaximum(std::size_t* location) const;
    T getMinimum(std::size_t* location) const;
    // A new vector of |x|.
    Pointer abs() const;
    // The DFT of the components (any length >= 1), bins 0 ... N / 2.
    ComplexSpectrum<T> fft() const;

    bool operator==(const RealVector& other) const;

    // ---- Archiving ----
    std::string codingClassName() const override;
    void encodeWithCoder(orvo::Coder& coder) const override;
    // The vector in an archive record, or null (and an error on the coder)
    // when the record is not a valid vector.
    static Pointer decodeFromCoder(orvo::Coder& coder);

private:
    void adopt(std::vector<T> components);
    void clear() noexcept;
    bool fixedLength() const { return isView() || (_storage && _storage.use_count() > 1); }

    std::shared_ptr<std::vector<T>> _storage; // the block (null for foreign memory)
    std::shared_ptr<const void> _owner;       // keeps foreign memory alive (may be null)
    T* _data = nullptr;
    std::size_t _offset = 0;
    std::size_t _length = 0;
    bool _external = false;
    bool _view = false;
};

// Row-major matrix over an underlying vector of rows x columns components;
// row r occupies components [r * columns, (r + 1) * columns). The matrix
// pins its vector's length (it holds a view of the whole block), so the
// vector cannot be resized under it.
template <typename T> class RealMatrix : public orvo::Coding {
public:
    using Pointer = std::shared_ptr<RealMatrix<T>>;
    using VectorPointer = typename RealVector<T>::Pointer;

    RealMatrix(std::size_t rows = 0, std::size_t columns = 0);
    RealMatrix(const RealMatrix& other); // deep copy
    RealMatrix& operator=(const RealMatrix& other);
    RealMatrix(RealMatrix&&) noexcept = default;
    RealMatrix& operator=(RealMatrix&&) noexcept = default;
    ~RealMatrix() override = default;

    static Pointer matrixWithRows(std::size_t rows, std::size_t columns) {
        return std::make_shared<RealMatrix<T>>(rows, columns);
    }
    // initWithRows:columns: (zeros).
    static Pointer initWithRows(std::size_t rows, std::size_t columns) { return matrixWithRows(rows, columns); }
    // Over a copy of the vector (length must be rows x columns).
    static Pointer initWithRealVector(const RealVector<T>& vector, std::size_t rows, std::size_t columns);
    // Over the vector itself: writes through either are seen by both.
    static Pointer initWithMutableRealVectorNoCopy(VectorPointer vector, std::size_t rows, std::size_t columns);

    std::size_t rows() const { return _rows; }
    std::size_t columns() const { return _columns; }
    VectorPointer underlyingVector() const { return _vector; }
    VectorPointer mutableUnderlyingVector() { return _vector; }

    T operator()(std::size_t r, std::size_t c) const { return _vector->components()[r * _columns + c]; }
    T& operator()(std::size_t r, std::size_t c) { return _vector->mutableComponents()[r * _columns + c]; }
    T componentAtRow(std::size_t r, std::size_t c) const {
        ORVO_PRECONDITION(r < _rows && c < _columns);
        return (*this)(r, c);
    }
    void setComponent(T value, std::size_t r, std::size_t c) {
        ORVO_PRECONDITION(r < _rows && c < _columns);
        (*this)(r, c) = value;
    }
    const T* components() const { return _vector->components(); }
    T* mutableComponents() { return _vector->mutableComponents(); }
    const T* rowComponents(std::size_t r) const { return components() + r * _columns; }
    T* mutableRowComponents(std::size_t r) { return mutableComponents() + r * _columns; }

    // A copy of row r / a view of it sharing the matrix's components.
    VectorPointer rowVector(std::size_t r) const;
    VectorPointer rowAtIndex(std::size_t r) const { return rowVector(r); }
    VectorPointer mutableRowAtIndex(std::size_t r);
    VectorPointer columnVector(std::size_t c) const;

    RealMatrix transpose() const;
    Pointer transposedCopy() const { return std::make_shared<RealMatrix<T>>(transpose()); }
    // (rows x k) * (k x columns); inner sizes must agree.
    RealMatrix multiply(const RealMatrix& other) const;
    Pointer realMatrixMultipliedByMatrix(const RealMatrix& other) const {
        return std::make_shared<RealMatrix<T>>(multiply(other));
    }
    // Matrix times a column vector of `columns` components.
    VectorPointer multiplyVector(const RealVector<T>& v) const;
    VectorPointer realDoubleVectorMultipliedByVector(const RealVector<T>& v) const { return multiplyVector(v); }
    VectorPointer realVectorMultipliedByVector(const RealVector<T>& v) const { return multiplyVector(v); }
    // Element-wise product with a matrix of the same shape, in place.
    RealMatrix& pointwiseMultiplyBy(const RealMatrix& other);

    bool operator==(const RealMatrix& other) const {
        return _rows == other._rows && _columns == other._columns && *_vector == *other._vector;
    }

    std::string codingClassName() const override;
    void encodeWithCoder(orvo::Coder& coder) const override;
    static Pointer decodeFromCoder(orvo::Coder& coder);

private:
    std::size_t _rows;
    std::size_t _columns;
    VectorPointer _vector;
    VectorPointer _pin; // a view of the whole block: keeps _vector's length fixed
};

// Archive class names.
inline constexpr const char* kRealVectorClassName = "VELKRealVector";
inline constexpr const char* kMutableRealVectorClassName = "VELKMutableRealVector";
inline constexpr const char* kRealDoubleVectorClassName = "VELKRealDoubleVector";
inline constexpr const char* kMutableRealDoubleVectorClassName = "VELKMutableRealDoubleVector";
inline constexpr const char* kRealMatrixClassName = "VELKRealMatrix";
inline constexpr const char* kMutableRealMatrixClassName = "VELKMutableRealMatrix";
inline constexpr const char* kRealDoubleMatrixClassName = "VELKRealDoubleMatrix";
inline constexpr const char* kMutableRealDoubleMatrixClassName = "VELKMutableRealDoubleMatrix";
// Archive keys.
inline constexpr const char* kRealVectorLengthKey = "length";
inline constexpr const char* kRealMatrixRowsKey = "rows";
inline constexpr const char* kRealMatrixColumnsKey = "columns";
inline constexpr const char* kRealVectorComponentsKey = "components";

// Registers the decoders of every vector and matrix class with the keyed
// coding registry (idempotent; also done when this library is loaded).
void registerMathCodingClasses();

} // namespace orvo::math

// The names the rest of the tree uses.
using VELKRealVector = orvo::math::RealVector<float>;
using VELKMutableRealVector = orvo::math::RealVector<float>;
using VELKRealDoubleVector = orvo::math::RealVector<double>;
using VELKMutableRealDoubleVector = orvo::math::RealVector<double>;
using VELKDoubleVector = orvo::math::RealVector<double>;
using VELKMutableDoubleVector = orvo::math::RealVector<double>;
using VELKRealMatrix = orvo::math::RealMatrix<float>;
using VELKMutableRealMatrix = orvo::math::RealMatrix<float>;
using VELKRealDoubleMatrix = orvo::math::RealMatrix<double>;
using VELKMutableRealDoubleMatrix = orvo::math::RealMatrix<double>;
using VELKDoubleMatrix = orvo::math::RealMatrix<double>;
using VELKRange = orvo::math::VectorRange;
