/*
 * Flattens a graph of objects into a keyed archive, a binary property list whose $objects table is
 * addressed by index, and rebuilds the objects from it. Both directions keep a stack of records:
 * the bottom one is $top, and while an object encodes or decodes itself its own record lies on
 * top, so keyed calls reach the right object. The archiver shares entries for repeated objects,
 * strings and numbers; the unarchiver caches decoded objects by index. Failures are collected
 * rather than thrown, and error() returns the first. A finished archiver accepts no more values.
 */
#include "platform/foundation/KeyedArchiver.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace orvo {

namespace {
// These strings are the archive's format and are used by both the writing and the reading half, so
// changing one makes existing archives unreadable. kNull is the content of entry 0 and also the
// placeholder for an entry whose record is still being built.
constexpr const char* kNull = "$null";
constexpr const char* kClassKey = "$class";
constexpr const char* kClassNameKey = "$classname";
constexpr const char* kClassesKey = "$classes";
constexpr const char* kObjectsKey = "NS.objects";
constexpr const char* kKeysKey = "NS.keys";

// The key is put in userInfo only when there is one; errors about nesting or the archive as a
// whole pass an empty key.
Error archiveError(long code, const std::string& description, std::string_view key) {
    Error e(kKeyedArchiveErrorDomain, code, description);
    if (!key.empty()) e.userInfo["key"] = std::string(key);
    return e;
}

} // namespace

// =================== KeyedArchiver ===================

KeyedArchiver::KeyedArchiver() {
    // Entry 0 must be the null marker: UID 0 is used everywhere as the null reference, and real
    // entries therefore start at 1.
    objects_.emplace_back(kNull);
    // The bottom record, which collects the values encoded outside any object and is written as
    // $top.
    records_.emplace_back();
}

std::optional<std::vector<uint8_t>> KeyedArchiver::archivedDataWithRootObject(const ConstCodingPtr& root,
                                                                              Error* error) {
    KeyedArchiver archiver;
    archiver.encodeObject(root, kKeyedArchiveRootKey);
    return archiver.finishEncoding(error);
}

// Guards the encode methods once finishEncoding() has moved the tables out. They call it before
// they build references, since addObject() would otherwise append to an emptied table and hand out
// UIDs that belong to no archive.
bool KeyedArchiver::usable(std::string_view key) {
    if (!finished_) return true;
    errors_.push_back(archiveError(kCoderInvalidValueError, "Encoding after the archive was finished.", key));
    return false;
}

void KeyedArchiver::set(std::string_view key, PlistValue value) {
    if (!usable(key)) return;
    // Encoding the same key twice in one record keeps the later value. An entry the earlier value
    // referred to stays in the table.
    current().insert_or_assign(std::string(key), std::move(value));
}

// Appends without looking for an equal entry; sharing is the job of the referenceFor methods. The
// UID is the index in objects_, so entries may be replaced in place but never removed or reordered
// while encoding.
uint64_t KeyedArchiver::addObject(PlistValue value) {
    objects_.push_back(std::move(value));
    return objects_.size() - 1;
}

// Returns one shared class record per class name. The lookup uses only the first name of the
// hierarchy, so the ancestors listed are those given the first time that name was seen. An empty
// hierarchy yields the null reference.
uint64_t KeyedArchiver::referenceForClass(const std::vector<std::string>& hierarchy) {
    if (hierarchy.empty()) return 0;
    auto it = classUIDs_.find(hierarchy.front());
    if (it != classUIDs_.end()) return it->second;
    PlistValue::Array classes(hierarchy.begin(), hierarchy.end());
    const uint64_t uid = addObject(PlistValue::Dictionary{{kClassNameKey, hierarchy.front()}, {kClassesKey, std::move(classes)}});
    classUIDs_.emplace(hierarchy.front(), uid);
    return uid;
}

// Equal strings share one entry, whether they are values, array members or dictionary keys, so a
// key repeated in a thousand dictionaries is stored once.
uint64_t KeyedArchiver::referenceForString(const std::string& value) {
    auto it = stringUIDs_.find(value);
    if (it != stringUIDs_.end()) return it->second;
    const uint64_t uid = addObject(PlistValue(value));
    stringUIDs_.emplace(value, uid);
    return uid;
}

// Shares entries between equal numbers. The type is part of the lookup key, so true, 1 and 1.0 get
// three entries and each reads back with its own type.
uint64_t KeyedArchiver::referenceForNumber(const PlistValue& number) {
    uint64_t bits = 0;
    switch (number.type()) {
    case PlistValue::Type::Real: {
        const double d = number.doubleValue();
        // Doubles are compared by bit pattern instead of by value. That keeps 0.0 and -0.0 apart,
        // and lets a NaN find its own entry, which a comparison with == could not.
        std::memcpy(&bits, &d, sizeof bits);
        break;
    }
    default: bits = number.uint64Value(); break;
    }
    // Doubling the type leaves the lowest bit free for signedness, so a signed and an unsigned
    // integer never share an entry even when their 64 bits agree.
    const auto key = std::make_pair(static_cast<int>(number.type()) * 2 + (number.isUnsignedInteger() ? 1 : 0), bits);
    auto it = numberUIDs_.find(key);
    if (it != numberUIDs_.end()) return it->second;
    const uint64_t uid = addObject(number);
    numberUIDs_.emplace(key, uid);
    return uid;
}

