/*
 * Reads and writes metadata items inside the atom tree of an open MP4 file. Getters walk moov,
 * udta, meta, ilst, the item and its data atom, then turn the payload into text, an image or raw
 * bytes by the type stored with it; uuid items hang directly under udta. Setters funnel into
 * setDataForAtomOfTypeUuid, which creates absent parents, replaces the item, passes the size
 * change up to moov and lastly shifts the chunk offsets if the media data moved. Reads and writes
 * share one descriptor, closed by the destructor, and look the atoms up in the file again at each
 * call.
 */
#include "formats/mp4/MP4Tags.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>

#include "platform/foundation/Log.h"
#include "platform/foundation/Precondition.h"

namespace orvo {
namespace {

constexpr uint32_t kMoov = fourCC("moov");
constexpr uint32_t kMdat = fourCC("mdat");
constexpr uint32_t kUdta = fourCC("udta");
constexpr uint32_t kMeta = fourCC("meta");
constexpr uint32_t kHdlr = fourCC("hdlr");
constexpr uint32_t kIlst = fourCC("ilst");
constexpr uint32_t kData = fourCC("data");
constexpr uint32_t kUuid = fourCC("uuid");
constexpr uint32_t kTrak = fourCC("trak");
constexpr uint32_t kMdia = fourCC("mdia");
constexpr uint32_t kMinf = fourCC("minf");
constexpr uint32_t kStbl = fourCC("stbl");
constexpr uint32_t kStco = fourCC("stco");
constexpr uint32_t kCo64 = fourCC("co64");

// Most significant byte first, as MP4 stores integers. The shift is signed so that the loop ends
// at -8; an unsigned one would wrap round and never go below zero.
void putBe32(MP4Bytes& out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(uint8_t(v >> shift));
}
// Each byte is widened to uint32_t before shifting, because a promoted int would reach its sign
// bit when a byte of 0x80 or more is shifted by 24. The caller guarantees four readable bytes.
uint32_t readBe32(const uint8_t* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

// Reads the size field and writes it back changed by delta.
bool growSize(MP4FileAtom& atom, int64_t delta, Error* error) {
    // The edited atom adjusts its own size in addChild and replaceChildAtomOfType; this function
    // is for its ancestors, which those calls know nothing about. An ancestor left out would end
    // too early or too late and break the walk over its siblings.
    if (delta == 0) return true;
    auto size = atom.readUIntAtOffset(atom.offset(), error);
    if (!size) return false;
    int64_t grown = static_cast<int64_t>(*size) + delta;
    // The sum is made in 64 bits so that neither direction can wrap before the check. An atom
    // can't be smaller than its 8-byte header: size 100 with delta -92 gives 8 and passes, -93 is
    // refused.
    if (grown < 8 || grown > std::numeric_limits<uint32_t>::max())
        return fail(error, ORVO_ERROR_HERE(kMP4ErrorDomain, kMP4ErrorMalformed,
                                           "Size of " + fourCCString(atom.type()) + " would leave 32 bits"));
    return atom.setLength(static_cast<uint32_t>(grown), error);
}

// The cast is unchecked, so the parent must be a file atom, whose children are file atoms too. A
// null child stays null.
std::shared_ptr<MP4FileAtom> fileChild(const MP4Atom& parent, uint32_t type) {
    return std::static_pointer_cast<MP4FileAtom>(parent.childAtomWithType(type));
}

// The top level and moov → udta → meta → ilst (as far as they exist) walk cleanly.
bool wellFormedPath(int fd, const MP4FileAtom& moov) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !moov.walkIsClean(0, static_cast<uint64_t>(st.st_size))) return false;
    // A copy of the view, so that stepping down doesn't change the caller's moov.
    std::shared_ptr<MP4FileAtom> atom = std::make_shared<MP4FileAtom>(moov);
    for (uint32_t step : {kUdta, kMeta, kIlst}) {
        // The parent is checked before the child is looked up, since a lookup in a damaged parent
        // could report an existing child as absent. With that settled, an absent child ends the
        // path successfully: the setter will create it.
        if (!atom->childrenAreWellFormed()) return false;
        atom = fileChild(*atom, step);
        if (!atom) return true;
    }
    return atom->childrenAreWellFormed();
}

// Strict decoder: it takes the length from the lead byte, gathers six bits from each continuation
// byte, then checks the resulting code point. E2 82 AC gives 0x2, then 0x82, then 0x20AC and
// passes. Empty input is valid.
bool validUTF8(const uint8_t* p, size_t n) {
    // Smallest code point that needs 0, 1, 2 or 3 extra bytes. Anything lower is an overlong form:
    // C0 80 decodes to 0, which is below 0x80, and is refused.
    static constexpr uint32_t kMin[] = {0, 0x80, 0x800, 0x10000};
    size_t i = 0;
    while (i < n) {
        const uint8_t c = p[i];
        size_t extra;
        uint32_t cp;
        if (c < 0x80) { extra = 0; cp = c; }
        else if ((c >> 5) == 0x6) { extra = 1; cp = c & 0x1F; }
        else if ((c >> 4) == 0xE) { extra = 2; cp = c & 0x0F; }
        else if ((c >> 3) == 0x1E) { extra = 3; cp = c & 0x07; }
        else return false;
        // The lead byte and its extras must all lie inside the buffer. E2 82 at the very end
        // leaves 2 bytes with extra = 2, so it is refused before p[i + 2] is touched.
        if (n - i <= extra) return false;
        for (size_t k = 1; k <= extra; ++k) {
            if ((p[i + k] & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (p[i + k] & 0x3F);
        }
        // Four-byte forms can encode up to 0x1FFFFF, hence the upper limit; the surrogate range
        // D800 to DFFF isn't valid in UTF-8 either.
        if (cp < kMin[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += extra + 1;
    }
    return true;
}

} // namespace

// ---- Opening ----

std::unique_ptr<MP4Tags> MP4Tags::initWithMP4File(const std::string& path, Error* error) {
    return initWithMP4FileOpenFlags(path, O_RDWR, error);
}

std::unique_ptr<MP4Tags> MP4Tags::initWithMP4FileOpenFlags(const std::string& path, int openFlags, Error* error) {
    // O_CREAT and O_TRUNC are stripped, so opening can neither create a file nor empty an existing
    // one, whatever the caller passes. O_CLOEXEC keeps the descriptor from leaking into programs
    // the process executes.
    int flags = (openFlags & ~(O_CREAT | O_TRUNC)) | O_CLOEXEC;
    int fd;
    do {
        fd = ::open(path.c_str(), flags);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        Error e = ORVO_ERROR_HERE(kMP4ErrorDomain, kMP4ErrorOpen,
                                  "Could not open \"" + path + "\": " + std::strerror(errno));
        e.userInfo["path"] = path;
        fail(error, e);
        return nullptr;
    }
    return std::unique_ptr<MP4Tags>(new MP4Tags(fd));
}

// File atoms only borrow this descriptor, so none may be used after this object is gone.
MP4Tags::~MP4Tags() {
    if (mFileHandle >= 0) ::close(mFileHandle);
}

// ---- Items ----

std::optional<std::string> MP4Tags::readText(uint32_t itemType) const {
    auto value = readAtom(itemType);
    if (value)
        if (auto* text = std::get_if<std::string>(&*value)) return *text;
    return std::nullopt;
}

// The length comes from the view, so no terminator is stored.
bool MP4Tags::setText(uint32_t itemType, std::string_view value, Error* error) {
    return setDataForAtomOfType(MP4Bytes(value.begin(), value.end()), itemType, kMP4DataTypeText, error);
}

std::optional<std::string> MP4Tags::title() const { return readText(kMP4ItemTitle); }
std::optional<std::string> MP4Tags::artist() const { return readText(kMP4ItemArtist); }
std::optional<std::string> MP4Tags::album() const { return readText(kMP4ItemAlbum); }
std::optional<std::string> MP4Tags::lyrics() const { return readText(kMP4ItemLyrics); }
std::optional<std::string> MP4Tags::comment() const { return readText(kMP4ItemComment); }
std::optional<std::string> MP4Tags::releaseDate() const { return readText(kMP4ItemReleaseDate); }
// Answers JPEG as well as PNG covers; the type code travels in the MP4Image.
std::optional<MP4Image> MP4Tags::coverArt() const {
    auto value = readAtom(kMP4ItemCoverArt);
    if (value)
        if (auto* image = std::get_if<MP4Image>(&*value)) return *image;
    return std::nullopt;
}

bool MP4Tags::setTitle(std::string_view v, Error* e) { return setText(kMP4ItemTitle, v, e); }
bool MP4Tags::setArtist(std::string_view v, Error* e) { return setText(kMP4ItemArtist, v, e); }
bool MP4Tags::setAlbum(std::string_view v, Error* e) { return setText(kMP4ItemAlbum, v, e); }
bool MP4Tags::setLyrics(std::string_view v, Error* e) { return setText(kMP4ItemLyrics, v, e); }
bool MP4Tags::setComment(std::string_view v, Error* e) { return setText(kMP4ItemComment, v, e); }
bool MP4Tags::setReleaseDate(std::string_view v, Error* e) { return setText(kMP4ItemReleaseDate, v, e); }
// The bytes are labelled PNG without being inspected, so the caller must pass PNG data.
bool MP4Tags::setCoverArt(const MP4Bytes& png, Error* e) {
    return setDataForAtomOfType(png, kMP4ItemCoverArt, kMP4DataTypePNG, e);
}

// ---- Building items ----

std::shared_ptr<MP4MemoryAtom> MP4Tags::createDataAtomWithDataOfType(uint32_t itemType, const MP4Bytes& value,
                                                                     uint32_t dataType) {
    return createDataAtomWithDataOfTypeUuid(itemType, value, dataType, nil);
}

std::shared_ptr<MP4MemoryAtom> MP4Tags::createUUIDAtom(const MP4UUID& uuid, const MP4Bytes& value,
                                                       uint32_t dataType) {
    return createDataAtomWithDataOfTypeUuid(kUuid, value, dataType, uuid);
}

// Builds the item in memory as a container holding one data atom. An ordinary item takes 8 bytes
// of container header, 8 of data header and 8 of type and zero word, so a 2-byte text makes 26
// bytes. A uuid item carries its 16 identifier bytes ahead of the data atom, which makes 42 for
// the same text.
std::shared_ptr<MP4MemoryAtom> MP4Tags::createDataAtomWithDataOfTypeUuid(uint32_t itemType, const MP4Bytes& value,
                                                                         uint32_t dataType,
                                                                         const std::optional<MP4UUID>& uuid) {
    std::shared_ptr<MP4MemoryAtom> container;
    if (itemType == kUuid) {
        ORVO_PRECONDITION(uuid != nil);
        container = MP4Atom::memoryAtomWithType(kUuid, MP4Bytes(uuid->begin(), uuid->end()));
    } else {
        container = MP4Atom::memoryAtomWithType(itemType, std::nullopt);
    }
    MP4Bytes payload;
    payload.reserve(value.size() + 8);
    // These two words are the 8 bytes that readDataAtom strips again: the type code, which comes
    // back as flags, and a zero word.
    putBe32(payload, dataType);
    putBe32(payload, 0);
    payload.insert(payload.end(), value.begin(), value.end());
    container->addChild(MP4Atom::memoryAtomWithType(kData, std::move(payload)));
    return container;
}

// ---- Writing ----

bool MP4Tags::setDataForAtomOfType(const MP4Bytes& value, uint32_t itemType, uint32_t dataType, Error* error) {
    return setDataForAtomOfTypeUuid(value, itemType, dataType, nil, error);
}

bool MP4Tags::setUserData(const MP4Bytes& value, const MP4UUID& uuid, uint32_t dataType, Error* error) {
    return setDataForAtomOfTypeUuid(value, kUuid, dataType, uuid, error);
}

// Edits run from the outside in: each parent must exist before something is put into it, and after
// each insertion the sizes of the atoms further out are raised. The views held here stay usable
// because bytes are only inserted or removed behind their headers. Text, images and uuid items all
// take this path.
bool MP4Tags::setDataForAtomOfTypeUuid(const MP4Bytes& value, uint32_t itemType, uint32_t dataType,
                                       const std::optional<MP4UUID>& uuid, Error* error) {
    if (itemType == kUuid)
        ORVO_PRECONDITION(uuid != nil);
    else
        ORVO_PRECONDITION(uuid == nil);
    // Growth is counted in int32_t. The headroom of 64 covers the headers built around the value,
    // 24 bytes for an ordinary item and 40 for a uuid item.
    if (value.size() > std::numeric_limits<int32_t>::max() - 64)
        return fail(error, ORVO_ERROR_HERE(kMP4ErrorDomain, kMP4ErrorMalformed, "Item value too large"));

    // Taken before any edit, because inserting into a moov that lies in front moves mdat. Without
    // an mdat the 0 makes the comparison at the end false, so no offsets are touched.
    auto mdat = MP4Atom::fileAtomWithType(kMdat, mFileHandle);
    const uint64_t mdatOffset = mdat ? mdat->offset() : 0;
    auto moov = MP4Atom::fileAtomWithType(kMoov, mFileHandle);
    if (!moov) {
        ORVO_LOG_ERROR("No moov atom found in file!");
        return fail(error, ORVO_ERROR_HERE(kMP4ErrorDomain, kMP4ErrorNoMovie, "No moov atom found in file!"));
    }

    // Refuse to edit a damaged tree: an atom appended behind a bad sibling
    // would be unreachable, and a media atom hidden behind one would keep
    // its chunk offsets from being fixed.
    if (!wellFormedPath(mFileHandle, *moov))
        return fail(error, ORVO_ERROR_HERE(kMP4ErrorDomain, kMP4ErrorMalformed,
                                           "The atom tree of the file is malformed; no tags written"));

    // Bytes of newly created parents, kept apart from the item's own delta because the ancestors
    // have already been grown by them. With udta absent, a 2-byte title inserts 8 (udta) + 12
    // (meta) + 34 (hdlr) + 8 (ilst) = 62, and the item adds a delta of 26, so the media data moves
    // by 88.
    int64_t inserted = 0;
    auto udta = fileChild(*moov, kUdta);
    if (!udta) {
        // moov is the direct receiver and accounts for the new child itself, so no growSize is
        // needed here.
        if (!moov->addChild(*MP4Atom::memoryAtomWithType(kUdta, std::nullopt), error)) return false;
        inserted += 8;
        udta = fileChild(*moov, kUdta);
        if (!udta)
            return fail(error, ORVO_ERROR_HERE(kMP4ErrorDomain, kMP4ErrorMalformed, "udta not found after adding it"));
    }

    auto item = createDataAtomWithDataOfTypeUuid(itemType, value, dataType, uuid);
    std::optional<int32_t> delta;
    if (itemType == kUuid) {
        delta = udta->replaceChildAtomOfType(kUuid, *item, error);
        if (!delta) return false;
    } else {
        auto meta = fileChild(*udta, kMeta);
        if (!meta) {
            // The four zero bytes are the version and flags of meta. Children are searched from
            // offset 12 in a meta atom, so without them the first child would be missed.
            auto grown = udta->addChild(*MP4Atom::memoryAtomWithType(kMeta, MP4Bytes(4, 0)), error);
            if (!grown || !growSize(*moov, *grown, error)) return false;
            inserted += *grown;
            meta = fileChild(*udta, kMeta);
            if (!meta)
                return fail(error, ORVO_ERROR_HERE(kMP4ErrorDomain, kMP4ErrorMalformed, "meta not found after adding it"));
        }
        if (!meta->childAtomWithType(kHdlr)) {
            MP4Bytes handler(4 + 4, 0); // version and flags, pre-defined
            putBe32(handler, fourCC("mdir"));
            putBe32(handler, fourCC("appl"));
            handler.insert(handler.end(), 8 + 2, 0); // reserved, empty name
            auto grown = meta->addChild(*MP4Atom::memoryAtomWithType(kHdlr, std::move(handler)), error);
            if (!grown || !growSize(*udta, *grown, error) || !growSize(*moov, *grown, error)) return false;
            inserted += *grown;
        }
        auto ilst = fileChild(*meta, kIlst);
        if (!ilst) {
            auto grown = meta->addChild(*MP4Atom::memoryAtomWithType(kIlst, std::nullopt), error);
            if (!grown || !growSize(*udta, *grown, error) || !growSize(*moov, *grown, error)) return false;
            inserted += *grown;
            ilst = fileChild(*meta, kIlst);
            if (!ilst)
                return fail(error, ORVO_ERROR_HERE(kMP4ErrorDomain, kMP4ErrorMalformed, "ilst not found after adding it"));
        }
        // The delta is negative when the new item is shorter than the old one, and the ancestors
        // then shrink by the same amount.
        delta = ilst->replaceChildAtomOfType(itemType, *item, error);
        if (!delta || !growSize(*meta, *delta, error) || !growSize(*udta, *delta, error)) return false;
    }
    // Both branches meet here: moov encloses udta, so it changes by the item's delta in either
    // case.
    if (!growSize(*moov, *delta, error)) return false;

    // Chunk offsets are absolute file positions. They go stale only if the edit happened in front
    // of the media data; with moov behind mdat the data hasn't moved.
    if (moov->offset() < mdatOffset) return fixStco(static_cast<int32_t>(*delta + inserted), error);
    return true;
}

// ---- Chunk offsets ----

bool MP4Tags::fixStco(int32_t delta, Error* error) {
    if (delta == 0) return true;
    auto moov = MP4Atom::fileAtomWithType(kMoov, mFileHandle);
    if (!moov) {
        ORVO_LOG_ERROR("No moov atom found in file!");
        return fail(error, ORVO_ERROR_HERE(kMP4ErrorDomain, kMP4ErrorNoMovie, "No moov atom found in file!"));
    }
    // Every track: a file with a second track (chapters, video) whose
    // offsets stayed behind would point into the wrong bytes.
    for (uint64_t trakOffset : moov->offsetsOfChildAtoms(kTrak)) {
        MP4FileAtom trak(trakOffset, mFileHandle);
        std::shared_ptr<MP4FileAtom> stbl;
        if (auto mdia = fileChild(trak, kMdia))
            if (auto minf = fileChild(*mdia, kMinf)) stbl = fileChild(*minf, kStbl);
        // A track uses 32-bit offsets (stco) or 64-bit ones (co64); the second is looked for only
        // when the first is absent.
        std::shared_ptr<MP4FileAtom> table = stbl ? fileChild(*stbl, kStco) : nullptr;
        bool is64 = false;
        if (!table && stbl) {
            table = fileChild(*stbl, kCo64);
            is64 = true;
        }
        if (!table) {
            ORVO_LOG_ERROR("Could not find stco or co64");
            // A track without a table is logged and passed over, so the remaining tracks still get
            // their shift.
            continue;
        }
        if (!(is64 ? fixStco64(*table, delta, error) : fixStco32(*table, delta, error))) return false;
    }
    return true;
}

bool MP4Tags::fixStco32(MP4FileAtom& stco, int32_t delta, Error* error) {
    auto payload = stco.childData(error);
    if (!payload) return false;
    // Entries start after version and flags (4 bytes) and the entry count (4 bytes). The loop goes
    // by the payload's length rather than by that count, and leaves a tail shorter than one entry
    // alone.
    for (size_t i = 8; i + 4 <= payload->size(); i += 4) {
        // Adding the unsigned form of a negative delta subtracts: -16 becomes 0xFFFFFFF0, and
        // 0x1000 plus that wraps to 0xFF0.
        uint32_t v = readBe32(&(*payload)[i]) + static_cast<uint32_t>(delta); // wraps modulo 2^32
        for (int k = 0; k < 4; ++k) (*payload)[i + k] = uint8_t(v >> (24 - 8 * k));
    }
    // The payload was patched in place, so it still has the exact length setChildData demands.
    return stco.setChildData(*payload, error);
}

bool MP4Tags::fixStco64(MP4FileAtom& co64, int32_t delta, Error* error) {
    auto payload = co64.childData(error);
    if (!payload) return false;
    for (size_t i = 8; i + 8 <= payload->size(); i += 8) {
        uint64_t v = (uint64_t(readBe32(&(*payload)[i])) << 32) | readBe32(&(*payload)[i + 4]);
        // Widening through int64_t keeps the sign, so -16 becomes 0xFFFFFFFFFFFFFFF0 and the
        // 64-bit sum goes down by 16.
        v += static_cast<uint64_t>(static_cast<int64_t>(delta));
        for (int k = 0; k < 8; ++k) (*payload)[i + k] = uint8_t(v >> (56 - 8 * k));
    }
    return co64.setChildData(*payload, error);
}

// ---- Reading ----

std::optional<MP4Bytes> MP4Tags::readDataAtom(const MP4Atom& atom, uint32_t* flags) {
    ORVO_PRECONDITION(flags);
    if (atom.type() != kData) preconditionFailed("[atom type] == 'data'", __FILE__, __LINE__, __func__);
    auto payload = atom.childData();
    if (!payload || payload->size() < 8) return std::nullopt;
    *flags = readBe32(payload->data());
    return MP4Bytes(payload->begin() + 8, payload->end());
}

// Only the low 24 bits select the type; the top byte is ignored. Unknown types and text that isn't
// valid UTF-8 give nullopt.
std::optional<MP4Value> MP4Tags::valueForData(const MP4Bytes& bytes, uint32_t flags) {
    switch (flags & 0xFFFFFF) {
    case kMP4DataTypeJPEG:
    case kMP4DataTypePNG:
        return MP4Image{bytes, flags & 0xFFFFFF};
    case kMP4DataTypeText: {
        // Zero bytes are trimmed at both ends before the check, so padded or terminated strings
        // read cleanly. Zeros in the middle stay, and text made only of zeros becomes an empty
        // string.
        size_t begin = 0, end = bytes.size();
        while (begin < end && bytes[begin] == 0) ++begin;
        while (end > begin && bytes[end - 1] == 0) --end;
        if (!validUTF8(bytes.data() + begin, end - begin)) return std::nullopt;
        return std::string(bytes.begin() + begin, bytes.begin() + end);
    }
    case kMP4DataTypeRaw:
        return bytes;
    default:
        return std::nullopt;
    }
}

std::optional<MP4Value> MP4Tags::readAtom(uint32_t itemType) const {
    // Held as the base type because childAtomWithType answers that type, so one variable can serve
    // for the whole descent.
    auto atom = std::static_pointer_cast<MP4Atom>(MP4Atom::fileAtomWithType(kMoov, mFileHandle));
    for (uint32_t step : {kUdta, kMeta, kIlst, itemType, kData}) {
        // Tested at the top of each round, so a missing moov or parent ends the walk before it is
        // dereferenced; the last lookup is tested after the loop.
        if (!atom) return std::nullopt;
        atom = atom->childAtomWithType(step);
    }
    if (!atom) return std::nullopt;
    uint32_t flags = 0;
    auto bytes = readDataAtom(*atom, &flags);
    if (!bytes) return std::nullopt;
    return valueForData(*bytes, flags);
}

// Parses the data atom by hand because the 16 identifier bytes come first: a child lookup would
// start at offset 8 and take them for an atom header.
std::optional<MP4Value> MP4Tags::readUUIDAtom(const MP4UUID& uuid) const {
    auto moov = MP4Atom::fileAtomWithType(kMoov, mFileHandle);
    auto udta = moov ? moov->childAtomWithType(kUdta) : nullptr;
    auto user = udta ? udta->childAtomWithType(kUuid) : nullptr;
    if (!user) return std::nullopt;
    auto payload = user->childData();
    // The minimum of 24 bytes covers the identifier and one atom header. It keeps the comparison
    // and the header reads below in bounds, and payload->size() - 16 from wrapping.
    if (!payload || payload->size() < 16 + 8 || !std::equal(uuid.begin(), uuid.end(), payload->begin()))
        return std::nullopt;
    const uint8_t* header = payload->data() + 16;
    uint32_t size = readBe32(header);
    // The stored size counts its own header, so it must be at least 8 and end within the payload.
    // A size of 8 passes here with an empty payload, which readDataAtom then turns down.
    if (readBe32(header + 4) != kData || size < 8 || size > payload->size() - 16) return std::nullopt;
    // Wrapped in a memory atom so that readDataAtom can serve both kinds of item; bytes behind the
    // data atom are ignored.
    MP4MemoryAtom data(kData, MP4Bytes(header + 8, header + size));
    uint32_t flags = 0;
    auto bytes = readDataAtom(data, &flags);
    if (!bytes) return std::nullopt;
    return valueForData(*bytes, flags);
}

} // namespace orvo
