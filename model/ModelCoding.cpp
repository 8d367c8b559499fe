// Registers the model's archive classes with the keyed-coding registry.
#include <mutex>

#include "model/OrvoDocumentMetadata.h"
#include "model/OrvoNoteEntryStorage.h"
#include "model/OrvoUserEntry.h"
#include "model/VChord.h"
#include "model/VELKChordShape.h"
#include "model/VStringedInstrumentDescription.h"
#include "model/VNote.h"
#include "model/VPitch.h"

namespace orvo {
namespace {

// Makes a factory that leaves the whole decoding to T::decodeWithCoder. The cast drops const from
// the pointee where there is one, shares ownership with the decoded pointer and passes a null
// result on as null.
template <class T> CodingFactory factoryOf() {
    return [](Coder& coder) -> CodingPtr { return std::const_pointer_cast<T>(T::decodeWithCoder(coder)); };
}

// Makes a factory for classes that share one decoding routine: a default T is created first and
// decodeFretAndString fills it in place. T therefore needs a default constructor, and this factory
// has no path that returns null.
template <class T> CodingFactory indicatorFactory() {
    return [](Coder& coder) -> CodingPtr {
        auto indicator = std::make_shared<T>();
        VELKFretIndicator::decodeFretAndString(coder, *indicator);
        return indicator;
    };
}

} // namespace

// Decodes a user entry in three steps: the event id goes to T's constructor, the location is set
// next, and decodeFields reads the rest. If decodeFields reports failure, the half-filled entry is
// dropped and the result is null.
template <class T> CodingPtr decodeUserEntry(Coder& coder) {
    // Both keys are checked before an entry is made, so an archive lacking either one gives null
    // instead of an entry with a made-up id or position.
    if (!coder.containsValueForKey(OrvoUserEntry::kEventIdKey) || !coder.containsValueForKey(OrvoUserEntry::kLocationKey))
        return nullptr;
    auto entry = std::make_shared<T>(coder.decodeUInt64(OrvoUserEntry::kEventIdKey));
    entry->setLocation(coder.decodeInt64(OrvoUserEntry::kLocationKey));
    // The base reference makes the compiler look up decodeFields and check access in
    // OrvoUserEntry, so a T that hides the name does not get in the way.
    if (!static_cast<OrvoUserEntry&>(*entry).decodeFields(coder)) return nullptr;
    return entry;
}

// Later calls do nothing, and a call made while another thread is registering waits for it, so the
// classes are registered on return. If a registration throws, the flag stays unset and the next
// call starts again from the first class.
void registerModelCodingClasses() {
    static std::once_flag once;
    std::call_once(once, [] {
        registerCodingClass(VNote::kCodingClassName, factoryOf<VNote>());
        registerCodingClass(VPitch::kCodingClassName, factoryOf<VPitch>());
        registerCodingClass(VChord::kCodingClassName, factoryOf<VChord>());
        registerCodingClass(VStringedInstrumentTuning::kCodingClassName, factoryOf<VStringedInstrumentTuning>());
        registerCodingClass(VStringedInstrumentDescription::kCodingClassName,
                            factoryOf<VStringedInstrumentDescription>());
        registerCodingClass(VELKChordShape::kCodingClassName, factoryOf<VELKChordShape>());
        registerCodingClass(VELKBarreIndicator::kCodingClassName, factoryOf<VELKBarreIndicator>());
        // These three go through the shared fret-and-string routine, while the barre class above
        // has its own decodeWithCoder.
        registerCodingClass(VELKFretIndicator::kCodingClassName, indicatorFactory<VELKFretIndicator>());
        registerCodingClass(VELKMutedFretIndicator::kCodingClassName, indicatorFactory<VELKMutedFretIndicator>());
        registerCodingClass(VELKOpenFretIndicator::kCodingClassName, indicatorFactory<VELKOpenFretIndicator>());
        // decodeUserEntry already takes a Coder and returns a CodingPtr, so its instances are
        // registered directly. A further entry class needs a constructor taking the event id.
        registerCodingClass(OrvoBeatEntry::kCodingClassName, decodeUserEntry<OrvoBeatEntry>);
        registerCodingClass(OrvoTimeSignatureEntry::kCodingClassName, decodeUserEntry<OrvoTimeSignatureEntry>);
        registerCodingClass(OrvoTempoEntry::kCodingClassName, decodeUserEntry<OrvoTempoEntry>);
        registerCodingClass(OrvoChordEntry::kCodingClassName, decodeUserEntry<OrvoChordEntry>);
        registerCodingClass(OrvoNoteEntry::kCodingClassName, decodeUserEntry<OrvoNoteEntry>);
        registerCodingClass(OrvoKeyEntry::kCodingClassName, decodeUserEntry<OrvoKeyEntry>);
        registerCodingClass(OrvoStandardPitchEntry::kCodingClassName, decodeUserEntry<OrvoStandardPitchEntry>);
        registerCodingClass(OrvoMarkerEntry::kCodingClassName, decodeUserEntry<OrvoMarkerEntry>);
        registerCodingClass(OrvoRegionEntry::kCodingClassName, decodeUserEntry<OrvoRegionEntry>);
        registerCodingClass(OrvoVerseRegionEntry::kCodingClassName, decodeUserEntry<OrvoVerseRegionEntry>);
        registerCodingClass(OrvoChorusRegionEntry::kCodingClassName, decodeUserEntry<OrvoChorusRegionEntry>);
        registerCodingClass(OrvoBridgeRegionEntry::kCodingClassName, decodeUserEntry<OrvoBridgeRegionEntry>);
        registerCodingClass(OrvoMarkerRegionEntry::kCodingClassName, decodeUserEntry<OrvoMarkerRegionEntry>);
        registerCodingClass(OrvoNoteEntryStorage::kCodingClassName, factoryOf<OrvoNoteEntryStorage>());
        registerCodingClass(OrvoDocumentMetadata::kCodingClassName, factoryOf<OrvoDocumentMetadata>());
    });
}

} // namespace orvo
