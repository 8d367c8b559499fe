// VAudioBufferQueueWorker: one detached worker thread that runs the
// processing callback of every buffer handed to it, one at a time, in the
// order they were handed over.
//
// Real time: VAudioBufferQueueWorkerAddBuffer takes no lock, allocates
// nothing and never waits (a compare-and-swap push, a counter and a semaphore
// signal); the render thread may call it. Everything else belongs to the owning
// thread. Teardown waits for the thread to leave its loop.
#pragma once

#include "audio/VAudioBuffer.h"

namespace orvo {

struct OpaqueVAudioBufferQueueWorker;
using VAudioBufferQueueWorker = OpaqueVAudioBufferQueueWorker;

// Starts the thread at once. Null when the thread or its resources cannot be
// created.
VAudioBufferQueueWorker* VAudioBufferQueueWorkerCreate();
// Does nothing: the thread runs from creation.
void VAudioBufferQueueWorkerStart(VAudioBufferQueueWorker* worker);
// Wakes the worker once; the thread keeps running.
void VAudioBufferQueueWorkerStop(VAudioBufferQueueWorker* worker);
// Marks the buffer in progress, queues it and wakes the worker. A buffer
// already in progress is not queued again (it would be linked twice).
void VAudioBufferQueueWorkerAddBuffer(VAudioBufferQueueWorker* worker, VQueueableAudioBuffer* buffer);
// Owner: sleeps until every buffer handed over so far has been processed
// and its flag cleared (no polling: the worker wakes it). Returns at once
// after teardown, whose pending buffers are never processed.
void VAudioBufferQueueWorkerWaitUntilIdle(VAudioBufferQueueWorker* worker);
// Ends the thread and waits until it has left its loop; once only (a second
// call returns at once). Buffers still pending are neither processed nor
// released: they stay in progress and belong to the owner.
void VAudioBufferQueueWorkerTeardown(VAudioBufferQueueWorker* worker);
// Any thread: whether teardown has begun (its stop flag is raised). From then
// on the worker takes no more buffers from its queue; it finishes those it
// has already taken, then leaves its loop.
bool VAudioBufferQueueWorkerTeardownBegun(const VAudioBufferQueueWorker* worker);
// After teardown: frees the record (tears down first if needed).
void VAudioBufferQueueWorkerDestroy(VAudioBufferQueueWorker* worker);

} // namespace orvo
