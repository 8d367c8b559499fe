#include "engines/key/KeyRecognition.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "engines/foundation/EngineCodes.h"
#include "engines/key/KeyAnalysis.h"

namespace ostKeyScan {

using namespace ostrel;

namespace {
// Key profiles before harmonic spreading; column i is the pitch class i
// semitones above the tonic. Set 0: diatonic scale template; set 1: probe-tone
// ratings; set 2: the same major with a variant minor; set 3: corpus-derived.
constexpr float kKeyProfiles[4][2][12] = {
    {{1, 0, 1, 0, 1, 1, 0, 1, 0, 1, 0, 1}, {1, 0, 1, 1, 0, 1, 0, 1, 1, 0, 0.8f, 0.5f}},
    {{6.35f, 2.23f, 3.48f, 2.33f, 4.38f, 4.09f, 2.52f, 5.19f, 2.39f, 3.66f, 2.29f, 2.88f},
     {6.33f, 2.68f, 3.52f, 5.38f, 2.60f, 3.53f, 2.54f, 4.75f, 3.98f, 2.69f, 3.34f, 3.17f}},
    {{6.35f, 2.23f, 3.48f, 2.33f, 4.38f, 4.09f, 2.52f, 5.19f, 2.39f, 3.66f, 2.29f, 2.88f},
     {6.35f, 2.59f, 3.52f, 5.38f, 2.51f, 3.53f, 2.45f, 5.19f, 3.98f, 2.60f, 3.34f, 3.17f}},
    {{5, 2, 3.5f, 2, 4.5f, 4, 2, 4.5f, 2, 3.5f, 1.5f, 4}, {5, 2, 3.5f, 4.5f, 2, 4, 2, 4.5f, 3.5f, 2, 1.5f, 4}},
};
constexpr float kTiny = 1e-36f;

// Index of the highest score (first on ties) and the runner-up's value (the
// highest after the best entry is set to 0). -1 when no score is a number or
// the best score is not above 0.
int32_t Best(const float* scores, float* best, float* second) {
    int32_t bi = -1;
    float bv = 0.0f;
    for (int32_t k = 0; k < CKeyRecognition::kKeys; ++k) {
        if (scores[k] != scores[k]) continue;
        if (bi < 0 || scores[k] > bv) {
            bv = scores[k];
            bi = k;
        }
    }
    if (bi < 0 || !(bv > 0.0f)) return -1;
    float sv = 0.0f;
    for (int32_t k = 0; k < CKeyRecognition::kKeys; ++k)
        if (k != bi && scores[k] > sv) sv = scores[k];
    *best = bv;
    *second = sv;
    return bi;
}
}  // namespace

CKeyRecognition::CKeyRecognition() {
    harmonicWeights_[0] = 1.0f + 0.5f + 0.25f;
    harmonicWeights_[4] = 0.2f;
    harmonicWeights_[7] = 1.0f / 3.0f + 1.0f / 6.0f;
}

int32_t CKeyRecognition::Create(CKeyRecognition** out) {
    if (!out) return kErrInvalidArgument;
    *out = new (std::nothrow) CKeyRecognition;
    return *out ? kOk : kErrCreateFailed;
}

int32_t CKeyRecognition::Destroy(CKeyRecognition** instance) {
    if (!instance || !*instance) return kErrInvalidArgument;
    delete *instance;
    *instance = nullptr;
    return kOk;
}

CKeyRecognition::~CKeyRecognition() {
    for (auto& a : averages_)
        if (a) CMovingAverage::Destroy(&a);
}

int32_t CKeyRecognition::SetAverageLength(int32_t length) {
    if (length < 2) return kErrInvalidArgument;
    averageLength_ = length;
    setUpPending_ = 1;
    return kOk;
}

int32_t CKeyRecognition::SetUp() {
    std::memcpy(profiles_, kKeyProfiles, sizeof(profiles_));
    for (int32_t s = 0; s < kSets; ++s) {
        for (int32_t m = 0; m < 2; ++m) {
            float* p = profiles_[s][m];
            if (harmonicSpreading_) {
                for (int32_t u = 0; u < 12; ++u)
                    for (int32_t d = 0; d < 12; ++d) p[(u + d) % 12] += kKeyProfiles[s][m][u] * harmonicWeights_[d];
            }
            float sum = 0.0f;
            for (int32_t i = 0; i < 12; ++i) sum += p[i];
            for (int32_t i = 0; i < 12; ++i) p[i] = sum > kTiny ? p[i] / sum : 0.0f;
        }
    }
    CMovingAverage* fresh[kSets] = {};
    for (int32_t s = 0; s < kSets; ++s) {
        if (CMovingAverage::Create(&fresh[s], averageLength_, kKeys, CMovingAverage::kTriangular) != kOk) {
            for (auto& f : fresh)
                if (f) CMovingAverage::Destroy(&f);
            return kErrCreateFailed;
        }
    }
    for (int32_t s = 0; s < kSets; ++s) {
        if (averages_[s]) CMovingAverage::Destroy(&averages_[s]);
        averages_[s] = fresh[s];
    }
    setUpPending_ = 0;
    return kOk;
}

void CKeyRecognition::Score(float* c, int32_t set, float* scores) const {
    float sum = 0.0f;
    for (int32_t i = 0; i < 12; ++i) sum += c[i];
    if (!(sum > kTiny)) {
        // A zero profile (silence) scores every key 0.
        std::fill(c, c + 12, 0.0f);
        std::fill(scores, scores + kKeys, 0.0f);
        return;
    }
    const float energy = energyWeighting_ ? 1.0f + sum : 1.0f;
    for (int32_t i = 0; i < 12; ++i) c[i] /= sum;

    float major[12], minor[12];
    const float* pMajor = profiles_[set][0];
    const float* pMinor = profiles_[set][1];
    for (int32_t k = 0; k < 12; ++k) {
        float dMajor = 0.0f, dMinor = 0.0f;
        for (int32_t i = 0; i < 12; ++i) {
            const float v = c[(k + i) % 12];
            if (scoringMode_ == 0) {
                dMajor += (v - pMajor[i]) * (v - pMajor[i]);
                dMinor += (v - pMinor[i]) * (v - pMinor[i]);
            } else {
                dMajor += v * pMajor[i];
                dMinor += v * pMinor[i];
            }
        }
        if (scoringMode_ == 0) {
            const float a = 1.0f - std::sqrt(dMajor);
            const float b = 1.0f - std::sqrt(dMinor);
            major[k] = a * a;
            minor[k] = b * b;
        } else {
            major[k] = dMajor;
            minor[k] = dMinor;
        }
        if (triadTerm_) {
            major[k] += 0.75f * c[k] + 0.5f * c[(k + 4) % 12] + 0.5f * c[(k + 7) % 12];
            minor[k] += 0.75f * c[k] + 0.5f * c[(k + 3) % 12] + 0.5f * c[(k + 7) % 12];
        }
    }
    for (int32_t k = 0; k < 12; ++k) {
        if (keyContextSmoothing_) {
            // Weights 1, 0.1, 0.1 and 0.05 divided by 1.25.
            scores[k] = 0.8f * major[k] + 0.08f * major[(k + 7) % 12] + 0.08f * major[(k + 5) % 12] +
                        0.04f * minor[(k + 9) % 12];
            scores[12 + k] = 0.8f * minor[k] + 0.08f * minor[(k + 7) % 12] + 0.08f * minor[(k + 5) % 12] +
                             0.04f * major[(k + 3) % 12];
        } else {
            scores[k] = major[k];
            scores[12 + k] = minor[k];
        }
    }
    float total = 0.0f;
    for (int32_t k = 0; k < kKeys; ++k) total += scores[k];
    for (int32_t k = 0; k < kKeys; ++k) scores[k] = total > kTiny ? scores[k] / total : 0.0f;
    if (marginScaling_) {
        float best = 0.0f, second = 0.0f;
        const float margin = Best(scores, &best, &second) >= 0 ? best - second : 0.0f;
        for (int32_t k = 0; k < kKeys; ++k) scores[k] *= margin;
    }
    for (int32_t k = 0; k < kKeys; ++k) scores[k] *= energy;
}

int32_t CKeyRecognition::Update(float* profile, int32_t final) {
    if (!final && setUpPending_) {
        const int32_t rc = SetUp();
        if (rc != kOk) return rc;
    }
    for (int32_t s = 0; s < kSets; ++s) {
        Score(profile, s, current_[s]);
        if (s == 0) std::memcpy(latestProfile_, profile, sizeof(latestProfile_));
        if (!final) averages_[s]->Push(current_[s]);
    }
    // The profile handed in is the average of the latest blocks, silent ones
    // counting as zeros, so once normalised it is the mean of the opening's
    // blocks while there are no more of them than the average holds.
    if (!final && openingBlocks_ < kOpeningBlocks) {
        float sum = 0.0f;
        for (int32_t i = 0; i < 12; ++i) sum += profile[i];
        if (sum > kTiny) {
            std::memcpy(openingProfile_, profile, sizeof(openingProfile_));
            ++openingBlocks_;
        }
    }
    return kOk;
}

void CKeyRecognition::SetUpperProfile(const float* upper) {
    float sum = 0.0f;
    for (int32_t i = 0; i < 12; ++i) sum += upper[i];
    hasUpperProfile_ = sum > kTiny && std::isfinite(sum);
    for (int32_t i = 0; i < 12; ++i) upperProfile_[i] = hasUpperProfile_ ? upper[i] / sum : 0.0f;
}

void CKeyRecognition::SetTonicTriads(const float* companions, const float* weights) {
    hasTonicTriads_ = companions != nullptr && weights != nullptr;
    if (hasTonicTriads_) {
        std::memcpy(tonicCompanions_, companions, sizeof(tonicCompanions_));
        std::memcpy(tonicWeights_, weights, sizeof(tonicWeights_));
    } else {
        std::memset(tonicCompanions_, 0, sizeof(tonicCompanions_));
        std::memset(tonicWeights_, 0, sizeof(tonicWeights_));
    }
}

bool CKeyRecognition::TonicLeadsBelow(const float* companions, const float* weights, int32_t key) {
    if (key < 0 || key >= 12) return false;
    const int32_t below = (key + 5) % 12;
    return weights[below] > weights[key] && NeighbourBelowWins(companions + 12 * key, key);
}

void CKeyRecognition::SetResolutions(const float* resolutions) {
    hasResolutions_ = resolutions != nullptr;
    if (resolutions)
        std::memcpy(resolutions_, resolutions, sizeof(resolutions_));
    else
        std::memset(resolutions_, 0, sizeof(resolutions_));
}

bool CKeyRecognition::ResolvesToMinor(const float* resolution, int32_t key) {
    if (key < 0 || key >= 12) return false;
    const float minorThird = resolution[(key + 3) % 12], majorThird = resolution[(key + 4) % 12];
    return minorThird > 1.5f * majorThird && minorThird - majorThird > 0.02f;
}

bool CKeyRecognition::NeighbourBelowWins(const float* profile, int32_t key) {
    if (key < 0 || key >= kKeys) return false;
    const int32_t tonic = key % 12;
    const bool minor = key >= 12;
    // Major: flat seventh (the fourth of the key below) against the leading
    // tone. Natural minor: flat second (the key below's sixth) against the second.
    const float below = profile[(tonic + (minor ? 1 : 10)) % 12];
    const float own = profile[(tonic + (minor ? 2 : 11)) % 12];
    return below > 1.5f * own && below - own > 0.02f;
}

bool CKeyRecognition::RelativeWins(const float* latest, const float* opening, int32_t key) {
    if (key < 0 || key >= kKeys) return false;
    const bool minor = key >= 12;
    const int32_t majorTonic = minor ? (key % 12 + 3) % 12 : key;
    const int32_t minorTonic = (majorTonic + 9) % 12;
    // The two keys share every pitch class and the major key's third (the
    // minor key's third and fifth apart); their tonic chords differ in the
    // minor key's tonic against the major key's fifth. Tonic and, at half
    // the weight, fifth weigh which tonic chord the music rests on. The
    // minor key's fifth is the major key's third, which the major key's
    // melodies and chords (I, iii, vi) sound too: the minor reading must
    // lead by kMinorMargin.
    constexpr float kFifthWeight = 0.5f, kMinorMargin = 0.015f;
    auto minorLead = [&](const float* p) {
        return p[minorTonic] + kFifthWeight * p[(minorTonic + 7) % 12] - p[majorTonic] -
               kFifthWeight * p[(majorTonic + 7) % 12];
    };
    const float lead = (opening ? 0.5f * (minorLead(latest) + minorLead(opening)) : minorLead(latest)) - kMinorMargin;
    return minor ? lead < 0.0f : lead > 0.0f;
}

int32_t CKeyRecognition::Rank(int32_t* index, float* confidence, float* keyScores) {
    if (setUpPending_ || !averages_[0]) return kErrNotReady;
    if (keyScores) std::fill(keyScores, keyScores + kKeys, 0.0f);

    float candidate[kKeys];
    int32_t votes[kKeys] = {};
    for (int32_t i = 0; i < kCandidates; ++i) {
        if (i < kSets)
            std::memcpy(candidate, current_[i], sizeof(candidate));
        else
            averages_[i - kSets]->GetRunningMean(candidate);
        float best = 0.0f, second = 0.0f;
        index[i] = Best(candidate, &best, &second);
        confidence[i] = index[i] >= 0 ? std::min(1.0f, 50.0f * std::sqrt(std::max(0.0f, best - second))) : 0.0f;
        const int32_t set = i % kSets;
        if (set == 1 || set == 2) {
            if (keyScores)
                for (int32_t k = 0; k < kKeys; ++k) keyScores[k] += candidate[k];
            if (index[i] >= 0) ++votes[index[i]];
        }
    }

    int32_t winner = -1;
    for (int32_t k = 0; k < kKeys; ++k)
        if (votes[k] > 0 && (winner < 0 || votes[k] > votes[winner])) winner = k;
    float meanConfidence = 0.0f;
    for (int32_t i = 0; i < kSets; ++i) meanConfidence += confidence[i];
    meanConfidence /= static_cast<float>(kSets);
    // The result's score counts the votes that chose the winner, also when a
    // neighbour takes its place below.
    const int32_t winningVotes = winner >= 0 ? votes[winner] : 0;
    // Keys a fifth apart differ in one pitch class; the distance scores lean
    // towards the key with the stronger fifth (the dominant of the song's key,
    // where bass notes and melodies put much of their energy), so that one
    // pitch class decides between the winner and the key below it, read over
    // all octaves and above the lowest: drums ring there (kick, snare and tom
    // bodies at pitches of their own, whatever the key) and can mask it.
    if (winner >= 0 && (NeighbourBelowWins(latestProfile_, winner) ||
                        (hasUpperProfile_ && NeighbourBelowWins(upperProfile_, winner)) ||
                        (hasTonicTriads_ && TonicLeadsBelow(&tonicCompanions_[0][0], tonicWeights_, winner))))
        winner = (winner % 12 + 5) % 12 + (winner / 12) * 12;
    // A minor key and its relative major share their pitch classes, and loops
    // such as i-VI-III-VII weigh them alike over a song; where the music and
    // its opening rest decides between them.
    if (winner >= 0 && RelativeWins(latestProfile_, openingBlocks_ > 0 ? openingProfile_ : nullptr, winner))
        winner = winner >= 12 ? (winner % 12 + 3) % 12 : (winner + 9) % 12 + 12;
    // Every note's fifth partial sounds its major third, so the tonic's own
    // partials (the bass's above all) lend a minor song the major third of
    // its tonic and the profiles lean to the parallel major; what follows
    // the dominant seventh shows which tonic chord the music resolves to.
    if (winner >= 0 && winner < 12 && hasResolutions_ && ResolvesToMinor(resolutions_[winner], winner))
        winner += 12;
    index[0] = winner;
    confidence[0] = winner >= 0 ? meanConfidence * static_cast<float>(winningVotes) / 4.0f : 0.0f;

    if (keyScores) {
        float sum = 0.0f;
        for (int32_t k = 0; k < kKeys; ++k) sum += keyScores[k];
        for (int32_t k = 0; k < kKeys; ++k) keyScores[k] = sum > kTiny ? keyScores[k] / sum : 0.0f;
    }
    return kOk;
}

}  // namespace ostKeyScan
