// Mark lists: the operation table, growth, thresholds and the searches the
// tempo tracker relies on.
#include <gtest/gtest.h>

#include <vector>

#include "engines/beat/BeatMarks.h"
#include "engines/foundation/EngineCodes.h"

namespace {
// Copies positions through the public accessors, so a test compares order and count in one step.
// On a list that filters by threshold it would return just the entries that pass.
std::vector<int32_t> Positions(const CBeatMarks& m) {
    std::vector<int32_t> p;
    for (int32_t i = 0; i < m.GetCount(); ++i) p.push_back(m.GetPosition(i));
    return p;
}
// Values run 1, 2, 3 and so on in append order, so a value still tells which entry it was after
// others are dropped. Without a prior Init, each append grows the array by one, leaving capacity
// equal to count.
CBeatMarks* Filled(CBeatMarks* m, std::initializer_list<int32_t> positions) {
    float v = 1.0f;
    for (int32_t p : positions) m->Append(p, v++);
    return m;
}
}  // namespace

TEST(BeatMarks, NewListGrowsByOneAndAnswersOutOfRangeQueries) {
    CBeatMarks m;
    EXPECT_EQ(m.GetCount(), 0);
    EXPECT_EQ(m.GetLastPosition(), -1);
    EXPECT_EQ(m.RemoveLast(), 0);
    EXPECT_EQ(m.GetCount(), 0);
    EXPECT_EQ(m.GetValue(0), -1.0f);
    EXPECT_EQ(m.GetPosition(0), -1);
    EXPECT_EQ(m.SetValue(0, 1.0f), ostrel::kErrInvalidArgument);
    // Starts from a non-null junk pointer, so the null check below proves that GetEntries writes
    // its output even when the list has no array.
    stBeatInfoEntry* e = reinterpret_cast<stBeatInfoEntry*>(1);
    EXPECT_EQ(m.GetEntries(&e), 0);
    EXPECT_EQ(e, nullptr);

    for (int32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(m.AppendEntry(100 * i, 0.5f, 120.0f, 0.9f), 0);
        EXPECT_EQ(m.Capacity(), i + 1);  // exactly one more entry each time
    }
    EXPECT_EQ(m.GetLastPosition(), 200);
    EXPECT_EQ(m.GetEntries(&e), 3);
    EXPECT_EQ(e[2].value2, 120.0f);
    EXPECT_EQ(e[2].value3, 0.9f);
    EXPECT_EQ(m.SetValue(1, 0.25f), 0);
    EXPECT_EQ(m.GetValue(1), 0.25f);
    EXPECT_EQ(m.GetValue(3), -1.0f);
    EXPECT_EQ(m.GetValue(-1), -1.0f);
}

TEST(BeatMarks, InitTwiceKeepsTheFirstArray) {
    CBeatMarks m;
    EXPECT_EQ(m.Init(8192), 0);
    stBeatInfoEntry* first = nullptr;
    // GetEntries returns the capacity, not the number of marks: nothing has been appended yet.
    EXPECT_EQ(m.GetEntries(&first), 8192);
    m.Append(5, 1.0f);
    // A refused Init must leave array and contents alone, since callers may still hold the pointer
    // from GetEntries.
    EXPECT_EQ(m.Init(16), ostrel::kErrNotReady);
    stBeatInfoEntry* second = nullptr;
    EXPECT_EQ(m.GetEntries(&second), 8192);
    EXPECT_EQ(first, second);
    EXPECT_EQ(m.GetPosition(0), 5);
}

TEST(BeatMarks, ClearKeepLastRemoveLastInsertTable) {
    CBeatMarks m;
    Filled(&m, {0, 10, 20, 30, 40});
    EXPECT_EQ(m.KeepLast(2), 0);
    EXPECT_EQ(Positions(m), (std::vector<int32_t>{30, 40}));
    // 30 was the fourth mark appended, so value 4 shows that KeepLast moves whole entries to the
    // front, not just positions.
    EXPECT_EQ(m.GetValue(0), 4.0f);

    m.Clear();
    EXPECT_EQ(m.GetCount(), 0);
    stBeatInfoEntry* e = nullptr;
    const int32_t cap = m.GetEntries(&e);
    // Runs over the capacity because the count is already 0; Clear wipes the stored entries too.
    for (int32_t i = 0; i < cap; ++i) EXPECT_EQ(e[i].position, 0);  // zero bytes

    struct Step {
        int32_t index, position;
        std::vector<int32_t> after;
    };
    // Inserting at the front keeps a backward pass's beats ascending.
    for (const Step& s : {Step{0, 300, {300}}, Step{0, 200, {200, 300}}, Step{0, 100, {100, 200, 300}},
                          Step{3, 400, {100, 200, 300, 400}}, Step{2, 250, {100, 200, 250, 300, 400}}}) {
        EXPECT_EQ(m.Insert(s.index, s.position, 1.0f, 2.0f, 3.0f), 0);
        EXPECT_EQ(Positions(m), s.after);
    }
    // An index equal to the count appends, as the step with index 3 did; 7 with five entries would
    // leave a gap.
    EXPECT_EQ(m.Insert(7, 1, 0, 0, 0), ostrel::kErrInvalidArgument);
    EXPECT_EQ(m.Insert(-1, 1, 0, 0, 0), ostrel::kErrInvalidArgument);
    m.RemoveLast();
    EXPECT_EQ(m.GetLastPosition(), 300);
    EXPECT_EQ(m.KeepLast(10), 0);  // more than there are: all stay
    EXPECT_EQ(m.GetCount(), 4);
}

