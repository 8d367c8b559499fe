// MP4 atoms (boxes): find, read, build and edit them in an open file.
//
// Two kinds share one interface: MP4FileAtom is a window onto an atom at an
// offset of an open file (nothing cached: length and type are read each
// time, so every view sees every edit), MP4MemoryAtom is built in memory and
// serialises itself. Edits insert or remove bytes in place, moving the tail of
// the file one page at a time (velk_insertdata / velk_reducefile).
//
// Sizes read from a file are never trusted: a walk stops ("not found") at a
// size from 1 to 7 (1 is the 64-bit marker) or a size that runs past its
// container; size 0 (runs to the end) ends the walk after its own atom. Every read and write must move
// exactly the bytes asked for; anything less fails the edit with an Error.
//
// One thread at a time (the export thread); no locking. The descriptor is
// borrowed: file atoms never close it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Error.h"
#include "platform/foundation/FourCC.h"

namespace orvo {

using MP4Bytes = std::vector<uint8_t>;

inline constexpr const char* kMP4ErrorDomain = "OrvoMP4ErrorDomain";
enum MP4ErrorCode : long {
    kMP4ErrorRead = 1,      // a read failed or returned fewer bytes than asked
    kMP4ErrorWrite = 2,     // a write failed or wrote fewer bytes than asked
    kMP4ErrorResize = 3,    // extending or truncating the file failed
    kMP4ErrorMalformed = 4, // sizes that do not fit (overflow, deletion past the end)
    kMP4ErrorOpen = 5,      // the file could not be opened
    kMP4ErrorNoMovie = 6,   // no top-level 'moov'
};

// "'moov'"; bytes outside printable ASCII are shown as \xNN.
std::string fourCCString(uint32_t type);

class MP4FileAtom;
class MP4MemoryAtom;

class MP4Atom {
public:
    virtual ~MP4Atom() = default;

    virtual uint32_t type() const = 0;
    // The size field. A file atom answers 0 when the header cannot be read.
    virtual uint32_t length() const = 0;
    // The whole atom, header included; nullopt when a file read falls short.
    virtual std::optional<MP4Bytes> data(Error* error = nullptr) const = 0;
    // The payload after the child-data offset.
    virtual std::optional<MP4Bytes> childData(Error* error = nullptr) const = 0;
    // Position of the header in its file (a programming error for memory atoms).
    virtual uint64_t offset() const = 0;

    // Appends a child; answers the receiver's growth (the child's length).
    virtual std::optional<uint32_t> addChild(const MP4Atom& child, Error* error = nullptr) = 0;
    // The first child of that type, or null.
    virtual std::shared_ptr<MP4Atom> childAtomWithType(uint32_t type) const = 0;
    // A child found by scanning bytes (file atoms only; memory atoms answer null).
    virtual std::shared_ptr<MP4Atom> findChildAtomWithType(uint32_t type) const = 0;
    // Puts `atom` in place of the first child of `type` (or appends it);
    // answers the receiver's growth in bytes (negative when it shrank).
    virtual std::optional<int32_t> replaceChildAtomOfType(uint32_t type, const MP4Atom& atom,
                                                          Error* error = nullptr) = 0;

    // The first top-level atom of that type in the file, or null.
    static std::shared_ptr<MP4FileAtom> fileAtomWithType(uint32_t type, int fileHandle);
    static std::shared_ptr<MP4MemoryAtom> memoryAtomWithType(uint32_t type, std::optional<MP4Bytes> data);

    // "{(<length>),('<type>')}".
    std::string description() const;
};

class MP4FileAtom : public MP4Atom {
public:
    static constexpr uint64_t kNotFound = ~uint64_t(0);

    MP4FileAtom(uint64_t offset, int fileHandle) : mFileHandle(fileHandle), mOffset(offset) {}
    static std::shared_ptr<MP4FileAtom> fileAtomWithOffset(uint64_t offset, int fileHandle);
    // Walks the top level from offset 0 to the end of the file; null when absent.
    static std::shared_ptr<MP4FileAtom> initWithType(uint32_t type, int fileHandle);

    std::optional<uint32_t> readUIntAtOffset(uint64_t offset, Error* error = nullptr) const;
    bool writeUInt(uint32_t value, uint64_t offset, Error* error = nullptr) const;

