/*
 * Parses a compound file held in memory into a StorageContent tree. Reader::read runs fixed steps
 * in order: the header sets the sector size and count, the allocation table is gathered from the
 * sector list in the header and the DIFAT chain, the directory chain is copied, then the root
 * entry's mini stream and mini allocation table are loaded, and finally the directory trees are
 * walked into nested storages and streams. Each sector a chain or table uses is marked in used_,
 * each linked directory entry in linked_, and each mini sector in miniUsed_. A sector or entry
 * reached twice is therefore reported as corrupt instead of looping. readCompoundFile turns an
 * allocation failure into an InsufficientMemory storage error.
 */
#include "com/storage/compound_file_reader.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "com/storage/compound_file_format.h"
#include "com/storage/storage_error.h"

namespace vemo::storage {

namespace {

using namespace format;

// Entry fields plus the metadata that setMetadata copies onto a StorageContent; entry() fills
// every field from the raw directory bytes.
struct DirectoryEntry : EntryFields {
    ClassId clsid{};
    std::uint32_t stateBits = 0;
    FileTime created = 0;
    FileTime modified = 0;
};

// Single-use parser: each read step fills members that later steps depend on, so only read()
// should drive it.
class Reader {
public:
    explicit Reader(std::span<const std::uint8_t> file)
        : file_(file)
    {
    }

    // The order is required: readFat needs sectorCount_ and used_ from readHeader, readDirectory
    // follows chains through fat_, and the root entry read from the directory gives the mini
    // stream's start and size. buildTree runs last because streamData copies small streams out of
    // the mini stream.
    std::shared_ptr<StorageContent> read()
    {
        readHeader();
        readFat();
        readDirectory();
        const DirectoryEntry root = entry(0);
        if (root.type != kRootObject) {
            throwCorrupt("the first directory entry is not the root");
        }
        readMiniStream(root);

        auto content = std::make_shared<StorageContent>();
        setMetadata(*content, root);
        // A root child of kNoStream yields an empty root storage.
        buildTree(content, root.child);
        return content;
    }

private:
    void readHeader()
    {
        // Checking the signature first gives NotCompoundFile rather than Corrupt for foreign
        // input, even when it is shorter than a header.
        if (!hasCompoundFileSignature(file_)) {
            throwStorageError(StorageErrc::NotCompoundFile, "not a compound file (no signature)");
        }
        if (file_.size() < kHeaderSize) {
            throwCorrupt("the header is cut short (%zu bytes)", file_.size());
        }
        const std::uint8_t* header = file_.data();
        if (load16(header + kByteOrderOffset) != kByteOrderMark) {
            throwStorageError(StorageErrc::UnsupportedFormat, "compound file with an unknown byte order");
        }
        version_ = load16(header + kMajorVersionOffset);
        const std::uint16_t shift = load16(header + kSectorShiftOffset);
        // Only version 3 with 512-byte sectors (shift 9) and version 4 with 4096-byte sectors
        // (shift 12) are accepted.
        if (!((version_ == 3 && shift == 9) || (version_ == 4 && shift == 12))) {
            throwStorageError(StorageErrc::UnsupportedFormat,
                "compound file of version " + std::to_string(version_) + " with sector shift " + std::to_string(shift));
        }
        // streamData depends on kMiniSectorSize and kMiniStreamCutoff, so a file declaring another
        // mini layout is refused rather than misread.
        if (load16(header + kMiniSectorShiftOffset) != kMiniSectorShift
            || load32(header + kMiniStreamCutoffOffset) != kMiniStreamCutoff) {
            throwStorageError(StorageErrc::UnsupportedFormat, "compound file with an unusual mini-stream layout");
        }
        shift_ = shift;
        sectorSize_ = std::size_t{1} << shift;
        // The header fills the first sector-sized slot; a short last sector
        // is read as if padded with zeros.
        const std::uint64_t after = file_.size() > sectorSize_ ? file_.size() - sectorSize_ : 0;
        // Example: 512-byte sectors and a 1300-byte file give after = 788 and two sectors; sector
        // 1 covers bytes 1024 to 1535, of which 276 exist. The cap keeps used_ bounded and makes
        // claim reject any number above kMaxRegularSector.
        sectorCount_ = std::min<std::uint64_t>((after + sectorSize_ - 1) / sectorSize_,
            std::uint64_t{kMaxRegularSector} + 1);
        // One flag per sector; its length follows the input size, so this allocation cannot
        // outgrow the file.
        used_.assign(static_cast<std::size_t>(sectorCount_), 0);
    }