// Archives an object once and returns its UID; later references to the same address get the same
// UID. The object writes its fields by calling back into this archiver, which may recurse here for
// the objects it holds. Null gives UID 0.
uint64_t KeyedArchiver::referenceForObject(const ConstCodingPtr& object) {
    if (!object) return 0;
    auto it = objectUIDs_.find(object.get());
    if (it != objectUIDs_.end()) return it->second;
    // records_ holds $top plus one record for each object now being encoded, so exactly
    // kMaxArchiveDepth objects may be nested. The check follows the lookup above, so a reference
    // to an object already known works at any depth.
    if (records_.size() > kMaxArchiveDepth) {
        errors_.push_back(archiveError(kCoderInvalidValueError, "Objects are nested too deeply to archive.", {}));
        return 0;
    }
    // The UID is taken before the object encodes itself, so a reference back
    // to it from inside (a cycle) points at this record.
    const uint64_t uid = addObject(PlistValue(kNull));
    objectUIDs_.emplace(object.get(), uid);
    // Holding the object keeps its address from being reused. Without this, a temporary freed
    // after encoding could give its address to a new object, which objectUIDs_ would then take for
    // the old one.
    retained_.push_back(object);
    // From here until pop_back() the keyed calls made by encodeWithCoder() land in this object's
    // record instead of its parent's.
    records_.emplace_back();
    object->encodeWithCoder(*this);
    PlistValue::Dictionary record = std::move(records_.back());
    records_.pop_back();
    // Written after the object's own fields, so a field the object encoded under "$class" cannot
    // replace the class reference.
    record.insert_or_assign(kClassKey, PlistUID{referenceForClass(object->codingClassHierarchy())});
    // The entry is reached by index because nested encoding may have grown objects_ and moved its
    // elements; a reference taken at addObject() could dangle.
    objects_[uid] = std::move(record);
    return uid;
}

// Stores a property-list value as table entries and returns its UID. Strings and numbers are
// shared; data, dates, arrays and dictionaries get a new entry each time. A value that cannot be
// stored records an error and yields UID 0, so its container is still written, with a null in that
// place.
uint64_t KeyedArchiver::referenceForPlist(const PlistValue& value, size_t depth) {
    if (depth > kMaxArchiveDepth) {
        errors_.push_back(archiveError(kCoderInvalidValueError, "The property list is nested too deeply to archive.", {}));
        return 0;
    }
    switch (value.type()) {
    case PlistValue::Type::Null: return 0;
    case PlistValue::Type::String: return referenceForString(*value.string());
    case PlistValue::Type::Integer:
    case PlistValue::Type::Real:
    case PlistValue::Type::Boolean: return referenceForNumber(value);
    case PlistValue::Type::Data: return addObject(value);
    case PlistValue::Type::Date: {
        // Dates and containers reserve their entry before adding what they refer to, so a
        // container's UID is lower than those of the new entries made for its members.
        const uint64_t uid = addObject(PlistValue(kNull));
        PlistValue::Dictionary record{{"NS.time", value.date()->secondsSinceReferenceDate},
                                      {kClassKey, PlistUID{referenceForClass({"NSDate", "NSObject"})}}};
        objects_[uid] = std::move(record);
        return uid;
    }
    case PlistValue::Type::Array: {
        const uint64_t uid = addObject(PlistValue(kNull));
        PlistValue::Array refs;
        refs.reserve(value.array()->size());
        // Members go one level deeper. The root value has depth 0, so values down to depth
        // kMaxArchiveDepth are accepted.
        for (const auto& item : *value.array()) refs.emplace_back(PlistUID{referenceForPlist(item, depth + 1)});
        objects_[uid] = PlistValue::Dictionary{{kObjectsKey, std::move(refs)},
                                               {kClassKey, PlistUID{referenceForClass({"NSArray", "NSObject"})}}};
        return uid;
    }
    case PlistValue::Type::Dictionary: {
        const uint64_t uid = addObject(PlistValue(kNull));
        PlistValue::Array keys, refs;
        // Keys and values are two parallel arrays: the key at index i belongs to the value at
        // index i, so both must be appended in the same pass.
        for (const auto& [k, item] : *value.dictionary()) {
            keys.emplace_back(PlistUID{referenceForString(k)});
            refs.emplace_back(PlistUID{referenceForPlist(item, depth + 1)});
        }
        objects_[uid] = PlistValue::Dictionary{{kKeysKey, std::move(keys)},
                                               {kObjectsKey, std::move(refs)},
                                               {kClassKey, PlistUID{referenceForClass({"NSDictionary", "NSObject"})}}};
        return uid;
    }
    // A raw UID would be read back as a reference into this table instead of as a value.
    case PlistValue::Type::UID:
        errors_.push_back(archiveError(kCoderInvalidValueError, "A UID cannot be archived as a value.", {}));
        return 0;
    }
    return 0;
}

