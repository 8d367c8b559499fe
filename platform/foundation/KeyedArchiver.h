// Keyed archives: the binary property-list layout documents and caches use.
//
//   { "$archiver": "NSKeyedArchiver", "$version": 100000,
//     "$top": { key: value, ... }, "$objects": [ "$null", ... ] }
//
// Objects, strings, data, arrays and dictionaries live in "$objects" and are
// referenced by UID; index 0 is "$null", the null reference. An object record
// is a dictionary of its keys plus "$class", a UID of the class record
// {"$classname", "$classes"}. The same shared object encoded twice is stored
// once (by identity); equal strings, equal number objects and class records
// are stored once. Arrays are "NSArray" records ("NS.objects"), dictionaries
// "NSDictionary" records ("NS.keys", "NS.objects"). Scalars encoded with
// encodeInt64 etc. are inline in the record; encode*Object stores number
// objects.
//
// Two modes: the keys of a KeyedArchiver go directly into "$top" (a
// document's root archive), and archivedDataWithRootObject() writes a single
// object as "$top" = {"root": UID}.
//
// Decoding never trusts the archive: a UID out of range, a reference cycle,
// nesting deeper than kMaxArchiveDepth, a value of the wrong type, an unknown
// or disallowed class, or a decoding factory that throws makes that value
// decode as null / 0 / empty and appends an error record (errors()); every
// other value still decodes. Each object is decoded once (by UID), and the
// work of decoding property lists is bounded (kMaxArchiveDecodeSteps).
//
// An archiver or unarchiver is used from one thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/foundation/Coding.h"
#include "platform/foundation/PropertyList.h"

namespace orvo {

inline constexpr const char* kKeyedArchiveErrorDomain = "OrvoKeyedArchiveErrorDomain";
enum KeyedArchiveErrorCode : long {
    kCoderReadCorruptError = 4864,  // not an archive, or a value of the wrong form
    kCoderValueNotFoundError = 4865, // the root object is missing
    kCoderInvalidValueError = 4866,  // a value that cannot be encoded or an object that failed to decode
};

inline constexpr const char* kKeyedArchiverName = "NSKeyedArchiver";
inline constexpr int64_t kKeyedArchiveVersion = 100000;
inline constexpr const char* kKeyedArchiveRootKey = "root";
inline constexpr size_t kMaxArchiveDepth = 200;
inline constexpr size_t kMaxArchiveDecodeSteps = 1'000'000;

class KeyedArchiver final : public Coder {
public:
    KeyedArchiver();

    // A single root object: "$top" = {"root": …}.
    static std::optional<std::vector<uint8_t>> archivedDataWithRootObject(const ConstCodingPtr& root,
                                                                          Error* error = nullptr);

    // Ends encoding and returns the binary property list. Later calls and
    // later encodes fail.
    std::optional<std::vector<uint8_t>> finishEncoding(Error* error = nullptr);
    // The archive as a property-list value (for inspection), without ending encoding.
    PlistValue archiveValue() const;

    // ---- Coder: encoding ----
    void encodeObject(const ConstCodingPtr& object, std::string_view key) override;
    void encodeString(const std::string& value, std::string_view key) override;
    void encodeData(const std::vector<uint8_t>& value, std::string_view key) override;
    void encodeBytes(const void* bytes, size_t length, std::string_view key) override;
    void encodeBool(bool value, std::string_view key) override;
    void encodeInt32(int32_t value, std::string_view key) override;
    void encodeInt64(int64_t value, std::string_view key) override;
    void encodeUInt64(uint64_t value, std::string_view key) override;
    void encodeFloat(float value, std::string_view key) override;
    void encodeDouble(double value, std::string_view key) override;
    void encodeBoolObject(bool value, std::string_view key) override;
    void encodeInt64Object(int64_t value, std::string_view key) override;
    void encodeUInt64Object(uint64_t value, std::string_view key) override;
    void encodeDoubleObject(double value, std::string_view key) override;
    void encodeObjectArray(const std::vector<ConstCodingPtr>& values, std::string_view key) override;
    void encodeStringArray(const std::vector<std::string>& values, std::string_view key) override;
    void encodeObjectDictionary(const std::map<std::string, ConstCodingPtr>& values, std::string_view key) override;
    void encodePropertyList(const PlistValue& value, std::string_view key) override;

    // ---- Coder: decoding is not available on an archiver (null / 0, with an error) ----
    bool containsValueForKey(std::string_view key) const override;
    CodingPtr decodeObject(std::string_view key, const std::vector<std::string>& allowedClasses = {}) override;
    std::optional<std::string> decodeString(std::string_view key) override;
    std::optional<std::vector<uint8_t>> decodeData(std::string_view key) override;
    bool decodeBool(std::string_view key) override;
    int32_t decodeInt32(std::string_view key) override;
    int64_t decodeInt64(std::string_view key) override;
    uint64_t decodeUInt64(std::string_view key) override;
    float decodeFloat(std::string_view key) override;
    double decodeDouble(std::string_view key) override;
    std::vector<CodingPtr> decodeObjectArray(std::string_view key,
                                             const std::vector<std::string>& allowedClasses = {}) override;
    std::vector<std::string> decodeStringArray(std::string_view key) override;
    std::map<std::string, CodingPtr> decodeObjectDictionary(std::string_view key,
                                                            const std::vector<std::string>& allowedClasses = {}) override;

