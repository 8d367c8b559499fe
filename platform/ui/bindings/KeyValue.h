// Key-value access for the bindings: key paths are read, written and
// observed by the reactive layer (platform/reactive/KeyPath.h), where the
// key-path value streams are built on them too; the bindings use them under
// these names.
#pragma once

#include "platform/reactive/KeyPath.h"

namespace orvo::ui {
using orvo::KeyPathObservation;
using orvo::KeyValueCoding;
using orvo::observableFromValue;
using orvo::registerKeyPathObjectType;
using orvo::setValueForKeyPath;
using orvo::splitKeyPath;
using orvo::valueForKeyPath;
} // namespace orvo::ui