// The reference is built before set() runs. By then the nested object's record has been popped, so
// the UID is stored in the record that was current when the caller asked.
void KeyedArchiver::encodeObject(const ConstCodingPtr& object, std::string_view key) {
    if (!usable(key)) return;
    set(key, PlistUID{referenceForObject(object)});
}
void KeyedArchiver::encodeString(const std::string& value, std::string_view key) {
    if (!usable(key)) return;
    set(key, PlistUID{referenceForString(value)});
}
void KeyedArchiver::encodeData(const std::vector<uint8_t>& value, std::string_view key) {
    encodeBytes(value.data(), value.size(), key);
}
// Copies length bytes into an entry of their own. Equal blocks are not shared, so encoding the
// same data twice stores it twice.
void KeyedArchiver::encodeBytes(const void* bytes, size_t length, std::string_view key) {
    if (!usable(key)) return;
    const auto* p = static_cast<const uint8_t*>(bytes);
    set(key, PlistUID{addObject(PlistValue(PlistValue::Bytes(p, p + length)))});
}
// The scalar methods store the number directly in the current record, without a table entry. The
// variants ending in Object store a reference to a shared number entry instead. numberForKey()
// reads both forms, so a reader need not know which was used.
void KeyedArchiver::encodeBool(bool value, std::string_view key) { set(key, value); }
void KeyedArchiver::encodeInt32(int32_t value, std::string_view key) { set(key, static_cast<long long>(value)); }
void KeyedArchiver::encodeInt64(int64_t value, std::string_view key) { set(key, static_cast<long long>(value)); }
void KeyedArchiver::encodeUInt64(uint64_t value, std::string_view key) {
    set(key, static_cast<unsigned long long>(value));
}
// Widening to double is exact, so decodeFloat() gets the same value back.
void KeyedArchiver::encodeFloat(float value, std::string_view key) { set(key, static_cast<double>(value)); }
void KeyedArchiver::encodeDouble(double value, std::string_view key) { set(key, value); }
void KeyedArchiver::encodeBoolObject(bool value, std::string_view key) {
    if (usable(key)) set(key, PlistUID{referenceForNumber(value)});
}
void KeyedArchiver::encodeInt64Object(int64_t value, std::string_view key) {
    if (usable(key)) set(key, PlistUID{referenceForNumber(static_cast<long long>(value))});
}
void KeyedArchiver::encodeUInt64Object(uint64_t value, std::string_view key) {
    if (usable(key)) set(key, PlistUID{referenceForNumber(static_cast<unsigned long long>(value))});
}
void KeyedArchiver::encodeDoubleObject(double value, std::string_view key) {
    if (usable(key)) set(key, PlistUID{referenceForNumber(value)});
}

// Writes an array record whose members are object references. A null pointer is kept as UID 0
// here, but decodeObjectArray() skips it, so {a, null, b} reads back as {a, b}.
void KeyedArchiver::encodeObjectArray(const std::vector<ConstCodingPtr>& values, std::string_view key) {
    if (!usable(key)) return;
    const uint64_t uid = addObject(PlistValue(kNull));
    PlistValue::Array refs;
    refs.reserve(values.size());
    for (const auto& v : values) refs.emplace_back(PlistUID{referenceForObject(v)});
    objects_[uid] = PlistValue::Dictionary{{kObjectsKey, std::move(refs)},
                                           {kClassKey, PlistUID{referenceForClass({"NSArray", "NSObject"})}}};
    set(key, PlistUID{uid});
}

// Same layout as an object array, but the members refer to shared string entries; repeated strings
// repeat a UID, not the text.
void KeyedArchiver::encodeStringArray(const std::vector<std::string>& values, std::string_view key) {
    if (!usable(key)) return;
    const uint64_t uid = addObject(PlistValue(kNull));
    PlistValue::Array refs;
    refs.reserve(values.size());
    for (const auto& v : values) refs.emplace_back(PlistUID{referenceForString(v)});
    objects_[uid] = PlistValue::Dictionary{{kObjectsKey, std::move(refs)},
                                           {kClassKey, PlistUID{referenceForClass({"NSArray", "NSObject"})}}};
    set(key, PlistUID{uid});
}

// A null value is written as UID 0 beside its key. decodeObjectDictionary() leaves such a pair
// out, so the key is gone after a round trip.
void KeyedArchiver::encodeObjectDictionary(const std::map<std::string, ConstCodingPtr>& values, std::string_view key) {
    if (!usable(key)) return;
    const uint64_t uid = addObject(PlistValue(kNull));
    PlistValue::Array keys, refs;
    for (const auto& [k, v] : values) {
        keys.emplace_back(PlistUID{referenceForString(k)});
        refs.emplace_back(PlistUID{referenceForObject(v)});
    }
    objects_[uid] = PlistValue::Dictionary{{kKeysKey, std::move(keys)},
                                           {kObjectsKey, std::move(refs)},
                                           {kClassKey, PlistUID{referenceForClass({"NSDictionary", "NSObject"})}}};
    set(key, PlistUID{uid});
}

void KeyedArchiver::encodePropertyList(const PlistValue& value, std::string_view key) {
    if (!usable(key)) return;
    set(key, PlistUID{referenceForPlist(value, 0)});
}

// Builds the archive as a value by copying, so encoding can go on afterwards. After
// finishEncoding() the tables have been emptied, and $top and $objects come out empty.
PlistValue KeyedArchiver::archiveValue() const {
    return PlistValue::Dictionary{{"$archiver", kKeyedArchiverName},
                                  {"$version", static_cast<long long>(kKeyedArchiveVersion)},
                                  {"$top", records_.front()},
                                  {"$objects", PlistValue::Array(objects_)}};
}

