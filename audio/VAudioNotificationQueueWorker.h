// Notification worker: a real-time thread posts a prepared notification; a
// worker thread of its own runs the notification's callback, which may lock,
// allocate or wait (typically it hands the news on to the main queue).
//
// Real time: VAudioNotificationQueueWorkerAddNotification takes no lock,
// allocates nothing and never waits; the render thread may call it. Creating
// and destroying notifications and workers belongs to the owning thread.
// Callbacks run one at a time, in posting order, on the worker thread, with
// the worker's guard held: a callback must not post to the same worker and
// wait for the result.
#pragma once

#include <functional>

namespace orvo {

struct OpaqueVQueueableAudioNotification;
struct OpaqueVAudioNotificationQueueWorker;
using VQueueableAudioNotification = OpaqueVQueueableAudioNotification;
using VAudioNotificationQueueWorker = OpaqueVAudioNotificationQueueWorker;
using VQueueableAudioNotificationCallback = std::function<void(OpaqueVQueueableAudioNotification*)>;

// Name of the guard the worker holds while it runs callbacks.
inline constexpr const char* kVAudioNotificationWorkerGuardName = "com.velk.worker_thread";

// Starts the thread at once. Null when the thread or its resources cannot be
// created.
VAudioNotificationQueueWorker* VAudioNotificationQueueWorkerCreate();
// Does nothing: the thread runs from creation.
void VAudioNotificationQueueWorkerStart(VAudioNotificationQueueWorker* worker);
// Wakes the worker once; it finds nothing to do and sleeps again.
void VAudioNotificationQueueWorkerStop(VAudioNotificationQueueWorker* worker);
// Marks the notification in progress, queues it and wakes the worker. A
// notification still in progress (posted, callback not finished) is not
// posted again: the post is dropped.
void VAudioNotificationQueueWorkerAddNotification(VAudioNotificationQueueWorker* worker,
                                                  VQueueableAudioNotification* notification);
// Ends the thread and waits until it has left its loop (after a callback in
// progress has finished); once only. Pending notifications are dropped.
void VAudioNotificationQueueWorkerTeardown(VAudioNotificationQueueWorker* worker);
// Any thread: whether teardown has begun (its stop flag is raised). From then
// on the worker takes no more notifications from its queue; it finishes the
// callbacks of those it has already taken, then leaves its loop.
bool VAudioNotificationQueueWorkerTeardownBegun(const VAudioNotificationQueueWorker* worker);
// After teardown (tears down first if needed): frees the worker.
void VAudioNotificationQueueWorkerDestroy(VAudioNotificationQueueWorker* worker);

// A notification holding a copy of the callback; null on failure.
VQueueableAudioNotification* VQueueableAudioNotificationCreate(VQueueableAudioNotificationCallback callback);
void VQueueableAudioNotificationDestroy(VQueueableAudioNotification* notification);

const VQueueableAudioNotificationCallback& VQueueableAudioNotificationProcessingBlock(
    VQueueableAudioNotification* notification);
bool VQueueableAudioNotificationInProgress(const VQueueableAudioNotification* notification);
void VQueueableAudioNotificationSetInProgress(VQueueableAudioNotification* notification, bool inProgress);
VQueueableAudioNotification* VQueueableAudioNotificationNext(const VQueueableAudioNotification* notification);
void VQueueableAudioNotificationSetNext(VQueueableAudioNotification* notification, VQueueableAudioNotification* next);

} // namespace orvo
