// Registers the model's archive classes with the keyed-coding registry.
#include <mutex>

#include "model/VChord.h"
#include "model/VELKChordShape.h"
#include "model/VStringedInstrumentDescription.h"
#include "model/VNote.h"
#include "model/VPitch.h"

namespace orvo {
namespace {

template <class T> CodingFactory factoryOf() {
    return [](Coder& coder) -> CodingPtr { return std::const_pointer_cast<T>(T::decodeWithCoder(coder)); };
}

template <class T> CodingFactory indicatorFactory() {
    return [](Coder& coder) -> CodingPtr {
        auto indicator = std::make_shared<T>();
        VELKFretIndicator::decodeFretAndString(coder, *indicator);
        return indicator;
    };
}

} // namespace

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
        registerCodingClass(VELKFretIndicator::kCodingClassName, indicatorFactory<VELKFretIndicator>());
        registerCodingClass(VELKMutedFretIndicator::kCodingClassName, indicatorFactory<VELKMutedFretIndicator>());
        registerCodingClass(VELKOpenFretIndicator::kCodingClassName, indicatorFactory<VELKOpenFretIndicator>());
    });
}

} // namespace orvo