// Moves the tables into the archive and writes it in binary form. It works once: a second call
// fails, even if the first one failed while writing.
std::optional<std::vector<uint8_t>> KeyedArchiver::finishEncoding(Error* error) {
    if (finished_) {
        fail(error, archiveError(kCoderInvalidValueError, "The archive was already finished.", {}));
        return std::nullopt;
    }
    finished_ = true;
    PlistValue archive = PlistValue::Dictionary{{"$archiver", kKeyedArchiverName},
                                                {"$version", static_cast<long long>(kKeyedArchiveVersion)},
                                                {"$top", std::move(records_.front())},
                                                {"$objects", std::move(objects_)}};
    // One empty record is put back because archiveValue() and containsValueForKey() still use the
    // first or last record, which must exist.
    records_.assign(1, {});
    objects_.clear();
    return writePropertyList(archive, PlistFormat::Binary, error);
}

namespace {
Error notDecoding(std::string_view key) {
    return archiveError(kCoderInvalidValueError, "An archiver cannot decode.", key);
}
} // namespace

// Looks only at the record being filled, so inside encodeWithCoder() it sees that object's keys
// and not the parent's. A key encoded with a null reference counts as present here, unlike in the
// unarchiver.
bool KeyedArchiver::containsValueForKey(std::string_view key) const {
    return !finished_ && records_.back().count(std::string(key)) != 0;
}
// The decode half of the coder interface does not apply to an archiver. Each call records an error
// and returns the empty value of its type: null, nothing, zero, false or an empty collection.
CodingPtr KeyedArchiver::decodeObject(std::string_view key, const std::vector<std::string>&) {
    errors_.push_back(notDecoding(key));
    return nullptr;
}
std::optional<std::string> KeyedArchiver::decodeString(std::string_view key) { return errors_.push_back(notDecoding(key)), std::nullopt; }
std::optional<std::vector<uint8_t>> KeyedArchiver::decodeData(std::string_view key) { return errors_.push_back(notDecoding(key)), std::nullopt; }
bool KeyedArchiver::decodeBool(std::string_view key) { return errors_.push_back(notDecoding(key)), false; }
int32_t KeyedArchiver::decodeInt32(std::string_view key) { return errors_.push_back(notDecoding(key)), 0; }
int64_t KeyedArchiver::decodeInt64(std::string_view key) { return errors_.push_back(notDecoding(key)), 0; }
uint64_t KeyedArchiver::decodeUInt64(std::string_view key) { return errors_.push_back(notDecoding(key)), 0; }
float KeyedArchiver::decodeFloat(std::string_view key) { return errors_.push_back(notDecoding(key)), 0.0f; }
double KeyedArchiver::decodeDouble(std::string_view key) { return errors_.push_back(notDecoding(key)), 0.0; }
std::vector<CodingPtr> KeyedArchiver::decodeObjectArray(std::string_view key, const std::vector<std::string>&) {
    return errors_.push_back(notDecoding(key)), std::vector<CodingPtr>{};
}
std::vector<std::string> KeyedArchiver::decodeStringArray(std::string_view key) {
    return errors_.push_back(notDecoding(key)), std::vector<std::string>{};
}
std::map<std::string, CodingPtr> KeyedArchiver::decodeObjectDictionary(std::string_view key,
                                                                       const std::vector<std::string>&) {
    return errors_.push_back(notDecoding(key)), std::map<std::string, CodingPtr>{};
}
// The first error is returned because later ones are often its consequences.
std::optional<Error> KeyedArchiver::error() const {
    if (errors_.empty()) return std::nullopt;
    return errors_.front();
}
// Lets an object report a problem from within encodeWithCoder(). Encoding continues; the error is
// only added to the list.
void KeyedArchiver::failWithError(Error error) { errors_.push_back(std::move(error)); }

// =================== KeyedUnarchiver ===================

std::unique_ptr<KeyedUnarchiver> KeyedUnarchiver::create(const uint8_t* bytes, size_t length, Error* error) {
    // Parses the property list and checks the outer shape: the archiver name must match, $objects
    // must be a non-empty array and $top a dictionary. Entries are not checked here but when
    // something refers to them, so a bad one goes unnoticed until it is decoded.
    Error readError;
    auto plist = readPropertyList(bytes, length, &readError);
    if (!plist) {
        Error e(kKeyedArchiveErrorDomain, kCoderReadCorruptError,
                "The archive couldn't be read: " + readError.localizedDescription);
        e.userInfo["underlyingError"] = readError.description();
        fail(error, e);
        return nullptr;
    }
    const PlistValue* archiver = plist->find("$archiver");
    const PlistValue* objects = plist->find("$objects");
    const PlistValue* top = plist->find("$top");
    if (!archiver || !archiver->string() || *archiver->string() != kKeyedArchiverName || !objects ||
        !objects->array() || objects->array()->empty() || !top || !top->dictionary()) {
        fail(error, archiveError(kCoderReadCorruptError, "The data isn't a keyed archive.", {}));
        return nullptr;
    }
    std::unique_ptr<KeyedUnarchiver> u(new KeyedUnarchiver());
    // The tree is moved into the unarchiver first and the members are looked up again afterwards.
    // objects_ and records_ hold plain pointers into archive_, so archive_ must not be changed or
    // replaced while decoding.
    u->archive_ = std::move(*plist);
    u->objects_ = u->archive_.find("$objects")->array();
    u->records_.push_back(u->archive_.find("$top")->dictionary());
    return u;
}

