// MemoryCoder: a dictionary-backed keyed Coder for tests.
//
// Encoding an object makes a Record (class name, class chain and a map of
// key → value); nested objects become nested records. Decoding builds objects
// back through the class registry, with the same leniency as the real
// archiver: any number kind decodes as any number, a missing key decodes as
// 0 / false / empty / null, a wrong type decodes as null / 0 and is recorded
// in error(). Tests read and edit the records to check keys and values and to
// fabricate damaged archives.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/foundation/Coding.h"

namespace orvo::test {

// Stores encoded values in a tree of Records and reads them back, so that tests can look at the
// tree in between. archive gives each object a new Record and a coder writing into it; encoding a
// nested object calls archive again, which builds the tree depth first. Decoding goes the other
// way: objectOf finds the factory for a record's class name and gives it a child coder on that
// record. The coders of one decoding share a single error slot, so a type mismatch deep in the
// tree is visible from the outermost coder.
class MemoryCoder final : public Coder {
public:
    struct Record;
    using RecordPtr = std::shared_ptr<Record>;
    using ObjectArray = std::vector<RecordPtr>;
    using ObjectDictionary = std::map<std::string, RecordPtr>;
    using StringArray = std::vector<std::string>;
    using Data = std::vector<uint8_t>;
    // A null RecordPtr is the archive's "$null".
    using Value = std::variant<bool, int64_t, uint64_t, double, std::string, Data, RecordPtr, ObjectArray, StringArray,
                               ObjectDictionary>;
    struct Record {
        std::string className;
        std::vector<std::string> classes;
        // The transparent comparator lets find() take a string_view without building a string.
        std::map<std::string, Value, std::less<>> values;
    };

    // A fresh, empty record to encode into.
    MemoryCoder() : record_(std::make_shared<Record>()), error_(std::make_shared<std::optional<Error>>()) {}
    // Decodes from (or encodes into) an existing record.
    explicit MemoryCoder(RecordPtr record)
        : record_(std::move(record)), error_(std::make_shared<std::optional<Error>>()) {}

    // The record of one object (null for a null object).
    static RecordPtr archive(const ConstCodingPtr& object) {
        if (!object) return nullptr;
        // A new record on each call: an object reached through two keys is stored twice, and that
        // the two were one object is not kept.
        auto record = std::make_shared<Record>();
        record->className = object->codingClassName();
        record->classes = object->codingClassHierarchy();
        MemoryCoder coder(record);
        object->encodeWithCoder(coder);
        return record;
    }
    // The object of a record through the class registry (null when the
    // record is null, its class unknown, or its factory refuses it).
    static CodingPtr unarchive(const RecordPtr& record, std::optional<Error>* errorOut = nullptr) {
        // This coder has no record of its own; it only supplies the error slot that the whole
        // decoding shares. The empty class list below lets the top object be of any registered
        // class.
        MemoryCoder coder(nullptr);
        CodingPtr object = coder.objectOf(record, {});
        if (errorOut) *errorOut = coder.error();
        return object;
    }
    // Null when the object cannot be rebuilt and also when the rebuilt object is not a T; a
    // decoding error is not reported here, so use unarchive to see it.
    template <class T> static std::shared_ptr<T> roundTrip(const ConstCodingPtr& object) {
        return std::dynamic_pointer_cast<T>(unarchive(archive(object)));
    }

    const RecordPtr& record() const { return record_; }

    // ---- Encoding ----
    void encodeObject(const ConstCodingPtr& object, std::string_view key) override { set(key, archive(object)); }
    void encodeString(const std::string& value, std::string_view key) override { set(key, value); }
    void encodeData(const std::vector<uint8_t>& value, std::string_view key) override { set(key, value); }
    void encodeBool(bool value, std::string_view key) override { set(key, value); }
    // Widened to 64 bits, so a test inspecting the record must look for int64_t, not int32_t.
    // Floats are likewise stored as double.
    void encodeInt32(int32_t value, std::string_view key) override { set(key, static_cast<int64_t>(value)); }
    void encodeInt64(int64_t value, std::string_view key) override { set(key, value); }
    void encodeUInt64(uint64_t value, std::string_view key) override { set(key, value); }
    void encodeFloat(float value, std::string_view key) override { set(key, static_cast<double>(value)); }
    void encodeDouble(double value, std::string_view key) override { set(key, value); }
    void encodeObjectArray(const std::vector<ConstCodingPtr>& values, std::string_view key) override {
        ObjectArray array;
        // A null object adds a null record, so the later elements keep their indexes.
        for (const auto& v : values) array.push_back(archive(v));
        set(key, std::move(array));
    }
    void encodeStringArray(const std::vector<std::string>& values, std::string_view key) override { set(key, values); }
    void encodeObjectDictionary(const std::map<std::string, ConstCodingPtr>& values, std::string_view key) override {
        ObjectDictionary dictionary;
        for (const auto& [k, v] : values) dictionary[k] = archive(v);
        set(key, std::move(dictionary));
    }

