/*
 * Loads Gaussian models from JSON, evaluates how well a vector fits them, decodes the likeliest
 * label sequence of a discrete hidden-state model and carries a scored chord through encoding and
 * decoding. A model goes from file bytes to Json, then to a double vector and matrix, and is built
 * once invertMatrix has accepted the covariance. The stored inverse and determinant then serve
 * both fit functions through one shared quadratic form, so an evaluation needs no further
 * elimination. The Viterbi decoder and the detection result use none of the Gaussian code.
 */
#include "analysis/ChordModel.h"

#include "platform/foundation/FileWrapper.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Precondition.h"

#include <cfloat>
#include <cmath>
#include <cstdio>

namespace orvo::analysis {

namespace {

constexpr double kTwoPiDouble = 6.283185307179586;

} // namespace

// One item that is not a number rejects the whole array, so a caller gets a complete vector or
// null, not a shortened one whose length would pass for the model's dimension.
VELKMutableRealDoubleVector::Pointer realDoubleVectorWithJSONArray(const Json& array) {
    if (!array.is_array() || array.empty()) return nullptr;
    std::vector<double> values;
    values.reserve(array.size());
    for (const auto& item : array) {
        if (!item.is_number()) return nullptr;
        values.push_back(item.get<double>());
    }
    return VELKMutableRealDoubleVector::realVectorWithComponents(std::move(values));
}

VELKMutableRealDoubleMatrix::Pointer realDoubleMatrixWithJSONArray(const Json& array) {
    if (!array.is_array() || array.empty() || !array.front().is_array() || array.front().empty()) return nullptr;
    const std::size_t rows = array.size(), columns = array.front().size();
    auto m = VELKMutableRealDoubleMatrix::matrixWithRows(rows, columns);
    for (std::size_t i = 0; i < rows; ++i) {
        const auto& row = array[i];
        // The first row fixed the column count, so [[1, 2], [3]] ends here with null instead of
        // being read past the single item of its second row.
        if (!row.is_array() || row.size() != columns) return nullptr;
        for (std::size_t j = 0; j < columns; ++j) {
            if (!row[j].is_number()) return nullptr;
            (*m)(i, j) = row[j].get<double>();
        }
    }
    return m;
}

// The row operations that turn a into the identity are applied to inverse too, which starts as the
// identity and ends as the inverse. Both outputs may be partly written when the answer is false,
// so use them only after true.
bool invertMatrix(const VELKRealDoubleMatrix& m, VELKRealDoubleMatrix& inverse, double& determinant) {
    const std::size_t n = m.rows();
    if (n == 0 || m.columns() != n) return false;
    VELKRealDoubleMatrix a(m);
    inverse = VELKRealDoubleMatrix(n, n);
    for (std::size_t i = 0; i < n; ++i) inverse(i, i) = 1.0;
    determinant = 1.0;
    for (std::size_t col = 0; col < n; ++col) {
        std::size_t pivot = col;
        for (std::size_t r = col + 1; r < n; ++r)
            if (std::fabs(a(r, col)) > std::fabs(a(pivot, col))) pivot = r;
        const double p = a(pivot, col);
        // The negated comparison also catches NaN, for which an ordering test is false. A zero
        // here means the column has nothing left to pivot on, as the largest magnitude was chosen.
        if (!(std::fabs(p) > 0) || !std::isfinite(p)) return false;
        if (pivot != col) {
            for (std::size_t j = 0; j < n; ++j) {
                std::swap(a(pivot, j), a(col, j));
                std::swap(inverse(pivot, j), inverse(col, j));
            }
            // A row swap flips the sign: for [[0, 2], [3, 0]] the swap gives -1, then the pivots 3
            // and 2 bring the determinant to -6.
            determinant = -determinant;
        }
        determinant *= p;
        for (std::size_t j = 0; j < n; ++j) {
            a(col, j) /= p;
            inverse(col, j) /= p;
        }
        for (std::size_t r = 0; r < n; ++r) {
            if (r == col) continue;
            // Saved before the loop, which overwrites a(r, col) when j reaches col; p above is a
            // copy for the same reason.
            const double f = a(r, col);
            if (f == 0) continue;
            for (std::size_t j = 0; j < n; ++j) {
                a(r, j) -= f * a(col, j);
                inverse(r, j) -= f * inverse(col, j);
            }
        }
    }
    // Nonzero pivots can still multiply to zero or infinity, and the density formulas need a
    // usable determinant.
    return std::isfinite(determinant) && determinant != 0;
}

VELKGaussianDistribution::VELKGaussianDistribution(Token, VELKRealDoubleVector mean, VELKRealDoubleMatrix covariance,
                                                   VELKRealDoubleMatrix inverse, double determinant)
    : mean_(std::move(mean)), covariance_(std::move(covariance)), inverse_(std::move(inverse)),
      determinant_(determinant) {}

VELKGaussianDistributionPtr VELKGaussianDistribution::initWithMean(VELKRealDoubleVector mean,
                                                                   VELKRealDoubleMatrix covariance) {
    ORVO_PRECONDITION((mean.length() == covariance.rows()) && (mean.length() == covariance.columns()));
    VELKRealDoubleMatrix inverse;
    double determinant = 0;
    // Has to run before the moves below, which may leave covariance empty.
    ORVO_PRECONDITION(invertMatrix(covariance, inverse, determinant));
    return std::make_shared<VELKGaussianDistribution>(Token{}, std::move(mean), std::move(covariance),
                                                      std::move(inverse), determinant);
}

VELKGaussianDistributionPtr VELKGaussianDistribution::gaussianDistributionFromDict(const Json& dict) {
    if (!dict.is_object() || !dict.contains("mu") || !dict.contains("sigma")) return nullptr;
    const auto mean = realDoubleVectorWithJSONArray(dict["mu"]);
    const auto covariance = realDoubleMatrixWithJSONArray(dict["sigma"]);
    if (!mean || !covariance || mean->length() != covariance->rows() || mean->length() != covariance->columns())
        return nullptr;
    VELKRealDoubleMatrix inverse;
    double determinant = 0;
    // A negative determinant would put a negative number under the square root in the fit
    // functions and yield NaN.
    if (!invertMatrix(*covariance, inverse, determinant) || determinant < 0) return nullptr;
    return std::make_shared<VELKGaussianDistribution>(Token{}, *mean, *covariance, std::move(inverse), determinant);
}

std::optional<Json> jsonWithContentsOfModelFile(const std::filesystem::path& path) {
    Error error;
    const auto bytes = readFileContents(path, &error);
    if (!bytes) {
        ORVO_LOG_ERROR("Could not load JSON file data " + error.description());
        return std::nullopt;
    }
    auto json = parseJSON(*bytes, &error);
    if (!json) ORVO_LOG_ERROR("Encountered JSON decoding error " + error.description());
    return json;
}

VELKGaussianDistributionPtr VELKGaussianDistribution::gaussianDistributionWithJSONFileURL(
    const std::filesystem::path& path) {
    const auto json = jsonWithContentsOfModelFile(path);
    return json ? gaussianDistributionFromDict(*json) : nullptr;
}

// Forms d = x - mean once, then sums d[i] times row i of the inverse applied to d. In one
// dimension with variance 4 and d = 6 this is 6 * (6 / 4) = 9.
double VELKGaussianDistribution::quadraticForm(const double* x, std::size_t n) const {
    ORVO_PRECONDITION(n == mean_.length());
    // Up to 64 dimensions the differences fit on the stack, which spares an allocation per
    // evaluation. The vector is declared at this level so that the storage diff may point to lives
    // until the return.
    double d[64];
    std::vector<double> heap;
    double* diff = d;
    if (n > 64) {
        heap.resize(n);
        diff = heap.data();
    }
    for (std::size_t i = 0; i < n; ++i) diff[i] = x[i] - mean_[i];
    double q = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const double* row = inverse_.rowComponents(i);
        double s = 0;
        for (std::size_t j = 0; j < n; ++j) s += row[j] * diff[j];
        q += diff[i] * s;
    }
    return q;
}