    // Copies `length` bytes at `offset` of sector `sector`, zero-filled past
    // the end of the file.
    void copyFromSector(std::uint32_t sector, std::size_t offset, std::uint8_t* into, std::size_t length) const
    {
        // The header takes slot 0, so sector n starts at (n + 1) << shift_; sector 0 of a version
        // 3 file starts at byte 512. The sum is computed in 64 bits, so any 32-bit sector number
        // fits.
        const std::uint64_t at = ((std::uint64_t{sector} + 1) << shift_) + offset;
        std::size_t available = 0;
        if (at < file_.size()) {
            available = static_cast<std::size_t>(std::min<std::uint64_t>(length, file_.size() - at));
            std::memcpy(into, file_.data() + at, available);
        }
        // When the position lies wholly past the end, available stays 0 and the whole range is
        // zeroed.
        std::memset(into + available, 0, length - available);
    }

    // The index-th 32-bit word of a sector, read through copyFromSector so a word past the end of
    // the file reads as zero.
    std::uint32_t sectorWord(std::uint32_t sector, std::size_t index) const
    {
        std::uint8_t bytes[4];
        copyFromSector(sector, index * 4, bytes, 4);
        return load32(bytes);
    }

    // Marks a sector as taken. Because no sector can be claimed twice, at most sectorCount_ claims
    // succeed, which bounds every chain and DIFAT walk. Special markers are out of range here and
    // get their own message.
    void claim(std::uint32_t sector, const char* what)
    {
        if (sector >= sectorCount_) {
            if (sector == kFreeSector || sector == kFatSector || sector == kDifatSector) {
                throwCorrupt("%s runs into a sector marked free or reserved", what);
            }
            throwCorrupt("%s names sector %u, beyond the %llu sectors of the file", what, sector,
                static_cast<unsigned long long>(sectorCount_));
        }
        if (used_[sector]) {
            throwCorrupt("%s uses sector %u, which is already in use (a cycle or a cross-link)", what, sector);
        }
        used_[sector] = 1;
    }

    void readFat()
    {
        const std::uint8_t* header = file_.data();
        const std::uint32_t fatCount = load32(header + kFatSectorCountOffset);
        // Each table sector must be a sector of the file, so this bounds both the reserve below
        // and the size of fat_.
        if (fatCount > sectorCount_) {
            throwCorrupt("the header claims %u allocation-table sectors in a file of %llu sectors", fatCount,
                static_cast<unsigned long long>(sectorCount_));
        }
        std::vector<std::uint32_t> fatSectors;
        fatSectors.reserve(fatCount);
        // The header holds the first kHeaderDifatEntries table sector numbers; only as many as
        // fatCount are taken.
        for (std::size_t i = 0; i < kHeaderDifatEntries && fatSectors.size() < fatCount; ++i) {
            fatSectors.push_back(load32(header + kHeaderDifatOffset + i * 4));
        }
        // The rest of the list lives in a chain of DIFAT sectors, each ending
        // with the number of the next.
        const std::size_t perDifatSector = sectorSize_ / 4 - 1;
        std::uint32_t difat = load32(header + kFirstDifatSectorOffset);
        while (fatSectors.size() < fatCount) {
            // A cycle or bad link in the DIFAT chain fails here, so the loop always ends.
            claim(difat, "the DIFAT chain");
            for (std::size_t i = 0; i < perDifatSector && fatSectors.size() < fatCount; ++i) {
                fatSectors.push_back(sectorWord(difat, i));
            }
            difat = sectorWord(difat, perDifatSector);
        }
        const std::size_t perSector = sectorSize_ / 4;
        // One table entry per 32-bit word, so 512-byte sectors give 128 entries for each table
        // sector.
        fat_.resize(fatSectors.size() * perSector);
        for (std::size_t f = 0; f < fatSectors.size(); ++f) {
            // Claiming the table sectors themselves catches a data chain that runs into the
            // allocation table.
            claim(fatSectors[f], "the allocation table");
            std::vector<std::uint8_t> bytes(sectorSize_);
            copyFromSector(fatSectors[f], 0, bytes.data(), sectorSize_);
            for (std::size_t i = 0; i < perSector; ++i) {
                fat_[f * perSector + i] = load32(bytes.data() + i * 4);
            }
        }
    }

