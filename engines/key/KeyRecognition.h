#pragma once
// Key recognition: scores 12-value pitch-class profiles (index 0 = A) against
// four sets of major and minor key profiles in all 12 transpositions, keeps a
// 20-block triangular average of each set's scores over the song, and lets
// four candidate rankings (sets 1 and 2, latest profile and block average)
// vote for one of the 24 keys (0-11 major with tonic A ... G#, 12-23 minor).
//
// A candidate whose 24 scores are all 0 (silence) or not numbers casts no
// vote; when no candidate votes, the ranking reports no key (index -1).
//
// The winner is then checked against the key a fifth below, which shares
// every pitch class but one: when the latest profile, or the profile above the
// lowest octave (SetUpperProfile), holds that key's own pitch class plainly
// more than the winner's (major: the winner's flat seventh against its leading
// tone; minor: its flat second against its second), the key a fifth below
// wins (NeighbourBelowWins). It also wins where the chord on the winner's
// tonic carries its flat seventh rather than its leading tone and the key
// below's tonic triad sounds more: the winner's tonic is a dominant leading
// to the chord the music rests on (TonicLeadsBelow, SetTonicTriads).
//
// Then the winner is checked against its relative key, which has the same
// pitch classes: the tonic and, at half the weight, the fifth of each (the
// minor key's and the major key's "power chord") are weighed in the latest
// profile and in the song's opening (the first kOpeningBlocks blocks that are
// not silent), and the key whose tonic and fifth sound more wins, the minor
// key by a small margin (its fifth is the major key's third) (RelativeWins).
//
// Last, a major winner yields to its parallel minor where the music after its
// dominant seventh chord holds the tonic's minor third plainly more than the
// major third (ResolvesToMinor, SetResolutions).
//
// The score averages are allocated once at the first block; later updates and
// the ranking allocate nothing. One thread at a time (the key engine's).

#include <cstdint>

namespace ostKeyScan {

class CMovingAverage;

class CKeyRecognition {
public:
    static constexpr int32_t kSets = 4;
    static constexpr int32_t kKeys = 24;
    static constexpr int32_t kCandidates = 8;

    static int32_t Create(CKeyRecognition** out);
    static int32_t Destroy(CKeyRecognition** instance);
    virtual ~CKeyRecognition();

    // Not final (once per analysed block): runs the set-up when pending,
    // scores the profile against every set and pushes the scores into the
    // set's block average. Final and not final: the scores become the sets'
    // current scores. The profile array is normalised in place. Answers 0.
    int32_t Update(float* profile, int32_t final);
    // index[0] = the winning key (-1 when no candidate votes) and confidence[0]
    // the result's score; index[1..7] and confidence[1..7] the candidates'.
    // keyScores (24, or null) receives the sum of the candidates of sets 1 and
    // 2, normalised to sum 1. 5000002 and nothing written before the first
    // block, else 0.
    int32_t Rank(int32_t* index, float* confidence, float* keyScores);

    // The song's profile above the lowest octave (12 values, index 0 = A),
    // which the check against the key a fifth below also reads at the next
    // Rank calls; stored divided by its sum. A profile that is all 0 or holds
    // a value that is not a number clears it (only the latest one is read).
    void SetUpperProfile(const float* upper);

    // The song's pitch classes beside the triad on each key's tonic (24 rows
    // of 12 values, index 0 = A: the major triad for keys 0-11, the minor one
    // for 12-23, each divided by its sum or all 0 where the triad never
    // sounded) and how much each triad sounded (24 weights), which the check
    // against the key a fifth below also reads at the next Rank calls. Null
    // clears them.
    void SetTonicTriads(const float* companions, const float* weights);

    // Whether the chord on the tonic of `key` (a major key) acts as the
    // dominant of the key a fifth below: where it sounds, its flat seventh
    // sounds plainly more than its leading tone (as NeighbourBelowWins reads
    // a profile), and the tonic triad of the key below sounds more than its
    // own, the music resting on the chord it leads to. Rows and weights as
    // SetTonicTriads takes them.
    static bool TonicLeadsBelow(const float* companions, const float* weights, int32_t key);

    // The song's pitch classes after each tonic's dominant seventh chord (12
    // rows of 12 values, index 0 = A, row = tonic; each divided by its sum or
    // all 0), which the check of a major winner against its parallel minor
    // reads at the next Rank calls. Null clears them.
    void SetResolutions(const float* resolutions);

    // Whether the music that follows the dominant seventh of `key` (a major
    // key) holds the minor third of its tonic plainly more than the major
    // third (by more than half as much again and by more than 0.02): the
    // dominant resolves to the minor tonic chord.
    static bool ResolvesToMinor(const float* resolution, int32_t key);

    // Changes the block-average length (at least 2) and runs the set-up again
    // at the next block. 0, or 5000003 for a length below 2.
    int32_t SetAverageLength(int32_t length);

    // Whether a profile (12 values, sum 1, index 0 = A) holds the pitch class
    // of the key a fifth below `key` plainly more (by more than half as much
    // again and by more than 0.02) than the one of `key` it lacks.
    static bool NeighbourBelowWins(const float* profile, int32_t key);

    // Whether the relative key of `key` (same pitch classes, the other mode)
    // sounds its tonic and fifth more than `key` does, on the mean of the two
    // profiles (12 values each, sum 1, index 0 = A): the latest and the
    // opening one (null when there is none yet).
    static bool RelativeWins(const float* latest, const float* opening, int32_t key);

    // Blocks (4096 samples at 8192 Hz, half a second each) that make the
    // opening: its first two seconds, about the first chord of a song.
    static constexpr int32_t kOpeningBlocks = 4;

    // Scores profile c against set s into scores[24] (normalises c in place).
    void Score(float* c, int32_t set, float* scores) const;
    const float* KeyProfile(int32_t set, int32_t minor) const { return profiles_[set][minor]; }
    const float* CurrentScores(int32_t set) const { return current_[set]; }
    bool SetUpPending() const { return setUpPending_ != 0; }

private:
    CKeyRecognition();
    int32_t SetUp();

    float current_[kSets][kKeys] = {};
    float latestProfile_[12] = {};  // normalised profile of the latest update
    // Normalised profile of the song's opening: the block profile average
    // when the kOpeningBlocks-th block that is not silent was scored (before
    // that, the latest one); openingBlocks_ counts those blocks.
    float openingProfile_[12] = {};
    int32_t openingBlocks_ = 0;
    float upperProfile_[12] = {};  // normalised; used when hasUpperProfile_
    bool hasUpperProfile_ = false;
    float tonicCompanions_[kKeys][12] = {};  // used when hasTonicTriads_
    float tonicWeights_[kKeys] = {};
    bool hasTonicTriads_ = false;
    float resolutions_[12][12] = {};  // used when hasResolutions_
    bool hasResolutions_ = false;
    float harmonicWeights_[12] = {};
    CMovingAverage* averages_[kSets] = {};
    int32_t scoringMode_ = 0;        // 0 distance score, 1 dot product
    int32_t setUpPending_ = 1;
    int32_t harmonicSpreading_ = 1;
    int32_t triadTerm_ = 1;
    int32_t keyContextSmoothing_ = 1;
    int32_t marginScaling_ = 0;
    int32_t energyWeighting_ = 0;
    float profiles_[kSets][2][12] = {};
    int32_t averageLength_ = 20;
};

}  // namespace ostKeyScan
