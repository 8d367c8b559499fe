// A small pull graph of audio units, ours, in the shape the engine code
// calls: units made from a component description, properties and parameters
// addressed by (id, scope, element), render callbacks and render notifies,
// initialise/start/stop, and graphs that add, remove and connect nodes.
//
// Units: generic output ('auou' 'genr', pulled by its caller: offline export
// and analysis), default output ('auou' 'def ', a device stream of the shared
// AudioBackend), hardware input ('auou' 'ahal'), varispeed ('aufc' 'vari',
// libsamplerate), multichannel mixer ('aumx' 'mcmx'), matrix mixer ('aumx'
// 'mxmx'), peak limiter ('aufx' 'lmtr') and sampler ('aumu' 'samp', the
// FluidSynth SamplerNode). Audio is always 32-bit float, non-interleaved.
// Output units convert their input rate to their output rate (libsamplerate),
// so an output's rate scalar is input rate / output rate. The varispeed
// passes its input unchanged at rate 1.
//
// Real time: AudioUnitRender, the render procedures of every unit, the
// parameter setters and getters, and MusicDevice… calls allocate nothing,
// take no lock and never wait. Everything a unit renders with is allocated by
// AudioUnitInitialize. Properties, connections, initialise/uninitialise and
// node changes belong to one owner thread while the unit does not render.
// Property listeners (is-running) run on the thread that changed the state,
// never on a render thread.
#pragma once

#include "platform/audio/AudioTypes.h"
#include "platform/audio/devices/AudioBackend.h"

#include <cstdint>