    // Links beyond the table read as kFreeSector, so a chain running off the table then fails in
    // claim.
    std::uint32_t next(std::uint32_t sector) const { return sector < fat_.size() ? fat_[sector] : kFreeSector; }

    // The sectors of a chain: `wanted` of them, or all up to its end when
    // `wanted` is 0. Every sector may belong to one chain only, which also
    // ends any cycle.
    std::vector<std::uint32_t> chain(std::uint32_t start, std::uint64_t wanted, const char* what)
    {
        std::vector<std::uint32_t> sectors;
        std::uint32_t sector = start;
        // Each step claims a fresh sector, so the walk ends even if the links form a cycle.
        while (wanted == 0 || sectors.size() < wanted) {
            if (sector == kEndOfChain) {
                // Reaching end-of-chain is normal for an open-ended walk but an error when a
                // stream's size says more sectors are due. Once `wanted` sectors are taken, the
                // rest of the chain is not followed.
                if (wanted != 0) {
                    throwCorrupt("%s ends after %zu of its %llu sectors", what, sectors.size(),
                        static_cast<unsigned long long>(wanted));
                }
                break;
            }
            claim(sector, what);
            sectors.push_back(sector);
            sector = next(sector);
        }
        return sectors;
    }

    void readDirectory()
    {
        const std::uint32_t first = load32(file_.data() + kFirstDirectorySectorOffset);
        // An empty directory chain would leave no root entry.
        if (first == kEndOfChain) {
            throwCorrupt("the file has no directory");
        }
        const auto sectors = chain(first, 0, "the directory");
        directory_.resize(sectors.size() * sectorSize_);
        for (std::size_t i = 0; i < sectors.size(); ++i) {
            copyFromSector(sectors[i], 0, directory_.data() + i * sectorSize_, sectorSize_);
        }
        // Any partial trailing entry is ignored; linked_ gets one flag per entry for cycle
        // detection in buildTree.
        entryCount_ = directory_.size() / kDirectoryEntrySize;
        linked_.assign(entryCount_, 0);
    }

    std::uint64_t streamSize(const std::uint8_t* raw) const
    {
        // Version 3 writers may leave garbage in the high half.
        const std::uint64_t size = load64(raw + kEntrySizeOffset);
        // Only the low 32 bits are kept for version 3.
        return version_ == 3 ? (size & 0xFFFFFFFFu) : size;
    }

    DirectoryEntry entry(std::uint32_t id) const
    {
        // Every left, right and child link is bounds-checked here when followed, so buildTree can
        // index linked_ safely after this call.
        if (id >= entryCount_) {
            throwCorrupt("a directory link names entry %u of %zu", id, entryCount_);
        }
        const std::uint8_t* raw = directory_.data() + std::size_t{id} * kDirectoryEntrySize;
        DirectoryEntry result;
        result.type = raw[kEntryTypeOffset];
        const std::uint16_t nameBytes = load16(raw + kEntryNameLengthOffset);
        // The length counts bytes including any terminator; for example, 22 bytes allows up to 11
        // units, and copying stops at the first zero unit.
        if (nameBytes > 64 || nameBytes % 2 != 0) {
            throwCorrupt("directory entry %u has a name length of %u bytes", id, nameBytes);
        }
        for (std::size_t i = 0; i < nameBytes / 2u && i < kMaxNameUnits; ++i) {
            const char16_t unit = static_cast<char16_t>(load16(raw + i * 2));
            if (unit == 0) {
                break;
            }
            result.name.push_back(unit);
        }
        result.left = load32(raw + kEntryLeftOffset);
        result.right = load32(raw + kEntryRightOffset);
        result.child = load32(raw + kEntryChildOffset);
        std::memcpy(result.clsid.data(), raw + kEntryClassIdOffset, result.clsid.size());
        result.stateBits = load32(raw + kEntryStateBitsOffset);
        result.created = load64(raw + kEntryCreatedOffset);
        result.modified = load64(raw + kEntryModifiedOffset);
        result.start = load32(raw + kEntryStartOffset);
        result.size = streamSize(raw);
        return result;
    }

