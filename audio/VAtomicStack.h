// VAtomicStack: a lock-free, intrusive, singly linked stack. Items carry the
// link themselves; the stack reaches it through two callbacks.
//
// Real time: Push, PopAll, PopAllReversed and IsEmpty take no lock and
// allocate nothing (a compare-and-swap loop or one exchange); any thread may
// push. Pop is safe with a single consumer only (ABA with two or more), so
// the workers take the whole chain with PopAll / PopAllReversed instead.
#pragma once

namespace orvo {

using VAtomicStackGetNext = void* (*)(void* item);
using VAtomicStackSetNext = void (*)(void* item, void* next);

struct VAtomicStack {
    void* mTop = nullptr; // accessed atomically except by the NonAtomic forms
    VAtomicStackGetNext mGetNext = nullptr;
    VAtomicStackSetNext mSetNext = nullptr;
};

// Create pattern: Create allocates a zeroed record and runs Initialize (null
// on failure); Destroy runs Dealloc and frees it. Initialize/Dealloc work on
// caller-provided memory. Items are never touched by Dealloc or Destroy.
bool VAtomicStackInitialize(VAtomicStack* stack, VAtomicStackGetNext getNext, VAtomicStackSetNext setNext);
void VAtomicStackDealloc(VAtomicStack* stack);
VAtomicStack* VAtomicStackCreate(VAtomicStackGetNext getNext, VAtomicStackSetNext setNext);
void VAtomicStackDestroy(VAtomicStack* stack);

void VAtomicStackPush(VAtomicStack* stack, void* item);
// Single consumer only; null when empty.
void* VAtomicStackPop(VAtomicStack* stack);
// Takes the whole chain, newest first; null when empty.
void* VAtomicStackPopAll(VAtomicStack* stack);
// Takes the whole chain and relinks it oldest first (in place, no
// allocation); null when empty.
void* VAtomicStackPopAllReversed(VAtomicStack* stack);
bool VAtomicStackIsEmpty(const VAtomicStack* stack);
// For a stack owned by one thread.
void VAtomicStackNonAtomicPush(VAtomicStack* stack, void* item);
void* VAtomicStackNonAtomicPop(VAtomicStack* stack);

} // namespace orvo
