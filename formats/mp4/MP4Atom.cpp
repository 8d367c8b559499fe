/*
 * Reads and edits the atoms of an MP4 file through a file descriptor, and builds atoms in memory
 * that can be put into it. A file atom works from its offset and reads size and type from disk on
 * each call, so its offset goes stale once bytes ahead of it are inserted or removed. Adding or
 * replacing a child shifts the file's tail with velk_insertdata or velk_reducefile, writes the new
 * bytes and then corrects this container's size field. Containers further out keep their old
 * sizes, and the returned growth tells the caller how much to add to them.
 */
#include "formats/mp4/MP4Atom.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>

#include "platform/foundation/Log.h"
#include "platform/foundation/Precondition.h"

namespace orvo {
namespace {

constexpr uint32_t kHeaderSize = 8;

// For misuse by the calling code, as opposed to a bad file, which is reported through Error. Since
// it does not return, a function such as MP4MemoryAtom::offset needs no return value after it.
[[noreturn]] void programmingError(const char* message, const char* function) {
    logError(__FILE__, std::string(message) + " (" + function + ")");
    throw PreconditionFailure(message);
}

// A negative `got` means the system call failed, and errno is read here, so this has to run before
// another call can change errno. Otherwise `got` is the number of bytes moved before the transfer
// stopped: 5 for an 8-byte read that meets the end of the file after 5.
Error ioError(long code, const char* what, uint64_t offset, size_t wanted, long long got, const char* function) {
    std::string description = std::string(what) + " of " + std::to_string(wanted) + " bytes at offset " +
                              std::to_string(offset) + " transferred " + std::to_string(got);
    if (got < 0) description += std::string(" (") + std::strerror(errno) + ")";
    return Error(kMP4ErrorDomain, code, description).at(__FILE__, __LINE__, function, what);
}

// Exactly `size` bytes at `offset`, or false.
bool readExactly(int fd, uint8_t* buffer, size_t size, uint64_t offset, Error* error, const char* function) {
    size_t done = 0;
    while (done < size) {
        // pread may deliver fewer bytes than asked, so the loop goes on from `done`; 0 means the
        // end of the file and counts as a failure. It leaves the descriptor's file position alone,
        // so atoms sharing one descriptor do not disturb each other.
        ssize_t n = ::pread(fd, buffer + done, size - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return fail(error, ioError(kMP4ErrorRead, "pread", offset, size, n < 0 ? n : done, function));
        done += static_cast<size_t>(n);
    }
    return true;
}

// Counterpart of readExactly. When it fails, the bytes of earlier passes are already in the file.
bool writeExactly(int fd, const uint8_t* buffer, size_t size, uint64_t offset, Error* error,
                  const char* function) {
    size_t done = 0;
    while (done < size) {
        ssize_t n = ::pwrite(fd, buffer + done, size - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return fail(error, ioError(kMP4ErrorWrite, "pwrite", offset, size, n < 0 ? n : done, function));
        done += static_cast<size_t>(n);
    }
    return true;
}

std::optional<uint64_t> fileLength(int fd, Error* error) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || st.st_size < 0) {
        fail(error, ORVO_ERROR_HERE(kMP4ErrorDomain, kMP4ErrorRead, std::string("fstat failed: ") + std::strerror(errno)));
        return std::nullopt;
    }
    return static_cast<uint64_t>(st.st_size);
}

// MP4 stores numbers with the highest byte first: 00 00 01 10 reads as 272. Each byte is widened
// to unsigned before the shift, as a plain int could not hold a top byte of 0x80 or more shifted
// by 24.
uint32_t be32(const uint8_t* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}
void putBe32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}

// A page size given in `moves` wins over the system's; it sets how much is moved at a time.
size_t pageSizeOf(const MP4TailMoves* moves) {
    if (moves && moves->pageSize) return moves->pageSize;
    long page = ::sysconf(_SC_PAGESIZE);
    return page > 0 ? static_cast<size_t>(page) : 4096;
}

// Flattened copy of any atom: its payload after the header as plain bytes.
std::shared_ptr<MP4MemoryAtom> snapshot(const MP4Atom& atom, Error* error) {
    // The whole atom is copied, nested atoms included, so later changes to the source do not reach
    // the copy. The 8 header bytes are dropped because MP4MemoryAtom::data writes its own. Nested
    // atoms end up as plain bytes, which childAtomWithType on the copy does not search.
    auto bytes = atom.data(error);
    if (!bytes || bytes->size() < kHeaderSize) return nullptr;
    return std::make_shared<MP4MemoryAtom>(atom.type(), MP4Bytes(bytes->begin() + kHeaderSize, bytes->end()));
}

} // namespace