    void readMiniStream(const DirectoryEntry& root)
    {
        if (root.size > 0) {
            // Rejects a size the file cannot hold before walking the chain.
            const std::uint64_t wanted = (root.size + sectorSize_ - 1) / sectorSize_;
            if (wanted > sectorCount_) {
                throwCorrupt("the mini stream claims %llu bytes, more than the file holds",
                    static_cast<unsigned long long>(root.size));
            }
            const auto sectors = chain(root.start, wanted, "the mini stream");
            miniStream_.resize(static_cast<std::size_t>(root.size));
            for (std::size_t i = 0; i < sectors.size(); ++i) {
                const std::size_t at = i * sectorSize_;
                // The last sector is copied only in part; for example, root.size 1000 with
                // 512-byte sectors copies 512 and then 488 bytes.
                copyFromSector(sectors[i], 0, miniStream_.data() + at, std::min(sectorSize_, miniStream_.size() - at));
            }
        }
        const std::uint32_t firstMiniFat = load32(file_.data() + kFirstMiniFatSectorOffset);
        // Both end-of-chain and free mean there is no mini allocation table.
        if (firstMiniFat != kEndOfChain && firstMiniFat != kFreeSector) {
            // Mini table sectors are claimed like any other chain, so they cannot overlap the mini
            // stream or a large stream.
            const auto sectors = chain(firstMiniFat, 0, "the mini allocation table");
            const std::size_t perSector = sectorSize_ / 4;
            miniFat_.resize(sectors.size() * perSector);
            for (std::size_t s = 0; s < sectors.size(); ++s) {
                for (std::size_t i = 0; i < perSector; ++i) {
                    miniFat_[s * perSector + i] = sectorWord(sectors[s], i);
                }
            }
        }
        // One flag per mini sector, rounding up a partial last one; a file without a mini stream
        // leaves this empty, so any small stream then fails its bounds check.
        miniUsed_.assign((miniStream_.size() + kMiniSectorSize - 1) / kMiniSectorSize, 0);
    }

    std::shared_ptr<StreamBytes> streamData(const DirectoryEntry& stream)
    {
        auto bytes = std::make_shared<StreamBytes>();
        if (stream.size == 0) {
            return bytes;
        }
        // Streams below the cutoff live in the mini stream and follow miniFat_ links; larger ones
        // follow regular sector chains.
        if (stream.size < kMiniStreamCutoff) {
            const std::size_t size = static_cast<std::size_t>(stream.size);
            // Rounding-up division gives the number of mini sectors the declared size needs.
            const std::size_t wanted = (size + kMiniSectorSize - 1) / kMiniSectorSize;
            bytes->resize(size);
            std::uint32_t sector = stream.start;
            for (std::size_t i = 0; i < wanted; ++i) {
                if (sector >= miniUsed_.size()) {
                    throwCorrupt("a stream names mini sector %u, beyond the mini stream", sector);
                }
                // miniUsed_ plays the role of used_ for mini sectors, ending cycles and
                // cross-links between small streams.
                if (miniUsed_[sector]) {
                    throwCorrupt("mini sector %u is used twice (a cycle or a cross-link)", sector);
                }
                miniUsed_[sector] = 1;
                const std::size_t from = std::size_t{sector} * kMiniSectorSize;
                const std::size_t to = i * kMiniSectorSize;
                const std::size_t length = std::min<std::size_t>(kMiniSectorSize, size - to);
                // A mini sector may lie partly past the end of the mini stream; the missing bytes
                // are zero-filled, as copyFromSector does for sectors.
                const std::size_t available = from < miniStream_.size() ? std::min(length, miniStream_.size() - from)
                                                                        : 0;
                std::memcpy(bytes->data() + to, miniStream_.data() + from, available);
                std::memset(bytes->data() + to + available, 0, length - available);
                // A link outside the mini table reads as kFreeSector, and the bounds check on the
                // next round then sees it.
                sector = sector < miniFat_.size() ? miniFat_[sector] : kFreeSector;
            }
            return bytes;
        }
        const std::uint64_t wanted = (stream.size + sectorSize_ - 1) / sectorSize_;
        // Bounds the resize below by the file size before the chain is walked.
        if (wanted > sectorCount_) {
            throwCorrupt("a stream claims %llu bytes, more than the file holds",
                static_cast<unsigned long long>(stream.size));
        }
        const auto sectors = chain(stream.start, wanted, "a stream");
        bytes->resize(static_cast<std::size_t>(stream.size));
        for (std::size_t i = 0; i < sectors.size(); ++i) {
            const std::size_t at = i * sectorSize_;
            copyFromSector(sectors[i], 0, bytes->data() + at, std::min(sectorSize_, bytes->size() - at));
        }
        return bytes;
    }

