#pragma once
// CBeatMarks: the growable list of 16-byte time marks (onsets, beats) that
// every part of the beat engine exchanges. COnsetMarks adds a strength
// threshold that hides weak onsets from GetCount and GetPosition.
//
// Entries stay in the order they were added or inserted (users keep them
// sorted by position). The array is held with the C allocator and grows by
// exactly one entry when full, unless Init or SetEntries preallocated it.
// Used by one thread at a time; not for the render thread.

#include <cstdint>

#include "engines/beat/BeatRecords.h"

class CBeatMarksIf {
public:
    virtual ~CBeatMarksIf() = default;
    virtual int32_t Clear() = 0;
    virtual int32_t KeepLast(int32_t n) = 0;
    virtual int32_t Init(int32_t capacity) = 0;
    virtual int32_t GetEntries(stBeatInfoEntry** entries) = 0;
    virtual int32_t GetCount() const = 0;
    virtual float GetValue(int32_t index) const = 0;
    virtual int32_t GetLastPosition() const = 0;
    virtual int32_t RemoveLast() = 0;
    virtual int32_t Append(int32_t position, float value1) = 0;
    virtual int32_t AppendEntry(int32_t position, float value1, float value2, float value3) = 0;
    virtual int32_t GetPosition(int32_t index) const = 0;
    virtual int32_t SetValue(int32_t index, float value) = 0;
    virtual int32_t SetThreshold(float threshold) = 0;
    virtual int32_t SetEntries(const stBeatInfoEntry* entries, int32_t n) = 0;
    virtual int32_t Insert(int32_t index, int32_t position, float value1, float value2, float value3) = 0;
};

class CBeatMarks : public CBeatMarksIf {
public:
    CBeatMarks() = default;
    ~CBeatMarks() override;
    CBeatMarks(const CBeatMarks&) = delete;
    CBeatMarks& operator=(const CBeatMarks&) = delete;

    int32_t Clear() override;
    // Moves the last n entries to the front; n is clamped to 0 .. count.
    int32_t KeepLast(int32_t n) override;
    int32_t Init(int32_t capacity) override;
    int32_t GetEntries(stBeatInfoEntry** entries) override;
    int32_t GetCount() const override { return count_; }
    float GetValue(int32_t index) const override;
    int32_t GetLastPosition() const override;
    int32_t RemoveLast() override;
    // Append, AppendEntry and Insert answer 1000001 when the list cannot grow.
    int32_t Append(int32_t position, float value1) override;
    int32_t AppendEntry(int32_t position, float value1, float value2, float value3) override;
    int32_t GetPosition(int32_t index) const override;
    int32_t SetValue(int32_t index, float value) override;
    int32_t SetThreshold(float threshold) override;
    int32_t SetEntries(const stBeatInfoEntry* entries, int32_t n) override;
    // Inserts before index (0 .. count; 5000003 outside).
    int32_t Insert(int32_t index, int32_t position, float value1, float value2, float value3) override;

    // Position of entry i + 1 minus position of entry i; -1 unless 0 <= i < count - 1.
    int32_t GetInterval(int32_t i) const;
    // Walks on from entry i while the distance to x does not grow (on equal
    // distance it moves on) and answers the last index before the distance
    // grows; -1 when i >= count - 1 (or i < 0). When the walk runs off the
    // end: the last index if x lies before the last position, else -1.
    int32_t FindNearest(int32_t i, int32_t x) const;
    // Advances i to the first later entry whose position exceeds
    // position(i) + g and answers that entry's distance from position(i); -1
    // (i unchanged) when there is none or i is not a valid index.
    int32_t FindNext(int32_t& i, int32_t g) const;

    int32_t Capacity() const { return capacity_; }
    bool IsInitialised() const { return initialised_ != 0; }
    // Keeps the first n entries (n clamped to 0 .. count).
    void Truncate(int32_t n);
    // Entry at index (no check); for the engine's own loops.
    const stBeatInfoEntry& Entry(int32_t index) const { return entries_[index]; }

protected:
    bool Reserve(int32_t capacity);  // grows to at least capacity entries
    bool GrowForOne();

    int32_t capacity_ = 0;
    int32_t count_ = 0;
    stBeatInfoEntry* entries_ = nullptr;
    int32_t initialised_ = 0;
};

class COnsetMarks : public CBeatMarks {
public:
    ~COnsetMarks() override;
    int32_t GetCount() const override;
    int32_t GetPosition(int32_t index) const override;
    // Keeps the indexes of the entries whose value1 is strictly greater than
    // the threshold and activates the filter (until destruction). Answers
    // 1000001 when the index cannot be allocated (filter unchanged).
    int32_t SetThreshold(float threshold) override;
    float Threshold() const { return threshold_; }

private:
    float threshold_ = 0.0f;
    int32_t* filtered_ = nullptr;
    int32_t filteredCount_ = 0;
    int32_t filterActive_ = 0;
};