std::string fourCCString(uint32_t type) {
    std::string s = "'";
    // Runs from the highest byte down, so 0x6D6F6F76 gives 'moov'. A byte outside printable ASCII
    // becomes four characters, 0xA9 giving \xA9, which with the closing null fills the 5-byte
    // buffer.
    for (int shift = 24; shift >= 0; shift -= 8) {
        auto c = static_cast<unsigned char>(type >> shift);
        if (c >= 0x20 && c < 0x7F) {
            s.push_back(static_cast<char>(c));
        } else {
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            s += hex;
        }
    }
    return s + "'";
}

// ---- MP4Atom ----

std::shared_ptr<MP4FileAtom> MP4Atom::fileAtomWithType(uint32_t type, int fileHandle) {
    return MP4FileAtom::initWithType(type, fileHandle);
}

std::shared_ptr<MP4MemoryAtom> MP4Atom::memoryAtomWithType(uint32_t type, std::optional<MP4Bytes> data) {
    return std::make_shared<MP4MemoryAtom>(type, std::move(data));
}

std::string MP4Atom::description() const {
    return "{(" + std::to_string(static_cast<int>(length())) + "),(" + fourCCString(type()) + ")}";
}

// ---- MP4FileAtom ----

std::shared_ptr<MP4FileAtom> MP4FileAtom::fileAtomWithOffset(uint64_t offset, int fileHandle) {
    return std::make_shared<MP4FileAtom>(offset, fileHandle);
}

std::shared_ptr<MP4FileAtom> MP4FileAtom::initWithType(uint32_t type, int fileHandle) {
    auto end = fileLength(fileHandle, nullptr);
    if (!end) return nullptr;
    // The atom at offset 0 serves only as a reader for the walk over the file's top level; its own
    // size and type play no part, since the range is passed in. The first match wins.
    MP4FileAtom top(0, fileHandle);
    uint64_t found = top.offsetOfChildAtom(type, 0, *end);
    if (found == kNotFound) return nullptr;
    return fileAtomWithOffset(found, fileHandle);
}

std::optional<uint32_t> MP4FileAtom::readUIntAtOffset(uint64_t offset, Error* error) const {
    uint8_t b[4];
    if (!readExactly(mFileHandle, b, 4, offset, error, __func__)) return std::nullopt;
    return be32(b);
}

bool MP4FileAtom::writeUInt(uint32_t value, uint64_t offset, Error* error) const {
    uint8_t b[4];
    putBe32(b, value);
    return writeExactly(mFileHandle, b, 4, offset, error, __func__);
}

// The size field comes first and the type 4 bytes after it. A failed read gives 0 in both getters,
// so methods that must report an error call readUIntAtOffset themselves.
uint32_t MP4FileAtom::type() const { return readUIntAtOffset(mOffset + 4).value_or(0); }
uint32_t MP4FileAtom::length() const { return readUIntAtOffset(mOffset).value_or(0); }

bool MP4FileAtom::setLength(uint32_t length, Error* error) { return writeUInt(length, mOffset, error); }

// A 'meta' atom is taken to carry 4 bytes of version and flags between its header and its first
// child.
uint32_t MP4FileAtom::childDataOffset() const { return type() == fourCC("meta") ? 12 : 8; }

// Cut at the end of the file, so that a size field claiming more does not lead a search past it.
uint64_t MP4FileAtom::childEnd() const {
    uint64_t end = mOffset + length();
    if (auto fileEnd = fileLength(mFileHandle, nullptr)) end = std::min(end, *fileEnd);
    return end;
}

std::optional<MP4Bytes> MP4FileAtom::data(Error* error) const {
    auto size = readUIntAtOffset(mOffset, error);
    if (!size) return std::nullopt;
    auto fileEnd = fileLength(mFileHandle, error);
    if (!fileEnd) return std::nullopt;
    // Checked before the buffer is made, so a damaged size field cannot ask for gigabytes. The sum
    // is formed in 64 bits and does not wrap.
    if (*size < kHeaderSize || mOffset + *size > *fileEnd)
        return fail(error, ORVO_ERROR_HERE(kMP4ErrorDomain, kMP4ErrorMalformed,
                                           "Atom size " + std::to_string(*size) + " does not fit the file")),
               std::nullopt;
    MP4Bytes bytes(*size);
    if (!readExactly(mFileHandle, bytes.data(), bytes.size(), mOffset, error, __func__)) return std::nullopt;
    return bytes;
}