CodingPtr KeyedUnarchiver::unarchivedObjectOfClasses(const std::vector<uint8_t>& bytes,
                                                     const std::vector<std::string>& allowedClasses, Error* error) {
    auto u = create(bytes, error);
    if (!u) return nullptr;
    // A root stored as the null reference counts as missing too, so it ends in this error.
    if (!u->containsValueForKey(kKeyedArchiveRootKey)) {
        fail(error, archiveError(kCoderValueNotFoundError, "The archive has no root object.", kKeyedArchiveRootKey));
        return nullptr;
    }
    CodingPtr root = u->decodeObject(kKeyedArchiveRootKey, allowedClasses);
    if (!root) {
        // decodeObject() can return null without recording anything, for example when the root
        // refers to an entry other than 0 that holds the null marker. The fallback ensures that a
        // null result comes with an error.
        fail(error, u->error() ? *u->error()
                               : archiveError(kCoderInvalidValueError, "The root object could not be decoded.",
                                              kKeyedArchiveRootKey));
    }
    return root;
}

// Recording does not stop decoding. The caller returns an empty value and the rest of the archive
// is still read, so check error() after decoding to tell a damaged archive from one with absent
// keys.
void KeyedUnarchiver::record(long code, const std::string& description, std::string_view key) {
    errors_.push_back(archiveError(code, description, key));
}

// Lists the keys of the current record only. Inside an object that includes "$class".
std::vector<std::string> KeyedUnarchiver::allKeys() const {
    std::vector<std::string> keys;
    for (const auto& [k, v] : *records_.back()) keys.push_back(k);
    return keys;
}

// Searches the current record without following references; the pointer leads into archive_.
const PlistValue* KeyedUnarchiver::valueForKey(std::string_view key) const {
    auto it = records_.back()->find(std::string(key));
    return it == records_.back()->end() ? nullptr : &it->second;
}

bool KeyedUnarchiver::containsValueForKey(std::string_view key) const {
    const PlistValue* v = valueForKey(key);
    // The null reference reads back like an absent key.
    return v && !(v->uid() && v->uid()->value == 0);
}

// Follows a value to what it stands for. An inline value stands for itself, and a UID leads to its
// table entry, one step only. Null means either a null reference, which is no error, or an index
// out of range, which is recorded: with three entries, UID 2 is the last valid one and UID 3
// fails.
const PlistValue* KeyedUnarchiver::resolve(const PlistValue& value, std::string_view key) {
    auto uid = value.uid();
    if (!uid) return &value;
    if (uid->value == 0) return nullptr;
    if (uid->value >= objects_->size()) {
        record(kCoderReadCorruptError, "Object reference " + std::to_string(uid->value) + " is out of range.", key);
        return nullptr;
    }
    const PlistValue* target = &(*objects_)[uid->value];
    if (target->string() && *target->string() == kNull) return nullptr;
    return target;
}

// Finds the class name through the record's $class reference, and on request collects the names to
// test against an allowed list. It records no error itself; its callers do.
std::optional<std::string> KeyedUnarchiver::classNameOf(const PlistValue::Dictionary& record,
                                                        std::vector<std::string>* classes) {
    auto it = record.find(kClassKey);
    if (it == record.end() || !it->second.uid()) return std::nullopt;
    const uint64_t uid = it->second.uid()->value;
    if (uid == 0 || uid >= objects_->size()) return std::nullopt;
    const PlistValue& cls = (*objects_)[uid];
    const PlistValue* name = cls.find(kClassNameKey);
    if (!name || !name->string()) return std::nullopt;
    if (classes) {
        classes->clear();
        // The class's own name goes in first, so a class record without a $classes chain can still
        // match. Archives written here repeat the name in the chain, which makes no difference to
        // a search.
        classes->push_back(*name->string());
        if (const PlistValue* chain = cls.find(kClassesKey); chain && chain->array())
            for (const auto& c : *chain->array())
                if (c.string()) classes->push_back(*c.string());
    }
    return *name->string();
}