    // ---- Decoding ----
    bool containsValueForKey(std::string_view key) const override {
        // True also for a key that holds a null object, which decodeObject alone cannot tell from
        // a missing key.
        return record_ && record_->values.find(key) != record_->values.end();
    }
    CodingPtr decodeObject(std::string_view key, const std::vector<std::string>& allowedClasses = {}) override {
        const Value* v = find(key);
        if (!v) return nullptr;
        if (const auto* r = std::get_if<RecordPtr>(v)) return objectOf(*r, allowedClasses);
        // Records the mismatch and returns null. The other null results, from a missing key, a
        // null record, a class not allowed or a class without a factory, record no error here.
        return wrongType(key);
    }
    std::optional<std::string> decodeString(std::string_view key) override {
        const Value* v = find(key);
        if (!v) return std::nullopt;
        if (const auto* s = std::get_if<std::string>(v)) return *s;
        wrongType(key);
        // The caller sees the same empty optional as for a missing key; only error() tells the two
        // apart.
        return std::nullopt;
    }
    std::optional<std::vector<uint8_t>> decodeData(std::string_view key) override {
        const Value* v = find(key);
        if (!v) return std::nullopt;
        if (const auto* d = std::get_if<Data>(v)) return *d;
        wrongType(key);
        return std::nullopt;
    }
    // Goes through the integer conversion, so any nonzero stored integer reads as true.
    bool decodeBool(std::string_view key) override { return number<int64_t>(key) != 0; }
    int32_t decodeInt32(std::string_view key) override { return static_cast<int32_t>(number<int64_t>(key)); }
    int64_t decodeInt64(std::string_view key) override { return number<int64_t>(key); }
    uint64_t decodeUInt64(std::string_view key) override { return number<uint64_t>(key); }
    float decodeFloat(std::string_view key) override { return static_cast<float>(number<double>(key)); }
    double decodeDouble(std::string_view key) override { return number<double>(key); }
    std::vector<CodingPtr> decodeObjectArray(std::string_view key,
                                             const std::vector<std::string>& allowedClasses = {}) override {
        std::vector<CodingPtr> result;
        const Value* v = find(key);
        if (!v) return result;
        const auto* array = std::get_if<ObjectArray>(v);
        if (!array) {
            wrongType(key);
            return result;
        }
        // An element that cannot be rebuilt stays as a null pointer, so the result is as long as
        // the stored array.
        for (const auto& r : *array) result.push_back(objectOf(r, allowedClasses));
        return result;
    }
    std::vector<std::string> decodeStringArray(std::string_view key) override {
        const Value* v = find(key);
        if (!v) return {};
        if (const auto* a = std::get_if<StringArray>(v)) return *a;
        wrongType(key);
        return {};
    }
    std::map<std::string, CodingPtr> decodeObjectDictionary(std::string_view key,
                                                            const std::vector<std::string>& allowedClasses = {}) override {
        std::map<std::string, CodingPtr> result;
        const Value* v = find(key);
        if (!v) return result;
        const auto* dictionary = std::get_if<ObjectDictionary>(v);
        if (!dictionary) {
            wrongType(key);
            return result;
        }
        // Keys whose object cannot be rebuilt are kept with a null value.
        for (const auto& [k, r] : *dictionary) result[k] = objectOf(r, allowedClasses);
        return result;
    }

    std::optional<Error> error() const override { return *error_; }
    void failWithError(Error error) override {
        // The first error wins; later ones, often consequences of it, are dropped.
        if (!*error_) *error_ = std::move(error);
    }

private:
    // For nested decoding: takes over the parent's error slot, where the public constructors
    // create a new one.
    MemoryCoder(RecordPtr record, std::shared_ptr<std::optional<Error>> error)
        : record_(std::move(record)), error_(std::move(error)) {}

    // Encoding the same key again replaces the earlier value. Needs a record, so a coder made with
    // a null one can only decode.
    void set(std::string_view key, Value value) { record_->values.insert_or_assign(std::string(key), std::move(value)); }
    // Null for a missing key or when there is no record. The pointer leads into the record's own
    // map, so it must not be used after that entry is removed.
    const Value* find(std::string_view key) const {
        if (!record_) return nullptr;
        auto it = record_->values.find(key);
        return it == record_->values.end() ? nullptr : &it->second;
    }
    // Returns nullptr so that decodeObject can pass the result straight on; the other callers
    // ignore it and return their own empty value.
    std::nullptr_t wrongType(std::string_view key) {
        failWithError(Error("MemoryCoderErrorDomain", 1, "wrong value type for key " + std::string(key)));
        return nullptr;
    }
    // Converts whichever number kind is stored: a 7 written by encodeInt32 is held as int64_t and
    // decodeDouble reads 7.0, while a stored 2.9 decodes as the integer 2. Anything that is not a
    // number is recorded as a mismatch and gives 0.
    template <class N> N number(std::string_view key) {
        const Value* v = find(key);
        if (!v) return 0;
        if (const auto* b = std::get_if<bool>(v)) return static_cast<N>(*b ? 1 : 0);
        if (const auto* i = std::get_if<int64_t>(v)) return static_cast<N>(*i);
        if (const auto* u = std::get_if<uint64_t>(v)) return static_cast<N>(*u);
        if (const auto* d = std::get_if<double>(v)) return static_cast<N>(*d);
        wrongType(key);
        return 0;
    }
    CodingPtr objectOf(const RecordPtr& record, const std::vector<std::string>& allowedClasses) {
        if (!record) return nullptr;
        if (!allowedClasses.empty()) {
            bool allowed = false;
            // Compares the record's own class name only; the class chain in classes is not
            // consulted, so allowing a base class does not admit its subclasses. An empty list
            // allows every class.
            for (const auto& name : allowedClasses) allowed = allowed || name == record->className;
            if (!allowed) return nullptr;
        }
        CodingFactory factory = codingFactory(record->className);
        if (!factory) return nullptr;
        // Passing error_ on is what carries failures inside nested objects up to the coder the
        // test holds.
        MemoryCoder child(record, error_);
        return factory(child);
    }

    RecordPtr record_;
    // Two levels on purpose: the pointer is shared between parent and child coders, and the
    // optional inside stays empty until something fails.
    std::shared_ptr<std::optional<Error>> error_;
};

} // namespace orvo::test
