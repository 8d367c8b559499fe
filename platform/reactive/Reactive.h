// The reactive layer in one include: disposables, lifetimes, schedulers,
// signals, producers and properties.
#pragma once

#include "platform/reactive/Disposable.h"
#include "platform/reactive/Lifetime.h"
#include "platform/reactive/Property.h"
#include "platform/reactive/Scheduler.h"
#include "platform/reactive/Signal.h"
#include "platform/reactive/SignalProducer.h"
