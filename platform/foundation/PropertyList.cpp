/*
 * Converts property lists between bytes and PlistValue trees, and holds the value's conversions
 * and comparisons. Reading picks a path by the leading "bplist00": binary data goes through
 * checkBinaryPlist and then BinaryPlistReader, which leans on the ranges already proved, while XML
 * goes through checkXmlPlist, libplist's parser and fromNode. Writing mirrors this:
 * BinaryPlistWriter numbers the objects and then emits them, while XML is built as libplist nodes
 * by toNode. The checks must run before the readers, since they bound the depth, the expanded size
 * and the table offsets. Failures come back as an Error with an empty result.
 */
#include "platform/foundation/PropertyList.h"

#include <plist/plist.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <algorithm>
#include <unordered_map>
#include <bit>
#include <sstream>

namespace orvo {

// ---- PlistValue ----

std::optional<PlistDate> PlistValue::date() const {
    if (auto d = std::get_if<PlistDate>(&v_)) return *d;
    return std::nullopt;
}

std::optional<PlistUID> PlistValue::uid() const {
    if (auto u = std::get_if<PlistUID>(&v_)) return *u;
    return std::nullopt;
}

namespace {
template <class T> T saturatingFromDouble(double d) {
    // NaN must be caught first, because it compares false with both limits and would reach the
    // cast, which is undefined for it.
    if (std::isnan(d)) return 0;
    if (d <= static_cast<double>(std::numeric_limits<T>::min())) return std::numeric_limits<T>::min();
    // The maximum of a 64-bit type rounds up when converted to double (int64_t's becomes 2^63), so
    // >= is needed: 2^63 itself does not fit and must clamp. For example 1e19 read as int64_t
    // gives 9223372036854775807.
    if (d >= static_cast<double>(std::numeric_limits<T>::max())) return std::numeric_limits<T>::max();
    return static_cast<T>(d);
}
} // namespace

// Integers return their stored bits reinterpreted as signed, so an unsigned value from 2^63 on
// comes out negative. Reals truncate toward zero and clamp at the limits; types without a numeric
// meaning, strings included, give 0.
int64_t PlistValue::int64Value() const {
    switch (type()) {
    case Type::Integer: return static_cast<int64_t>(std::get<Int>(v_).bits);
    case Type::Real: return saturatingFromDouble<int64_t>(std::get<double>(v_));
    case Type::Boolean: return std::get<bool>(v_) ? 1 : 0;
    default: return 0;
    }
}

uint64_t PlistValue::uint64Value() const {
    switch (type()) {
    case Type::Integer: return std::get<Int>(v_).bits;
    case Type::Real: {
        const double d = std::get<double>(v_);
        // A negative real converts through the signed kind, as a C cast of
        // Foundation's number objects does.
        if (d < 0) return static_cast<uint64_t>(saturatingFromDouble<int64_t>(d));
        // Here d is zero, positive or NaN. The negative branch above turns -1.0 into int64_t -1
        // and so into 18446744073709551615, where this unsigned clamp would have given 0.
        return saturatingFromDouble<uint64_t>(d);
    }
    case Type::Boolean: return std::get<bool>(v_) ? 1 : 0;
    default: return 0;
    }
}

double PlistValue::doubleValue() const {
    switch (type()) {
    case Type::Integer: {
        const Int& i = std::get<Int>(v_);
        // The same bits mean two different numbers, so the flag decides: all ones is about 1.8e19
        // when unsigned and -1.0 when signed. Magnitudes above 2^53 may be rounded.
        return i.isUnsigned ? static_cast<double>(i.bits) : static_cast<double>(static_cast<int64_t>(i.bits));
    }
    case Type::Real: return std::get<double>(v_);
    case Type::Boolean: return std::get<bool>(v_) ? 1.0 : 0.0;
    default: return 0;
    }
}

bool PlistValue::boolValue() const {
    switch (type()) {
    case Type::Integer: return std::get<Int>(v_).bits != 0;
    case Type::Real: return std::get<double>(v_) != 0.0;
    case Type::Boolean: return std::get<bool>(v_);
    default: return false;
    }
}

// Returns null both for a missing key and for a value that is not a dictionary, so lookups need no
// type test first. The pointer refers into the dictionary itself and is valid no longer than that
// entry.
const PlistValue* PlistValue::find(std::string_view key) const {
    const Dictionary* d = dictionary();
    if (!d) return nullptr;
    auto it = d->find(std::string(key));
    return it == d->end() ? nullptr : &it->second;
}

bool PlistValue::operator==(const PlistValue& other) const {
    // Types must match exactly: the integer 1 and the real 1.0 are unequal, although their numeric
    // conversions agree.
    if (type() != other.type()) return false;
    // Data sits behind a shared pointer, and comparing the variants would compare addresses.
    // Dereferencing makes two separately read blocks with equal bytes equal.
    if (type() == Type::Data) {
        const auto& a = *std::get<std::shared_ptr<const Bytes>>(v_);
        const auto& b = *std::get<std::shared_ptr<const Bytes>>(other.v_);
        return a == b;
    }
    return v_ == other.v_;
}

// Recurses through containers to give one line of text for diagnostics. Strings and keys are
// printed without escaping and data is shown by its size alone, so the result cannot be parsed
// back.
std::string PlistValue::debugDescription() const {
    std::ostringstream out;
    switch (type()) {
    case Type::Null: out << "null"; break;
    case Type::Dictionary: {
        out << "{";
        bool first = true;
        for (const auto& [k, v] : *dictionary()) {
            out << (first ? "" : ", ") << '"' << k << "\": " << v.debugDescription();
            first = false;
        }
        out << "}";
        break;
    }
    case Type::Array: {
        out << "[";
        bool first = true;
        for (const auto& v : *array()) {
            out << (first ? "" : ", ") << v.debugDescription();
            first = false;
        }
        out << "]";
        break;
    }
    case Type::String: out << '"' << *string() << '"'; break;
    case Type::Integer:
        // The "u" suffix tells apart integers held as unsigned from signed ones, which would
        // otherwise print alike for small values.
        if (isUnsignedInteger()) out << uint64Value() << "u";
        else out << int64Value();
        break;
    case Type::Real: out << doubleValue(); break;
    case Type::Boolean: out << (boolValue() ? "true" : "false"); break;
    case Type::Data: out << "<" << (*data())->size() << " bytes>"; break;
    case Type::Date: out << "date(" << date()->secondsSinceReferenceDate << ")"; break;
    case Type::UID: out << "UID(" << uid()->value << ")"; break;
    }
    return out.str();
}

// ---- Checks on untrusted bytes ----

namespace {

Error corrupt(const std::string& why) {
    return Error(kPropertyListErrorDomain, kPropertyListReadCorruptError,
                 "The data couldn't be read because it isn't in the correct format: " + why);
}
Error tooComplex(const std::string& why) {
    return Error(kPropertyListErrorDomain, kPropertyListTooComplexError,
                 "The property list is too complex to read: " + why);
}

// Each step shifts the earlier bytes up by eight bits, so 01 02 gives 0x0102, or 258. With n above
// 8 the leading bytes would be shifted out; n of 0 gives 0.
uint64_t readBigEndian(const uint8_t* p, size_t n) {
    uint64_t v = 0;
    for (size_t i = 0; i < n; ++i) v = (v << 8) | p[i];
    return v;
}

// Walks the object table of a binary property list without building it:
// every offset and reference in range, no cycles, and the tree libplist would
// build (shared references expanded) within the node and depth limits.
bool checkBinaryPlist(const uint8_t* b, size_t n, Error* error) {
    constexpr size_t kTrailer = 32;
    // The 8-byte header and the 32-byte trailer are the least a file can hold, 40 bytes in all.
    // Without this test the trailer pointer below could lie before the buffer.
    if (n < 8 + kTrailer) return fail(error, corrupt("binary property list is truncated"));
    const uint8_t* t = b + n - kTrailer;
    // Trailer layout: six bytes not read here, the width of an offset, the width of a reference,
    // then three 8-byte numbers for the object count, the top object and the start of the offset
    // table.
    const size_t offsetSize = t[6], refSize = t[7];
    const uint64_t numObjects = readBigEndian(t + 8, 8), top = readBigEndian(t + 16, 8),
                   tableOffset = readBigEndian(t + 24, 8);
    const size_t tableEnd = n - kTrailer;
    // Zero would divide by zero in the range tests below, and more than 8 bytes would not fit the
    // uint64_t that readBigEndian builds.
    if (offsetSize < 1 || offsetSize > 8 || refSize < 1 || refSize > 8)
        return fail(error, corrupt("bad integer sizes in the trailer"));
    // An object takes at least one byte, so a count above the file's length is false. This also
    // bounds the per-object vectors allocated below.
    if (numObjects == 0 || numObjects > n || top >= numObjects)
        return fail(error, corrupt("bad object count or top object"));
    // Dividing the room by the entry width avoids the overflow a multiplication could have: 10
    // bytes of table with 2-byte offsets hold at most 5 objects.
    if (tableOffset < 8 || tableOffset > tableEnd || (tableEnd - tableOffset) / offsetSize < numObjects)
        return fail(error, corrupt("offset table out of range"));

    // Children of each container object (read as the walk below reaches it).
    auto children = [&](uint64_t index, std::vector<uint64_t>& out, Error* err) -> bool {
        out.clear();
        // The index needs no test here: top and the references pushed below are all compared with
        // numObjects first, and the table was shown to hold that many entries.
        const uint64_t off = readBigEndian(b + tableOffset + index * offsetSize, offsetSize);
        // Objects must lie between the 8-byte header and the offset table, so tableOffset serves
        // as the end of readable object data in all the tests that follow.
        if (off < 8 || off >= tableOffset) return fail(err, corrupt("object offset out of range"));
        const uint8_t marker = b[off];
        const uint8_t kind = marker >> 4;
        const bool isString = kind == 0x5 || kind == 0x6 || kind == 0x7;
        // Scalars have no children and pass here without their payload being measured;
        // BinaryPlistReader does that with fits() when it builds them.
        if (kind != 0xA && kind != 0xC && kind != 0xD && kind != 0xB && !isString) return true;
        uint64_t count = marker & 0x0F;
        uint64_t pos = off + 1;
        // A low nibble of 15 means the real count follows as an integer object. AF 10 14 is an
        // array whose count is the one byte 0x14, so count becomes 20 and pos moves to off + 3,
        // where the references start.
        if (count == 0x0F) {
            if (pos >= tableOffset) return fail(err, corrupt("truncated container"));
            const uint8_t intMarker = b[pos];
            if ((intMarker >> 4) != 0x1 || (intMarker & 0x0F) > 3) return fail(err, corrupt("bad container count"));
            // The size marker's low nibble is a power of two: 0 to 3 stand for 1, 2, 4 and 8
            // bytes.
            const size_t len = size_t(1) << (intMarker & 0x0F);
            if (pos + 1 + len > tableOffset) return fail(err, corrupt("truncated container"));
            count = readBigEndian(b + pos + 1, len);
            pos += 1 + len;
        }
        if (isString) {
            // libplist hands strings out as C strings (and aborts on an
            // embedded NUL), so a string must be whole and NUL-free.
            const uint64_t unit = kind == 0x6 ? 2 : 1;
            // For UTF-16 the count is in two-byte units, so the room is divided by the unit. At
            // this point pos is at most tableOffset, which keeps the subtraction from wrapping.
            if (count > n || (tableOffset - pos) / unit < count) return fail(err, corrupt("string out of range"));
            for (uint64_t c = 0; c < count; ++c) {
                const uint8_t* u = b + pos + c * unit;
                // A UTF-16 unit is NUL only when both its bytes are zero; 00 41 is the letter A
                // and must pass.
                if (u[0] == 0 && (unit == 1 || u[1] == 0)) return fail(err, corrupt("string holds a NUL character"));
            }
            return true;
        }
        // A dictionary stores all its key references and then all its value references, hence
        // twice the count. The product may wrap for a huge count (2^63 doubles to 0), which the
        // count > n test on the next line catches.
        const uint64_t refs = kind == 0xD ? count * 2 : count;
        if (count > n || (tableOffset - pos) / refSize < refs) return fail(err, corrupt("container out of range"));
        out.reserve(refs);
        for (uint64_t r = 0; r < refs; ++r) {
            const uint64_t ref = readBigEndian(b + pos + r * refSize, refSize);
            if (ref >= numObjects) return fail(err, corrupt("object reference out of range"));
            out.push_back(ref);
        }
        return true;
    };

    // Iterative post-order walk from the top object.
    enum : uint8_t { kUnvisited, kOpen, kDone };
    // An object is kOpen while it is on the stack and kDone once its subtree is measured. Telling
    // the two apart separates a cycle, which is an error, from a shared object, which is allowed.
    std::vector<uint8_t> state(numObjects, kUnvisited);
    // Per object: nodes in its expanded subtree (saturated) and its height;
    // a few bytes per object, less than libplist itself spends on each.
    std::vector<uint32_t> expanded(numObjects, 0);
    std::vector<uint16_t> depth(numObjects, 0);
    struct Frame {
        uint64_t index;
        std::vector<uint64_t> kids;
        size_t next = 0;
    };
    // An explicit stack keeps deep nesting in the input from using up the call stack. It holds the
    // path from the top object to the current one, so its size is the current depth.
    std::vector<Frame> stack;
    stack.push_back({top, {}, 0});
    if (!children(top, stack.back().kids, error)) return false;
    state[top] = kOpen;
    while (!stack.empty()) {
        // This reference dies when push_back below reallocates the stack. The kid is taken and
        // next advanced beforehand, and the loop starts over right after the push, so f is fetched
        // anew.
        Frame& f = stack.back();
        if (f.next < f.kids.size()) {
            const uint64_t kid = f.kids[f.next++];
            // An open kid is an ancestor of the current object, or the object itself, so following
            // it would never end.
            if (state[kid] == kOpen) return fail(error, corrupt("reference cycle"));
            // A finished kid is not walked again, which keeps the walk linear in the number of
            // references. Its size and height still count once per reference in the sums below.
            if (state[kid] == kDone) continue;
            if (stack.size() >= kMaxPlistDepth) return fail(error, tooComplex("nested too deeply"));
            Frame child{kid, {}, 0};
            if (!children(kid, child.kids, error)) return false;
            state[kid] = kOpen;
            stack.push_back(std::move(child));
            continue;
        }
        uint64_t total = 1;
        uint16_t d = 0;
        for (uint64_t kid : f.kids) {
            total += expanded[kid];
            // Capping after each addition keeps the sum from overflowing and lets it fit 32 bits.
            // Sharing makes this matter: 30 arrays, each naming the next one twice, above a single
            // leaf expand to 2^31 - 1 nodes from 31 objects.
            if (total > kMaxPlistNodes) total = kMaxPlistNodes + 1;
            d = std::max(d, depth[kid]);
        }
        expanded[f.index] = static_cast<uint32_t>(total);
        depth[f.index] = static_cast<uint16_t>(d + 1);
        state[f.index] = kDone;
        if (total > kMaxPlistNodes) return fail(error, tooComplex("too many objects"));
        // The stack test alone misses depth reached through shared objects: a tall subtree
        // finished near the top may be named again from far down, where it is skipped. Adding up
        // heights finds that path.
        if (depth[f.index] > kMaxPlistDepth) return fail(error, tooComplex("nested too deeply"));
        stack.pop_back();
    }
    return true;
}

// Nesting depth of <array>/<dict> elements, skipping comments, CDATA,
// processing instructions and declarations.
bool checkXmlPlist(const uint8_t* b, size_t n, Error* error) {
    std::string_view s(reinterpret_cast<const char*>(b), n);
    // XML text never holds NUL, and libplist aborts on a string containing one.
    if (s.find('\0') != std::string_view::npos) return fail(error, corrupt("NUL character in XML"));
    size_t depth = 0;
    size_t i = 0;
    auto skipPast = [&](std::string_view end) {
        // When the closing mark is missing the position goes to the end, which ends the scan.
        // Otherwise it lands just past the mark, so tags inside a comment or CDATA block are not
        // counted.
        const size_t p = s.find(end, i);
        i = p == std::string_view::npos ? n : p + end.size();
    };
    while (i < n) {
        const size_t lt = s.find('<', i);
        if (lt == std::string_view::npos) break;
        i = lt;
        std::string_view rest = s.substr(i);
        // The order of these tests matters: "<!" also matches comments and CDATA, and would stop
        // at the first ">" inside them, so the longer prefixes come first.
        if (rest.starts_with("<!--")) { skipPast("-->"); continue; }
        if (rest.starts_with("<![CDATA[")) { skipPast("]]>"); continue; }
        if (rest.starts_with("<?")) { skipPast("?>"); continue; }
        if (rest.starts_with("<!")) { skipPast(">"); continue; }
        const bool closing = rest.starts_with("</");
        std::string_view name = rest.substr(closing ? 2 : 1);
        const bool container = name.starts_with("array") || name.starts_with("dict");
        const size_t gt = s.find('>', i);
        const size_t end = gt == std::string_view::npos ? n : gt;
        // An empty element such as <array/> opens and closes at once and leaves the depth
        // unchanged; the character before ">" tells.
        const bool selfClosing = end > i && s[end - 1] == '/';
        if (container && !selfClosing) {
            if (closing) {
                // A stray closing tag leaves the depth at 0; decrementing would wrap the unsigned
                // counter and make the next tests meaningless.
                if (depth > 0) --depth;
            } else if (++depth > kMaxPlistDepth) {
                return fail(error, tooComplex("nested too deeply"));
            }
        }
        i = end + (gt == std::string_view::npos ? 0 : 1);
    }
    return true;
}

// ---- Binary reading ----

// Builds the value straight from the object table of a binary property
// list that checkBinaryPlist has accepted (offsets, references, strings,
// acyclicity and the size limits are already known to be good), with the
// same results libplist gives: shared references are expanded, sets read as
// arrays, dictionary keys must be strings (a repeated key keeps the last
// value), UTF-16 strings become UTF-8. Reading directly instead of through
// libplist's tree halves the time of opening a large keyed archive.
class BinaryPlistReader {
public:
    // Takes the widths and table position from the trailer without testing them, so
    // checkBinaryPlist must have accepted these same bytes first. The buffer is borrowed and has
    // to outlive the reader.
    BinaryPlistReader(const uint8_t* b, size_t n) : b_(b) {
        const uint8_t* t = b + n - 32;
        offsetSize_ = t[6];
        refSize_ = t[7];
        tableOffset_ = readBigEndian(t + 24, 8);
    }