// Decodes the object behind a reference, or returns the instance decoded earlier, so objects
// shared in the archive are shared again afterwards. The factory for the class name reads its
// fields by calling back into this unarchiver.
CodingPtr KeyedUnarchiver::objectForReference(const PlistValue& value, const std::vector<std::string>& allowedClasses,
                                              std::string_view key) {
    auto uid = value.uid();
    if (!uid) {
        record(kCoderReadCorruptError, "Expected an object reference.", key);
        return nullptr;
    }
    const PlistValue* target = resolve(value, key);
    if (!target) return nullptr;
    const PlistValue::Dictionary* rec = target->dictionary();
    std::vector<std::string> classes;
    std::optional<std::string> className = rec ? classNameOf(*rec, &classes) : std::nullopt;
    if (!className) {
        record(kCoderReadCorruptError, "The value is not an archived object.", key);
        return nullptr;
    }
    // An empty list accepts any class; otherwise one name of the object or its ancestors must be
    // listed, so allowing a base class admits its subclasses. The test comes before the cache, so
    // an object decoded under one list is still checked against the list of a later call.
    if (!allowedClasses.empty() &&
        std::none_of(classes.begin(), classes.end(), [&](const std::string& c) {
            return std::find(allowedClasses.begin(), allowedClasses.end(), c) != allowedClasses.end();
        })) {
        record(kCoderReadCorruptError, "The archived object of class \"" + *className + "\" is not allowed here.", key);
        return nullptr;
    }
    // A failed decode is cached as null as well. Later references to it return null without
    // running the factory or recording the error again.
    if (auto it = decoded_.find(uid->value); it != decoded_.end()) return it->second;
    // The factory returns the object only when it is complete, so there is no instance yet to hand
    // to a reference from inside. The archiver can write such cycles, but they are refused here.
    if (inProgress_.count(uid->value)) {
        record(kCoderReadCorruptError, "The archive has a reference cycle through \"" + *className + "\".", key);
        return nullptr;
    }
    // The refusal is not cached, because the same entry may also be reachable along a shorter
    // path.
    if (records_.size() > kMaxArchiveDepth) {
        record(kCoderReadCorruptError, "Archived objects are nested too deeply.", key);
        return nullptr;
    }
    CodingFactory factory = codingFactory(*className);
    if (!factory) {
        record(kCoderReadCorruptError, "Cannot decode an object of unknown class \"" + *className + "\".", key);
        decoded_[uid->value] = nullptr;
        return nullptr;
    }
    inProgress_.insert(uid->value);
    // Makes the object's record current, so the factory's decode calls read its fields. The push
    // and the inProgress_ entry must both be undone before returning, which is why exceptions are
    // caught here instead of passing through.
    records_.push_back(rec);
    CodingPtr object;
    try {
        object = factory(*this);
    } catch (const std::exception& e) {
        record(kCoderInvalidValueError, "Decoding \"" + *className + "\" failed: " + e.what(), key);
    } catch (...) {
        record(kCoderInvalidValueError, "Decoding \"" + *className + "\" failed.", key);
    }
    records_.pop_back();
    inProgress_.erase(uid->value);
    // After an exception this adds a second error; the more exact one was recorded before it.
    if (!object) record(kCoderInvalidValueError, "The archived \"" + *className + "\" is not a valid object.", key);
    decoded_[uid->value] = object;
    return object;
}

// An absent key gives null without an error. A value stored inline instead of as a reference is an
// error.
CodingPtr KeyedUnarchiver::decodeObject(std::string_view key, const std::vector<std::string>& allowedClasses) {
    const PlistValue* v = valueForKey(key);
    if (!v) return nullptr;
    return objectForReference(*v, allowedClasses, key);
}

// Accepts a plain string entry or a record that holds its text under NS.string. A null reference
// gives nothing and records no error.
std::optional<std::string> KeyedUnarchiver::stringForValue(const PlistValue& value, std::string_view key) {
    const PlistValue* target = resolve(value, key);
    if (!target) return std::nullopt;
    if (target->string()) return *target->string();
    if (const PlistValue* s = target->find("NS.string"); s && s->string()) return *s->string();
    record(kCoderReadCorruptError, "Expected a string.", key);
    return std::nullopt;
}

std::optional<std::string> KeyedUnarchiver::decodeString(std::string_view key) {
    const PlistValue* v = valueForKey(key);
    if (!v) return std::nullopt;
    return stringForValue(*v, key);
}

std::optional<std::vector<uint8_t>> KeyedUnarchiver::decodeData(std::string_view key) {
    const PlistValue* v = valueForKey(key);
    if (!v) return std::nullopt;
    const PlistValue* target = resolve(*v, key);
    if (!target) return std::nullopt;
    // If the entry is not raw data, it may be a record that wraps the bytes under NS.data.
    if (!target->data()) target = target->find("NS.data");
    if (!target || !target->data()) {
        record(kCoderReadCorruptError, "Expected data.", key);
        return std::nullopt;
    }
    // Copies the bytes out, so the result does not depend on the unarchiver. Empty data gives an
    // empty vector, whereas an absent key gives no value.
    return **target->data();
}

// Shared by the scalar decoders. Null makes them return zero or false: without an error for an
// absent key or null reference, with one when the value is not a number. Use containsValueForKey()
// to tell a stored zero from an absent key.
const PlistValue* KeyedUnarchiver::numberForKey(std::string_view key) {
    const PlistValue* v = valueForKey(key);
    if (!v) return nullptr;
    const PlistValue* target = resolve(*v, key);
    if (!target) return nullptr;
    if (!target->isNumber()) {
        record(kCoderReadCorruptError, "Expected a number.", key);
        return nullptr;
    }
    return target;
}