    uint32_t type() const override;
    uint32_t length() const override;
    bool setLength(uint32_t length, Error* error = nullptr);
    uint64_t offset() const override { return mOffset; }
    void setOffset(uint64_t offset) { mOffset = offset; }
    int fileHandle() const { return mFileHandle; }
    // 12 for 'meta' (version and flags come first), 8 otherwise.
    uint32_t childDataOffset() const;

    std::optional<MP4Bytes> data(Error* error = nullptr) const override;
    std::optional<MP4Bytes> childData(Error* error = nullptr) const override;
    // Overwrites the payload in place; must be exactly length − childDataOffset bytes.
    bool setChildData(const MP4Bytes& bytes, Error* error = nullptr);

    std::optional<uint32_t> addChild(const MP4Atom& child, Error* error = nullptr) override;
    std::shared_ptr<MP4Atom> childAtomWithType(uint32_t type) const override;
    std::shared_ptr<MP4Atom> findChildAtomWithType(uint32_t type) const override;
    std::optional<int32_t> replaceChildAtomOfType(uint32_t type, const MP4Atom& atom,
                                                  Error* error = nullptr) override;

    // True when the children fill [childDataOffset, length) exactly, the last
    // one possibly running to the end (size 0), and the atom fits the file.
    bool childrenAreWellFormed() const;
    // The same test for a range of siblings (the top level: 0 to file length).
    bool walkIsClean(uint64_t start, uint64_t end) const;

    // Offsets of every child of that type, in file order (the walk's rules).
    std::vector<uint64_t> offsetsOfChildAtoms(uint32_t type) const;

    // Sibling walk over [start, end): the offset of the first atom of that
    // type, or kNotFound. Stops at a size below 8 or one that runs past end.
    uint64_t offsetOfChildAtom(uint32_t type, uint64_t start, uint64_t end) const;
    // Byte scan over [start, end) for the type code; answers the header that
    // precedes it, only when that header and its size lie inside the range.
    uint64_t findOffsetOfChildAtom(uint32_t type, uint64_t start, uint64_t end) const;

private:
    // End of this atom's children, clamped to the end of the file.
    uint64_t childEnd() const;

    int mFileHandle;
    uint64_t mOffset;
};

class MP4MemoryAtom : public MP4Atom {
public:
    MP4MemoryAtom(uint32_t type, std::optional<MP4Bytes> childData)
        : mType(type), mChildData(std::move(childData)) {}

    uint32_t type() const override { return mType; }
    uint32_t length() const override;
    std::optional<MP4Bytes> data(Error* error = nullptr) const override;
    std::optional<MP4Bytes> childData(Error* error = nullptr) const override;
    void setChildData(std::optional<MP4Bytes> bytes) { mChildData = std::move(bytes); }
    // A programming error: "Looking for offset of memory atom!".
    uint64_t offset() const override;

    std::optional<uint32_t> addChild(const MP4Atom& child, Error* error = nullptr) override;
    // Takes shared ownership of the child (no copy).
    uint32_t addChild(std::shared_ptr<MP4Atom> child);
    std::shared_ptr<MP4Atom> childAtomWithType(uint32_t type) const override;
    std::shared_ptr<MP4Atom> findChildAtomWithType(uint32_t) const override { return nullptr; }
    // Removes the old child and appends the new one at the end of the list.
    std::optional<int32_t> replaceChildAtomOfType(uint32_t type, const MP4Atom& atom,
                                                  Error* error = nullptr) override;
    const std::vector<std::shared_ptr<MP4Atom>>& children() const { return mChildArray; }

private:
    uint32_t mType;
    std::optional<MP4Bytes> mChildData;
    std::vector<std::shared_ptr<MP4Atom>> mChildArray;
};

// How the tail of a file is moved: the page size (0 = the system's) and an
// optional observer of every chunk moved (source offset, size), for tests.
struct MP4TailMoves {
    size_t pageSize = 0;
    std::function<void(uint64_t start, uint64_t size)> onChunk;
};

// Opens a gap of `count` bytes at `offset` and writes the bytes into it.
// Answers the bytes written, or −1 (and *error) on any failure.
long long velk_insertdata(int fileHandle, const uint8_t* bytes, size_t count, uint64_t offset,
                          Error* error = nullptr, const MP4TailMoves* moves = nullptr);
// Removes `count` bytes at `offset`; false (and *error) on any failure.
bool velk_reducefile(int fileHandle, uint64_t offset, uint64_t count, Error* error = nullptr,
                     const MP4TailMoves* moves = nullptr);

} // namespace orvo
