/*
 * Wraps pthread mutexes and condition variables with a record of the owning thread. The lock, try,
 * unlock and wait functions consult that record through ownedByCaller, and it is written only at
 * initialisation or by the thread holding the mutex. Guards add a condition to a mutex, and
 * lockers remember whether they took the lock, so nested use leaves the release to the outermost
 * holder.
 */
#include "audio/VMutex.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <new>

namespace orvo {

namespace {

[[noreturn]] void stopProgram(const char* condition, const char* function) {
    std::fprintf(stderr, "Assertion failed: (%s), function %s\n", condition, function);
    std::fflush(stderr);
    std::abort();
}

// Unlike the standard assert, this stays active when NDEBUG is defined. The message is the text
// argument, not the condition itself.
#define VMUTEX_ASSERT(cond, text)                                                                            \
    do {                                                                                                     \
        if (!(cond)) stopProgram(text, __func__);                                                            \
    } while (0)

// Reading without the lock is enough: only the calling thread stores its own id, and it clears it
// before unlocking, so a match cannot be left over from another thread.
bool ownedByCaller(const VMutex* m) {
    return m->mOwned.load(std::memory_order_acquire) &&
           pthread_equal(m->mOwner.load(std::memory_order_acquire), pthread_self());
}

// The id is stored before the flag, so a reader that sees the flag also sees an owner. clearOwner
// lowers the flag first for the same reason.
void recordOwner(VMutex* m) {
    m->mOwner.store(pthread_self(), std::memory_order_release);
    m->mOwned.store(true, std::memory_order_release);
}

void clearOwner(VMutex* m) {
    m->mOwned.store(false, std::memory_order_release);
    m->mOwner.store(pthread_t{}, std::memory_order_release);
}

} // namespace

bool VMutexInitialize(VMutex* mutex, const char* name) {
    mutex->mName = name;
    clearOwner(mutex);
    return pthread_mutex_init(&mutex->mMutex, nullptr) == 0;
}

void VMutexDealloc(VMutex* mutex) { pthread_mutex_destroy(&mutex->mMutex); }

VMutex* VMutexCreate(const char* name) {
    auto* mutex = new (std::nothrow) VMutex{};
    // A failed initialisation leaves no platform mutex, so the memory is freed without
    // VMutexDealloc.
    if (mutex && !VMutexInitialize(mutex, name)) {
        delete mutex;
        return nullptr;
    }
    return mutex;
}

void VMutexDestroy(VMutex* mutex) {
    if (!mutex) return;
    VMutexDealloc(mutex);
    delete mutex;
}

// Locks are not counted: after two calls on one thread, a single VMutexUnlock releases the mutex.
// A caller that gets false must therefore not unlock.
bool VMutexLock(VMutex* mutex) {
    if (ownedByCaller(mutex)) return false;
    const int err = pthread_mutex_lock(&mutex->mMutex);
    if (err != 0) return false;
    recordOwner(mutex);
    return true;
}

void VMutexUnlock(VMutex* mutex) {
    VMUTEX_ASSERT(ownedByCaller(mutex), "false");
    // Cleared while the mutex is still held; doing it after the unlock could wipe the record of
    // the next owner.
    clearOwner(mutex);
    const int err = pthread_mutex_unlock(&mutex->mMutex);
    VMUTEX_ASSERT(err == 0, "err == 0");
}

bool VMutexTry(VMutex* mutex, bool* didLock) {
    *didLock = false;
    if (ownedByCaller(mutex)) return true;
    const int err = pthread_mutex_trylock(&mutex->mMutex);
    // Only a busy mutex is an ordinary failure here. Other errors stop the program, whereas
    // VMutexLock reports them as false.
    if (err == EBUSY) return false;
    VMUTEX_ASSERT(err == 0, "false");
    recordOwner(mutex);
    *didLock = true;
    return true;
}

// A snapshot: another thread may take or release the mutex before the caller acts on the answer.
bool VMutexIsFree(const VMutex* mutex) { return !mutex->mOwned.load(std::memory_order_acquire); }

bool VMutexIsOwnedByCurrentThread(const VMutex* mutex) { return ownedByCaller(mutex); }

bool VGuardInitialize(VGuard* guard, const char* name) {
    if (!VMutexInitialize(&guard->mMutex, name)) return false;
    const int status = pthread_cond_init(&guard->mCondition, nullptr);
    VMUTEX_ASSERT(status == 0, "status == 0");
    return true;
}

void VGuardDealloc(VGuard* guard) {
    pthread_cond_destroy(&guard->mCondition);
    VMutexDealloc(&guard->mMutex);
}

VGuard* VGuardCreate(const char* name) {
    auto* guard = new (std::nothrow) VGuard{};
    if (guard && !VGuardInitialize(guard, name)) {
        delete guard;
        return nullptr;
    }
    return guard;
}

void VGuardDestroy(VGuard* guard) {
    if (!guard) return;
    VGuardDealloc(guard);
    delete guard;
}

void VGuardWait(VGuard* guard) {
    VMUTEX_ASSERT(ownedByCaller(&guard->mMutex), "pthread_equal( pthread_self(), self->mMutex.mOwner )");
    // The condition wait releases and retakes the platform mutex without knowing of the owner
    // record, so the record is cleared before it and restored after it.
    clearOwner(&guard->mMutex);
    const int status = pthread_cond_wait(&guard->mCondition, &guard->mMutex.mMutex);
    recordOwner(&guard->mMutex);
    VMUTEX_ASSERT(status == 0, "status == 0");
}

void VGuardNotify(VGuard* guard) {
    const int status = pthread_cond_signal(&guard->mCondition);
    VMUTEX_ASSERT(status == 0, "status == 0");
}

void VGuardNotifyAll(VGuard* guard) {
    const int status = pthread_cond_broadcast(&guard->mCondition);
    VMUTEX_ASSERT(status == 0, "status == 0");
}

VGuardLocker* VGuardLockerCreate(VGuard* guard) {
    auto* locker = new VGuardLocker{};
    locker->mGuard = guard;
    // False when this thread already holds the guard; the destroy call then leaves it locked for
    // the outer holder.
    locker->mDidLock = VMutexLock(&guard->mMutex);
    return locker;
}

void VGuardLockerWait(VGuardLocker* locker) { VGuardWait(locker->mGuard); }
void VGuardLockerNotify(VGuardLocker* locker) { VGuardNotify(locker->mGuard); }
void VGuardLockerNotifyAll(VGuardLocker* locker) { VGuardNotifyAll(locker->mGuard); }

void VGuardLockerDestroy(VGuardLocker* locker) {
    if (!locker) return;
    if (locker->mDidLock) VMutexUnlock(&locker->mGuard->mMutex);
    delete locker;
}

} // namespace orvo