// Staying in logarithms keeps distant vectors comparable: q = 2000 contributes -1000 here, while
// exp(-1000) in fitWithVector is zero in a double.
double VELKGaussianDistribution::logFitWithVector(const double* x, std::size_t n) const {
    const double q = quadraticForm(x, n);
    const double c = std::sqrt(std::pow(kTwoPiDouble, double(n)) * determinant_);
    return -q / 2 - std::log(c);
}

double VELKGaussianDistribution::fitWithVector(const VELKRealDoubleVector& x) const {
    const double q = quadraticForm(x.components(), x.length());
    const double c = std::sqrt(std::pow(kTwoPiDouble, double(x.length())) * determinant_);
    // DBL_EPSILON keeps the divisor above zero when c underflows. logFitWithVector has no such
    // term, so its exponential differs slightly from this value.
    return std::exp(-q / 2) / (c + DBL_EPSILON);
}

// Example with start {0.6, 0.4}, transitions {{0.7, 0.3}, {0.4, 0.6}}, emissions {{0.9, 0.1},
// {0.2, 0.8}} and observations {0, 1}: step 0 gives 0.54 and 0.08, step 1 gives 0.0378 and 0.1296,
// both reached from label 0, so the path is {0, 1}.
std::vector<float> VELKViterbiPath(const std::vector<uint64_t>& observations, const std::vector<uint64_t>& states,
                                   const VELKRealVector& start, const VELKRealMatrix& transitions,
                                   const VELKRealMatrix& emissions) {
    const std::size_t t = observations.size(), s = states.size();
    ORVO_PRECONDITION(start.length() == s && transitions.rows() == s && transitions.columns() == s &&
                      emissions.rows() == s);
    // Observations and labels serve as raw indexes below, so both are checked before the first
    // lookup.
    for (const auto o : observations) ORVO_PRECONDITION(o < emissions.columns());
    for (std::size_t a = 0; a < s; ++a) ORVO_PRECONDITION(states[a] < s);
    if (t == 0 || s == 0) return {};
    // Rows of V and of the arg-max table are indexed by label.
    std::vector<float> value(s * t, 0.0f);
    // from[b * t + k] is the label held at step k - 1 on the best path that reaches b at step k;
    // column 0 stays unused.
    std::vector<uint64_t> from(s * t, 0);
    for (std::size_t a = 0; a < s; ++a) value[states[a] * t] = start[a] * emissions(states[a], observations[0]);
    for (std::size_t k = 1; k < t; ++k)
        for (std::size_t b = 0; b < s; ++b) {
            float best = 0;
            uint64_t label = 0;
            for (std::size_t a = 0; a < s; ++a) {
                const float v = value[states[a] * t + k - 1] * transitions(states[a], states[b]) *
                                emissions(states[b], observations[k]);
                if (v > best) {
                    best = v;
                    label = states[a];
                }
            }
            value[states[b] * t + k] = best;
            from[states[b] * t + k] = label;
        }
    uint64_t last = states[0];
    for (std::size_t a = 1; a < s; ++a)
        if (value[states[a] * t + t - 1] > value[last * t + t - 1]) last = states[a];
    std::vector<float> path(t);
    uint64_t label = last;
    path[t - 1] = float(label);
    // Walks backwards, since the best predecessor is known only once the label at step k is fixed.
    for (std::size_t k = t - 1; k > 0; --k) {
        label = from[label * t + k];
        path[k - 1] = float(label);
    }
    return path;
}