TEST(BeatMarks, SetEntriesTable) {
    const stBeatInfoEntry src[3] = {{1, 0.1f, 0, 0}, {2, 0.2f, 0, 0}, {3, 0.3f, 0, 0}};
    {   // A fresh list takes n as its capacity and becomes initialised.
        CBeatMarks m;
        EXPECT_EQ(m.SetEntries(src, 3), 0);
        EXPECT_EQ(m.Capacity(), 3);
        EXPECT_TRUE(m.IsInitialised());
        EXPECT_EQ(Positions(m), (std::vector<int32_t>{1, 2, 3}));
        EXPECT_EQ(m.Init(4), ostrel::kErrNotReady);
    }
    {   // Grown by appending (capacity 2, not initialised): a different n is refused.
        CBeatMarks m;
        Filled(&m, {7, 8});
        EXPECT_EQ(m.SetEntries(src, 3), ostrel::kErrInvalidArgument);
        EXPECT_EQ(Positions(m), (std::vector<int32_t>{7, 8}));
        EXPECT_EQ(m.SetEntries(src, 2), 0);
        EXPECT_EQ(Positions(m), (std::vector<int32_t>{1, 2}));
    }
    {   // Initialised and too small: grows to n.
        CBeatMarks m;
        m.Init(1);
        EXPECT_EQ(m.SetEntries(src, 3), 0);
        EXPECT_EQ(m.Capacity(), 3);
        EXPECT_EQ(m.GetCount(), 3);
        // A shorter source lowers the count to 1 but keeps the room for three.
        EXPECT_EQ(m.SetEntries(src, 1), 0);
        EXPECT_EQ(m.Capacity(), 3);
        EXPECT_EQ(m.GetCount(), 1);
    }
    CBeatMarks m;
    EXPECT_EQ(m.SetEntries(nullptr, 2), ostrel::kErrInvalidArgument);
    EXPECT_EQ(m.SetEntries(src, -1), ostrel::kErrInvalidArgument);
}

TEST(BeatMarks, IntervalsAndSearches) {
    CBeatMarks m;
    Filled(&m, {0, 100, 200, 300});
    EXPECT_EQ(m.GetInterval(0), 100);
    EXPECT_EQ(m.GetInterval(2), 100);
    // An interval runs from an entry to its successor, so the last entry has none.
    EXPECT_EQ(m.GetInterval(3), -1);
    EXPECT_EQ(m.GetInterval(-1), -1);

    struct Near {
        int32_t start, x, expected;
    };
    // The search only moves forward from start: from index 1, x = 40 gives 1 although position 0
    // is closer. An x at or beyond the last position gives -1, even on an exact match at 300.
    for (const Near& c : {Near{0, 160, 2}, Near{0, 150, 2} /* equal distance moves on */, Near{0, 40, 0},
                          Near{1, 40, 1}, Near{0, 290, 3}, Near{0, 300, -1}, Near{0, 350, -1}, Near{3, 250, -1},
                          Near{2, 250, 3} /* 200 and 300 tie */, Near{-1, 0, -1}}) {
        EXPECT_EQ(m.FindNearest(c.start, c.x), c.expected) << c.start << " " << c.x;
    }

    struct Next {
        int32_t start, gap, distance, index;
    };
    // Finds the first later mark whose distance from start is strictly greater than gap. From
    // index 0 with gap 100, the mark at 100 is not far enough, so the result is distance 200 at
    // index 2. On failure the index stays as passed in.
    for (const Next& c : {Next{0, 50, 100, 1}, Next{0, 100, 200, 2}, Next{1, 150, 200, 3}, Next{2, 100, -1, 2},
                          Next{4, 0, -1, 4}}) {
        int32_t i = c.start;
        EXPECT_EQ(m.FindNext(i, c.gap), c.distance) << c.start << " " << c.gap;
        EXPECT_EQ(i, c.index);
    }
}

TEST(OnsetMarks, ThresholdHidesWeakOnsetsFromCountAndPositionOnly) {
    COnsetMarks m;
    m.Append(1000, 0.2f);
    m.Append(2000, 0.9f);
    m.Append(3000, 0.5f);
    EXPECT_EQ(m.GetCount(), 3);
    EXPECT_EQ(m.SetThreshold(0.5f), 0);  // strictly greater
    EXPECT_EQ(m.GetCount(), 1);
    // Index 0 here counts passing onsets only, while GetValue(0) below addresses the stored entry
    // at 1000. With a threshold set, the two must not be paired by index.
    EXPECT_EQ(m.GetPosition(0), 2000);
    EXPECT_EQ(m.GetPosition(1), -1);
    EXPECT_EQ(m.GetValue(0), 0.2f);  // other operations see every entry
    EXPECT_EQ(m.GetLastPosition(), 3000);
    // Lowering the threshold brings all three back: weak onsets are hidden, not removed.
    EXPECT_EQ(m.SetThreshold(0.1f), 0);
    EXPECT_EQ(m.GetCount(), 3);

    CBeatMarks plain;  // no filter in the base list
    plain.Append(1, 0.2f);
    // The base list accepts the call and reports success, yet the mark of strength 0.2 stays
    // counted.
    EXPECT_EQ(plain.SetThreshold(0.5f), 0);
    EXPECT_EQ(plain.GetCount(), 1);
}