// Like data but without the header, and for 'meta' also without the version and flags, so the
// result starts at the first child.
std::optional<MP4Bytes> MP4FileAtom::childData(Error* error) const {
    auto size = readUIntAtOffset(mOffset, error);
    if (!size) return std::nullopt;
    uint32_t start = childDataOffset();
    auto fileEnd = fileLength(mFileHandle, error);
    if (!fileEnd) return std::nullopt;
    if (*size < start || mOffset + *size > *fileEnd)
        return fail(error, ORVO_ERROR_HERE(kMP4ErrorDomain, kMP4ErrorMalformed,
                                           "Atom size " + std::to_string(*size) + " does not fit the file")),
               std::nullopt;
    MP4Bytes bytes(*size - start);
    if (!readExactly(mFileHandle, bytes.data(), bytes.size(), mOffset + start, error, __func__)) return std::nullopt;
    return bytes;
}

bool MP4FileAtom::setChildData(const MP4Bytes& bytes, Error* error) {
    auto size = readUIntAtOffset(mOffset, error);
    if (!size) return false;
    uint32_t start = childDataOffset();
    // The new bytes must match the old payload exactly; a shorter one is refused as well as a
    // longer one. Nothing in the file moves, and the size field stays valid as it is.
    if (*size < start || bytes.size() != *size - start)
        programmingError("Trying to set larger child data on a file atom than what fits", __func__);
    return writeExactly(mFileHandle, bytes.data(), bytes.size(), mOffset + start, error, __func__);
}

// Steps from atom to atom by their sizes, so `start` must be the first byte of an atom. With atoms
// of 32 and 100 bytes from offset 0, a search for the second reads the header at 0, steps by 32
// and returns 32. Nested atoms are not entered, and a read error gives kNotFound just as a missing
// type does.
uint64_t MP4FileAtom::offsetOfChildAtom(uint32_t type, uint64_t start, uint64_t end) const {
    uint64_t p = start;
    while (p + kHeaderSize <= end) {
        uint8_t header[kHeaderSize];
        if (!readExactly(mFileHandle, header, kHeaderSize, p, nullptr, __func__)) return kNotFound;
        uint32_t size = be32(header);
        // Size 0 is an atom that runs to the end of the container: it ends the
        // walk, but is itself found (a final 'mdat' is often written so).
        if (size == 0) return be32(header + 4) == type ? p : kNotFound;
        // 1 (64-bit size) and 2..7 are refused, as is a size that runs past
        // the container.
        if (size < kHeaderSize || size > end - p) return kNotFound;
        // Compared only after the size has passed, so the atom found here lies wholly inside the
        // range. A size of at least 8 also makes every step move forward.
        if (be32(header + 4) == type) return p;
        p += size;
    }
    return kNotFound;
}

// Tells whether the atoms fill the range exactly, which offsetOfChildAtom cannot, as it answers
// kNotFound both at a regular end and at a bad size. In a 40-byte range, atoms of 24 and 16 bytes
// pass; 24 and 12 leave 4 bytes that hold no header and fail. An empty range passes, and a size of
// 0 ends the walk as valid.
bool MP4FileAtom::walkIsClean(uint64_t start, uint64_t end) const {
    for (uint64_t p = start; p < end;) {
        auto size = readUIntAtOffset(p);
        if (!size || end - p < kHeaderSize) return false;
        if (*size == 0) return true;
        if (*size < kHeaderSize || *size > end - p) return false;
        p += *size;
    }
    return true;
}

bool MP4FileAtom::childrenAreWellFormed() const {
    auto fileEnd = fileLength(mFileHandle, nullptr);
    auto size = readUIntAtOffset(mOffset);
    if (!fileEnd || !size || *size < childDataOffset() || mOffset + *size > *fileEnd) return false;
    return walkIsClean(mOffset + childDataOffset(), mOffset + *size);
}

std::vector<uint64_t> MP4FileAtom::offsetsOfChildAtoms(uint32_t type) const {
    std::vector<uint64_t> found;
    uint64_t start = mOffset + childDataOffset();
    uint64_t end = childEnd();
    while (start < end) {
        uint64_t p = offsetOfChildAtom(type, start, end);
        if (p == kNotFound) break;
        found.push_back(p);
        auto size = readUIntAtOffset(p);
        if (!size) break;
        start = p + *size;
    }
    return found;
}

