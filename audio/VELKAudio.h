// VELKAudio: the audio file and device library. Include this one header for
// stream descriptions, audio buffers and buffer lists, the audio files,
// devices, audio units and graphs, and the file player and recorder.
#pragma once

#include "audio/VELKAudioBuffer.h"
#include "audio/VELKAudioBufferQueue.h"
#include "audio/VAudioNotificationQueueWorker.h"
#include "audio/VELKChannelDSP.h"
#include "audio/VELKAudioFile.h"
#include "audio/VELKAudioStreamBasicDescription.h"
#include "audio/VELKExtendedAudioFile.h"
#include "audio/VELKAudioHardware.h"
#include "audio/VELKAudioUnit.h"
#include "audio/VELKInputAudioUnit.h"
#include "audio/VELKOutputAudioUnit.h"
#include "audio/VELKExtendedAudioFilePlayer.h"
