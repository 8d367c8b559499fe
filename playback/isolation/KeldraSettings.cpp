/*
 * Turns isolation settings into a flat JSON object and back. Encoding checks only that the four
 * numbers are finite; the range rules are applied in decoding. Decoding works in stages, first the
 * JSON object, then the six keys and their types, then the ranges, and stops at the first failure,
 * so *error names one cause. A settings value is built only after the last check has passed.
 */
#include "playback/isolation/KeldraSettings.h"

#include "isolation/core/KeldraCore.h"
#include "platform/foundation/Json.h"

#include <cmath>
#include <string>

namespace orvo {

namespace {

constexpr const char* kUnreadable = "The isolation settings could not be read.";

bool refuse(Error* error, long code, const std::string& reason) {
    Error refused(kKeldraSettingsErrorDomain, code, kUnreadable, reason);
    // The position recorded is this helper's own for every refusal; the code and the reason tell
    // the cases apart.
    refused.at(__FILE__, __LINE__, __func__);
    return fail(error, std::move(refused));
}

// Finite, and still finite once narrowed to the isolator's single precision.
bool finiteAsFloat(double v) { return std::isfinite(v) && std::isfinite(static_cast<float>(v)); }

} // namespace

std::optional<std::vector<uint8_t>> KeldraSettings::JSONData(Error* error) const {
    // Settings taken from the controller are widened floats, so for them finite here also means
    // finite in single precision.
    for (double v : {pan, width, startFrequency, endFrequency}) {
        if (!std::isfinite(v)) {
            fail(error, ORVO_ERROR_HERE(kKeldraSettingsErrorDomain, kKeldraSettingsWriteError,
                                        "The isolation settings could not be saved."));
            return std::nullopt;
        }
    }
    Json object = Json::object();
    object["bypass"] = bypass;
    object["mute"] = mute;
    object["pan"] = pan;
    object["width"] = width;
    object["startFrequency"] = startFrequency;
    object["endFrequency"] = endFrequency;
    return dumpJSONData(object);
}

std::optional<KeldraSettings> KeldraSettings::fromJSONData(const std::vector<uint8_t>& data, Error* error) {
    // Takes the parser's own message, which goes no further: broken syntax and a top level such as
    // [1, 2] give the caller the same refusal.
    Error parseError;
    const std::optional<Json> json = parseJSON(data, &parseError);
    if (!json || !json->is_object()) {
        refuse(error, kKeldraSettingsNotJSONError, "The file does not hold isolation settings.");
        return std::nullopt;
    }
    auto flag = [&](const char* key, bool& out) {
        const auto it = json->find(key);
        if (it == json->end() || !it->is_boolean())
            return refuse(error, kKeldraSettingsMissingKeyError,
                          std::string("The setting \"") + key + "\" is missing or is not true or false.");
        out = it->get<bool>();
        return true;
    };
    auto number = [&](const char* key, double& out) {
        const auto it = json->find(key);
        if (it == json->end() || !it->is_number())
            return refuse(error, kKeldraSettingsMissingKeyError,
                          std::string("The setting \"") + key + "\" is missing or is not a number.");
        out = it->get<double>();
        // 1e39 fits a double but lies beyond the largest float, about 3.4e38, so it is refused
        // here.
        if (!finiteAsFloat(out))
            return refuse(error, kKeldraSettingsOutOfRangeError, std::string("The setting \"") + key + "\" is too large.");
        return true;
    };
    bool bypass = false, mute = false;
    double pan = 0, width = 0, start = 0, end = 0;
    if (!flag("bypass", bypass) || !flag("mute", mute) || !number("pan", pan) || !number("width", width) ||
        !number("startFrequency", start) || !number("endFrequency", end))
        return std::nullopt;

    // Checked in single precision, as the isolator will hold them.
    const float p = static_cast<float>(pan), w = static_cast<float>(width);
    const float lo = static_cast<float>(start), hi = static_cast<float>(end);
    if (!(p >= KeldraMinPan && p <= KeldraMaxPan)) {
        refuse(error, kKeldraSettingsOutOfRangeError, "The pan position must lie between -1 and 1.");
        return std::nullopt;
    }
    if (!(w >= KeldraMinPanWidth && w <= KeldraMaxPanWidth)) {
        refuse(error, kKeldraSettingsOutOfRangeError, "The pan width must lie between 0.1 and 2.");
        return std::nullopt;
    }
    if (!(lo > 0.0f)) {
        refuse(error, kKeldraSettingsOutOfRangeError, "The low edge of the frequency band must lie above 0 Hz.");
        return std::nullopt;
    }
    // Edges that differ only as doubles are refused too: 100.000001 and 100.000002 both narrow to
    // 100.
    if (!(lo < hi)) {
        refuse(error, kKeldraSettingsOutOfRangeError,
               "The low edge of the frequency band must lie below its high edge.");
        return std::nullopt;
    }
    // Returns the doubles as read; applySettings narrows them with the same cast, so the isolator
    // is given the values checked above.
    return KeldraSettings(bypass, mute, pan, width, start, end);
}

} // namespace orvo
