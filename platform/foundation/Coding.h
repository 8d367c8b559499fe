// Keyed coding: the interface model classes archive themselves through.
//
// A class that archives itself derives from Coding, names its archive class
// ("$classname", with its superclass chain in "$classes"), writes its fields
// by key in encodeWithCoder(), and registers a decoding factory under its
// class name with registerCodingClass(). The keyed archiver / unarchiver
// (KeyedArchiver.h) implement Coder over binary property lists.
//
// Decoding is lenient the way stored documents need: a number stored inline
// or by reference decodes as any number kind, a missing key decodes as
// 0 / false / empty / null, and a value of the wrong type decodes as
// null / 0 while the coder records an error (error()).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/Error.h"
#include "platform/foundation/PropertyList.h"

namespace orvo {

class Coder;

class Coding {
public:
    virtual ~Coding() = default;
    // "$classname" of the archived object.
    virtual std::string codingClassName() const = 0;
    // "$classes": the class name first, then its superclasses ("NSObject" last).
    virtual std::vector<std::string> codingClassHierarchy() const { return {codingClassName(), "NSObject"}; }
    virtual void encodeWithCoder(Coder& coder) const = 0;
};

using CodingPtr = std::shared_ptr<Coding>;
using ConstCodingPtr = std::shared_ptr<const Coding>;

class Coder {
public:
    virtual ~Coder() = default;

    // ---- Encoding (keyed) ----
    virtual void encodeObject(const ConstCodingPtr& object, std::string_view key) = 0; // null → "$null"
    virtual void encodeString(const std::string& value, std::string_view key) = 0;
    virtual void encodeData(const std::vector<uint8_t>& value, std::string_view key) = 0;
    virtual void encodeBool(bool value, std::string_view key) = 0;
    virtual void encodeInt32(int32_t value, std::string_view key) = 0;
    virtual void encodeInt64(int64_t value, std::string_view key) = 0;
    virtual void encodeUInt64(uint64_t value, std::string_view key) = 0;
    virtual void encodeFloat(float value, std::string_view key) = 0;
    virtual void encodeDouble(double value, std::string_view key) = 0;
    // An array of objects (null elements allowed) stored as an archived array.
    virtual void encodeObjectArray(const std::vector<ConstCodingPtr>& values, std::string_view key) = 0;
    virtual void encodeStringArray(const std::vector<std::string>& values, std::string_view key) = 0;
    // A string-keyed dictionary of objects stored as an archived dictionary.
    virtual void encodeObjectDictionary(const std::map<std::string, ConstCodingPtr>& values,
                                        std::string_view key) = 0;

    // ---- Decoding (keyed) ----
    virtual bool containsValueForKey(std::string_view key) const = 0;
    // Null when missing, "$null", of a class not registered, or (when
    // allowedClasses is not empty) of a class not in allowedClasses.
    virtual CodingPtr decodeObject(std::string_view key, const std::vector<std::string>& allowedClasses = {}) = 0;
    virtual std::optional<std::string> decodeString(std::string_view key) = 0;
    virtual std::optional<std::vector<uint8_t>> decodeData(std::string_view key) = 0;
    virtual bool decodeBool(std::string_view key) = 0;
    virtual int32_t decodeInt32(std::string_view key) = 0;
    virtual int64_t decodeInt64(std::string_view key) = 0;
    virtual uint64_t decodeUInt64(std::string_view key) = 0;
    virtual float decodeFloat(std::string_view key) = 0;
    virtual double decodeDouble(std::string_view key) = 0;
    virtual std::vector<CodingPtr> decodeObjectArray(std::string_view key,
                                                     const std::vector<std::string>& allowedClasses = {}) = 0;
    virtual std::vector<std::string> decodeStringArray(std::string_view key) = 0;
    virtual std::map<std::string, CodingPtr> decodeObjectDictionary(
        std::string_view key, const std::vector<std::string>& allowedClasses = {}) = 0;

    // ---- Added forms (defaults fall back to the forms above) ----
    // Raw bytes without building a vector first (large float blocks).
    virtual void encodeBytes(const void* bytes, size_t length, std::string_view key) {
        const auto* p = static_cast<const uint8_t*>(bytes);
        encodeData(std::vector<uint8_t>(p, p + length), key);
    }
    // Numbers as number objects of the archive (referenced from the record)
    // rather than inline scalars; decoded by the same decode* calls.
    virtual void encodeBoolObject(bool value, std::string_view key) { encodeBool(value, key); }
    virtual void encodeInt64Object(int64_t value, std::string_view key) { encodeInt64(value, key); }
    virtual void encodeUInt64Object(uint64_t value, std::string_view key) { encodeUInt64(value, key); }
    virtual void encodeDoubleObject(double value, std::string_view key) { encodeDouble(value, key); }
    // A property-list value stored as archive objects: strings, number
    // objects, data, dates, arrays and string-keyed dictionaries of them
    // (for example an array of number objects). A coder that cannot store it
    // records an error.
    virtual void encodePropertyList(const PlistValue& value, std::string_view key) {
        (void)value;
        failWithError(Error("OrvoKeyedArchiveErrorDomain", 4866,
                            "This coder cannot store the property list under \"" + std::string(key) + "\"."));
    }
    // The value under key as a property list (numbers, strings, data, dates,
    // arrays, dictionaries; archived objects of other classes are left out).
    virtual std::optional<PlistValue> decodePropertyList(std::string_view key) {
        (void)key;
        return std::nullopt;
    }
    // Every decoding problem met, in order (error() is the first).
    virtual std::vector<Error> errors() const {
        auto e = error();
        return e ? std::vector<Error>{*e} : std::vector<Error>{};
    }

    // Typed convenience: decodeObject then dynamic_pointer_cast.
    template <class T> std::shared_ptr<T> decodeObjectOfClass(std::string_view key) {
        return std::dynamic_pointer_cast<T>(decodeObject(key));
    }

    // The first decoding problem met (wrong type, bad reference, ...), if any.
    virtual std::optional<Error> error() const = 0;
    // A class's decoder reports that its fields don't make a valid object.
    virtual void failWithError(Error error) = 0;
};

// Factory that builds an object from a decoder positioned on its record;
// returns null when the record is not a valid object of the class.
using CodingFactory = std::function<CodingPtr(Coder&)>;

// Registers the factory for an archive class name (thread-safe; typically
// called from a static initialiser or the first use of the class).
void registerCodingClass(const std::string& className, CodingFactory factory);
// The factory of a class name, or an empty function.
CodingFactory codingFactory(const std::string& className);

} // namespace orvo