namespace orvo {

class AudioUnitInstance;
class AUGraphInstance;
class RenderFault;
struct AudioComponentEntry;
using AudioUnit = AudioUnitInstance*;
using AudioComponentInstance = AudioUnitInstance*;
using AudioComponent = const AudioComponentEntry*;
using AUGraph = AUGraphInstance*;
using AUNode = int32_t;
using AudioUnitPropertyID = uint32_t;
using AudioUnitParameterID = uint32_t;
using AudioUnitScope = uint32_t;
using AudioUnitElement = uint32_t;
using AudioUnitParameterValue = float;
using AudioUnitRenderActionFlags = uint32_t;
using MusicDeviceInstrumentID = uint32_t;
using MusicDeviceGroupID = uint32_t;
using NoteInstanceID = uint32_t;

struct AudioComponentDescription {
    uint32_t componentType = 0;
    uint32_t componentSubType = 0;
    uint32_t componentManufacturer = 0; // 0 matches any maker in a search
    uint32_t componentFlags = 0;
    uint32_t componentFlagsMask = 0;
};

// Component codes.
inline constexpr uint32_t kAudioUnitType_Output = fourCC("auou");
inline constexpr uint32_t kAudioUnitSubType_GenericOutput = fourCC("genr");
inline constexpr uint32_t kAudioUnitSubType_DefaultOutput = fourCC("def ");
inline constexpr uint32_t kAudioUnitSubType_HALOutput = fourCC("ahal");
inline constexpr uint32_t kAudioUnitType_FormatConverter = fourCC("aufc");
inline constexpr uint32_t kAudioUnitSubType_Varispeed = fourCC("vari");
inline constexpr uint32_t kAudioUnitType_Mixer = fourCC("aumx");
inline constexpr uint32_t kAudioUnitSubType_MultiChannelMixer = fourCC("mcmx");
inline constexpr uint32_t kAudioUnitSubType_MatrixMixer = fourCC("mxmx");
inline constexpr uint32_t kAudioUnitType_Effect = fourCC("aufx");
inline constexpr uint32_t kAudioUnitSubType_PeakLimiter = fourCC("lmtr");
inline constexpr uint32_t kAudioUnitType_MusicDevice = fourCC("aumu");
inline constexpr uint32_t kAudioUnitSubType_Sampler = fourCC("samp");
inline constexpr uint32_t kAudioUnitManufacturer_System = fourCC("appl");

// Scopes.
inline constexpr AudioUnitScope kAudioUnitScope_Global = 0;
inline constexpr AudioUnitScope kAudioUnitScope_Input = 1;
inline constexpr AudioUnitScope kAudioUnitScope_Output = 2;

// Properties (values are ours).
inline constexpr AudioUnitPropertyID kAudioUnitProperty_SampleRate = 2;
inline constexpr AudioUnitPropertyID kAudioUnitProperty_StreamFormat = 8;
inline constexpr AudioUnitPropertyID kAudioUnitProperty_ElementCount = 11;
inline constexpr AudioUnitPropertyID kAudioUnitProperty_Latency = 12;
inline constexpr AudioUnitPropertyID kAudioUnitProperty_MaximumFramesPerSlice = 14;
inline constexpr AudioUnitPropertyID kAudioUnitProperty_SetRenderCallback = 23;
inline constexpr AudioUnitPropertyID kAudioUnitProperty_MakeConnection = 1;
inline constexpr AudioUnitPropertyID kAudioOutputUnitProperty_CurrentDevice = 2000;
inline constexpr AudioUnitPropertyID kAudioOutputUnitProperty_IsRunning = 2001;
inline constexpr AudioUnitPropertyID kAudioOutputUnitProperty_ChannelMap = 2002;
inline constexpr AudioUnitPropertyID kAudioOutputUnitProperty_EnableIO = 2003;
inline constexpr AudioUnitPropertyID kAudioOutputUnitProperty_SetInputCallback = 2005;
inline constexpr AudioUnitPropertyID kAudioOutputUnitProperty_StartTimestampsAtZero = 2007;
// The device's buffer frame size, read through an I/O unit (uint32).
inline constexpr AudioUnitPropertyID kAudioUnitProperty_DeviceBufferFrameSize = 2008;
inline constexpr AudioUnitPropertyID kAUSamplerProperty_LoadInstrument = 4102;

// Parameters.
inline constexpr AudioUnitParameterID kMultiChannelMixerParam_Volume = 0;
inline constexpr AudioUnitParameterID kMultiChannelMixerParam_Enable = 1;
inline constexpr AudioUnitParameterID kMatrixMixerParam_Volume = 0;
inline constexpr AudioUnitParameterID kMatrixMixerParam_Enable = 1;
inline constexpr AudioUnitParameterID kVarispeedParam_PlaybackRate = 0;
inline constexpr AudioUnitParameterID kVarispeedParam_PlaybackCents = 1;
inline constexpr AudioUnitParameterID kHALOutputParam_Volume = 14;
inline constexpr AudioUnitParameterID kLimiterParam_AttackTime = 0; // seconds
inline constexpr AudioUnitParameterID kLimiterParam_DecayTime = 1;  // seconds
inline constexpr AudioUnitParameterID kLimiterParam_PreGain = 2;    // dB
// Matrix-mixer elements of the global scope.
inline constexpr AudioUnitElement kMatrixMixerMasterElement = 0xFFFFFFFF;
constexpr AudioUnitElement matrixCrosspoint(uint32_t inputChannel, uint32_t outputChannel) {
    return (inputChannel << 16) | (outputChannel & 0xFFFF);
}

// Render action flags.
inline constexpr AudioUnitRenderActionFlags kAudioUnitRenderAction_PreRender = 1u << 2;
inline constexpr AudioUnitRenderActionFlags kAudioUnitRenderAction_PostRender = 1u << 3;
inline constexpr AudioUnitRenderActionFlags kAudioUnitRenderAction_OutputIsSilence = 1u << 4;
inline constexpr AudioUnitRenderActionFlags kAudioUnitRenderAction_PostRenderError = 1u << 8;

// Statuses (values are ours).
inline constexpr OSStatus kAudioUnitErr_InvalidProperty = -20001;
inline constexpr OSStatus kAudioUnitErr_InvalidParameter = -20002;
inline constexpr OSStatus kAudioUnitErr_InvalidElement = -20003;
inline constexpr OSStatus kAudioUnitErr_InvalidScope = -20004;
inline constexpr OSStatus kAudioUnitErr_FormatNotSupported = -20005;
inline constexpr OSStatus kAudioUnitErr_Uninitialized = -20006;
inline constexpr OSStatus kAudioUnitErr_TooManyFramesToProcess = -20007;
inline constexpr OSStatus kAudioUnitErr_NoConnection = -20008;
inline constexpr OSStatus kAudioUnitErr_CannotDoInCurrentContext = -20009;
inline constexpr OSStatus kAudioUnitErr_FailedInitialization = -20010;
inline constexpr OSStatus kAudioUnitErr_InvalidPropertyValue = -20011;
inline constexpr OSStatus kAudioComponentErr_NotFound = -20020;
inline constexpr OSStatus kAUGraphErr_NodeNotFound = -20030;
inline constexpr OSStatus kAUGraphErr_InvalidConnection = -20031;
inline constexpr OSStatus kAUGraphErr_OutputNodeErr = -20032;
inline constexpr OSStatus kAUGraphErr_CannotDoInCurrentContext = -20033;
inline constexpr OSStatus kAUGraphErr_NotOpen = -20034;
// Error domain of these statuses.
inline constexpr const char* kAudioUnitErrorDomain = "OrvoAudioUnitErrorDomain";

using AURenderCallback = OSStatus (*)(void* inRefCon, AudioUnitRenderActionFlags* ioActionFlags,
                                      const AudioTimeStamp* inTimeStamp, uint32_t inBusNumber,
                                      uint32_t inNumberFrames, AudioBufferList* ioData);
struct AURenderCallbackStruct {
    AURenderCallback inputProc = nullptr;
    void* inputProcRefCon = nullptr;
};
using AudioUnitPropertyListenerProc = void (*)(void* inRefCon, AudioUnit inUnit, AudioUnitPropertyID inID,
                                               AudioUnitScope inScope, AudioUnitElement inElement);
struct AudioUnitConnection {
    AudioUnit sourceAudioUnit = nullptr;
    uint32_t sourceOutputNumber = 0;
    uint32_t destInputNumber = 0;
};
// kAUSamplerProperty_LoadInstrument: a preset file of ours (SamplerPreset).
struct AUSamplerInstrumentData {
    const char* fileURL = nullptr; // path of the preset file
    uint8_t instrumentType = 2;
    uint8_t bankMSB = 0x79;
    uint8_t bankLSB = 0;
    uint8_t presetID = 0;
};
struct MusicDeviceNoteParams {
    uint32_t argCount = 2;
    float mPitch = 60;
    float mVelocity = 100;
};
inline constexpr MusicDeviceInstrumentID kMusicNoteEvent_UseGroupInstrument = 0xFFFFFFFF;

// Components.
AudioComponent AudioComponentFindNext(AudioComponent inComponent, const AudioComponentDescription* desc);
OSStatus AudioComponentInstanceNew(AudioComponent component, AudioComponentInstance* outInstance);
OSStatus AudioComponentInstanceDispose(AudioComponentInstance instance);
OSStatus AudioComponentGetDescription(AudioComponent component, AudioComponentDescription* outDesc);

// Units.
OSStatus AudioUnitInitialize(AudioUnit unit);
OSStatus AudioUnitUninitialize(AudioUnit unit);
OSStatus AudioUnitReset(AudioUnit unit, AudioUnitScope scope, AudioUnitElement element);
OSStatus AudioUnitSetProperty(AudioUnit unit, AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element,
                              const void* data, uint32_t size);
OSStatus AudioUnitGetProperty(AudioUnit unit, AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element,
                              void* outData, uint32_t* ioSize);
OSStatus AudioUnitGetPropertyInfo(AudioUnit unit, AudioUnitPropertyID id, AudioUnitScope scope,
                                  AudioUnitElement element, uint32_t* outSize, bool* outWritable);
OSStatus AudioUnitSetParameter(AudioUnit unit, AudioUnitParameterID id, AudioUnitScope scope, AudioUnitElement element,
                               AudioUnitParameterValue value, uint32_t bufferOffsetFrames);
OSStatus AudioUnitGetParameter(AudioUnit unit, AudioUnitParameterID id, AudioUnitScope scope, AudioUnitElement element,
                               AudioUnitParameterValue* outValue);
OSStatus AudioUnitRender(AudioUnit unit, AudioUnitRenderActionFlags* ioActionFlags, const AudioTimeStamp* inTimeStamp,
                         uint32_t inOutputBusNumber, uint32_t inNumberFrames, AudioBufferList* ioData);
OSStatus AudioUnitAddPropertyListener(AudioUnit unit, AudioUnitPropertyID id, AudioUnitPropertyListenerProc proc,
                                      void* refCon);
OSStatus AudioUnitRemovePropertyListenerWithUserData(AudioUnit unit, AudioUnitPropertyID id,
                                                     AudioUnitPropertyListenerProc proc, void* refCon);
OSStatus AudioUnitAddRenderNotify(AudioUnit unit, AURenderCallback proc, void* refCon);
OSStatus AudioUnitRemoveRenderNotify(AudioUnit unit, AURenderCallback proc, void* refCon);
OSStatus AudioOutputUnitStart(AudioUnit unit);
OSStatus AudioOutputUnitStop(AudioUnit unit);
// The render faults of an output unit (a device output raises one for every
// cycle its graph fails; the cycle is silence), for its owner to log with
// logPending() off the render thread. Null for other units.
RenderFault* AudioOutputUnitRenderFault(AudioUnit unit);

// Sampler units (render thread, like the rest of the render path).
OSStatus MusicDeviceStartNote(AudioUnit unit, MusicDeviceInstrumentID instrument, MusicDeviceGroupID group,
                              NoteInstanceID* ioNoteInstanceID, uint32_t offsetSampleFrame,
                              const MusicDeviceNoteParams* params);
OSStatus MusicDeviceStopNote(AudioUnit unit, MusicDeviceGroupID group, NoteInstanceID noteInstanceID,
                             uint32_t offsetSampleFrame);
OSStatus MusicDeviceMIDIEvent(AudioUnit unit, uint32_t status, uint32_t data1, uint32_t data2,
                              uint32_t offsetSampleFrame);

// Graphs. Nodes get their unit when added to an open graph (or when the
// graph opens); an unknown component is refused at once.
OSStatus NewAUGraph(AUGraph* outGraph);
OSStatus AUGraphOpen(AUGraph graph);
OSStatus AUGraphClose(AUGraph graph);
OSStatus DisposeAUGraph(AUGraph graph);
OSStatus AUGraphAddNode(AUGraph graph, const AudioComponentDescription* desc, AUNode* outNode);
OSStatus AUGraphRemoveNode(AUGraph graph, AUNode node);
OSStatus AUGraphNodeInfo(AUGraph graph, AUNode node, AudioComponentDescription* outDesc, AudioUnit* outUnit);
OSStatus AUGraphGetNodeCount(AUGraph graph, uint32_t* outCount);
OSStatus AUGraphGetIndNode(AUGraph graph, uint32_t index, AUNode* outNode);
OSStatus AUGraphConnectNodeInput(AUGraph graph, AUNode sourceNode, uint32_t sourceOutput, AUNode destNode,
                                 uint32_t destInput);
OSStatus AUGraphDisconnectNodeInput(AUGraph graph, AUNode destNode, uint32_t destInput);
OSStatus AUGraphSetNodeInputCallback(AUGraph graph, AUNode destNode, uint32_t destInput,
                                     const AURenderCallbackStruct* callback);
// Render notifies of the graph run around every render of its output node
// (the first node of type 'auou'); they follow that node when it is replaced.
OSStatus AUGraphAddRenderNotify(AUGraph graph, AURenderCallback proc, void* refCon);
OSStatus AUGraphRemoveRenderNotify(AUGraph graph, AURenderCallback proc, void* refCon);
OSStatus AUGraphInitialize(AUGraph graph);
OSStatus AUGraphUninitialize(AUGraph graph);
OSStatus AUGraphIsInitialized(AUGraph graph, bool* outIsInitialized);
OSStatus AUGraphStart(AUGraph graph);
OSStatus AUGraphStop(AUGraph graph);
OSStatus AUGraphIsRunning(AUGraph graph, bool* outIsRunning);

// A float non-interleaved format of `channels` channels at `rate`.
AudioStreamBasicDescription canonicalAudioFormat(double rate, uint32_t channels);

} // namespace orvo
