/*
 * Keeps one process-wide table from archive class name to factory, with a mutex held during
 * registration and lookup.
 */
#include "platform/foundation/Coding.h"

#include <mutex>
#include <unordered_map>

namespace orvo {
namespace {
std::mutex& registryMutex() {
    // Built on first use, so static initialisers in other source files can register at any point.
    static std::mutex m;
    return m;
}
std::unordered_map<std::string, CodingFactory>& registry() {
    static std::unordered_map<std::string, CodingFactory> r;
    return r;
}
} // namespace

void registerCodingClass(const std::string& className, CodingFactory factory) {
    std::lock_guard lock(registryMutex());
    // A second registration under the same name replaces the first.
    registry()[className] = std::move(factory);
}

CodingFactory codingFactory(const std::string& className) {
    std::lock_guard lock(registryMutex());
    auto it = registry().find(className);
    return it == registry().end() ? CodingFactory{} : it->second;
}

} // namespace orvo
