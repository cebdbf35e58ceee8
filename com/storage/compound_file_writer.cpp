/*
 * Serializes a StorageContent tree into a version 3 or 4 compound file, written front to back to a
 * ByteSink in one pass. Writer::write first flattens the tree into directory entries whose sibling
 * sets form balanced red-black trees. It then sizes small streams in mini sectors and large
 * streams in regular sectors, and lays the file out as consecutive runs: allocation table, DIFAT,
 * directory, mini allocation table, mini stream, then large streams. Every sector number is fixed
 * before any byte is written, so the write steps must emit sectors in exactly the order layOut
 * took them. compoundFileBytes collects the output in a vector.
 */
#include "com/storage/compound_file_writer.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <string>

#include "com/storage/compound_file_format.h"
#include "com/storage/storage_error.h"

namespace vemo::storage {

namespace {

using namespace format;

// Besides the shared fields, each entry keeps its colour and points back into the tree it came
// from, so root_ must outlive the Writer.
struct Entry : EntryFields {
    std::uint8_t color = kBlack;
    const StorageContent* storage = nullptr;
    const StreamBytes* stream = nullptr;
};

// A run of consecutive sectors (or mini sectors) chained in order.
struct Run {
    std::uint32_t first = 0;
    std::uint32_t count = 0;
};

// Rounding-up division: 0 bytes need 0 sectors and 513 bytes need 2 sectors of 512.
std::uint64_t sectorsFor(std::uint64_t bytes, std::uint64_t sectorSize)
{
    return (bytes + sectorSize - 1) / sectorSize;
}

class Writer {
public:
    // Any version other than 4 gets 512-byte sectors; perSector_ is the number of 32-bit words in
    // a sector.
    Writer(const StorageContent& root, int version)
        : root_(root)
        , version_(version)
        , shift_(version == 4 ? 12 : 9)
        , sectorSize_(std::size_t{1} << shift_)
        , perSector_(sectorSize_ / 4)
    {
    }

    void write(ByteSink& sink)
    {
        flatten();
        placeStreams();
        layOut();
        writeHeader(sink);
        writeFat(sink);
        writeDifat(sink);
        writeDirectory(sink);
        writeMiniFat(sink);
        writeMiniStream(sink);
        writeStreams(sink);
    }

private:
    // Entries in directory order: the root first, then each storage's
    // children in name order as one block, so a block's red-black tree can
    // be built over consecutive ids.
    void flatten()
    {
        // The root always takes id 0, which readers expect.
        Entry root;
        root.name = u"Root Entry";
        root.type = kRootObject;
        root.storage = &root_;
        entries_.push_back(root);
        // Stack of ids of storage entries whose children are still to be added.
        std::vector<std::uint32_t> storages{0};
        while (!storages.empty()) {
            const std::uint32_t owner = storages.back();
            storages.pop_back();
            const StorageContent& content = *entries_[owner].storage;
            const auto first = static_cast<std::uint32_t>(entries_.size());
            for (const auto& [key, element] : content.elements) {
                Entry entry;
                entry.name = fileNameOf(element.name);
                if (element.isStorage()) {
                    entry.type = kStorageObject;
                    entry.storage = element.storage.get();
                    // The child storage's own block is added in a later round, after this block,
                    // so each block stays consecutive.
                    storages.push_back(static_cast<std::uint32_t>(entries_.size()));
                } else {
                    entry.type = kStreamObject;
                    entry.stream = element.stream.get();
                }
                entries_.push_back(std::move(entry));
            }
            const auto count = static_cast<std::uint32_t>(content.elements.size());
            if (count > 0) {
                // bit_width gives the tree height; for example, 5 children give height 3.
                entries_[owner].child = buildTree(first, 0, count, 0, static_cast<int>(std::bit_width(count)));
            }
        }
    }

    // A balanced tree over the sorted block [low, high): every level full but
    // the deepest, whose nodes are red; every path to a leaf then passes the
    // same number of black nodes, so the tree is a valid red-black tree.
    std::uint32_t buildTree(std::uint32_t first, std::uint32_t low, std::uint32_t high, int depth, int height)
    {
        if (low >= high) {
            return kNoStream;
        }
        // Example with 5 entries: 2 is the root, 1 and 4 sit at depth 1, and 0 and 3 at depth 2;
        // with height 3, only 0 and 3 are red.
        const std::uint32_t middle = low + (high - low) / 2;
        Entry& node = entries_[first + middle];
        // depth > 0 keeps a single-node tree black, since its root is also its deepest level.
        node.color = (depth == height - 1 && depth > 0) ? kRed : kBlack;
        const std::uint32_t left = buildTree(first, low, middle, depth + 1, height);
        const std::uint32_t right = buildTree(first, middle + 1, high, depth + 1, height);
        entries_[first + middle].left = left;
        entries_[first + middle].right = right;
        return first + middle;
    }