    bool read(uint64_t top, PlistValue& out) { return object(top, 0, out); }

private:
    uint64_t offsetOf(uint64_t index) const { return readBigEndian(b_ + tableOffset_ + index * offsetSize_, offsetSize_); }
    uint64_t ref(uint64_t pos, uint64_t i) const { return readBigEndian(b_ + pos + i * refSize_, refSize_); }
    // Tests that length bytes from pos end before the offset table. Subtracting after the first
    // comparison avoids the wrap that pos + length could have.
    bool fits(uint64_t pos, uint64_t length) const { return pos <= tableOffset_ && tableOffset_ - pos >= length; }

    // Each branch spreads the code point over a lead byte and continuation bytes of six bits each.
    // For 0x20AC the third branch gives E2 82 AC.
    static void appendUtf8(std::string& s, uint32_t c) {
        if (c < 0x80) {
            s += char(c);
        } else if (c < 0x800) {
            s += char(0xC0 | (c >> 6));
            s += char(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            s += char(0xE0 | (c >> 12));
            s += char(0x80 | ((c >> 6) & 0x3F));
            s += char(0x80 | (c & 0x3F));
        } else {
            s += char(0xF0 | ((c >> 18) & 0x7));
            s += char(0x80 | ((c >> 12) & 0x3F));
            s += char(0x80 | ((c >> 6) & 0x3F));
            s += char(0x80 | (c & 0x3F));
        }
    }

    // UTF-16BE to UTF-8; a surrogate out of place is skipped.
    std::string utf16(uint64_t pos, uint64_t units) const {
        std::string s;
        s.reserve(units);
        uint32_t lead = 0;
        for (uint64_t i = 0; i < units; ++i) {
            const uint32_t u = uint32_t(readBigEndian(b_ + pos + 2 * i, 2));
            if (u >= 0xD800 && u <= 0xDBFF) {
                // Holds the upper half of a pair with the 0x10000 base already added and the low
                // ten bits free for the trailing unit. D83D DE00 gives 0x1F400 and then 0x1F600. A
                // second lead in a row clears the first and is itself dropped.
                lead = lead ? 0 : 0x10000 + ((u & 0x3FF) << 10);
            } else if (u >= 0xDC00 && u <= 0xDFFF) {
                if (lead) appendUtf8(s, lead | (u & 0x3FF));
                lead = 0;
            } else {
                appendUtf8(s, u);
            }
        }
        return s;
    }

    // Serves both string values and dictionary keys. Any other kind returns false, which is how a
    // dictionary with a non-string key makes the whole read fail.
    bool string(uint64_t index, std::string& out) const {
        uint64_t pos, count;
        uint8_t kind;
        if (!header(index, kind, pos, count)) return false;
        if (kind == 0x5) out.assign(reinterpret_cast<const char*>(b_ + pos), size_t(count));
        else if (kind == 0x6) out = utf16(pos, count);
        else return false;
        return true;
    }

    // The marker's kind, where its payload starts and its count (the low
    // nibble, or the integer after it when the nibble is 0xF).
    bool header(uint64_t index, uint8_t& kind, uint64_t& pos, uint64_t& count) const {
        const uint64_t off = offsetOf(index);
        const uint8_t marker = b_[off];
        kind = marker >> 4;
        count = marker & 0x0F;
        pos = off + 1;
        // For these kinds the nibble is a count and 15 means that a size follows. In integers,
        // reals, dates and UIDs it encodes the payload's width instead, so those keep it as it is.
        const bool sized = kind == 0x4 || kind == 0x5 || kind == 0x6 || kind == 0xA || kind == 0xC || kind == 0xD;
        if (sized && count == 0x0F) {
            if (!fits(pos, 1) || (b_[pos] >> 4) != 0x1 || (b_[pos] & 0x0F) > 3) return false;
            const uint64_t len = uint64_t(1) << (b_[pos] & 0x0F);
            if (!fits(pos + 1, len)) return false;
            count = readBigEndian(b_ + pos + 1, len);
            pos += 1 + len;
        }
        return true;
    }

    bool object(uint64_t index, size_t depth, PlistValue& out) const {
        // Bounds the recursion, and returning false at any level abandons the whole tree instead
        // of leaving a hole in it.
        if (depth > kMaxPlistDepth) return false;
        uint64_t pos, count;
        uint8_t kind;
        if (!header(index, kind, pos, count)) return false;
        switch (kind) {
        case 0x0:
            // Booleans only: libplist refuses null and fill objects.
            if (count != 0x8 && count != 0x9) return false;
            out = PlistValue(count == 0x9);
            return true;
        case 0x1: {
            // The nibble is an exponent, so the payload is 2^count bytes: 0 is one byte and 4 is
            // sixteen.
            if (count > 4 || !fits(pos, uint64_t(1) << count)) return false;
            // 16-byte integers keep their low 64 bits.
            const uint64_t bits = count == 4 ? readBigEndian(b_ + pos + 8, 8) : readBigEndian(b_ + pos, size_t(1) << count);
            // Shorter integers are widened with zeros before the cast, so only a full 64-bit
            // pattern can turn negative: one byte FF reads as 255, eight bytes of FF as -1.
            out = PlistValue(static_cast<long long>(bits));
            return true;
        }
        case 0x2:
        case 0x3: {
            // Reals may be 4 or 8 bytes wide, dates must be 8. The exponent is tested before
            // fits() computes the width from it.
            if ((kind == 0x3 && count != 3) || (count != 2 && count != 3) || !fits(pos, uint64_t(1) << count)) return false;
            double d;
            if (count == 2) {
                const uint32_t bits = uint32_t(readBigEndian(b_ + pos, 4));
                float f;
                // Copying the bits reinterprets the pattern as a float, where a cast would convert
                // the integer's numeric value.
                std::memcpy(&f, &bits, 4);
                d = f;
            } else {
                const uint64_t bits = readBigEndian(b_ + pos, 8);
                std::memcpy(&d, &bits, 8);
            }
            out = kind == 0x2 ? PlistValue(d) : PlistValue(PlistDate{d});
            return true;
        }
        case 0x4: {
            if (!fits(pos, count)) return false;
            out = PlistValue(std::make_shared<const PlistValue::Bytes>(b_ + pos, b_ + pos + count));
            return true;
        }
        case 0x5:
        case 0x6: {
            std::string s;
            if (!string(index, s)) return false;
            out = PlistValue(std::move(s));
            return true;
        }
        case 0x8: {
            // Object numbers: libplist refuses anything above 32 bits.
            if (!fits(pos, count + 1)) return false;
            // A UID's nibble holds its width minus one, unlike the power of two used by integers:
            // marker 0x81 means two bytes follow.
            const uint64_t uid = readBigEndian(b_ + pos, size_t(count + 1));
            if (uid > std::numeric_limits<uint32_t>::max()) return false;
            out = PlistValue(PlistUID{uid});
            return true;
        }
        case 0xA:
        case 0xC: {
            // The array is allocated at full size and filled in place. That relies on
            // checkBinaryPlist having bounded the count by the file's length.
            PlistValue::Array a(static_cast<size_t>(count));
            for (uint64_t i = 0; i < count; ++i)
                if (!object(ref(pos, i), depth + 1, a[i])) return false;
            out = PlistValue(std::move(a));
            return true;
        }
        case 0xD: {
            PlistValue::Dictionary d;
            std::string key;
            for (uint64_t i = 0; i < count; ++i) {
                if (!string(ref(pos, i), key)) return false;
                PlistValue value;
                // Values start after all the keys, so pair i has its key at reference i and its
                // value at count + i. With 3 pairs, key 0 goes with reference 3.
                if (!object(ref(pos, count + i), depth + 1, value)) return false;
                // The key may be left in a moved-from state; that is fine because string() assigns
                // it afresh for the next pair.
                d.insert_or_assign(std::move(key), std::move(value));
            }
            out = PlistValue(std::move(d));
            return true;
        }
        default:
            return false;
        }
    }

    const uint8_t* b_;
    size_t offsetSize_ = 1, refSize_ = 1;
    uint64_t tableOffset_ = 0;
};

// ---- libplist ↔ PlistValue ----

PlistValue fromNode(plist_t node, size_t depth) {
    // A missing node or one past the depth limit becomes a default value, without an error. For
    // XML, checkXmlPlist has already refused containers nested that deeply.
    if (!node || depth > kMaxPlistDepth) return {};
    switch (plist_get_node_type(node)) {
    case PLIST_DICT: {
        PlistValue::Dictionary d;
        plist_dict_iter it = nullptr;
        plist_dict_new_iter(node, &it);
        while (it) {
            char* key = nullptr;
            plist_t item = nullptr;
            plist_dict_next_item(node, it, &key, &item);
            // A null item marks the end of the iteration. Items belong to the parent node and are
            // not freed here, while the key is a copy that must be freed on both paths, as must
            // the iterator.
            if (!item) {
                std::free(key);
                break;
            }
            if (key) d.insert_or_assign(key, fromNode(item, depth + 1));
            std::free(key);
        }
        std::free(it);
        return d;
    }
    case PLIST_ARRAY: {
        PlistValue::Array a;
        a.reserve(plist_array_get_size(node));
        // Walked with an iterator: indexing each item costs time in
        // proportion to its index, so a large array would take quadratic time.
        plist_array_iter it = nullptr;
        plist_array_new_iter(node, &it);
        while (it) {
            plist_t item = nullptr;
            plist_array_next_item(node, it, &item);
            if (!item) break;
            a.push_back(fromNode(item, depth + 1));
        }
        std::free(it);
        return a;
    }
    case PLIST_STRING: {
        char* s = nullptr;
        plist_get_string_val(node, &s);
        PlistValue v(std::string(s ? s : ""));
        std::free(s);
        return v;
    }
    case PLIST_UINT: {
        uint64_t u = 0;
        plist_get_uint_val(node, &u);
        // The cast keeps the bit pattern, so 64-bit values with the top bit set read as negative,
        // the same as in the binary reader.
        return PlistValue(static_cast<long long>(u));
    }
    case PLIST_REAL: {
        double d = 0;
        plist_get_real_val(node, &d);
        return PlistValue(d);
    }
    case PLIST_BOOLEAN: {
        uint8_t b = 0;
        plist_get_bool_val(node, &b);
        return PlistValue(b != 0);
    }
    case PLIST_DATA: {
        // Read in place: a large block (a spectrogram cache) is copied once, not twice.
        uint64_t len = 0;
        const auto* p = reinterpret_cast<const uint8_t*>(plist_get_data_ptr(node, &len));
        // The pointer belongs to the node and dies with the tree, so the bytes are copied out. A
        // null pointer makes an empty block whatever len says.
        auto bytes = std::make_shared<PlistValue::Bytes>(p, p + (p ? len : 0));
        return PlistValue(std::shared_ptr<const PlistValue::Bytes>(std::move(bytes)));
    }
    case PLIST_DATE: {
        int32_t sec = 0, usec = 0;
        plist_get_date_val(node, &sec, &usec);
        return PlistValue(PlistDate{static_cast<double>(sec) + static_cast<double>(usec) / 1e6});
    }
    case PLIST_UID: {
        uint64_t u = 0;
        plist_get_uid_val(node, &u);
        return PlistValue(PlistUID{u});
    }
    default: return {};
    }
}

// plist_free releases a node together with its children, so a NodePtr may own just a root or a
// node not yet attached to a parent.
struct NodeDeleter {
    void operator()(void* p) const { plist_free(p); }
};
using NodePtr = std::unique_ptr<void, NodeDeleter>;

// Builds the libplist tree for v into out, which is set only on success. When a child fails, the
// local NodePtr frees the partly built container and all that was attached to it.
bool toNode(const PlistValue& v, size_t depth, NodePtr& out, Error* error) {
    if (depth > kMaxPlistDepth)
        return fail(error, Error(kPropertyListErrorDomain, kPropertyListWriteError, "The property list is nested too deeply to write."));
    switch (v.type()) {
    case PlistValue::Type::Null:
        return fail(error, Error(kPropertyListErrorDomain, kPropertyListWriteError,
                                 "A property list cannot hold a null value."));
    case PlistValue::Type::Dictionary: {
        NodePtr d(plist_new_dict());
        for (const auto& [k, item] : *v.dictionary()) {
            NodePtr child;
            if (!toNode(item, depth + 1, child, error)) return false;
            // The container takes over the child, so it is released from its NodePtr; keeping it
            // there would free it twice.
            plist_dict_set_item(d.get(), k.c_str(), child.release());
        }
        out = std::move(d);
        return true;
    }
    case PlistValue::Type::Array: {
        NodePtr a(plist_new_array());
        for (const auto& item : *v.array()) {
            NodePtr child;
            if (!toNode(item, depth + 1, child, error)) return false;
            plist_array_append_item(a.get(), child.release());
        }
        out = std::move(a);
        return true;
    }
    case PlistValue::Type::String: out.reset(plist_new_string(v.string()->c_str())); return true;
    case PlistValue::Type::Integer: out.reset(plist_new_uint(v.uint64Value())); return true;
    case PlistValue::Type::Real: out.reset(plist_new_real(v.doubleValue())); return true;
    case PlistValue::Type::Boolean: out.reset(plist_new_bool(v.boolValue() ? 1 : 0)); return true;
    case PlistValue::Type::Data: {
        const auto& bytes = **v.data();
        out.reset(plist_new_data(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
        return true;
    }
    case PlistValue::Type::Date: {
        const double s = v.date()->secondsSinceReferenceDate;
        // The test is written as a negation so that NaN, which fails both comparisons, is refused
        // as well. The strict upper bound leaves room for the carry below to add one second.
        if (!(s >= std::numeric_limits<int32_t>::min() && s < std::numeric_limits<int32_t>::max()))
            return fail(error, Error(kPropertyListErrorDomain, kPropertyListWriteError, "The date is out of range."));
        // Flooring keeps the microseconds non-negative for dates before the reference: -1.25
        // becomes -2 seconds and 750000 microseconds.
        const double whole = std::floor(s);
        int32_t usec = static_cast<int32_t>(std::lround((s - whole) * 1e6));
        int32_t sec = static_cast<int32_t>(whole);
        // Rounding can reach a full second: 2.9999999 gives 2 and 1000000, which is carried to 3
        // and 0.
        if (usec >= 1000000) {
            usec -= 1000000;
            ++sec;
        }
        out.reset(plist_new_date(sec, usec));
        return true;
    }
    case PlistValue::Type::UID: out.reset(plist_new_uid(v.uid()->value)); return true;
    }
    return false;
}


// ---- Binary writer ----
//
// Writes "bplist00" directly from the value tree (libplist's writer takes
// most of a large document's save). Equal strings (dictionary keys included)
// are stored once; integers take the fewest bytes of 1, 2, 4 or 8 (negative
// ones 8, unsigned ones from 2^63 on 16); reals are 8-byte doubles; text that
// is not ASCII is UTF-16 (big-endian).
class BinaryPlistWriter {
public:
    // Works in two passes, because the width of a reference depends on the number of objects:
    // add() numbers the whole tree, then each object is written with its children's numbers. The
    // caller's buffer is replaced, and after a failure in the second pass it holds partial output.
    bool write(const PlistValue& root, std::vector<uint8_t>& out, Error* error) {
        if (!add(root, 0, error)) return false;
        const uint64_t count = objects_.size();
        // References run from 0 to count - 1, so the width for count suffices: 255 objects use one
        // byte and 256 use two.
        refSize_ = bytesFor(count);
        out.assign({'b', 'p', 'l', 'i', 's', 't', '0', '0'});
        std::vector<uint64_t> offsets;
        offsets.reserve(objects_.size());
        for (const auto& object : objects_) {
            offsets.push_back(out.size());
            if (!writeObject(object, out, error)) return false;
        }
        const uint64_t tableOffset = out.size();
        // The table begins after the last object, so its own position exceeds all the offsets and
        // its width fits each of them.
        const uint8_t offsetSize = bytesFor(tableOffset);
        for (uint64_t offset : offsets) putBigEndian(out, offset, offsetSize);
        // The trailer has to come to 32 bytes: six zeros, two widths and three 8-byte numbers. The
        // top object is written as 0 because add() gives the root the first number.
        out.insert(out.end(), 6, 0);
        out.push_back(offsetSize);
        out.push_back(refSize_);
        putBigEndian(out, count, 8);
        putBigEndian(out, 0, 8);
        putBigEndian(out, tableOffset, 8);
        return true;
    }

private:
    // Both pointers borrow: value points into the caller's tree and keyText into the keys of
    // strings_, so neither may change until writing ends. One of the two is set, and an object's
    // position in objects_ is its reference number.
    struct Object {
        const PlistValue* value = nullptr;     // null for a dictionary key
        const std::string* keyText = nullptr;  // a dictionary key
        std::vector<uint64_t> refs;            // children (a dictionary: keys, then values)
    };

    static uint8_t bytesFor(uint64_t v) { return v < 0x100 ? 1 : v < 0x10000 ? 2 : v < 0x100000000ULL ? 4 : 8; }
    static void putBigEndian(std::vector<uint8_t>& out, uint64_t v, uint8_t size) {
        for (int shift = (size - 1) * 8; shift >= 0; shift -= 8) out.push_back(uint8_t(v >> shift));
    }
    static void putMarker(std::vector<uint8_t>& out, uint8_t kind, uint64_t count) {
        // A count of 15 already needs the long form, since a nibble of 15 announces a size. An
        // array of 14 starts with AE, one of 20 with AF 10 14, one of 300 with AF 11 01 2C.
        if (count < 15) {
            out.push_back(uint8_t(kind | count));
            return;
        }
        out.push_back(uint8_t(kind | 0x0F));
        const uint8_t size = bytesFor(count);
        out.push_back(uint8_t(0x10 | (size == 1 ? 0 : size == 2 ? 1 : size == 4 ? 2 : 3)));
        putBigEndian(out, count, size);
    }

    uint64_t addString(const std::string& text, const PlistValue* value) {
        // Returns the existing number when the text was seen before, as a key or as a value.
        // Keeping a pointer to the map's key is sound because unordered_map does not move its
        // elements when it rehashes.
        auto [it, inserted] = strings_.try_emplace(text, objects_.size());
        if (inserted) objects_.push_back(Object{value, value ? nullptr : &it->first, {}});
        return it->second;
    }

    bool add(const PlistValue& v, size_t depth, Error* error, uint64_t* index = nullptr) {
        if (depth > kMaxPlistDepth)
            return fail(error, Error(kPropertyListErrorDomain, kPropertyListWriteError, "The property list is nested too deeply to write."));
        if (v.type() == PlistValue::Type::Null)
            return fail(error, Error(kPropertyListErrorDomain, kPropertyListWriteError, "A property list cannot hold a null value."));
        if (v.type() == PlistValue::Type::String) {
            const uint64_t at = addString(*v.string(), &v);
            if (index) *index = at;
            return true;
        }
        // The slot is taken before the children are added, which gives the root number 0. It is
        // remembered by position, as the recursion may grow objects_ and move its elements; the
        // references are collected locally for the same reason and stored at the end.
        const uint64_t at = objects_.size();
        objects_.push_back(Object{&v, nullptr, {}});
        if (index) *index = at;
        std::vector<uint64_t> refs;
        if (auto* d = v.dictionary()) {
            refs.reserve(d->size() * 2);
            // All keys go in before any value, as the format lays out a dictionary. The second
            // loop visits the unchanged map in the same order, which keeps key i paired with value
            // i.
            for (const auto& [key, item] : *d) refs.push_back(addString(key, nullptr));
            for (const auto& [key, item] : *d) {
                uint64_t child = 0;
                if (!add(item, depth + 1, error, &child)) return false;
                refs.push_back(child);
            }
        } else if (auto* a = v.array()) {
            refs.reserve(a->size());
            for (const auto& item : *a) {
                uint64_t child = 0;
                if (!add(item, depth + 1, error, &child)) return false;
                refs.push_back(child);
            }
        }
        objects_[at].refs = std::move(refs);
        return true;
    }

    static void putText(std::vector<uint8_t>& out, const std::string& text) {
        const bool ascii = std::all_of(text.begin(), text.end(), [](char c) { return uint8_t(c) < 0x80; });
        if (ascii) {
            putMarker(out, 0x50, text.size());
            out.insert(out.end(), text.begin(), text.end());
            return;
        }
        std::vector<uint16_t> units;
        for (size_t i = 0; i < text.size();) {
            const uint8_t c = uint8_t(text[i]);
            uint32_t cp = 0xFFFD;
            // The lead byte's high bits give the sequence length; a continuation byte or an
            // impossible lead gives 0. Such bytes, and sequences cut off by the end of the text,
            // become U+FFFD one byte at a time.
            size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
            if (n == 0 || i + n > text.size()) {
                n = 1;
            } else {
                cp = n == 1 ? c : n == 2 ? (c & 0x1F) : n == 3 ? (c & 0x0F) : (c & 0x07);
                bool valid = true;
                for (size_t k = 1; k < n; ++k) {
                    const uint8_t t = uint8_t(text[i + k]);
                    if ((t >> 6) != 0x2) valid = false;
                    // Each continuation byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
                    cp = (cp << 6) | (t & 0x3F);
                }
                if (!valid || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
                    cp = 0xFFFD;
                    // Advancing one byte instead of the claimed length lets decoding resume at a
                    // character that begins inside the broken sequence.
                    n = 1;
                }
            }
            if (cp >= 0x10000) {
                // Code points beyond 16 bits are split into two surrogates of ten bits each:
                // 0x1F600 less 0x10000 is 0xF600, which gives D83D and DE00.
                cp -= 0x10000;
                units.push_back(uint16_t(0xD800 | (cp >> 10)));
                units.push_back(uint16_t(0xDC00 | (cp & 0x3FF)));
            } else {
                units.push_back(uint16_t(cp));
            }
            i += n;
        }
        // The count is in 16-bit units, not bytes, so a surrogate pair counts as two.
        putMarker(out, 0x60, units.size());
        for (uint16_t u : units) putBigEndian(out, u, 2);
    }

    // Appends one object's bytes and is called in numbering order, after refSize_ is set. Children
    // appear only as references, so there is no recursion here.
    bool writeObject(const Object& object, std::vector<uint8_t>& out, Error* error) const {
        if (object.keyText) {
            putText(out, *object.keyText);
            return true;
        }
        const PlistValue& v = *object.value;
        switch (v.type()) {
        case PlistValue::Type::Null: return false;
        case PlistValue::Type::String: putText(out, *v.string()); return true;
        case PlistValue::Type::Dictionary:
        case PlistValue::Type::Array:
            // The references of a dictionary include keys and values, so its count is half their
            // number: 3 pairs write 6 references after D3.
            putMarker(out, v.type() == PlistValue::Type::Array ? 0xA0 : 0xD0,
                      v.type() == PlistValue::Type::Array ? object.refs.size() : object.refs.size() / 2);
            for (uint64_t ref : object.refs) putBigEndian(out, ref, refSize_);
            return true;
        case PlistValue::Type::Integer: {
            const uint64_t bits = v.uint64Value();
            // An unsigned value with the top bit set would read as negative in 8 bytes, so it is
            // given 16 with a zero upper half. A signed value with that bit set is negative and
            // keeps its 8-byte pattern.
            if (v.isUnsignedInteger() && bits >= (uint64_t(1) << 63)) {
                out.push_back(0x14);
                putBigEndian(out, 0, 8);
                putBigEndian(out, bits, 8);
            } else if (bits >= (uint64_t(1) << 63)) {
                out.push_back(0x13);
                putBigEndian(out, bits, 8);
            } else {
                const uint8_t size = bytesFor(bits);
                // The low nibble is the exponent of the width: 5 is written as 10 05 and 300 as 11
                // 01 2C.
                out.push_back(uint8_t(0x10 | (size == 1 ? 0 : size == 2 ? 1 : size == 4 ? 2 : 3)));
                putBigEndian(out, bits, size);
            }
            return true;
        }
        case PlistValue::Type::Real: {
            out.push_back(0x23);
            putBigEndian(out, std::bit_cast<uint64_t>(v.doubleValue()), 8);
            return true;
        }
        case PlistValue::Type::Boolean: out.push_back(v.boolValue() ? 0x09 : 0x08); return true;
        case PlistValue::Type::Data: {
            const auto& bytes = **v.data();
            putMarker(out, 0x40, bytes.size());
            out.insert(out.end(), bytes.begin(), bytes.end());
            return true;
        }
        case PlistValue::Type::Date: {
            const double s = v.date()->secondsSinceReferenceDate;
            // Doubles could hold more, but the limit matches the one in toNode, so a date is
            // accepted or refused alike in both formats.
            if (!(s >= std::numeric_limits<int32_t>::min() && s < std::numeric_limits<int32_t>::max()))
                return fail(error, Error(kPropertyListErrorDomain, kPropertyListWriteError, "The date is out of range."));
            out.push_back(0x33);
            putBigEndian(out, std::bit_cast<uint64_t>(s), 8);
            return true;
        }
        case PlistValue::Type::UID: {
            const uint64_t uid = v.uid()->value;
            const uint8_t size = bytesFor(uid);
            // The nibble is the width minus one: UID 5 is written as 80 05 and UID 300 as 81 01
            // 2C.
            out.push_back(uint8_t(0x80 | (size - 1)));
            putBigEndian(out, uid, size);
            return true;
        }
        }
        return false;
    }

    // These collections are not cleared by write(), so an instance serves a single call;
    // writePropertyList makes a temporary for each.
    std::vector<Object> objects_;
    std::unordered_map<std::string, uint64_t> strings_;
    uint8_t refSize_ = 1;
};

} // namespace

std::optional<PlistValue> readPropertyList(const uint8_t* bytes, size_t length, Error* error, PlistFormat* formatOut) {
    // The comma expression records the error first and then yields the empty optional; the same
    // form is used for the other refusals here.
    if (!bytes || length == 0) return fail(error, corrupt("no data")), std::nullopt;
    // libplist takes the length as 32 bits, so a longer buffer would be cut short by the cast
    // below.
    if (length > std::numeric_limits<uint32_t>::max())
        return fail(error, tooComplex("larger than 4 GB")), std::nullopt;
    const bool binary = length >= 8 && std::memcmp(bytes, "bplist00", 8) == 0;
    if (binary) {
        if (!checkBinaryPlist(bytes, length, error)) return std::nullopt;
        PlistValue value;
        // The top object's number lies 16 bytes into the trailer, and checkBinaryPlist has
        // compared it with the object count.
        if (!BinaryPlistReader(bytes, length).read(readBigEndian(bytes + length - 32 + 16, 8), value))
            return fail(error, corrupt("invalid binary property list")), std::nullopt;
        if (formatOut) *formatOut = PlistFormat::Binary;
        return value;
    }
    plist_t root = nullptr;
    {
        // Quick refusal of what is plainly not XML (libplist would scan it all).
        size_t i = 0;
        while (i < length && (bytes[i] == ' ' || bytes[i] == '\t' || bytes[i] == '\r' || bytes[i] == '\n')) ++i;
        // A UTF-8 byte order mark may stand before the first tag; here it is skipped for the test
        // alone, and the parser still receives the whole buffer.
        if (i + 3 <= length && bytes[i] == 0xEF && bytes[i + 1] == 0xBB && bytes[i + 2] == 0xBF) i += 3;
        if (i >= length || bytes[i] != '<') return fail(error, corrupt("not a property list")), std::nullopt;
        if (!checkXmlPlist(bytes, length, error)) return std::nullopt;
        plist_from_xml(reinterpret_cast<const char*>(bytes), static_cast<uint32_t>(length), &root);
    }
    if (!root) return fail(error, corrupt(binary ? "invalid binary property list" : "invalid XML property list")), std::nullopt;
    // Frees the tree on return, which is after fromNode has copied all it needs out of the nodes.
    NodePtr guard(root);
    if (formatOut) *formatOut = binary ? PlistFormat::Binary : PlistFormat::XML;
    return fromNode(root, 0);
}

// The binary format is written straight from the value tree. XML first becomes a libplist tree, so
// a null value or an out-of-range date fails before any text is produced.
std::optional<std::vector<uint8_t>> writePropertyList(const PlistValue& value, PlistFormat format, Error* error) {
    if (format == PlistFormat::Binary) {
        std::vector<uint8_t> bytes;
        if (!BinaryPlistWriter().write(value, bytes, error)) return std::nullopt;
        return bytes;
    }
    NodePtr root;
    if (!toNode(value, 0, root, error)) return std::nullopt;
    char* out = nullptr;
    uint32_t length = 0;
    if (format == PlistFormat::Binary) plist_to_bin(root.get(), &out, &length);
    else plist_to_xml(root.get(), &out, &length);
    if (!out) {
        fail(error, Error(kPropertyListErrorDomain, kPropertyListWriteError, "The property list could not be written."));
        return std::nullopt;
    }
    // The text lives in a buffer allocated by libplist, so it is copied into the vector before
    // that buffer is released.
    std::vector<uint8_t> bytes(reinterpret_cast<uint8_t*>(out), reinterpret_cast<uint8_t*>(out) + length);
    if (format == PlistFormat::Binary) plist_to_bin_free(out);
    else plist_to_xml_free(out);
    return bytes;
}

} // namespace orvo
