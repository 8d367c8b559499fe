#pragma once
// Which sanitizer the test program is built with: ORVO_ADDRESS_SANITIZER and
// ORVO_THREAD_SANITIZER are 1 or 0 under GCC (which defines
// __SANITIZE_ADDRESS__ and __SANITIZE_THREAD__) and clang (which answers
// __has_feature) alike.

#if defined(__SANITIZE_ADDRESS__)
#define ORVO_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ORVO_ADDRESS_SANITIZER 1
#endif
#endif
#if !defined(ORVO_ADDRESS_SANITIZER)
#define ORVO_ADDRESS_SANITIZER 0
#endif

#if defined(__SANITIZE_THREAD__)
#define ORVO_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define ORVO_THREAD_SANITIZER 1
#endif
#endif
#if !defined(ORVO_THREAD_SANITIZER)
#define ORVO_THREAD_SANITIZER 0
#endif
