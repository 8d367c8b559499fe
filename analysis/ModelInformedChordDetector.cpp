/*
 * Turns chroma into chords with Gaussian models and a Viterbi decoder. Loading checks every size
 * up front, because scoring and decoding index by the fixed state numbering without checking
 * again. runModelBasedDetection scores the finite segments, decodes them as one sequence and
 * writes entries where the chord changes. chordResultsAtSample shares the scoring and spelling but
 * ranks one segment by itself, without priors, transitions or stored results, so its first
 * candidate can differ from the decoded chord.
 */
#include "analysis/ModelInformedChordDetector.h"

#include "platform/foundation/FileWrapper.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Resources.h"

#include <cmath>
#include <limits>

namespace orvo::analysis {

namespace {

// Keeps the divisor in decode's rescaling above zero when a whole row is zero.
constexpr double kRescaleEpsilon = 1.1920928955078125e-07;

bool isFinite(const Chroma& chroma) {
    for (const float c : chroma)
        if (!std::isfinite(c)) return false;
    return true;
}

// Logs the reason and returns null, so a failed check can leave the loader in one statement.
VELKModelInformedChordDetectorPtr malformed(const std::string& why) {
    ORVO_LOG_ERROR("Malformed chord model data: " + why);
    return nullptr;
}

} // namespace

VChordPtr chordForState(std::size_t state) {
    // State 0 must go before the subtraction below, which would wrap an unsigned 0 to a huge
    // index.
    if (state == 0 || state >= kChordStateCount) return nullptr;
    // Inverse of the numbering used in modelFitsForChromaVector: state 27 gives 26 / 12 = 2 and 26
    // % 12 = 2, the Maj7 chord on D.
    const std::size_t kind = (state - 1) / 12, root = (state - 1) % 12;
    return VChord::chordWithRootNote(VNote::noteWithValue(static_cast<uint8_t>(root)),
                                     chordIntervalsForID(static_cast<int32_t>(kChordKindIDs[kind])), nullptr);
}

// Takes the sizes on trust; initWithJSONModelAtURL has checked them. The constructor is public so
// that make_shared can reach it, with the private Token as its key.
VELKModelInformedChordDetector::VELKModelInformedChordDetector(Token, std::vector<VELKGaussianDistributionPtr> models,
                                                               VELKRealDoubleVector priors,
                                                               VELKRealDoubleMatrix transitions)
    : models_(std::move(models)), priors_(std::move(priors)), transitions_(std::move(transitions)) {}

VELKModelInformedChordDetectorPtr VELKModelInformedChordDetector::init() {
    const auto path = Resources::pathForResource("modelParameters", "json");
    if (!path) {
        ORVO_LOG_ERROR("Could not load JSON file data: the chord model resource modelParameters.json is missing");
        return nullptr;
    }
    return initWithJSONModelAtURL(*path);
}

VELKModelInformedChordDetectorPtr VELKModelInformedChordDetector::initWithJSONModelAtURL(
    const std::filesystem::path& path) {
    const auto json = jsonWithContentsOfModelFile(path);
    if (!json) return nullptr;
    if (!json->is_object() || !json->contains("models") || !(*json)["models"].is_array())
        return malformed("no \"models\" array");
    std::vector<VELKGaussianDistributionPtr> models;
    for (const auto& dict : (*json)["models"]) {
        auto model = VELKGaussianDistribution::gaussianDistributionFromDict(dict);
        if (!model) return malformed("a model without a usable \"mu\" and \"sigma\"");
        // Scoring hands each model an array of exactly twelve values, so another size must be
        // refused here.
        if (model->mean().length() != kChromaLength) return malformed("a model that is not over 12 pitch classes");
        // File order matters: model 0 is scored as no chord and model 1 + k as kind k of
        // kChordKindIDs.
        models.push_back(std::move(model));
    }
    if (models.size() != kChordModelCount) return malformed("Loaded unexpected number of chord models from JSON data.");
    const Json* viterbi = json->contains("viterbi") ? &(*json)["viterbi"] : nullptr;
    if (!viterbi || !viterbi->is_object() || !viterbi->contains("priors") || !viterbi->contains("transitions"))
        return malformed("no \"viterbi\" priors and transitions");
    const auto priors = realDoubleVectorWithJSONArray((*viterbi)["priors"]);
    const auto transitions = realDoubleMatrixWithJSONArray((*viterbi)["transitions"]);
    if (!priors || priors->length() != kChordStateCount || !transitions || transitions->rows() != kChordStateCount ||
        transitions->columns() != kChordStateCount)
        return malformed("priors and transitions must cover 85 states");
    return std::make_shared<VELKModelInformedChordDetector>(Token{}, std::move(models), *priors, *transitions);
}

VELKMutableRealDoubleVector::Pointer VELKModelInformedChordDetector::modelFitsForChromaVector(
    const float* chroma) const {
    auto likelihoods = VELKMutableRealDoubleVector::realVectorWithLength(kChordStateCount);
    auto store = [&](std::size_t state, double logFit) {
        const double value = std::exp(logFit);
        // A value that is not finite is not stored, so one bad fit cannot spread through the
        // decoder's products. A very low log fit simply underflows to 0, which is finite and is
        // stored.
        if (std::isfinite(value)) (*likelihoods)[state] = value;
    };
    double w[kChromaLength];
    for (std::size_t i = 0; i < kChromaLength; ++i) w[i] = chroma[i];
    store(0, models_[0]->logFitWithVector(w, kChromaLength));
    // The models describe chords on C, so the chroma is turned instead of the model. For root 7,
    // w[0], w[4] and w[7] read pitch classes 7, 11 and 2: G, B and D sit where C, E and G would,
    // and the major fit goes to state 8.
    for (std::size_t kind = 0; kind < kChordKindCount; ++kind)
        for (std::size_t root = 0; root < 12; ++root) {
            // Pitch class root + i comes to index i.
            for (std::size_t i = 0; i < kChromaLength; ++i) w[i] = chroma[(i + root) % kChromaLength];
            store(1 + 12 * kind + root, models_[1 + kind]->logFitWithVector(w, kChromaLength));
        }
    return likelihoods;
}

VKeyPtr VELKModelInformedChordDetector::currentKey() const {
    const auto storage = noteEntryStorage_.lock();
    if (!storage) return nullptr;
    // Entries without a tonic chord are passed over, so the key can come from a later entry.
    for (const auto& entry : storage->keyEntries())
        if (entry->tonicChord()) return VKey::keyWithTonicChord(entry->tonicChord());
    return nullptr;
}

VChordPtr VELKModelInformedChordDetector::spelledChord(std::size_t state, const VKeyPtr& key) const {
    auto chord = chordForState(state);
    return key && chord ? key->scaleNormalizedChord(chord) : chord;
}

std::vector<std::size_t> VELKModelInformedChordDetector::decode(
    const std::vector<VELKRealDoubleVector::Pointer>& likelihoods) const {
    const std::size_t frames = likelihoods.size(), n = priors_.length();
    // Also protects the `frames - 1` below from wrapping.
    if (frames == 0 || n == 0) return {};
    std::vector<double> delta(n), next(n);
    // One flat table: from[t * n + i] is the best state at t - 1 for being in state i at t.
    std::vector<uint32_t> from(frames * n, 0); // psi; row 0 unused
    // Long products of small numbers would underflow to 0. Scaling a whole row by one factor
    // prevents that and leaves the choice of the largest unchanged.
    auto rescale = [](std::vector<double>& d) {
        double norm = 0;
        for (const double v : d) norm += v * v;
        const double scale = 1.0 / (std::sqrt(norm) + kRescaleEpsilon);
        bool zero = true;
        for (double& v : d) {
            v *= scale;
            zero = zero && v == 0;
        }
        if (zero) d[0] = 1.0; // nothing fits: continue from no chord
    };
    for (std::size_t i = 0; i < n; ++i) delta[i] = (*likelihoods[0])[i] * priors_[i];
    rescale(delta);
    for (std::size_t t = 1; t < frames; ++t) {
        const auto& l = *likelihoods[t];
        for (std::size_t i = 0; i < n; ++i) {
            // Rows are the states arrived at and columns the states left: row[j] weighs the move
            // from j to i. A transposed matrix would pass the size check but decode wrongly.
            const double* row = transitions_.rowComponents(i);
            double best = delta[0] * row[0];
            uint32_t arg = 0;
            for (std::size_t j = 1; j < n; ++j) {
                const double v = delta[j] * row[j];
                // The strict comparison gives ties to the lowest state, so no chord wins when all
                // are equal.
                if (v > best) {
                    best = v;
                    arg = static_cast<uint32_t>(j);
                }
            }
            from[t * n + i] = arg;
            next[i] = l[i] * best;
        }
        // Scaled only once the row is complete, as its values must share one factor. The swap
        // comes last because each next[i] reads the whole old delta.
        rescale(next);
        delta.swap(next);
    }
    std::vector<std::size_t> path(frames);
    std::size_t state = 0;
    for (std::size_t i = 1; i < n; ++i)
        if (delta[i] > delta[state]) state = i;
    path[frames - 1] = state;
    // Walks back from the best final state. With three frames, path[2] is known, from row 2 gives
    // path[1] and from row 1 gives path[0].
    for (std::size_t t = frames - 1; t > 0; --t) {
        state = from[t * n + state];
        path[t - 1] = state;
    }
    return path;
}

void VELKModelInformedChordDetector::runModelBasedDetection() {
    if (!chromagram_) return;
    std::vector<VELKRealDoubleVector::Pointer> likelihoods;
    std::vector<uint64_t> locations;
    for (const auto& segment : chromagram_->copyOfSegments()) {
        // A skipped segment enters neither list, which keeps likelihoods and locations in step.
        // The decoder then treats the segments on both sides of the gap as neighbours.
        if (!isFinite(segment.chroma)) continue;
        likelihoods.push_back(modelFitsForChromaVector(segment.chroma.data()));
        locations.push_back(segment.location);
    }
    // Leaves before either result is assigned, so the previous ones survive.
    if (likelihoods.empty()) return;
    chordLikelihoods_ = likelihoods;
    const auto path = decode(likelihoods);

    std::vector<OrvoChordEntryPtr> entries;
    const auto storage = noteEntryStorage_.lock();
    if (storage) {
        const auto key = currentKey();
        // Segment locations count processing-rate samples, entries count file frames. At 48000 and
        // 11025 the factor is about 4.354, so location 1000 becomes 4353 after truncation.
        const double scalar = double(chromagram_->originalSampleRate()) / double(chromagram_->processingSampleRate());
        VChordPtr previous;
        for (std::size_t t = 0; t < path.size(); ++t) {
            // `previous` stays as it is here, so C, no chord, C makes a single entry.
            if (path[t] == 0) continue; // a no-chord gap does not end the chord before it
            auto chord = spelledChord(path[t], key);
            if (previous && chord->isEqualToChord(previous)) continue;
            auto entry = storage->newChordEntry();
            entry->setLocation(static_cast<int64_t>(std::trunc(scalar * double(locations[t]))));
            entry->setChord(chord);
            entries.push_back(std::move(entry));
            previous = std::move(chord);
        }
    }
    chordEntries_ = std::move(entries);
}

std::vector<VELKChordDetectionResultPtr> VELKModelInformedChordDetector::chordResultsAtSample(uint64_t frame) const {
    if (!chromagram_) return {};
    const auto index = chromagram_->segmentIndexForSample(frame);
    if (!index) return {};
    const auto segment = chromagram_->segmentAtIndex(*index);
    if (!segment || !isFinite(segment->chroma)) return {};
    auto likelihoods = modelFitsForChromaVector(segment->chroma.data());
    const auto key = currentKey();
    std::vector<VELKChordDetectionResultPtr> results;
    // Each round takes the maximum and then sets it to minus infinity so that the next round finds
    // the runner-up. The likelihoods belong to this call, so overwriting them leaves
    // chordLikelihoods_ untouched.
    for (int n = 0; n < 5; ++n) {
        std::size_t state = 0;
        const double best = likelihoods->getMaximum(&state);
        (*likelihoods)[state] = -std::numeric_limits<double>::infinity();
        // No chord uses up a round without making a result: if it ranks among the top five, four
        // candidates are returned.
        if (state > 0) results.push_back(VELKChordDetectionResult::resultForChord(spelledChord(state, key), float(best)));
    }
    return results;
}

} // namespace orvo::analysis
