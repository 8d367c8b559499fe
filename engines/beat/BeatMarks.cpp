/*
 * Implements the mark list as one contiguous block in which the first count_ entries are live and
 * capacity_ says how many fit. Every insertion goes through GrowForOne and Reserve, so growth may
 * move the block and pointers from GetEntries are then stale; removals only lower count_ and keep
 * the memory. COnsetMarks lays a list of indexes over the same entries, so its filter hides marks
 * without moving or deleting them.
 */
#include "engines/beat/BeatMarks.h"

#include <climits>
#include <cstdlib>
#include <cstring>

#include "engines/foundation/EngineCodes.h"

using namespace ostrel;

CBeatMarks::~CBeatMarks() { std::free(entries_); }

// realloc leaves the old block untouched on failure, so the list stays intact when this answers
// false. Added slots are zeroed, because realloc leaves them undefined.
bool CBeatMarks::Reserve(int32_t capacity) {
    if (capacity <= capacity_) return true;
    void* p = std::realloc(entries_, static_cast<size_t>(capacity) * sizeof(stBeatInfoEntry));
    if (!p) return false;
    entries_ = static_cast<stBeatInfoEntry*>(p);
    std::memset(entries_ + capacity_, 0, static_cast<size_t>(capacity - capacity_) * sizeof(stBeatInfoEntry));
    capacity_ = capacity;
    return true;
}

bool CBeatMarks::GrowForOne() {
    if (count_ < capacity_) return true;
    // Stops before count_ + 1 would overflow.
    if (count_ == INT32_MAX) return false;
    return Reserve(count_ + 1);
}

int32_t CBeatMarks::Clear() {
    if (entries_) std::memset(entries_, 0, static_cast<size_t>(capacity_) * sizeof(stBeatInfoEntry));
    count_ = 0;
    return kOk;
}

// With five entries and n = 3, entries 2 to 4 move to 0 to 2. The ranges may overlap, hence
// memmove.
int32_t CBeatMarks::KeepLast(int32_t n) {
    if (n < 0) n = 0;
    if (n > count_) n = count_;
    if (n > 0 && n < count_) std::memmove(entries_, entries_ + (count_ - n), static_cast<size_t>(n) * sizeof(stBeatInfoEntry));
    count_ = n;
    return kOk;
}

// Works once per list; marks appended before it survive, since Reserve only grows the block.
int32_t CBeatMarks::Init(int32_t capacity) {
    if (initialised_) return kErrNotReady;
    if (capacity < 0) return kErrCreateFailed;
    if (!Reserve(capacity)) return kErrCreateFailed;
    initialised_ = 1;
    return kOk;
}

int32_t CBeatMarks::GetEntries(stBeatInfoEntry** entries) {
    if (entries) *entries = entries_;
    // Answers the number of slots, not the number of live marks; GetCount gives that.
    return capacity_;
}

float CBeatMarks::GetValue(int32_t index) const {
    if (index < 0 || index >= count_) return -1.0f;
    return entries_[index].strength;
}

int32_t CBeatMarks::GetLastPosition() const { return count_ > 0 ? entries_[count_ - 1].position : -1; }

int32_t CBeatMarks::RemoveLast() {
    if (count_ > 0) --count_;
    return kOk;
}

int32_t CBeatMarks::Append(int32_t position, float value1) { return AppendEntry(position, value1, 0.0f, 0.0f); }

int32_t CBeatMarks::AppendEntry(int32_t position, float value1, float value2, float value3) {
    if (!GrowForOne()) return kErrCreateFailed;
    entries_[count_++] = stBeatInfoEntry{position, value1, value2, value3};
    return kOk;
}

int32_t CBeatMarks::GetPosition(int32_t index) const {
    if (index < 0 || index >= count_) return -1;
    return entries_[index].position;
}

int32_t CBeatMarks::SetValue(int32_t index, float value) {
    if (index < 0 || index >= count_) return kErrInvalidArgument;
    entries_[index].strength = value;
    return kOk;
}

int32_t CBeatMarks::SetThreshold(float) { return kOk; }