// Searches the raw bytes for the type code instead of stepping by sizes, so it also reaches nested
// atoms and those behind a broken size field. The first match whose size field is plausible is
// returned.
uint64_t MP4FileAtom::findOffsetOfChildAtom(uint32_t type, uint64_t start, uint64_t end) const {
    if (end < start + kHeaderSize) return kNotFound;
    const size_t page = pageSizeOf(nullptr);
    MP4Bytes window;
    // Scan in page windows overlapping by 3 bytes; a match at p needs the
    // header at p − 4 inside [start, end) and a size that fits.
    for (uint64_t base = start; base + 4 <= end;) {
        size_t size = static_cast<size_t>(std::min<uint64_t>(page, end - base));
        window.resize(size);
        if (!readExactly(mFileHandle, window.data(), size, base, nullptr, __func__)) return kNotFound;
        for (size_t i = 0; i + 4 <= size; ++i) {
            uint64_t p = base + i;
            // A match nearer than 4 bytes to `start` would have its size field outside the range.
            if (p < start + 4 || be32(&window[i]) != type) continue;
            uint64_t header = p - 4;
            auto atomSize = readUIntAtOffset(header);
            if (atomSize && *atomSize >= kHeaderSize && *atomSize <= end - header) return header;
        }
        if (base + size >= end) break;
        // The 3 bytes of overlap keep a type code from being split between windows. With a
        // 4096-byte page the second window starts at 4093, so a code at 4094 is seen whole there.
        base += size - 3;
    }
    return kNotFound;
}

std::shared_ptr<MP4Atom> MP4FileAtom::childAtomWithType(uint32_t type) const {
    uint64_t p = offsetOfChildAtom(type, mOffset + childDataOffset(), childEnd());
    return p == kNotFound ? nullptr : fileAtomWithOffset(p, mFileHandle);
}

std::shared_ptr<MP4Atom> MP4FileAtom::findChildAtomWithType(uint32_t type) const {
    uint64_t p = findOffsetOfChildAtom(type, mOffset + childDataOffset(), childEnd());
    return p == kNotFound ? nullptr : fileAtomWithOffset(p, mFileHandle);
}

std::optional<uint32_t> MP4FileAtom::addChild(const MP4Atom& child, Error* error) {
    // The child is read into memory before the file changes, so it may come from this same file.
    // The return value is the number of bytes this atom grew by.
    auto bytes = child.data(error);
    if (!bytes) return std::nullopt;
    auto oldLength = readUIntAtOffset(mOffset, error);
    if (!oldLength) return std::nullopt;
    if (bytes->size() > std::numeric_limits<uint32_t>::max() - *oldLength) {
        fail(error, ORVO_ERROR_HERE(kMP4ErrorDomain, kMP4ErrorMalformed, "Atom would exceed 32-bit size"));
        return std::nullopt;
    }
    // The bytes go in right behind this atom's present end, and the size field follows only when
    // that has worked, so a failed insertion leaves the old size standing.
    long long written = velk_insertdata(mFileHandle, bytes->data(), bytes->size(), mOffset + *oldLength, error);
    if (written != static_cast<long long>(bytes->size())) return std::nullopt;
    if (!setLength(*oldLength + static_cast<uint32_t>(bytes->size()), error)) return std::nullopt;
    return static_cast<uint32_t>(bytes->size());
}