bool KeyedUnarchiver::decodeBool(std::string_view key) {
    const PlistValue* n = numberForKey(key);
    return n && n->boolValue();
}
int32_t KeyedUnarchiver::decodeInt32(std::string_view key) {
    const PlistValue* n = numberForKey(key);
    if (!n) return 0;
    if (n->type() == PlistValue::Type::Real) {
        const double d = n->doubleValue();
        // Written as a negated range test, which a NaN also fails, so NaN is excluded explicitly
        // and records no error.
        if (!(d >= std::numeric_limits<int32_t>::min() && d <= std::numeric_limits<int32_t>::max()) && !std::isnan(d))
            record(kCoderReadCorruptError, "The number does not fit in 32 bits.", key);
        // Reals outside the range are clamped to the nearer limit: 3e9 records an error and gives
        // 2147483647.
        return static_cast<int32_t>(n->int64Value() < std::numeric_limits<int32_t>::min()   ? std::numeric_limits<int32_t>::min()
                                    : n->int64Value() > std::numeric_limits<int32_t>::max() ? std::numeric_limits<int32_t>::max()
                                                                                           : n->int64Value());
    }
    const int64_t v = n->int64Value();
    if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max())
        record(kCoderReadCorruptError, "The number does not fit in 32 bits.", key);
    // Integers outside the range keep their low 32 bits instead of being clamped: 4294967297,
    // which is 2^32 + 1, records an error and gives 1. Going through unsigned types makes the cut
    // well defined.
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v)));
}
int64_t KeyedUnarchiver::decodeInt64(std::string_view key) {
    const PlistValue* n = numberForKey(key);
    return n ? n->int64Value() : 0;
}
uint64_t KeyedUnarchiver::decodeUInt64(std::string_view key) {
    const PlistValue* n = numberForKey(key);
    return n ? n->uint64Value() : 0;
}
float KeyedUnarchiver::decodeFloat(std::string_view key) {
    const PlistValue* n = numberForKey(key);
    if (!n) return 0.0f;
    const double d = n->doubleValue();
    // Converting a double beyond the float range is undefined in C++, so the overflow is mapped to
    // infinity by hand: 1e39 gives +infinity, with no error recorded. A NaN fails both comparisons
    // and goes through the cast.
    if (d > std::numeric_limits<float>::max()) return std::numeric_limits<float>::infinity();
    if (d < -std::numeric_limits<float>::max()) return -std::numeric_limits<float>::infinity();
    return static_cast<float>(d);
}
double KeyedUnarchiver::decodeDouble(std::string_view key) {
    const PlistValue* n = numberForKey(key);
    return n ? n->doubleValue() : 0.0;
}

// Fetches the array stored in a collection record under the given field. The parameter named
// record hides the method of that name, hence this->record below.
const PlistValue::Array* KeyedUnarchiver::collection(const PlistValue* record, const char* field, std::string_view key) {
    const PlistValue* items = record ? record->find(field) : nullptr;
    if (!items || !items->array()) {
        this->record(kCoderReadCorruptError, std::string("Expected an archived collection (") + field + ").", key);
        return nullptr;
    }
    return items->array();
}

// Members that are null or fail to decode are left out, so the result may be shorter than the
// stored array and its indices need not match. A null member records no error; a failed one does,
// the first time it is met.
std::vector<CodingPtr> KeyedUnarchiver::decodeObjectArray(std::string_view key,
                                                          const std::vector<std::string>& allowedClasses) {
    std::vector<CodingPtr> result;
    const PlistValue* v = valueForKey(key);
    if (!v) return result;
    const PlistValue* target = resolve(*v, key);
    if (!target) return result;
    const PlistValue::Array* items = collection(target, kObjectsKey, key);
    if (!items) return result;
    for (const auto& item : *items) {
        if (item.uid() && item.uid()->value == 0) continue;
        if (CodingPtr object = objectForReference(item, allowedClasses, key)) result.push_back(std::move(object));
    }
    return result;
}

// Members that are not strings are recorded as errors and skipped; the others keep their order.
std::vector<std::string> KeyedUnarchiver::decodeStringArray(std::string_view key) {
    std::vector<std::string> result;
    const PlistValue* v = valueForKey(key);
    if (!v) return result;
    const PlistValue* target = resolve(*v, key);
    if (!target) return result;
    const PlistValue::Array* items = collection(target, kObjectsKey, key);
    if (!items) return result;
    for (const auto& item : *items)
        if (auto s = stringForValue(item, key)) result.push_back(std::move(*s));
    return result;
}

std::map<std::string, CodingPtr> KeyedUnarchiver::decodeObjectDictionary(std::string_view key,
                                                                         const std::vector<std::string>& allowedClasses) {
    std::map<std::string, CodingPtr> result;
    const PlistValue* v = valueForKey(key);
    if (!v) return result;
    const PlistValue* target = resolve(*v, key);
    if (!target) return result;
    const PlistValue::Array* keys = collection(target, kKeysKey, key);
    // The values are looked up only when the keys were found, so a record lacking both arrays
    // reports one error and not two.
    const PlistValue::Array* values = keys ? collection(target, kObjectsKey, key) : nullptr;
    if (!keys || !values) return result;
    if (keys->size() != values->size()) record(kCoderReadCorruptError, "Dictionary keys and values differ in number.", key);
    // When the counts differ the error is recorded, but the complete pairs are still used: three
    // keys and two values give two pairs.
    const size_t n = std::min(keys->size(), values->size());
    for (size_t i = 0; i < n; ++i) {
        auto k = stringForValue((*keys)[i], key);
        if (!k) continue;
        // A pair whose value is null or fails to decode is dropped. If a key occurs twice, the
        // last value that decoded wins.
        if (CodingPtr object = objectForReference((*values)[i], allowedClasses, key))
            result.insert_or_assign(std::move(*k), std::move(object));
    }
    return result;
}

