// The pieces of statistical chord recognition: a multivariate Gaussian model
// over double vectors, double vectors and matrices read from JSON number
// arrays, a general Viterbi decoder over a discrete observation alphabet,
// and the ranked candidate a chord detector offers (a chord and a score).
//
// All are values or pure computations: any thread, one object per thread at
// a time while it is changed. Bad JSON input gives null, never an exception;
// a Gaussian's size mismatch is a programming error (precondition).
#pragma once

#include "model/VChord.h"
#include "platform/foundation/Coding.h"
#include "platform/foundation/Json.h"
#include "platform/math/RealVector.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

using VELKRealDoubleMatrix = orvo::math::RealMatrix<double>;
using VELKMutableRealDoubleMatrix = orvo::math::RealMatrix<double>;

namespace orvo::analysis {

// The JSON value of a model file; nothing (logged: "Could not load JSON file
// data …" or "Encountered JSON decoding error …") when it cannot be read or
// parsed.
std::optional<Json> jsonWithContentsOfModelFile(const std::filesystem::path& path);

// A JSON array of numbers as a double vector; null unless every item is a
// number and there is at least one.
VELKMutableRealDoubleVector::Pointer realDoubleVectorWithJSONArray(const Json& array);
// An array of rows as a double matrix (rows x the first row's length); null
// when empty, ragged or not all numbers.
VELKMutableRealDoubleMatrix::Pointer realDoubleMatrixWithJSONArray(const Json& array);

class VELKGaussianDistribution;
using VELKGaussianDistributionPtr = std::shared_ptr<const VELKGaussianDistribution>;

// A multivariate normal model: mean, covariance, and the covariance's inverse
// and determinant computed once.
class VELKGaussianDistribution {
public:
    // Preconditions: the mean's length equals the covariance's rows and
    // columns, and the covariance is not singular.
    static VELKGaussianDistributionPtr initWithMean(VELKRealDoubleVector mean, VELKRealDoubleMatrix covariance);
    // {"mu": [n numbers], "sigma": [n rows of n numbers]}; null when missing,
    // malformed, of mismatched sizes or singular.
    static VELKGaussianDistributionPtr gaussianDistributionFromDict(const Json& dict);
    // A file holding one model object; null after logging the read or
    // decoding failure.
    static VELKGaussianDistributionPtr gaussianDistributionWithJSONFileURL(const std::filesystem::path& path);

    const VELKRealDoubleVector& mean() const { return mean_; }
    const VELKRealDoubleMatrix& covariance() const { return covariance_; }
    const VELKRealDoubleMatrix& inverse() const { return inverse_; }
    double determinant() const { return determinant_; }

    // -q/2 - ln sqrt((2 pi)^n det), q = d . (inverse d), d = x - mean.
    double logFitWithVector(const double* x, std::size_t n) const;
    double logFitWithVector(const VELKRealDoubleVector& x) const { return logFitWithVector(x.components(), x.length()); }
    // exp(-q/2) / (sqrt((2 pi)^n det) + DBL_EPSILON).
    double fitWithVector(const VELKRealDoubleVector& x) const;

    struct Token {};
    VELKGaussianDistribution(Token, VELKRealDoubleVector mean, VELKRealDoubleMatrix covariance,
                             VELKRealDoubleMatrix inverse, double determinant);

private:
    double quadraticForm(const double* x, std::size_t n) const;

    VELKRealDoubleVector mean_;
    VELKRealDoubleMatrix covariance_;
    VELKRealDoubleMatrix inverse_;
    double determinant_;
};

// Inverse and determinant of a square matrix by Gauss-Jordan elimination
// with partial pivoting; false when the matrix is singular.
bool invertMatrix(const VELKRealDoubleMatrix& m, VELKRealDoubleMatrix& inverse, double& determinant);

// The most probable state sequence for a sequence of observation symbols:
// V(a, 0) = start[a] e(a, o0); V(b, t) = max_a V(a, t-1) T(a, b) e(b, ot),
// T(a, b) the probability of going from state a to state b, e(a, o) the
// probability of symbol o in state a. The first maximal state wins; an
// all-zero column decodes to label 0. No rescaling: short sequences only.
// Labels are 0 ... S-1 (they index the matrices). Answers the labels.
std::vector<float> VELKViterbiPath(const std::vector<uint64_t>& observations, const std::vector<uint64_t>& states,
                                   const VELKRealVector& start, const VELKRealMatrix& transitions,
                                   const VELKRealMatrix& emissions);

// A candidate chord and its score (the detector says what the score means).
class VELKChordDetectionResult final : public Coding {
public:
    static constexpr const char* kCodingClassName = "VELKChordDetectionResult";
    static constexpr const char* kChordKey = "DetectionResultChord";
    static constexpr const char* kScoreKey = "DetectionResultScore";

    static std::shared_ptr<VELKChordDetectionResult> resultForChord(VChordPtr chord, float score);

    const VChordPtr& chord() const { return chord_; }
    void setChord(VChordPtr chord) { chord_ = std::move(chord); }
    float score() const { return score_; }
    void setScore(float score) { score_ = score; }

    // Equal chords (root value, type, bass).
    bool isEqual(const VELKChordDetectionResult& other) const;
    std::size_t hash() const { return chord_ ? chord_->hash() : 0; }
    // The chords' stringValue texts are equal.
    bool isTextualDuplicateOf(const VELKChordDetectionResult& other) const;
    // "Score: 0.250000, C♯m7".
    std::string description() const;

    std::string codingClassName() const override { return kCodingClassName; }
    void encodeWithCoder(Coder& coder) const override;
    // Null without a chord.
    static std::shared_ptr<VELKChordDetectionResult> decodeWithCoder(Coder& coder);

private:
    VChordPtr chord_;
    float score_ = 0;
};
using VELKChordDetectionResultPtr = std::shared_ptr<VELKChordDetectionResult>;

} // namespace orvo::analysis
