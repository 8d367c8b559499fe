// Helpers shared by the chord-shape cache and generator tests.
#pragma once

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "model/VELKChordShape.h"

namespace orvo::test {

// Neck frets for strings 0…5 ("x" muted), e.g. "x30023"; frets above 9 in
// parentheses.
inline std::string neckFrets(const VELKChordShape& shape) {
    auto json = shape.serializationDictionary();
    const int base = json["fret"].get<int>();
    std::string out;
    for (int fret : json["indicators"].get<std::vector<int>>()) {
        if (fret < 0) {
            out += "x";
            continue;
        }
        const int neck = base == 0 ? fret : base + fret;
        out += neck < 10 ? std::to_string(neck) : "(" + std::to_string(neck) + ")";
    }
    return out;
}

// Builds a shape from neck-relative frets for strings 0… at a base fret.
inline VELKChordShapePtr shapeOf(const std::vector<int>& frets, uint8_t baseFret) {
    std::vector<VELKFretIndicatorPtr> indicators;
    for (std::size_t i = 0; i < frets.size(); ++i)
        indicators.push_back(VELKFretIndicator::indicatorAtFret(static_cast<int8_t>(frets[i]), static_cast<uint8_t>(i)));
    return VELKChordShape::shapeFromIndicatorArray(indicators, baseFret);
}

// A fresh directory under the system temp folder, removed on destruction.
class TemporaryDirectory {
public:
    TemporaryDirectory() {
        std::random_device device;
        path_ = std::filesystem::temp_directory_path() / ("orvo-model-" + std::to_string(device()) + std::to_string(device()));
        std::filesystem::create_directories(path_);
    }
    ~TemporaryDirectory() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    const std::filesystem::path& path() const { return path_; }
    void write(const std::filesystem::path& relative, const std::vector<uint8_t>& bytes) const {
        std::filesystem::create_directories((path_ / relative).parent_path());
        std::ofstream out(path_ / relative, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    void write(const std::filesystem::path& relative, const std::string& text) const {
        write(relative, std::vector<uint8_t>(text.begin(), text.end()));
    }

private:
    std::filesystem::path path_;
};

} // namespace orvo::test
