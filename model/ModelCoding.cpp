// Registers the model's archive classes with the keyed-coding registry.
#include <mutex>

#include "model/VChord.h"
#include "model/VNote.h"
#include "model/VPitch.h"

namespace orvo {
namespace {

template <class T> CodingFactory factoryOf() {
    return [](Coder& coder) -> CodingPtr { return std::const_pointer_cast<T>(T::decodeWithCoder(coder)); };
}

} // namespace

void registerModelCodingClasses() {
    static std::once_flag once;
    std::call_once(once, [] {
        registerCodingClass(VNote::kCodingClassName, factoryOf<VNote>());
        registerCodingClass(VPitch::kCodingClassName, factoryOf<VPitch>());
        registerCodingClass(VChord::kCodingClassName, factoryOf<VChord>());
    });
}

} // namespace orvo