    void placeStreams()
    {
        for (auto& entry : entries_) {
            if (entry.type != kStreamObject) {
                continue;
            }
            entry.size = entry.stream->size();
            // Version 3 limits stream sizes, so larger streams need version 4.
            if (version_ == 3 && entry.size > kMaxStreamSize) {
                throwStorageError(StorageErrc::MediumFull,
                    "a stream of " + std::to_string(entry.size) + " bytes does not fit a version 3 compound file");
            }
            if (entry.size == 0) {
                entry.start = kEndOfChain;
            } else if (entry.size < kMiniStreamCutoff) {
                // Small streams take consecutive mini sectors in entry order, so each chain is a
                // simple run.
                const auto count = static_cast<std::uint32_t>(sectorsFor(entry.size, kMiniSectorSize));
                entry.start = miniSectors_;
                miniRuns_.push_back({miniSectors_, count});
                miniSectors_ += count;
            } else {
                // Large streams are only counted here; layOut gives them their sector runs.
                streamSectors_ += sectorsFor(entry.size, sectorSize_);
            }
        }
    }

    void layOut()
    {
        const std::uint64_t entriesPerSector = sectorSize_ / kDirectoryEntrySize;
        directorySectors_ = sectorsFor(entries_.size(), entriesPerSector);
        // The mini allocation table holds one word per mini sector.
        miniFatSectors_ = sectorsFor(std::uint64_t{miniSectors_} * 4, sectorSize_);
        miniStreamSectors_ = sectorsFor(std::uint64_t{miniSectors_} * kMiniSectorSize, sectorSize_);
        const std::uint64_t data = directorySectors_ + miniFatSectors_ + miniStreamSectors_ + streamSectors_;
        // The allocation table covers itself and the DIFAT sectors that list
        // it; grow both until they cover everything.
        fatSectors_ = sectorsFor(data, perSector_);
        for (;;) {
            difatSectors_ = fatSectors_ > kHeaderDifatEntries
                ? sectorsFor(fatSectors_ - kHeaderDifatEntries, perSector_ - 1)
                : 0;
            if (fatSectors_ * perSector_ >= data + fatSectors_ + difatSectors_) {
                break;
            }
            ++fatSectors_;
        }
        const std::uint64_t total = fatSectors_ + difatSectors_ + data;
        // Sector numbers above kMaxRegularSector cannot be used.
        if (total > kMaxRegularSector) {
            throwStorageError(StorageErrc::MediumFull, "the tree is too large for a compound file");
        }

        // Table words that no run takes stay free.
        fat_.assign(fatSectors_ * perSector_, kFreeSector);
        std::uint32_t next = 0;
        // Hands out consecutive sector numbers, so runs lie in the file in the order taken.
        auto take = [&](std::uint64_t count) {
            const Run run{next, static_cast<std::uint32_t>(count)};
            next += static_cast<std::uint32_t>(count);
            return run;
        };
        const Run fat = take(fatSectors_);
        // Table sectors are 0 up to fatSectors_ - 1, which lets writeHeader and writeDifat list
        // them by index.
        std::fill_n(fat_.begin() + fat.first, fat.count, kFatSector);
        const Run difat = take(difatSectors_);
        difatFirst_ = difat.count ? difat.first : kEndOfChain;
        std::fill_n(fat_.begin() + difat.first, difat.count, kDifatSector);
        directoryFirst_ = chainRun(take(directorySectors_));
        miniFatFirst_ = chainRun(take(miniFatSectors_));
        // The root entry owns the mini stream, whose size is counted in whole mini sectors.
        entries_[0].start = chainRun(take(miniStreamSectors_));
        entries_[0].size = std::uint64_t{miniSectors_} * kMiniSectorSize;
        for (auto& entry : entries_) {
            if (entry.type == kStreamObject && entry.size >= kMiniStreamCutoff) {
                // Large streams take runs in entries_ order, the same order writeStreams uses.
                entry.start = chainRun(take(sectorsFor(entry.size, sectorSize_)));
            }
        }
    }

    // Chains a run in the allocation table; the number of its first sector,
    // or end-of-chain for an empty run.
    std::uint32_t chainRun(Run run)
    {
        if (run.count == 0) {
            return kEndOfChain;
        }
        // Each sector links to the next one, and the last ends the chain.
        for (std::uint32_t i = 0; i + 1 < run.count; ++i) {
            fat_[run.first + i] = run.first + i + 1;
        }
        fat_[run.first + run.count - 1] = kEndOfChain;
        return run.first;
    }