// Rebuilds a property-list value by recursion. Unlike objects, results are not cached, so an entry
// referred to twice is expanded twice, and a cycle is ended only by the depth limit.
std::optional<PlistValue> KeyedUnarchiver::plistForValue(const PlistValue& value, size_t depth, std::string_view key) {
    // Bounds the total work, which depth alone does not: thirty nested arrays that each refer
    // twice to the next would expand to 2^30 leaves. The count runs on over all calls on this
    // unarchiver.
    if (++steps_ > kMaxArchiveDecodeSteps) {
        // Reports only at the first step over the limit; the calls still unwinding would otherwise
        // each add the same error.
        if (steps_ == kMaxArchiveDecodeSteps + 1) record(kCoderReadCorruptError, "The archive is too complex to decode.", key);
        return std::nullopt;
    }
    if (depth > kMaxArchiveDepth) {
        record(kCoderReadCorruptError, "Archived values are nested too deeply.", key);
        return std::nullopt;
    }
    const PlistValue* target = resolve(value, key);
    // Null has no value here, so containers leave it out: an array of 1, null, 2 reads back as 1,
    // 2.
    if (!target) return std::nullopt;
    switch (target->type()) {
    case PlistValue::Type::String:
    case PlistValue::Type::Integer:
    case PlistValue::Type::Real:
    case PlistValue::Type::Boolean:
    case PlistValue::Type::Data:
    case PlistValue::Type::Date: return *target;
    case PlistValue::Type::Dictionary: break;
    // Arrays and dictionaries are archived as records with a class, so a bare array, or a
    // reference that leads to another reference, is not accepted.
    default:
        record(kCoderReadCorruptError, "Unexpected value in the archive.", key);
        return std::nullopt;
    }
    std::vector<std::string> classes;
    auto className = classNameOf(*target->dictionary(), &classes);
    if (!className) {
        record(kCoderReadCorruptError, "The value is not an archived object.", key);
        return std::nullopt;
    }
    // The shape is chosen by the fields present and not by the class name. NS.keys must be tested
    // before NS.objects, because a dictionary record has both and would otherwise be read as an
    // array of its values.
    if (const PlistValue* keys = target->find(kKeysKey); keys && keys->array()) {
        const PlistValue::Array* values = collection(target, kObjectsKey, key);
        if (!values) return std::nullopt;
        PlistValue::Dictionary d;
        const size_t n = std::min(keys->array()->size(), values->size());
        for (size_t i = 0; i < n; ++i) {
            auto k = plistForValue((*keys->array())[i], depth + 1, key);
            // A pair whose key is not a string is skipped without an error of its own.
            if (!k || !k->string()) continue;
            if (auto item = plistForValue((*values)[i], depth + 1, key)) d.insert_or_assign(*k->string(), std::move(*item));
        }
        return d;
    }
    if (const PlistValue* items = target->find(kObjectsKey); items && items->array()) {
        PlistValue::Array a;
        for (const auto& item : *items->array())
            if (auto v = plistForValue(item, depth + 1, key)) a.push_back(std::move(*v));
        return a;
    }
    // What remains are records that wrap a single value: a date as seconds, a string or data.
    if (const PlistValue* t = target->find("NS.time"); t && t->isNumber()) return PlistValue(PlistDate{t->doubleValue()});
    if (const PlistValue* s = target->find("NS.string"); s && s->string()) return *s;
    if (const PlistValue* d = target->find("NS.data"); d && d->data()) return *d;
    record(kCoderReadCorruptError, "An archived \"" + *className + "\" is not a property-list value.", key);
    return std::nullopt;
}

// No result can mean an absent key, a null or a failure; only a failure leaves an error behind.
std::optional<PlistValue> KeyedUnarchiver::decodePropertyList(std::string_view key) {
    const PlistValue* v = valueForKey(key);
    if (!v) return std::nullopt;
    return plistForValue(*v, 0, key);
}

namespace {
Error notEncoding(std::string_view key) {
    return archiveError(kCoderInvalidValueError, "An unarchiver cannot encode.", key);
}
} // namespace

// The encode methods do nothing on an unarchiver except record an error under the key; the archive
// being read is never changed.
void KeyedUnarchiver::encodeObject(const ConstCodingPtr&, std::string_view key) { errors_.push_back(notEncoding(key)); }
void KeyedUnarchiver::encodeString(const std::string&, std::string_view key) { errors_.push_back(notEncoding(key)); }
void KeyedUnarchiver::encodeData(const std::vector<uint8_t>&, std::string_view key) { errors_.push_back(notEncoding(key)); }
void KeyedUnarchiver::encodeBool(bool, std::string_view key) { errors_.push_back(notEncoding(key)); }
void KeyedUnarchiver::encodeInt32(int32_t, std::string_view key) { errors_.push_back(notEncoding(key)); }
void KeyedUnarchiver::encodeInt64(int64_t, std::string_view key) { errors_.push_back(notEncoding(key)); }
void KeyedUnarchiver::encodeUInt64(uint64_t, std::string_view key) { errors_.push_back(notEncoding(key)); }
void KeyedUnarchiver::encodeFloat(float, std::string_view key) { errors_.push_back(notEncoding(key)); }
void KeyedUnarchiver::encodeDouble(double, std::string_view key) { errors_.push_back(notEncoding(key)); }
void KeyedUnarchiver::encodeObjectArray(const std::vector<ConstCodingPtr>&, std::string_view key) {
    errors_.push_back(notEncoding(key));
}
void KeyedUnarchiver::encodeStringArray(const std::vector<std::string>&, std::string_view key) {
    errors_.push_back(notEncoding(key));
}
void KeyedUnarchiver::encodeObjectDictionary(const std::map<std::string, ConstCodingPtr>&, std::string_view key) {
    errors_.push_back(notEncoding(key));
}

std::optional<Error> KeyedUnarchiver::error() const {
    if (errors_.empty()) return std::nullopt;
    return errors_.front();
}
// Lets a factory report bad content while its object is being decoded. This alone does not reject
// the object; the factory must also return null for that.
void KeyedUnarchiver::failWithError(Error error) { errors_.push_back(std::move(error)); }

} // namespace orvo