std::shared_ptr<VELKChordDetectionResult> VELKChordDetectionResult::resultForChord(VChordPtr chord, float score) {
    auto result = std::make_shared<VELKChordDetectionResult>();
    result->chord_ = std::move(chord);
    result->score_ = score;
    return result;
}

// Scores do not count. A result without a chord equals nothing, not even another one without a
// chord.
bool VELKChordDetectionResult::isEqual(const VELKChordDetectionResult& other) const {
    return chord_ && chord_->isEqualToChord(other.chord_);
}

bool VELKChordDetectionResult::isTextualDuplicateOf(const VELKChordDetectionResult& other) const {
    return chord_ && other.chord_ && chord_->stringValue() == other.chord_->stringValue();
}

std::string VELKChordDetectionResult::description() const {
    char score[64];
    std::snprintf(score, sizeof score, "%f", double(score_));
    return std::string("Score: ") + score + ", " + (chord_ ? chord_->description() : std::string("(null)"));
}

void VELKChordDetectionResult::encodeWithCoder(Coder& coder) const {
    coder.encodeObject(chord_, kChordKey);
    coder.encodeFloat(score_, kScoreKey);
}

std::shared_ptr<VELKChordDetectionResult> VELKChordDetectionResult::decodeWithCoder(Coder& coder) {
    auto chord = coder.decodeObjectOfClass<VChord>(kChordKey);
    if (!chord) return nullptr;
    return resultForChord(std::move(chord), coder.decodeFloat(kScoreKey));
}

} // namespace orvo::analysis