    void writeHeader(ByteSink& sink)
    {
        // The header fills a whole sector, zero-padded, matching the reader's slot 0.
        std::vector<std::uint8_t> header(sectorSize_, 0);
        std::copy(kSignature.begin(), kSignature.end(), header.begin());
        std::uint8_t* h = header.data();
        store16(h + kMinorVersionOffset, kMinorVersion);
        store16(h + kMajorVersionOffset, static_cast<std::uint16_t>(version_));
        store16(h + kByteOrderOffset, kByteOrderMark);
        store16(h + kSectorShiftOffset, static_cast<std::uint16_t>(shift_));
        store16(h + kMiniSectorShiftOffset, kMiniSectorShift);
        // Version 3 writes 0 as the directory sector count.
        store32(h + kDirectorySectorCountOffset, version_ == 3 ? 0 : static_cast<std::uint32_t>(directorySectors_));
        store32(h + kFatSectorCountOffset, static_cast<std::uint32_t>(fatSectors_));
        store32(h + kFirstDirectorySectorOffset, directoryFirst_);
        store32(h + kMiniStreamCutoffOffset, kMiniStreamCutoff);
        store32(h + kFirstMiniFatSectorOffset, miniFatFirst_);
        store32(h + kMiniFatSectorCountOffset, static_cast<std::uint32_t>(miniFatSectors_));
        store32(h + kFirstDifatSectorOffset, difatFirst_);
        store32(h + kDifatSectorCountOffset, static_cast<std::uint32_t>(difatSectors_));
        for (std::size_t i = 0; i < kHeaderDifatEntries; ++i) {
            // Table sectors beyond the header's list are listed in the DIFAT sectors.
            store32(h + kHeaderDifatOffset + i * 4, i < fatSectors_ ? static_cast<std::uint32_t>(i) : kFreeSector);
        }
        sink.write(header);
    }

    void writeWords(ByteSink& sink, const std::uint32_t* words, std::size_t count)
    {
        std::vector<std::uint8_t> sector(sectorSize_);
        // Writes whole sectors and fills the tail of the last with kFreeSector; a count of 0
        // writes nothing.
        for (std::size_t done = 0; done < count; done += perSector_) {
            for (std::size_t i = 0; i < perSector_; ++i) {
                store32(sector.data() + i * 4, done + i < count ? words[done + i] : kFreeSector);
            }
            sink.write(sector);
        }
    }

    void writeFat(ByteSink& sink) { writeWords(sink, fat_.data(), fat_.size()); }

    void writeDifat(ByteSink& sink)
    {
        // FAT sectors are numbered from 0, so the list continues with 109.
        std::vector<std::uint32_t> words;
        words.reserve(difatSectors_ * perSector_);
        std::uint64_t listed = kHeaderDifatEntries;
        for (std::uint64_t d = 0; d < difatSectors_; ++d) {
            // Each DIFAT sector lists perSector_ - 1 table sectors and keeps its last word for the
            // link.
            for (std::size_t i = 0; i + 1 < perSector_; ++i, ++listed) {
                words.push_back(listed < fatSectors_ ? static_cast<std::uint32_t>(listed) : kFreeSector);
            }
            // DIFAT sectors follow the table sectors, so the next one is number fatSectors_ + d +
            // 1.
            words.push_back(d + 1 < difatSectors_ ? static_cast<std::uint32_t>(fatSectors_ + d + 1) : kEndOfChain);
        }
        writeWords(sink, words.data(), words.size());
    }

    void writeDirectory(ByteSink& sink)
    {
        std::vector<std::uint8_t> sector(sectorSize_);
        const std::size_t perSector = sectorSize_ / kDirectoryEntrySize;
        for (std::uint64_t s = 0; s < directorySectors_; ++s) {
            std::fill(sector.begin(), sector.end(), 0);
            for (std::size_t i = 0; i < perSector; ++i) {
                const std::size_t id = s * perSector + i;
                std::uint8_t* raw = sector.data() + i * kDirectoryEntrySize;
                if (id < entries_.size()) {
                    encode(entries_[id], raw);
                } else {
                    store32(raw + kEntryLeftOffset, kNoStream);
                    store32(raw + kEntryRightOffset, kNoStream);
                    store32(raw + kEntryChildOffset, kNoStream);
                }
            }
            sink.write(sector);
        }
    }