std::optional<int32_t> MP4FileAtom::replaceChildAtomOfType(uint32_t type, const MP4Atom& atom, Error* error) {
    // The cast holds because childAtomWithType of a file atom creates nothing but file atoms.
    auto old = std::static_pointer_cast<MP4FileAtom>(childAtomWithType(type));
    if (!old) {
        auto grown = addChild(atom, error);
        if (!grown) return std::nullopt;
        return static_cast<int32_t>(*grown);
    }
    // Taken before the file changes, as the moves below could shift or overwrite the source when
    // it lies in the same file.
    auto bytes = atom.data(error);
    if (!bytes) return std::nullopt;
    auto oldLength = old->readUIntAtOffset(old->offset(), error);
    auto parentLength = readUIntAtOffset(mOffset, error);
    if (!oldLength || !parentLength) return std::nullopt;
    // Replacing a 100-byte child with 140 bytes in a 500-byte parent gives a delta of 40 and a new
    // parent size of 540; with 60 bytes it is -40 and 460.
    const int64_t delta = static_cast<int64_t>(bytes->size()) - static_cast<int64_t>(*oldLength);
    const int64_t newParent = static_cast<int64_t>(*parentLength) + delta;
    if (delta > std::numeric_limits<int32_t>::max() || newParent < kHeaderSize ||
        newParent > std::numeric_limits<uint32_t>::max()) {
        fail(error, ORVO_ERROR_HERE(kMP4ErrorDomain, kMP4ErrorMalformed, "Replacement does not fit the container"));
        return std::nullopt;
    }
    // Only the difference in size is moved, at the old atom's start, which leaves a space of
    // exactly the new size there. When growing, the inserted bytes are mere filler: the write
    // below covers them and the old atom alike.
    if (delta < 0) {
        if (!velk_reducefile(mFileHandle, old->offset(), static_cast<uint64_t>(-delta), error)) return std::nullopt;
    } else if (delta > 0) {
        long long added = velk_insertdata(mFileHandle, bytes->data(), static_cast<size_t>(delta), old->offset(), error);
        if (added != delta) return std::nullopt;
    }
    if (!writeExactly(mFileHandle, bytes->data(), bytes->size(), old->offset(), error, __func__)) return std::nullopt;
    if (!setLength(static_cast<uint32_t>(newParent), error)) return std::nullopt;
    return static_cast<int32_t>(delta);
}

// ---- MP4MemoryAtom ----

uint32_t MP4MemoryAtom::length() const {
    // Added up anew on each call, so a child that has grown since it was added is counted at its
    // present size.
    uint64_t total = kHeaderSize + (mChildData ? mChildData->size() : 0);
    for (const auto& child : mChildArray) total += child->length();
    return static_cast<uint32_t>(total);
}

std::optional<MP4Bytes> MP4MemoryAtom::data(Error* error) const {
    MP4Bytes bytes(kHeaderSize);
    putBe32(bytes.data(), length());
    putBe32(bytes.data() + 4, mType);
    // The atom's own bytes come first and the children after them in the order they were added.
    // One child that cannot be read makes the whole result empty.
    if (mChildData) bytes.insert(bytes.end(), mChildData->begin(), mChildData->end());
    for (const auto& child : mChildArray) {
        auto childBytes = child->data(error);
        if (!childBytes) return std::nullopt;
        bytes.insert(bytes.end(), childBytes->begin(), childBytes->end());
    }
    return bytes;
}

// Gives the plain bytes only, without the children in mChildArray; an atom without any gives an
// empty array, not a missing one.
std::optional<MP4Bytes> MP4MemoryAtom::childData(Error*) const { return mChildData.value_or(MP4Bytes{}); }

uint64_t MP4MemoryAtom::offset() const { programmingError("Looking for offset of memory atom!", __func__); }

// Stores a flattened copy, while the overload taking a shared pointer keeps the atom itself, so
// that later changes to it show up in length and data.
std::optional<uint32_t> MP4MemoryAtom::addChild(const MP4Atom& child, Error* error) {
    auto copy = snapshot(child, error);
    if (!copy) return std::nullopt;
    return addChild(std::move(copy));
}

uint32_t MP4MemoryAtom::addChild(std::shared_ptr<MP4Atom> child) {
    // Read before the move, which leaves `child` null. The pointer must not be null on entry.
    uint32_t grown = child->length();
    mChildArray.push_back(std::move(child));
    return grown;
}

std::shared_ptr<MP4Atom> MP4MemoryAtom::childAtomWithType(uint32_t type) const {
    for (const auto& child : mChildArray)
        if (child->type() == type) return child;
    return nullptr;
}

// Removes the first child of the type and appends the copy at the end, so the order of children
// can change; a file atom puts the replacement where the old one was. Without such a child it only
// adds.
std::optional<int32_t> MP4MemoryAtom::replaceChildAtomOfType(uint32_t type, const MP4Atom& atom, Error* error) {
    auto copy = snapshot(atom, error);
    if (!copy) return std::nullopt;
    auto it = std::find_if(mChildArray.begin(), mChildArray.end(),
                           [type](const auto& child) { return child->type() == type; });
    if (it == mChildArray.end()) return static_cast<int32_t>(addChild(std::move(copy)));
    int64_t delta = static_cast<int64_t>(copy->length()) - static_cast<int64_t>((*it)->length());
    mChildArray.erase(it);
    mChildArray.push_back(std::move(copy));
    return static_cast<int32_t>(delta);
}

