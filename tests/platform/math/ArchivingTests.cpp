// Keyed archiving of vectors and matrices: exact round trips, one data block
// per object, and hostile records rejected with an error.
#include "platform/foundation/KeyedArchiver.h"
#include "platform/math/RealVector.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

using orvo::KeyedArchiver;
using orvo::KeyedUnarchiver;

namespace {

// Archives the object as the root, then decodes it with className as the only class allowed. Null
// can mean that encoding failed, that decoding failed or that the decoded object is not a T. The
// final cast does not touch error, so a wrong type alone leaves no message there.
template <typename T> std::shared_ptr<T> roundTrip(const std::shared_ptr<const orvo::Coding>& object,
                                                  const std::string& className, orvo::Error* error = nullptr) {
    auto bytes = KeyedArchiver::archivedDataWithRootObject(object, error);
    if (!bytes) return nullptr;
    return std::dynamic_pointer_cast<T>(KeyedUnarchiver::unarchivedObjectOfClasses(*bytes, {className}, error));
}

// A record claiming to be a matrix or vector, with fields chosen by the test.
struct Forged : orvo::Coding {
    // The class the record claims to be. codingClassName returns it in place of the struct's own
    // name, so decoding is steered to the real vector or matrix class.
    std::string name;
    // An empty optional writes no key at all, which lets a case tell a missing field from one that
    // is present and zero.
    std::optional<uint64_t> rows, columns, length;
    std::optional<std::vector<uint8_t>> components;
    std::string codingClassName() const override { return name; }
    void encodeWithCoder(orvo::Coder& coder) const override {
        if (rows) coder.encodeUInt64(*rows, "rows");
        if (columns) coder.encodeUInt64(*columns, "columns");
        if (length) coder.encodeUInt64(*length, "length");
        if (components) coder.encodeData(*components, "components");
    }
};

} // namespace

TEST(MathArchiving, LargeMatrixRoundTripsBitExact) {
    // 1000 x 430 floats, including values that decimal text would mangle.
    auto m = VELKRealMatrix::matrixWithRows(1000, 430);
    float* x = m->mutableComponents();
    // Where i % 7 is 0 only the tiny sine term remains; elsewhere multiples of 1e30 up to 6e30
    // swamp it. The data therefore spans very different exponents while staying finite.
    for (std::size_t i = 0; i < 1000 * 430; ++i) x[i] = std::sin(float(i) * 0.001f) * 1e-3f + float(i % 7) * 1e30f;
    x[5] = std::numeric_limits<float>::denorm_min();
    x[6] = -0.0f;
    x[7] = std::numeric_limits<float>::infinity();
    orvo::Error error;
    auto back = roundTrip<VELKRealMatrix>(m, "VELKRealMatrix", &error);
    ASSERT_NE(back, nullptr) << error.description();
    EXPECT_EQ(back->rows(), 1000u);
    EXPECT_EQ(back->columns(), 430u);
    // Bytes are compared because -0.0f == 0.0f holds, so a lost sign at index 6 would pass an
    // element-wise comparison.
    EXPECT_EQ(std::memcmp(back->components(), m->components(), sizeof(float) * 1000 * 430), 0);

    // The components are one data value, not one number per element.
    KeyedArchiver archiver;
    archiver.encodeObject(m, "matrix");
    auto bytes = archiver.finishEncoding();
    ASSERT_TRUE(bytes);
    // The raw floats take 1,720,000 bytes, which leaves 1024 bytes for everything else in the
    // archive. Any per-element overhead would exceed that at once.
    EXPECT_LT(bytes->size(), 1000u * 430u * 4u + 1024u);
}