    static void encode(const Entry& entry, std::uint8_t* raw)
    {
        for (std::size_t i = 0; i < entry.name.size(); ++i) {
            store16(raw + i * 2, entry.name[i]);
        }
        // The length counts the terminator, so "Root Entry", 10 units, is stored as 22 bytes.
        store16(raw + kEntryNameLengthOffset, static_cast<std::uint16_t>((entry.name.size() + 1) * 2));
        raw[kEntryTypeOffset] = entry.type;
        raw[kEntryColorOffset] = entry.color;
        store32(raw + kEntryLeftOffset, entry.left);
        store32(raw + kEntryRightOffset, entry.right);
        store32(raw + kEntryChildOffset, entry.child);
        // Only the root and storages point to a StorageContent; stream entries leave these fields
        // zero.
        if (entry.storage) {
            std::memcpy(raw + kEntryClassIdOffset, entry.storage->clsid.data(), entry.storage->clsid.size());
            store32(raw + kEntryStateBitsOffset, entry.storage->stateBits);
            // The root's creation time stays zero, as the format asks.
            store64(raw + kEntryCreatedOffset, entry.type == kRootObject ? 0 : entry.storage->created);
            store64(raw + kEntryModifiedOffset, entry.storage->modified);
        }
        // The root and streams record a start and size; storages leave them zero.
        if (entry.type != kStorageObject) {
            store32(raw + kEntryStartOffset, entry.start);
            store64(raw + kEntrySizeOffset, entry.size);
        }
    }

    void writeMiniFat(ByteSink& sink)
    {
        // One word per mini sector; writeWords pads to whole sectors, which matches
        // miniFatSectors_.
        std::vector<std::uint32_t> words(miniSectors_, kFreeSector);
        for (const Run& run : miniRuns_) {
            for (std::uint32_t i = 0; i + 1 < run.count; ++i) {
                words[run.first + i] = run.first + i + 1;
            }
            words[run.first + run.count - 1] = kEndOfChain;
        }
        writeWords(sink, words.data(), words.size());
    }

    void pad(ByteSink& sink, std::uint64_t written, std::uint64_t unit)
    {
        // unit is at most a sector, 4096 bytes, so the zero buffer always covers the padding.
        static const std::uint8_t kZeros[4096] = {};
        const std::uint64_t remainder = written % unit;
        if (remainder != 0) {
            sink.write(std::span<const std::uint8_t>(kZeros, static_cast<std::size_t>(unit - remainder)));
        }
    }

    void writeMiniStream(ByteSink& sink)
    {
        for (const auto& entry : entries_) {
            if (entry.type == kStreamObject && entry.size > 0 && entry.size < kMiniStreamCutoff) {
                sink.write(*entry.stream);
                // Padding each small stream to a mini sector boundary keeps the next one at the
                // mini sector placeStreams gave it.
                pad(sink, entry.size, kMiniSectorSize);
            }
        }
        // The whole mini stream is then padded to a sector boundary, filling miniStreamSectors_.
        pad(sink, std::uint64_t{miniSectors_} * kMiniSectorSize, sectorSize_);
    }

    void writeStreams(ByteSink& sink)
    {
        for (const auto& entry : entries_) {
            if (entry.type == kStreamObject && entry.size >= kMiniStreamCutoff) {
                sink.write(*entry.stream);
                // Padding keeps each large stream on its own run of whole sectors.
                pad(sink, entry.size, sectorSize_);
            }
        }
    }

    const StorageContent& root_;
    int version_;
    unsigned shift_;
    std::size_t sectorSize_;
    std::size_t perSector_;
    std::vector<Entry> entries_;
    std::vector<Run> miniRuns_;
    std::uint32_t miniSectors_ = 0;
    std::uint64_t streamSectors_ = 0;
    std::uint64_t directorySectors_ = 0;
    std::uint64_t miniFatSectors_ = 0;
    std::uint64_t miniStreamSectors_ = 0;
    std::uint64_t fatSectors_ = 0;
    std::uint64_t difatSectors_ = 0;
    std::uint32_t difatFirst_ = kEndOfChain;
    std::uint32_t directoryFirst_ = kEndOfChain;
    std::uint32_t miniFatFirst_ = kEndOfChain;
    std::vector<std::uint32_t> fat_;
};

// Sink that appends every write to a caller's vector.
class VectorSink final : public ByteSink {
public:
    explicit VectorSink(std::vector<std::uint8_t>& bytes)
        : bytes_(bytes)
    {
    }
    void write(std::span<const std::uint8_t> bytes) override
    {
        bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
    }

private:
    std::vector<std::uint8_t>& bytes_;
};

} // namespace

void writeCompoundFile(const StorageContent& root, ByteSink& sink, int version)
{
    // Other versions are refused before any byte reaches the sink.
    if (version != 3 && version != 4) {
        throwStorageError(StorageErrc::InvalidParameter, "compound files are written as version 3 or 4");
    }
    Writer(root, version).write(sink);
}

std::vector<std::uint8_t> compoundFileBytes(const StorageContent& root, int version)
{
    std::vector<std::uint8_t> bytes;
    VectorSink sink(bytes);
    writeCompoundFile(root, sink, version);
    return bytes;
}

} // namespace vemo::storage