int32_t CBeatMarks::SetEntries(const stBeatInfoEntry* entries, int32_t n) {
    if (n < 0 || (n > 0 && !entries)) return kErrInvalidArgument;
    if (initialised_) {
        if (capacity_ < n && !Reserve(n)) return kErrCreateFailed;
    } else {
        // A list that was never initialised takes the array only if it is empty-handed or already
        // has exactly n slots. If Reserve then fails, the list is left empty and still
        // uninitialised.
        if (capacity_ != 0 && capacity_ != n) return kErrInvalidArgument;
        // A fresh array of exactly n entries.
        std::free(entries_);
        entries_ = nullptr;
        capacity_ = 0;
        count_ = 0;
        if (!Reserve(n)) return kErrCreateFailed;
        initialised_ = 1;
    }
    if (n > 0) std::memmove(entries_, entries, static_cast<size_t>(n) * sizeof(stBeatInfoEntry));
    count_ = n;
    return kOk;
}

int32_t CBeatMarks::Insert(int32_t index, int32_t position, float value1, float value2, float value3) {
    if (index < 0 || index > count_) return kErrInvalidArgument;
    if (!GrowForOne()) return kErrCreateFailed;
    // At index == count_ this moves nothing and the insert acts as an append.
    std::memmove(entries_ + index + 1, entries_ + index, static_cast<size_t>(count_ - index) * sizeof(stBeatInfoEntry));
    entries_[index] = stBeatInfoEntry{position, value1, value2, value3};
    ++count_;
    return kOk;
}

int32_t CBeatMarks::GetInterval(int32_t i) const {
    if (i < 0 || i >= count_ - 1) return -1;
    return entries_[i + 1].position - entries_[i].position;
}

int32_t CBeatMarks::FindNearest(int32_t i, int32_t x) const {
    if (i < 0 || i >= count_ - 1) return -1;
    // Differences are taken in 64 bits, since two int32 positions can lie further apart than an
    // int32 holds.
    int64_t d = static_cast<int64_t>(entries_[i].position) - x;
    if (d < 0) d = -d;
    while (i + 1 < count_) {
        int64_t dn = static_cast<int64_t>(entries_[i + 1].position) - x;
        if (dn < 0) dn = -dn;
        if (dn > d) return i;
        d = dn;
        ++i;
    }
    // With positions 10, 20, 30, x = 28 runs to the end and gives index 2, while x = 30 gives -1,
    // because x must lie strictly before the last position.
    return x < entries_[count_ - 1].position ? count_ - 1 : -1;
}

int32_t CBeatMarks::FindNext(int32_t& i, int32_t g) const {
    if (i < 0 || i >= count_) return -1;
    const int64_t start = entries_[i].position;
    // The sum start + g is 64-bit, so a large g cannot wrap round.
    for (int32_t j = i + 1; j < count_; ++j) {
        if (entries_[j].position > start + g) {
            i = j;
            return static_cast<int32_t>(entries_[j].position - start);
        }
    }
    return -1;
}

void CBeatMarks::Truncate(int32_t n) {
    if (n < 0) n = 0;
    if (n < count_) count_ = n;
}

COnsetMarks::~COnsetMarks() { std::free(filtered_); }

int32_t COnsetMarks::GetCount() const { return filterActive_ ? filteredCount_ : count_; }

int32_t COnsetMarks::GetPosition(int32_t index) const {
    if (!filterActive_) return CBeatMarks::GetPosition(index);
    if (index < 0 || index >= filteredCount_) return -1;
    // The stored index is checked again by the base class, so one that lies past a shortened list
    // gives -1.
    return CBeatMarks::GetPosition(filtered_[index]);
}

int32_t COnsetMarks::SetThreshold(float threshold) {
    int32_t n = 0;
    for (int32_t i = 0; i < count_; ++i)
        if (entries_[i].strength > threshold) ++n;
    // Asks for at least one element, because malloc(0) may answer null and would look like a
    // failure.
    auto* index = static_cast<int32_t*>(std::malloc(static_cast<size_t>(n > 0 ? n : 1) * sizeof(int32_t)));
    if (!index) return kErrCreateFailed;
    n = 0;
    for (int32_t i = 0; i < count_; ++i)
        if (entries_[i].strength > threshold) index[n++] = i;
    // The old index is released only once the new one is complete, which keeps the former filter
    // working on failure. The index is a snapshot: marks added later are not in it until the next
    // call.
    std::free(filtered_);
    filtered_ = index;
    filteredCount_ = n;
    threshold_ = threshold;
    filterActive_ = 1;
    return kOk;
}
