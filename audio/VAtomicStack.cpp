/*
 * Builds a lock-free stack from one shared top pointer and the two link callbacks given at
 * initialisation. A push swings the top with a compare-and-swap; consumers take one item or swap
 * the entire chain out. Initialisation must come before the first push, because the callbacks are
 * called without a null check.
 */
#include "audio/VAtomicStack.h"

#include <atomic>
#include <new>

namespace orvo {

namespace {
// mTop is a plain pointer so that the NonAtomic forms can use it directly; those must not run
// while another thread uses the stack.
std::atomic_ref<void*> top(VAtomicStack* stack) { return std::atomic_ref<void*>(stack->mTop); }
} // namespace

bool VAtomicStackInitialize(VAtomicStack* stack, VAtomicStackGetNext getNext, VAtomicStackSetNext setNext) {
    if (!stack || !getNext || !setNext) return false;
    stack->mTop = nullptr;
    stack->mGetNext = getNext;
    stack->mSetNext = setNext;
    return true;
}

void VAtomicStackDealloc(VAtomicStack* stack) {
    if (!stack) return;
    stack->mGetNext = nullptr;
    stack->mSetNext = nullptr;
}

VAtomicStack* VAtomicStackCreate(VAtomicStackGetNext getNext, VAtomicStackSetNext setNext) {
    auto* stack = new (std::nothrow) VAtomicStack{};
    if (stack && !VAtomicStackInitialize(stack, getNext, setNext)) {
        delete stack;
        return nullptr;
    }
    return stack;
}

void VAtomicStackDestroy(VAtomicStack* stack) {
    VAtomicStackDealloc(stack);
    delete stack;
}

void VAtomicStackPush(VAtomicStack* stack, void* item) {
    auto t = top(stack);
    void* old = t.load(std::memory_order_relaxed);
    do {
        // A failed exchange reloads old, so the link is written afresh each round; the release on
        // success publishes it.
        stack->mSetNext(item, old);
    } while (!t.compare_exchange_weak(old, item, std::memory_order_acq_rel, std::memory_order_relaxed));
}

void* VAtomicStackPop(VAtomicStack* stack) {
    auto t = top(stack);
    void* old = t.load(std::memory_order_acquire);
    // The link is read before the item is won, so items must stay allocated while a pop runs.
    while (old && !t.compare_exchange_weak(old, stack->mGetNext(old), std::memory_order_acq_rel,
                                           std::memory_order_acquire)) {
    }
    return old;
}

void* VAtomicStackPopAll(VAtomicStack* stack) { return top(stack).exchange(nullptr, std::memory_order_acq_rel); }

void* VAtomicStackPopAllReversed(VAtomicStack* stack) {
    void* item = VAtomicStackPopAll(stack);
    void* reversed = nullptr;
    // Pushes of A, B, C give the chain C, B, A; moving each head to the front of reversed yields
    // A, B, C.
    while (item) {
        void* next = stack->mGetNext(item);
        stack->mSetNext(item, reversed);
        reversed = item;
        item = next;
    }
    return reversed;
}

bool VAtomicStackIsEmpty(const VAtomicStack* stack) {
    return std::atomic_ref<void*>(const_cast<VAtomicStack*>(stack)->mTop).load(std::memory_order_acquire) == nullptr;
}

void VAtomicStackNonAtomicPush(VAtomicStack* stack, void* item) {
    stack->mSetNext(item, stack->mTop);
    stack->mTop = item;
}

void* VAtomicStackNonAtomicPop(VAtomicStack* stack) {
    void* item = stack->mTop;
    if (item) stack->mTop = stack->mGetNext(item);
    return item;
}

} // namespace orvo
