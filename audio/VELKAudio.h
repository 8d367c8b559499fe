// VELKAudio: the audio file and device library. Include this one header for
// stream descriptions, audio buffers and buffer lists, and the audio files.
#pragma once

#include "audio/VELKAudioBuffer.h"
#include "audio/VELKAudioBufferQueue.h"
#include "audio/VAudioNotificationQueueWorker.h"
#include "audio/VELKChannelDSP.h"
#include "audio/VELKAudioFile.h"
#include "audio/VELKAudioStreamBasicDescription.h"
#include "audio/VELKExtendedAudioFile.h"
