/*
 * Turns typed text into a list of candidate chords. The text is parsed once for its root and
 * modifier, the modifier is matched against the rows of the chord-type table, and each match is
 * parsed again as root plus row modifier before it is untransposed and wrapped as a result. The
 * typed chord itself goes to the front unless a row already gave an equal one.
 */
#include "ui/chords/picker/ChordSearch.h"

#include "model/VChordIntervals.h"

#include <algorithm>
#include <cctype>
#include <string>

namespace orvo::ui {
namespace {

std::string asciiLower(std::string_view text) {
    std::string out(text);
    // The cast matters: std::tolower is undefined for negative values, which a plain char can hold
    // for bytes above 127.
    for (char& c : out) c = char(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

std::string asciiUpper(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = char(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

// The needle must already be lower case; only the haystack is folded here.
bool containsIgnoringCase(std::string_view haystack, const std::string& lowerNeedle) {
    return asciiLower(haystack).find(lowerNeedle) != std::string::npos;
}

// Joins root and modifier, parses the text and appends the chord in stored
// terms; nothing when the text does not parse.
void addUntransposedResult(const std::string& root, const char* modifier, const ChordUntransposer& untranspose,
                           std::vector<analysis::VELKChordDetectionResultPtr>& results) {
    const VChordPtr parsed = VChord::chordWithString(root + modifier);
    if (!parsed) return;
    VChordPtr stored = untranspose ? untranspose(parsed) : parsed;
    if (!stored) return;
    results.push_back(analysis::VELKChordDetectionResult::resultForChord(std::move(stored), -1));
}

} // namespace

std::vector<analysis::VELKChordDetectionResultPtr> chordSearchResults(std::string_view text,
                                                                      const ChordUntransposer& untranspose) {
    std::vector<analysis::VELKChordDetectionResultPtr> results;
    if (text.empty()) return results;
    const VChordPtr parsed = VChord::chordWithString(asciiUpper(text));
    if (!parsed) return results;

    // Room for at most one result per row plus the typed chord.
    results.reserve(kChordIntervalTableCount + 1);
    const std::string root = parsed->root()->string();
    const std::string typedModifier = asciiLower(parsed->modifier().value_or(std::string()));
    for (const VChordIntervals& row : chordIntervalTable) {
        // A row whose display modifier matches never tries its alternates, even if that text added
        // nothing, so no row gives two results.
        if (typedModifier.empty() || containsIgnoringCase(row.mDisplayModifier, typedModifier)) {
            addUntransposedResult(root, row.mDisplayModifier, untranspose, results);
            continue;
        }
        // Six slots, ended early by a null; a row may fill all six.
        for (const char* alternate : row.mAlternateModifiers) {
            if (!alternate) break;
            if (containsIgnoringCase(alternate, typedModifier)) {
                addUntransposedResult(root, alternate, untranspose, results);
                break;
            }
        }
    }

    // Row results are in stored terms, so the typed chord is untransposed too before the two are
    // compared.
    const VChordPtr typed = untranspose ? untranspose(parsed) : parsed;
    if (typed && std::none_of(results.begin(), results.end(),
                              [&](const auto& result) { return result->chord()->isEqualToChord(typed); }))
        results.insert(results.begin(), analysis::VELKChordDetectionResult::resultForChord(typed, -1));
    return results;
}

} // namespace orvo::ui
