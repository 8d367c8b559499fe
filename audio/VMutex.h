// VMutex, VGuard, VGuardLocker: a platform mutex that records its owner (so
// locking it again on the owning thread is a harmless no-op), a mutex with a
// condition variable, and a scoped lock that locks only when the caller does
// not hold the guard already.
//
// Misuse (unlock or wait by a thread that is not the owner, an unexpected
// platform error) is a programming error and stops the program. Not for the
// render thread: these block.
#pragma once

#include <atomic>
#include <pthread.h>

namespace orvo {

struct VMutex {
    const char* mName = nullptr; // kept by reference, for identification only
    std::atomic<pthread_t> mOwner{pthread_t{}};
    std::atomic<bool> mOwned{false}; // whether mOwner names a thread
    pthread_mutex_t mMutex;
};

struct VGuard {
    VMutex mMutex;
    pthread_cond_t mCondition;
};

struct VGuardLocker {
    VGuard* mGuard = nullptr;
    bool mDidLock = false;
};

bool VMutexInitialize(VMutex* mutex, const char* name);
void VMutexDealloc(VMutex* mutex);
VMutex* VMutexCreate(const char* name);
void VMutexDestroy(VMutex* mutex);
// false, doing nothing, when the caller already owns the mutex; otherwise
// locks, records the caller and answers whether the lock succeeded.
bool VMutexLock(VMutex* mutex);
// The caller must be the owner ("false" otherwise).
void VMutexUnlock(VMutex* mutex);
// Sets *didLock to false first. Owner: true. Busy: false. Otherwise locks,
// records the owner, sets *didLock and answers true.
bool VMutexTry(VMutex* mutex, bool* didLock);
bool VMutexIsFree(const VMutex* mutex);
bool VMutexIsOwnedByCurrentThread(const VMutex* mutex);

bool VGuardInitialize(VGuard* guard, const char* name);
void VGuardDealloc(VGuard* guard);
VGuard* VGuardCreate(const char* name);
void VGuardDestroy(VGuard* guard);
// The caller must own the guard. Releases it while waiting, owns it again
// afterwards. A bare condition wait: pair it with a predicate.
void VGuardWait(VGuard* guard);
void VGuardNotify(VGuard* guard);
void VGuardNotifyAll(VGuard* guard);

VGuardLocker* VGuardLockerCreate(VGuard* guard);
void VGuardLockerWait(VGuardLocker* locker);
void VGuardLockerNotify(VGuardLocker* locker);
void VGuardLockerNotifyAll(VGuardLocker* locker);
// Unlocks only if this locker took the lock, then frees the locker.
void VGuardLockerDestroy(VGuardLocker* locker);

} // namespace orvo
