/*
 * Implements vectors and row-major matrices of float or double, with most of the arithmetic passed
 * to the accelerate layer. A vector reads and writes through _data, which points into a shared
 * block (_storage) or into foreign memory that _owner can keep alive; a view shares the block of
 * the vector it was taken from, so writes through either are seen by both. Code that can move the
 * block must set _data again. A matrix keeps its components in one vector and gets its rows as
 * ranges of it. Archiving stores raw component bytes with the dimensions, and decoding checks the
 * two against each other.
 */
#include "platform/math/RealVector.h"

#include "platform/accelerate/RealFFT.h"
#include "platform/accelerate/VectorOps.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>
#include <new>

namespace orvo::math {

namespace acc = orvo::accelerate;

static_assert(std::endian::native == std::endian::little, "archives store components little-endian");

// ---- Construction ----

template <typename T> void RealVector<T>::adopt(std::vector<T> components) {
    // The new block replaces this vector's reference to the old one; views of the old block hold
    // their own reference and keep its values. _data is read only after the move, when the
    // components have reached their final place.
    _storage = std::make_shared<std::vector<T>>(std::move(components));
    _owner.reset();
    _data = _storage->data();
    _offset = 0;
    _length = _storage->size();
    _external = false;
    _view = false;
}

// The state of a moved-from vector: empty, owning nothing (a block is made
// when it grows again).
template <typename T> void RealVector<T>::clear() noexcept {
    _storage.reset();
    _owner.reset();
    _data = nullptr;
    _offset = 0;
    _length = 0;
    _external = false;
    _view = false;
}

template <typename T> RealVector<T>::RealVector(std::size_t length) { adopt(std::vector<T>(length, T(0))); }
template <typename T> RealVector<T>::RealVector(std::vector<T> components) { adopt(std::move(components)); }
template <typename T> RealVector<T>::RealVector(const RealVector& other) : orvo::Coding(other) {
    adopt(std::vector<T>(other._data, other._data + other._length));
}
template <typename T> RealVector<T>& RealVector<T>::operator=(const RealVector& other) {
    if (this == &other) return *this;
    if (fixedLength()) {
        ORVO_PRECONDITION(other._length == _length);
        // A fixed-length vector is written in place, so the memory it shares with others receives
        // the values. memmove is used because other may overlap it.
        std::memmove(_data, other._data, sizeof(T) * _length);
    } else {
        // The copy is complete before adopt drops the old block, so other may be a view of this
        // vector.
        adopt(std::vector<T>(other._data, other._data + other._length));
    }
    return *this;
}
template <typename T> RealVector<T>::RealVector(RealVector&& other) noexcept
    : _storage(std::move(other._storage)), _owner(std::move(other._owner)), _data(other._data),
      _offset(other._offset), _length(other._length), _external(other._external), _view(other._view) {
    other.clear();
}
template <typename T> RealVector<T>& RealVector<T>::operator=(RealVector&& other) noexcept {
    if (this == &other) return *this;
    // Takes over other's block instead of copying values. Views taken from this vector earlier
    // stay on the old block and don't see the new values.
    _storage = std::move(other._storage);
    _owner = std::move(other._owner);
    _data = other._data;
    _offset = other._offset;
    _length = other._length;
    _external = other._external;
    _view = other._view;
    other.clear();
    return *this;
}

template <typename T> typename RealVector<T>::Pointer RealVector<T>::onesWithLength(std::size_t length) {
    return std::make_shared<RealVector<T>>(std::vector<T>(length, T(1)));
}
template <typename T> typename RealVector<T>::Pointer RealVector<T>::realVectorWithIntegersRangingFrom(long from, long to) {
    // The end is excluded: from 2 to 5 gives 2, 3, 4. When to is not above from, the vector is
    // empty rather than of a huge unsigned length.
    auto v = std::make_shared<RealVector<T>>(to > from ? static_cast<std::size_t>(to - from) : 0);
    for (std::size_t i = 0; i < v->length(); ++i) v->_data[i] = static_cast<T>(from + static_cast<long>(i));
    return v;
}
template <typename T> typename RealVector<T>::Pointer RealVector<T>::realVectorWithComponentsNoCopy(T* components,
                                                                                                    std::size_t length,
                                                                                                    std::shared_ptr<const void> owner) {
    ORVO_PRECONDITION(components != nullptr || length == 0);
    auto v = std::make_shared<RealVector<T>>();
    v->_storage.reset();
    v->_data = components;
    v->_length = length;
    v->_external = true;
    // With a null owner nothing here keeps components alive, so the caller must do so for as long
    // as this vector or a view of it is used.
    v->_owner = std::move(owner);
    return v;
}
template <typename T> typename RealVector<T>::Pointer RealVector<T>::averageOfVectors(const std::vector<Pointer>& vectors) {
    ORVO_PRECONDITION(!vectors.empty());
    const std::size_t n = vectors.front()->length();
    // Starts at zeros and adds each vector, leaving the inputs untouched: {1, 3} and {3, 5} add up
    // to {4, 8}, and scaling by 1/2 gives {2, 4}.
    auto mean = realVectorWithLength(n);
    for (const auto& v : vectors) {
        ORVO_PRECONDITION(v && v->length() == n);
        acc::vadd(mean->_data, v->_data, mean->_data, n);
    }
    mean->scaleBy(T(1) / static_cast<T>(vectors.size()));
    return mean;
}

// ---- Shape ----

template <typename T> void RealVector<T>::setLength(std::size_t length) {
    // Setting the present length is allowed even for a fixed-length vector, because it returns
    // before the check.
    if (length == _length) return;
    ORVO_PRECONDITION(!fixedLength());
    if (!_storage) adopt({});
    _storage->resize(length, T(0));
    // resize may have moved the components, which would leave _data pointing at freed memory.
    _data = _storage->data();
    _length = length;
}
template <typename T> void RealVector<T>::appendVector(const RealVector& other) {
    if (other._length == 0) return;
    ORVO_PRECONDITION(!fixedLength());
    if (!_storage) adopt({});
    // `other` may be this vector (or a view of it): copy its values first.
    std::vector<T> tail(other._data, other._data + other._length);
    _storage->insert(_storage->end(), tail.begin(), tail.end());
    _data = _storage->data();
    _length = _storage->size();
}
template <typename T> typename RealVector<T>::Pointer RealVector<T>::realVectorInRange(VectorRange range) const {
    // Written as a subtraction, since location + length could wrap around and pass. In a vector of
    // 10, location 8 with length 2 passes and with length 3 fails.
    ORVO_PRECONDITION(range.location <= _length && range.length <= _length - range.location);
    return realVectorWithComponents(_data + range.location, range.length);
}
template <typename T> typename RealVector<T>::Pointer RealVector<T>::realVectorInRangeNoCopy(VectorRange range) {
    ORVO_PRECONDITION(range.location <= _length && range.length <= _length - range.location);
    auto view = std::make_shared<RealVector<T>>();
    view->_storage = _storage; // null for foreign memory: the view is foreign too
    view->_owner = _owner;
    view->_data = _data + range.location;
    // Offsets add up through nested views: a range at 4 of a view at 10 has offset 14 in the
    // block.
    view->_offset = _offset + range.location;
    view->_length = range.length;
    view->_external = _external;
    view->_view = true;
    return view;
}
template <typename T> void RealVector<T>::replaceComponentsInRange(VectorRange range, const RealVector& values) {
    ORVO_PRECONDITION(range.location <= _length && range.length <= _length - range.location);
    ORVO_PRECONDITION(values._length == range.length);
    // values may be an overlapping view of this vector, which memcpy doesn't allow.
    std::memmove(_data + range.location, values._data, sizeof(T) * range.length);
}

// ---- Arithmetic (the accelerate layer's vector operations) ----

template <typename T> RealVector<T>& RealVector<T>::scaleBy(T factor) {
    acc::vsmul(_data, factor, _data, _length);
    return *this;
}
template <typename T> RealVector<T>& RealVector<T>::divideByScalar(T divisor) {
    acc::vsdiv(_data, divisor, _data, _length);
    return *this;
}
template <typename T> RealVector<T>& RealVector<T>::addScalar(T value) {
    acc::vsadd(_data, value, _data, _length);
    return *this;
}
template <typename T> RealVector<T>& RealVector<T>::addVector(const RealVector& other) {
    ORVO_PRECONDITION(other.length() == length());
    acc::vadd(_data, other._data, _data, _length);
    return *this;
}
template <typename T> RealVector<T>& RealVector<T>::subtractVector(const RealVector& other) {
    ORVO_PRECONDITION(other.length() == length());
    acc::vsub(_data, other._data, _data, _length);
    return *this;
}
template <typename T> RealVector<T>& RealVector<T>::multiplyByVector(const RealVector& other) {
    ORVO_PRECONDITION(other.length() == length());
    acc::vmul(_data, other._data, _data, _length);
    return *this;
}
template <typename T> RealVector<T>& RealVector<T>::divideBy(const RealVector& other) {
    ORVO_PRECONDITION(other.length() == length());
    acc::vdiv(_data, other._data, _data, _length);
    return *this;
}
template <typename T> RealVector<T>& RealVector<T>::square() {
    acc::vsq(_data, _data, _length);
    return *this;
}
template <typename T> RealVector<T>& RealVector<T>::circularShiftBy(long k) {
    const long n = static_cast<long>(_length);
    if (n == 0) return *this;
    // The remainder takes the sign of k, so a negative one is brought into 0 to n - 1. For n = 5,
    // k = -1 becomes 4; k = 7 becomes 2 and turns {0, 1, 2, 3, 4} into {3, 4, 0, 1, 2}.
    long shift = k % n;
    if (shift < 0) shift += n;
    // Element i moves to i + shift: rotate right.
    std::rotate(_data, _data + (n - shift), _data + n);
    return *this;
}
template <typename T> RealVector<T>& RealVector<T>::normalize() {
    // Scales by the largest magnitude, so {-4, 2} becomes {-1, 0.5}. When the peak is 0 the vector
    // is left alone, which avoids dividing by zero.
    const T peak = acc::maxmgv(_data, _length);
    if (peak > 0) scaleBy(T(1) / peak);
    return *this;
}

// ---- Results ----

template <typename T> T RealVector<T>::sum() const { return acc::sve(_data, _length); }
template <typename T> T RealVector<T>::mean() const { return _length ? sum() / static_cast<T>(_length) : T(0); }
template <typename T> T RealVector<T>::dot(const RealVector& other) const {
    ORVO_PRECONDITION(other.length() == length());
    return acc::dotpr(_data, other._data, _length);
}
template <typename T> T RealVector<T>::norm() const { return std::sqrt(dot(*this)); }
template <typename T> bool RealVector<T>::isAllZeroes() const { return acc::allZero(_data, _length); }
template <typename T> T RealVector<T>::getMaximum(std::size_t* location) const {
    ORVO_PRECONDITION(_length > 0);
    return acc::maxvi(_data, _length, location); // first of equal maxima
}
template <typename T> T RealVector<T>::getMinimum(std::size_t* location) const {
    ORVO_PRECONDITION(_length > 0);
    return acc::minvi(_data, _length, location);
}
template <typename T> typename RealVector<T>::Pointer RealVector<T>::abs() const {
    auto v = realVectorWithLength(_length);
    acc::vabs(_data, v->_data, _length);
    return v;
}
template <typename T> bool RealVector<T>::operator==(const RealVector& other) const {
    // Exact comparison without tolerance: a vector holding NaN is unequal even to itself, and 0
    // equals -0.
    return _length == other._length && std::equal(_data, _data + _length, other._data);
}

template <typename T> std::shared_ptr<RealVector<T>> ComplexSpectrum<T>::abs() const {
    auto v = RealVector<T>::realVectorWithLength(bins.size());
    T* out = v->mutableComponents();
    for (std::size_t k = 0; k < bins.size(); ++k) out[k] = std::abs(bins[k]);
    return v;
}

// The accelerate layer's real DFT of any length, planned for this call.
template <typename T> ComplexSpectrum<T> RealVector<T>::fft() const {
    ComplexSpectrum<T> spectrum;
    if (_length == 0) return spectrum;
    ORVO_PRECONDITION(_length <= static_cast<std::size_t>(std::numeric_limits<int>::max()));
    auto dft = acc::RealDft<T>::create(_length, acc::RealDft<T>::Directions::kForwardOnly);
    if (!dft) throw std::bad_alloc();
    // The transform works on the plan's own buffer, so this vector stays unchanged.
    std::memcpy(dft->samples(), _data, sizeof(T) * _length);
    dft->forward();
    const T* bins = dft->bins();
    // A real signal's other bins mirror these, so only the first half is kept: length 8 gives 5
    // bins and length 5 gives 3. The plan's output holds pairs, with the real part of bin k at 2k
    // and the imaginary part at 2k + 1.
    spectrum.bins.resize(_length / 2 + 1);
    for (std::size_t k = 0; k < spectrum.bins.size(); ++k) spectrum.bins[k] = {bins[2 * k], bins[2 * k + 1]};
    return spectrum;
}

// ---- Archiving ----

namespace {

template <typename T> const char* vectorClassName() {
    return std::is_same_v<T, float> ? kRealVectorClassName : kRealDoubleVectorClassName;
}
template <typename T> const char* matrixClassName() {
    return std::is_same_v<T, float> ? kRealMatrixClassName : kRealDoubleMatrixClassName;
}

void failDecoding(orvo::Coder& coder, const std::string& what) {
    coder.failWithError(orvo::Error("OrvoKeyedArchiveErrorDomain", 4864, what));
}

// The components of a record: a data value of exactly `count` values.
template <typename T> std::optional<std::vector<T>> decodeComponents(orvo::Coder& coder, uint64_t count,
                                                                     const char* className) {
    auto bytes = coder.decodeData(kRealVectorComponentsKey);
    if (!bytes) {
        failDecoding(coder, std::string(className) + ": the components are missing.");
        return std::nullopt;
    }
    // The first test bounds count so that the product in the second can't wrap. Without it, a
    // count of 2^62 floats would multiply to 0 bytes and match empty data.
    if (count > bytes->size() / sizeof(T) || bytes->size() != count * sizeof(T)) {
        failDecoding(coder, std::string(className) + ": the components do not match the length.");
        return std::nullopt;
    }
    std::vector<T> values(static_cast<std::size_t>(count));
    if (count) std::memcpy(values.data(), bytes->data(), bytes->size());
    return values;
}

} // namespace

template <typename T> std::string RealVector<T>::codingClassName() const { return vectorClassName<T>(); }
template <typename T> void RealVector<T>::encodeWithCoder(orvo::Coder& coder) const {
    coder.encodeUInt64(_length, kRealVectorLengthKey);
    // The bytes go out as they lie in memory, in the order asserted at the top. A view writes just
    // its own range.
    coder.encodeBytes(_data, sizeof(T) * _length, kRealVectorComponentsKey);
}
template <typename T> typename RealVector<T>::Pointer RealVector<T>::decodeFromCoder(orvo::Coder& coder) {
    const uint64_t length = coder.decodeUInt64(kRealVectorLengthKey);
    auto values = decodeComponents<T>(coder, length, vectorClassName<T>());
    if (!values) return nullptr;
    return std::make_shared<RealVector<T>>(std::move(*values));
}

// ---- Matrices ----

template <typename T> RealMatrix<T>::RealMatrix(std::size_t rows, std::size_t columns)
    : _rows(rows), _columns(columns) {
    // Keeps rows * columns from wrapping to a small block that row offsets would then overrun. The
    // test for zero columns comes first to avoid dividing by zero.
    ORVO_PRECONDITION(columns == 0 || rows <= std::numeric_limits<std::size_t>::max() / columns);
    _vector = RealVector<T>::realVectorWithLength(rows * columns);
    // _pin is a view of the entire vector and so holds its own reference to the block. It has to
    // be made again whenever _vector is replaced, as copy assignment does, or it would stay on the
    // old block.
    _pin = _vector->realVectorInRangeNoCopy({0, _vector->length()});
}
template <typename T> RealMatrix<T>::RealMatrix(const RealMatrix& other)
    : orvo::Coding(other), _rows(other._rows), _columns(other._columns), _vector(other._vector->copy()) {
    _pin = _vector->realVectorInRangeNoCopy({0, _vector->length()});
}
template <typename T> RealMatrix<T>& RealMatrix<T>::operator=(const RealMatrix& other) {
    if (this == &other) return *this;
    _rows = other._rows;
    _columns = other._columns;
    // The components are replaced, not written in place, so the size may differ. Row views
    // obtained earlier stay on the old block.
    _vector = other._vector->copy();
    _pin = _vector->realVectorInRangeNoCopy({0, _vector->length()});
    return *this;
}
template <typename T> typename RealMatrix<T>::Pointer RealMatrix<T>::initWithRealVector(const RealVector<T>& vector,
                                                                                     std::size_t rows,
                                                                                     std::size_t columns) {
    return initWithMutableRealVectorNoCopy(vector.copy(), rows, columns);
}
template <typename T> typename RealMatrix<T>::Pointer
RealMatrix<T>::initWithMutableRealVectorNoCopy(VectorPointer vector, std::size_t rows, std::size_t columns) {
    ORVO_PRECONDITION(vector != nullptr);
    ORVO_PRECONDITION(columns == 0 || rows <= std::numeric_limits<std::size_t>::max() / columns);
    ORVO_PRECONDITION(vector->length() == rows * columns);
    auto m = std::make_shared<RealMatrix<T>>();
    m->_rows = rows;
    m->_columns = columns;
    // The matrix and the caller can now share one vector, so a change made through either shows in
    // the other.
    m->_vector = std::move(vector);
    m->_pin = m->_vector->realVectorInRangeNoCopy({0, m->_vector->length()});
    return m;
}
template <typename T> typename RealVector<T>::Pointer RealMatrix<T>::rowVector(std::size_t r) const {
    ORVO_PRECONDITION(r < _rows);
    return RealVector<T>::realVectorWithComponents(rowComponents(r), _columns);
}
template <typename T> typename RealVector<T>::Pointer RealMatrix<T>::mutableRowAtIndex(std::size_t r) {
    ORVO_PRECONDITION(r < _rows);
    // A view, unlike rowVector's copy: writing to it changes the matrix. Row 2 of a matrix with 3
    // columns starts at component 6.
    return _vector->realVectorInRangeNoCopy({r * _columns, _columns});
}
template <typename T> typename RealVector<T>::Pointer RealMatrix<T>::columnVector(std::size_t c) const {
    ORVO_PRECONDITION(c < _columns);
    // A column's components lie _columns apart, so they can't be given as one range and are
    // copied.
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
    // Builds row r as a sum of rows of other, each scaled by one component of this row, which
    // walks memory in order. With row {2, 3} and other's rows {1, 0} and {4, 5}, out goes from {0,
    // 0} to {2, 0} to {14, 15}.
    for (std::size_t r = 0; r < _rows; ++r) {
        T* out = m.mutableRowComponents(r);
        for (std::size_t k = 0; k < _columns; ++k) {
            acc::vsma(other.rowComponents(k), (*this)(r, k), out, out, other._columns);
        }
    }
    return m;
}
template <typename T> typename RealVector<T>::Pointer RealMatrix<T>::multiplyVector(const RealVector<T>& v) const {
    ORVO_PRECONDITION(v.length() == _columns);
    auto out = RealVector<T>::realVectorWithLength(_rows);
    for (std::size_t r = 0; r < _rows; ++r) {
        (*out)[r] = acc::dotpr(rowComponents(r), v.components(), _columns);
    }
    return out;
}
template <typename T> RealMatrix<T>& RealMatrix<T>::pointwiseMultiplyBy(const RealMatrix& other) {
    ORVO_PRECONDITION(_rows == other._rows && _columns == other._columns);
    // Works in the existing block, so row views see the products.
    _vector->multiplyByVector(*other._vector);
    return *this;
}

template <typename T> std::string RealMatrix<T>::codingClassName() const { return matrixClassName<T>(); }
template <typename T> void RealMatrix<T>::encodeWithCoder(orvo::Coder& coder) const {
    // Both dimensions are stored because the component count alone can't tell 2 x 6 from 3 x 4.
    coder.encodeUInt64(_rows, kRealMatrixRowsKey);
    coder.encodeUInt64(_columns, kRealMatrixColumnsKey);
    coder.encodeBytes(_vector->components(), sizeof(T) * _vector->length(), kRealVectorComponentsKey);
}
template <typename T> typename RealMatrix<T>::Pointer RealMatrix<T>::decodeFromCoder(orvo::Coder& coder) {
    const uint64_t rows = coder.decodeUInt64(kRealMatrixRowsKey);
    const uint64_t columns = coder.decodeUInt64(kRealMatrixColumnsKey);
    // Checked before the product is formed: 2^32 rows and 2^32 columns would wrap to 0 and match
    // empty data.
    if (columns != 0 && rows > std::numeric_limits<uint64_t>::max() / columns) {
        failDecoding(coder, std::string(matrixClassName<T>()) + ": the size overflows.");
        return nullptr;
    }
    auto values = decodeComponents<T>(coder, rows * columns, matrixClassName<T>());
    if (!values) return nullptr;
    auto vector = std::make_shared<RealVector<T>>(std::move(*values));
    return initWithMutableRealVectorNoCopy(std::move(vector), static_cast<std::size_t>(rows),
                                           static_cast<std::size_t>(columns));
}

void registerMathCodingClasses() {
    static std::once_flag once;
    // Both the plain and the mutable name of a class lead to the same decoder, so archives using
    // either can be read. Encoding writes just the plain name.
    std::call_once(once, [] {
        for (const char* name : {kRealVectorClassName, kMutableRealVectorClassName})
            orvo::registerCodingClass(name, [](orvo::Coder& c) { return RealVector<float>::decodeFromCoder(c); });
        for (const char* name : {kRealDoubleVectorClassName, kMutableRealDoubleVectorClassName})
            orvo::registerCodingClass(name, [](orvo::Coder& c) { return RealVector<double>::decodeFromCoder(c); });
        for (const char* name : {kRealMatrixClassName, kMutableRealMatrixClassName})
            orvo::registerCodingClass(name, [](orvo::Coder& c) { return RealMatrix<float>::decodeFromCoder(c); });
        for (const char* name : {kRealDoubleMatrixClassName, kMutableRealDoubleMatrixClassName})
            orvo::registerCodingClass(name, [](orvo::Coder& c) { return RealMatrix<double>::decodeFromCoder(c); });
    });
}

namespace {
// The comma expression runs the registration during static initialization; the once_flag makes a
// later explicit call do nothing.
const bool registeredAtLoad = (registerMathCodingClasses(), true);
}

// Code elsewhere can link against just these component types, because the template bodies are
// defined here.
template class RealVector<float>;
template class RealVector<double>;
template struct ComplexSpectrum<float>;
template struct ComplexSpectrum<double>;
template class RealMatrix<float>;
template class RealMatrix<double>;

} // namespace orvo::math