TEST(MathArchiving, VectorsAndDoubleMatricesRoundTrip) {
    auto v = VELKRealVector::realVectorWithIntegersRangingFrom(-3, 1000);
    auto vb = roundTrip<VELKRealVector>(v, "VELKRealVector");
    ASSERT_NE(vb, nullptr);
    EXPECT_EQ(*vb, *v);

    // Index 1 is left at its initial zero. The value -1e300 lies outside the range of float, so a
    // detour through single precision could not return an equal vector.
    auto d = VELKRealDoubleVector::realDoubleVectorWithLength(3);
    (*d)[0] = M_PI;
    (*d)[2] = -1e300;
    auto db = roundTrip<VELKRealDoubleVector>(d, "VELKRealDoubleVector");
    ASSERT_NE(db, nullptr);
    EXPECT_EQ(*db, *d);

    auto dm = VELKRealDoubleMatrix::initWithRows(3, 2);
    dm->setComponent(std::sqrt(2.0), 2, 1);
    auto dmb = roundTrip<VELKRealDoubleMatrix>(dm, "VELKRealDoubleMatrix");
    ASSERT_NE(dmb, nullptr);
    EXPECT_EQ(*dmb, *dm);

    // With no rows there are no components to infer a shape from, so the 430 columns survive only
    // if the dimensions are stored themselves.
    auto empty = roundTrip<VELKRealMatrix>(VELKRealMatrix::matrixWithRows(0, 430), "VELKRealMatrix");
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->rows(), 0u);
    EXPECT_EQ(empty->columns(), 430u);

    // A view archives only its own components.
    auto view = v->realVectorInRangeNoCopy({10, 5});
    auto viewBack = roundTrip<VELKRealVector>(view, "VELKRealVector");
    ASSERT_NE(viewBack, nullptr);
    // The vector starts at -3, so index 10 holds 7 and the five components of the view run to 11.
    EXPECT_EQ(*viewBack, VELKRealVector(std::vector<float>{7, 8, 9, 10, 11}));
}

TEST(MathArchiving, HostileRecordsDecodeAsNothingWithAnError) {
    struct Case {
        const char* what;
        Forged record;
    };
    auto forged = [](const char* name, std::optional<uint64_t> rows, std::optional<uint64_t> columns,
                     std::optional<uint64_t> length, std::optional<std::size_t> bytes) {
        Forged f;
        f.name = name;
        f.rows = rows;
        f.columns = columns;
        f.length = length;
        // Passing 0 here still writes a components field, only an empty one; passing {} leaves the
        // field out.
        if (bytes) f.components = std::vector<uint8_t>(*bytes, 0);
        return f;
    };
    // With 2^62 rows, 16 columns give 2^66 elements and 1 column gives 2^64 bytes. Both wrap to 0
    // in 64 bits and would then agree with the empty data, so a plain product check is not enough.
    const uint64_t huge = uint64_t(1) << 62;
    // A 2 x 2 float matrix needs 16 bytes, so 12 and 20 miss by one float on either side. Four
    // doubles need 32 bytes, while the 16 supplied would suit four floats.
    const std::vector<Case> cases = {
        {"components missing", forged("VELKRealMatrix", 2, 2, {}, {})},
        {"too few bytes", forged("VELKRealMatrix", 2, 2, {}, 12)},
        {"too many bytes", forged("VELKRealMatrix", 2, 2, {}, 20)},
        {"rows x columns overflows", forged("VELKRealMatrix", huge, 16, {}, 0)},
        {"rows x columns x 4 wraps to the data size", forged("VELKRealMatrix", huge, 1, {}, 0)},
        {"vector length beyond its data", forged("VELKRealVector", {}, {}, 1000, 16)},
        {"vector bytes not whole floats", forged("VELKRealVector", {}, {}, 1, 5)},
        {"double vector with float-sized data", forged("VELKRealDoubleVector", {}, {}, 4, 16)},
    };
    for (const auto& c : cases) {
        auto object = std::make_shared<Forged>(c.record);
        auto bytes = KeyedArchiver::archivedDataWithRootObject(object);
        // Encoding has to succeed, so that the null result below can come only from decoding.
        ASSERT_TRUE(bytes) << c.what;
        orvo::Error error;
        auto decoded = KeyedUnarchiver::unarchivedObjectOfClasses(*bytes, {c.record.name}, &error);
        EXPECT_EQ(decoded, nullptr) << c.what;
        EXPECT_FALSE(error.domain.empty()) << c.what;
    }
}