    std::optional<Error> error() const override;
    std::vector<Error> errors() const override { return errors_; }
    void failWithError(Error error) override;

private:
    PlistValue::Dictionary& current() { return records_.back(); }
    void set(std::string_view key, PlistValue value);
    uint64_t addObject(PlistValue value); // returns its UID
    uint64_t referenceForObject(const ConstCodingPtr& object);
    uint64_t referenceForString(const std::string& value);
    uint64_t referenceForNumber(const PlistValue& number);
    uint64_t referenceForClass(const std::vector<std::string>& hierarchy);
    uint64_t referenceForPlist(const PlistValue& value, size_t depth);
    bool usable(std::string_view key);

    std::vector<PlistValue> objects_;
    std::vector<PlistValue::Dictionary> records_; // [0] is "$top"
    std::unordered_map<const Coding*, uint64_t> objectUIDs_;
    std::vector<ConstCodingPtr> retained_; // keeps identities stable while encoding
    std::unordered_map<std::string, uint64_t> stringUIDs_;
    std::unordered_map<std::string, uint64_t> classUIDs_;
    std::map<std::pair<int, uint64_t>, uint64_t> numberUIDs_;
    std::vector<Error> errors_;
    bool finished_ = false;
};

class KeyedUnarchiver final : public Coder {
public:
    // Null (and *error) when the bytes are not a property list, or not a
    // keyed archive ("$archiver", "$objects", "$top" missing or wrong).
    static std::unique_ptr<KeyedUnarchiver> create(const uint8_t* bytes, size_t length, Error* error = nullptr);
    static std::unique_ptr<KeyedUnarchiver> create(const std::vector<uint8_t>& bytes, Error* error = nullptr) {
        return create(bytes.data(), bytes.size(), error);
    }
    // The root object of a single-object archive, if its class (or one of
    // its superclasses in "$classes") is allowed; null and *error otherwise.
    static CodingPtr unarchivedObjectOfClasses(const std::vector<uint8_t>& bytes,
                                               const std::vector<std::string>& allowedClasses,
                                               Error* error = nullptr);

    // Keys of the record being decoded ("$top" at first).
    std::vector<std::string> allKeys() const;

    // ---- Coder: decoding ----
    bool containsValueForKey(std::string_view key) const override;
    CodingPtr decodeObject(std::string_view key, const std::vector<std::string>& allowedClasses = {}) override;
    std::optional<std::string> decodeString(std::string_view key) override;
    std::optional<std::vector<uint8_t>> decodeData(std::string_view key) override;
    bool decodeBool(std::string_view key) override;
    int32_t decodeInt32(std::string_view key) override;
    int64_t decodeInt64(std::string_view key) override;
    uint64_t decodeUInt64(std::string_view key) override;
    float decodeFloat(std::string_view key) override;
    double decodeDouble(std::string_view key) override;
    std::vector<CodingPtr> decodeObjectArray(std::string_view key,
                                             const std::vector<std::string>& allowedClasses = {}) override;
    std::vector<std::string> decodeStringArray(std::string_view key) override;
    std::map<std::string, CodingPtr> decodeObjectDictionary(std::string_view key,
                                                            const std::vector<std::string>& allowedClasses = {}) override;
    std::optional<PlistValue> decodePropertyList(std::string_view key) override;

    // ---- Coder: encoding is not available on an unarchiver (ignored, with an error) ----
    void encodeObject(const ConstCodingPtr& object, std::string_view key) override;
    void encodeString(const std::string& value, std::string_view key) override;
    void encodeData(const std::vector<uint8_t>& value, std::string_view key) override;
    void encodeBool(bool value, std::string_view key) override;
    void encodeInt32(int32_t value, std::string_view key) override;
    void encodeInt64(int64_t value, std::string_view key) override;
    void encodeUInt64(uint64_t value, std::string_view key) override;
    void encodeFloat(float value, std::string_view key) override;
    void encodeDouble(double value, std::string_view key) override;
    void encodeObjectArray(const std::vector<ConstCodingPtr>& values, std::string_view key) override;
    void encodeStringArray(const std::vector<std::string>& values, std::string_view key) override;
    void encodeObjectDictionary(const std::map<std::string, ConstCodingPtr>& values, std::string_view key) override;

    std::optional<Error> error() const override;
    std::vector<Error> errors() const override { return errors_; }
    void failWithError(Error error) override;

private:
    KeyedUnarchiver() = default;
    const PlistValue* valueForKey(std::string_view key) const;
    // Follows a UID to its object; inline values are returned as they are.
    // Null for the null reference, or (with an error) for a bad UID.
    const PlistValue* resolve(const PlistValue& value, std::string_view key);
    CodingPtr objectForReference(const PlistValue& value, const std::vector<std::string>& allowedClasses,
                                 std::string_view key);
    std::optional<std::string> stringForValue(const PlistValue& value, std::string_view key);
    const PlistValue* numberForKey(std::string_view key);
    const PlistValue::Array* collection(const PlistValue* record, const char* field, std::string_view key);
    std::optional<PlistValue> plistForValue(const PlistValue& value, size_t depth, std::string_view key);
    std::optional<std::string> classNameOf(const PlistValue::Dictionary& record, std::vector<std::string>* classes);
    void record(long code, const std::string& description, std::string_view key);

    PlistValue archive_;
    const PlistValue::Array* objects_ = nullptr;
    std::vector<const PlistValue::Dictionary*> records_; // [0] is "$top"
    std::unordered_map<uint64_t, CodingPtr> decoded_;
    std::unordered_set<uint64_t> inProgress_;
    size_t steps_ = 0;
    std::vector<Error> errors_;
};

} // namespace orvo