    // Used for the root and for every storage; stream entries carry no metadata into the tree.
    static void setMetadata(StorageContent& content, const DirectoryEntry& entry)
    {
        content.clsid = entry.clsid;
        content.stateBits = entry.stateBits;
        content.created = entry.created;
        content.modified = entry.modified;
    }

    // Walks each storage's tree of children without recursion (a hostile
    // file may be deep), entering every entry once.
    void buildTree(const std::shared_ptr<StorageContent>& root, std::uint32_t rootChild)
    {
        // A storage still to be filled: the object, the root id of its child tree, and its nesting
        // depth.
        struct Pending {
            StorageContent* storage;
            std::uint32_t tree;
            int depth;
        };
        std::vector<Pending> storages{{root.get(), rootChild, 0}};
        std::vector<std::uint32_t> walk;
        // Marking the root as linked makes any link back to entry 0 a cycle.
        linked_[0] = 1;
        while (!storages.empty()) {
            const Pending pending = storages.back();
            storages.pop_back();
            if (pending.tree != kNoStream) {
                walk.push_back(pending.tree);
            }
            // Walks one storage's sibling tree through left and right links in any shape; visiting
            // order does not matter because elements are keyed by name.
            while (!walk.empty()) {
                const std::uint32_t id = walk.back();
                walk.pop_back();
                const DirectoryEntry child = entry(id);
                if (linked_[id]) {
                    throwCorrupt("directory entry %u is linked twice (a cycle)", id);
                }
                linked_[id] = 1;
                // Only storages and streams may be children; a root or unused entry linked here is
                // corrupt.
                if (child.type != kStorageObject && child.type != kStreamObject) {
                    throwCorrupt("directory entry %u of type %u is linked into a storage", id, child.type);
                }
                if (child.name.empty()) {
                    throwCorrupt("directory entry %u has no name", id);
                }
                for (std::uint32_t link : {child.left, child.right}) {
                    if (link != kNoStream) {
                        walk.push_back(link);
                    }
                }
                Element element;
                element.name = fromFileName(child.name);
                if (child.type == kStorageObject) {
                    // Caps the nesting depth alongside the explicit stacks.
                    if (pending.depth + 1 > kMaxNesting) {
                        throwCorrupt("storages nest deeper than %d levels", kMaxNesting);
                    }
                    element.storage = std::make_shared<StorageContent>();
                    setMetadata(*element.storage, child);
                    // The child's tree is queued for a later outer round. The pointer stays valid
                    // because the map takes the shared_ptr and the StorageContent itself does not
                    // move.
                    storages.push_back({element.storage.get(), child.child, pending.depth + 1});
                } else {
                    element.stream = streamData(child);
                }
                const auto [at, inserted] = pending.storage->elements.emplace(nameKey(child.name), std::move(element));
                // nameKey decides equality, so two names that map to the same key are rejected
                // even if their text differs.
                if (!inserted) {
                    throwCorrupt("a storage holds two elements named \"%s\"", at->second.name.c_str());
                }
            }
        }
    }

    std::span<const std::uint8_t> file_;
    std::uint16_t version_ = 0;
    unsigned shift_ = 0;
    std::size_t sectorSize_ = 0;
    // Sectors after the header, capped at kMaxRegularSector + 1.
    std::uint64_t sectorCount_ = 0;
    std::vector<std::uint32_t> fat_;
    // One flag per sector, set by claim.
    std::vector<std::uint8_t> used_;
    std::vector<std::uint8_t> directory_;
    std::size_t entryCount_ = 0;
    // One flag per directory entry, set by buildTree.
    std::vector<std::uint8_t> linked_;
    std::vector<std::uint8_t> miniStream_;
    std::vector<std::uint32_t> miniFat_;
    // One flag per mini sector, set by streamData.
    std::vector<std::uint8_t> miniUsed_;
};

} // namespace

bool hasCompoundFileSignature(std::span<const std::uint8_t> file)
{
    return file.size() >= kSignature.size() && std::equal(kSignature.begin(), kSignature.end(), file.begin());
}

std::shared_ptr<StorageContent> readCompoundFile(std::span<const std::uint8_t> file)
{
    try {
        // Storage errors raised while parsing pass through unchanged.
        return Reader(file).read();
    } catch (const std::bad_alloc&) {
        throwStorageError(StorageErrc::InsufficientMemory, "not enough memory to read the compound file");
    }
}

} // namespace vemo::storage