// ---- Moving the tail of a file ----

long long velk_insertdata(int fileHandle, const uint8_t* bytes, size_t count, uint64_t offset, Error* error,
                          const MP4TailMoves* moves) {
    // Opens a gap of `count` bytes at `offset` by shifting the tail towards the end, then fills
    // it. An offset equal to the file's length appends. Only bytes move: size fields and atom
    // offsets held elsewhere are the caller's to update.
    ORVO_PRECONDITION(bytes != nullptr);
    if (count == 0) return 0;
    auto length = fileLength(fileHandle, error);
    if (!length) return -1;
    if (offset > *length) {
        fail(error, ORVO_ERROR_HERE(kMP4ErrorDomain, kMP4ErrorMalformed, "Insertion point lies past the end of the file"));
        return -1;
    }
    // The file gets its final length first; an error after this point returns with the file
    // already longer.
    if (::ftruncate(fileHandle, static_cast<off_t>(*length + count)) != 0) {
        fail(error, ORVO_ERROR_HERE(kMP4ErrorDomain, kMP4ErrorResize, std::string("ftruncate failed: ") + std::strerror(errno)));
        return -1;
    }
    const uint64_t page = pageSizeOf(moves);
    MP4Bytes chunk(static_cast<size_t>(std::min<uint64_t>(page, *length - offset)));
    uint64_t end = *length;
    // Works from the back, because each chunk lands `count` bytes further on, where a forward pass
    // would overwrite bytes not yet read. With length 10000, offset 1000 and a 4096-byte page the
    // chunks start at 5904, 1808 and 1000, the last one 808 bytes long.
    while (end > offset) {
        // The inner min keeps the unsigned subtraction from wrapping when less than a page is
        // left.
        uint64_t start = std::max(end - std::min(end, page), offset);
        size_t size = static_cast<size_t>(std::min(page, end - start));
        if (moves && moves->onChunk) moves->onChunk(start, size);
        if (!readExactly(fileHandle, chunk.data(), size, start, error, __func__)) return -1;
        if (!writeExactly(fileHandle, chunk.data(), size, start + count, error, __func__)) return -1;
        end = start;
    }
    if (!writeExactly(fileHandle, bytes, count, offset, error, __func__)) return -1;
    return static_cast<long long>(count);
}

bool velk_reducefile(int fileHandle, uint64_t offset, uint64_t count, Error* error, const MP4TailMoves* moves) {
    auto length = fileLength(fileHandle, error);
    if (!length) return false;
    // The first test makes sure that the subtraction in the second does not wrap, and the sum of
    // offset and count, which could overflow, is never formed.
    if (*length < count || offset > *length - count)
        return fail(error, ORVO_ERROR_HERE(kMP4ErrorDomain, kMP4ErrorMalformed,
                                           "Cannot remove " + std::to_string(count) + " bytes at offset " +
                                               std::to_string(offset) + " from a file of " +
                                               std::to_string(*length) + " bytes"));
    if (count == 0) return true;
    const uint64_t page = pageSizeOf(moves);
    MP4Bytes chunk(static_cast<size_t>(std::min<uint64_t>(page, std::max<uint64_t>(*length - count - offset, 1))));
    // Runs forwards, the reverse of velk_insertdata, because the bytes move towards the front and
    // each write covers only what was removed or already copied. Removing 100 bytes at 1000 from a
    // file of 10000 reads chunks at 1100, 5196 and 9292. When the removed bytes end the file, no
    // pass is made.
    for (uint64_t q = offset; q < *length - count;) {
        size_t size = static_cast<size_t>(std::min(page, *length - count - q));
        if (moves && moves->onChunk) moves->onChunk(q + count, size);
        if (!readExactly(fileHandle, chunk.data(), size, q + count, error, __func__)) return false;
        if (!writeExactly(fileHandle, chunk.data(), size, q, error, __func__)) return false;
        q += size;
    }
    // Cut last: before the copy, this would drop the final `count` bytes of the tail while they
    // are still needed.
    if (::ftruncate(fileHandle, static_cast<off_t>(*length - count)) != 0)
        return fail(error, ORVO_ERROR_HERE(kMP4ErrorDomain, kMP4ErrorResize,
                                           std::string("ftruncate failed: ") + std::strerror(errno)));
    return true;
}

} // namespace orvo
