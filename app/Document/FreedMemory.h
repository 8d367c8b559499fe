// Giving back to the system the memory a closed song freed. The allocator
// keeps freed blocks in its arenas (the analysis threads allocate in arenas
// of their own) instead of returning them; a trim hands back every free page
// of every arena. Blocks still in use pin the pages around them, and with
// an arena per thread a closed song's last blocks lie scattered over many
// arenas: the program caps the arenas at startup, so that they are few and
// what a closed song leaves is gathered. ORVO_KEEP_FREED_MEMORY=1 in the
// environment turns both off (the allocator as it comes, to measure what
// they give back).
//
// Threads: the requests belong to the main thread; the trim runs there, on
// the main queue.
#pragma once

#include <memory>

namespace orvo {

// One trim on the main queue after the current event; requests made before
// it runs share it.
void returnFreedMemorySoon();
// The same, once `work` (a closed song's analysis, whose threads finish
// their current step after a cancel) is gone; looked at on the main queue
// ten times a second, for a minute at most.
void returnFreedMemoryOnceGone(std::weak_ptr<const void> work);
// How many trims have run in this process.
long freedMemoryTrimCount();
// At most kAllocatorArenas arenas from now on; before any thread starts.
inline constexpr int kAllocatorArenas = 4;
void limitAllocatorArenas();

} // namespace orvo
