// The file format: names, round trips of our own writer, and damaged or
// hostile files, each of which must give a clear error and nothing worse.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>

#include "com/storage/compound_file_format.h"
#include "com/storage/compound_file_reader.h"
#include "com/storage/compound_file_writer.h"
#include "com/storage/storage_error.h"
#include "com/storage/tests/test_support.h"

namespace vemo::storage {
namespace {

using namespace format;
using testing::errorOf;
using testing::pattern;

TEST(ElementName, OrderIsLengthFirstThenUpperCasedUnits)
{
    // Order is by length in UTF-16 units first, then by upper-cased units: "Z" precedes "aa"
    // because it is shorter, and the sharp s (one unit) precedes "SS" (two units), since it has no
    // one-unit upper case to compare.
    struct Case {
        const char* left;
        const char* right;
        int order; // -1 left first, 0 the same name, 1 right first
    } cases[] = {
        {"a", "B", -1},
        {"B", "a", 1},
        {"Z", "aa", -1},
        {"abc", "ABC", 0},
        {"\xC3\xA9t\xC3\xA9", "\xC3\x89T\xC3\x89", 0}, // été, ÉTÉ
        {"\xD0\xB6", "\xD0\x96", 0}, // ж, Ж
        {"\xC3\x9F", "SS", -1}, // ß has no one-unit upper case
        {"item_1", "ITEM_2", -1},
    };
    NameOrder less;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.left) + " / " + c.right);
        const NameKey left = keyOf(c.left);
        const NameKey right = keyOf(c.right);
        // Both directions are checked, so a 0 case passes only when neither name is less, that is,
        // when the two keys are equal under NameOrder.
        EXPECT_EQ(less(left, right), c.order < 0);
        EXPECT_EQ(less(right, left), c.order > 0);
    }
}

TEST(ElementName, InvalidNamesAreRefused)
{
    // Refused are the empty name, 32 units, the separators and '!', three byte strings that are
    // not well-formed UTF-8, and 16 NULs plus a four-byte character plus 14 letters, which reaches
    // 32 units only because that character takes two.
    for (const std::string& name :
        {std::string(), std::string(32, 'x'), std::string("a/b"), std::string("a\\b"), std::string("a:b"),
            std::string("a!b"), std::string("\xFF"), std::string("\xC3"), std::string("\xED\xA0\x80"),
            std::string(16, '\0') + std::string("\xF0\x9F\x98\x80", 4) + "abcdefghijklmn"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(errorOf([&] { toFileName(name); }), StorageErrc::InvalidName);
    }
    // 31 units is the longest accepted name.
    EXPECT_EQ(toFileName(std::string(31, 'x')).size(), 31u);
    EXPECT_EQ(toFileName("\xF0\x9F\x98\x80"), std::u16string(u"\U0001F600")); // two units
    EXPECT_EQ(fromFileName(u"\U0001F600\u00e9"), "\xF0\x9F\x98\x80\xC3\xA9");
    // The leading control byte counts as one unit: 1 plus 18 letters gives 19.
    EXPECT_EQ(toFileName("\x05SummaryInformation").size(), 19u);
}

// A name read from a file is UTF-16: pairs become one character, a
// surrogate without its other half makes the file corrupt.
TEST(ElementName, ReadNamesWithALoneSurrogateAreCorrupt)
{
    // The highest code point arrives as a surrogate pair and becomes four UTF-8 bytes.
    EXPECT_EQ(fromFileName(u"a\U0010FFFF"), "a\xF4\x8F\xBF\xBF");
    const std::u16string lone[] = {
        {u'a', char16_t(0xD800)}, // a first half at the end
        {char16_t(0xDC00), u'a'}, // a second half alone
        {char16_t(0xD800), u'a', char16_t(0xDC00)}, // the halves apart
        {char16_t(0xDBFF), char16_t(0xDBFF), char16_t(0xDFFF)}, // two first halves
    };
    for (std::size_t i = 0; i < std::size(lone); ++i) {
        SCOPED_TRACE("case " + std::to_string(i));
        EXPECT_EQ(errorOf([&] { fromFileName(lone[i]); }), StorageErrc::Corrupt);
    }
}

// With VEMO_STORAGE_CORPUS_OUT set, the files these tests make are also
// saved there as seeds for the reader's fuzz corpus.
void saveSeed(const std::string& name, const std::vector<std::uint8_t>& bytes)
{
    const char* folder = std::getenv("VEMO_STORAGE_CORPUS_OUT");
    // Without the variable nothing is written, so ordinary runs leave no files.
    if (!folder) {
        return;
    }
    std::string file;
    for (char c : name) {
        // Every character that is not a letter or digit becomes '-', so "valid version 3" is saved
        // as valid-version-3.cfb.
        file.push_back(std::isalnum(static_cast<unsigned char>(c)) ? c : '-');
    }
    testing::writeFile(std::filesystem::path(folder) / (file + ".cfb"), bytes);
}

Element streamElement(const std::string& name, StreamBytes bytes)
{
    // A stream element has no storage; a storage element, as built below, has no stream.
    return Element{name, nullptr, std::make_shared<StreamBytes>(std::move(bytes))};
}

void addStream(StorageContent& into, const std::string& name, StreamBytes bytes)
{
    // The key is keyOf(name), so a name equal under NameOrder to an existing one replaces that
    // element.
    into.elements[keyOf(name)] = streamElement(name, std::move(bytes));
}

void expectSameTree(const StorageContent& left, const StorageContent& right)
{
    EXPECT_EQ(left.clsid, right.clsid);
    EXPECT_EQ(left.stateBits, right.stateBits);
    EXPECT_EQ(left.modified, right.modified);
    ASSERT_EQ(left.elements.size(), right.elements.size());
    auto other = right.elements.begin();
    for (const auto& [key, element] : left.elements) {
        SCOPED_TRACE(element.name);
        EXPECT_EQ(element.name, other->second.name);
        ASSERT_EQ(element.isStorage(), other->second.isStorage());
        if (element.isStorage()) {
            // Creation times are compared for nested storages only; the root's is not, as the
            // format keeps it zero.
            EXPECT_EQ(element.storage->created, other->second.storage->created);
            expectSameTree(*element.storage, *other->second.storage);
        } else {
            EXPECT_TRUE(*element.stream == *other->second.stream);
        }
        ++other;
    }
}

TEST(CompoundFile, TreesRoundTripThroughOurWriterAndReader)
{
    StorageContent root;
    root.clsid = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    root.stateBits = 0x1234;
    // A set modified time, so the comparison checks that it survives the round trip.
    root.modified = 133000000000000000ULL;
    // Sizes on both sides of 64 and 4096 bytes, the mini sector size and the mini stream cutoff,
    // plus one stream spanning many regular sectors.
    for (std::size_t size : {0u, 1u, 63u, 64u, 65u, 4095u, 4096u, 4097u, 70000u}) {
        addStream(root, "s" + std::to_string(size), pattern(size, static_cast<unsigned>(size)));
    }
    auto nested = std::make_shared<StorageContent>();
    nested->created = 132000000000000000ULL;
    nested->modified = 132500000000000000ULL;
    nested->clsid[0] = 0xAB;
    addStream(*nested, "\xC3\xA9t\xC3\xA9", pattern(10, 1));
    auto deeper = std::make_shared<StorageContent>();
    // A 31-unit name, the longest accepted.
    addStream(*deeper, std::string(31, 'n'), pattern(200, 2));
    nested->elements[keyOf("deeper")] = Element{"deeper", deeper, nullptr};
    nested->elements[keyOf("empty")] = Element{"empty", std::make_shared<StorageContent>(), nullptr};
    root.elements[keyOf("nested")] = Element{"nested", nested, nullptr};
    // Enough siblings for trees several levels deep, in both versions.
    for (int i = 0; i < 300; ++i) {
        addStream(*deeper, "item" + std::to_string(i), pattern(134, static_cast<unsigned>(i)));
    }
    for (int version : {3, 4}) {
        SCOPED_TRACE(version);
        const auto bytes = compoundFileBytes(root, version);
        saveSeed("valid version " + std::to_string(version), bytes);
        // A written file is a whole number of sectors: 512 bytes in version 3 and 4096 in version
        // 4.
        EXPECT_EQ(bytes.size() % (version == 3 ? 512u : 4096u), 0u);
        expectSameTree(root, *readCompoundFile(bytes));
    }
}

TEST(CompoundFile, DeepTreesAreRefusedBeyondTheNestingLimit)
{
    // Exactly kMaxNesting storages below the root must read and one more must be refused; the
    // writer is expected to produce both files without complaint.
    for (int levels : {kMaxNesting, kMaxNesting + 1}) {
        StorageContent root;
        StorageContent* at = &root;
        for (int i = 0; i < levels; ++i) {
            auto inner = std::make_shared<StorageContent>();
            at->elements[keyOf("d")] = Element{"d", inner, nullptr};
            at = inner.get();
        }
        const auto bytes = compoundFileBytes(root);
        if (levels == kMaxNesting) {
            EXPECT_NO_THROW(readCompoundFile(bytes));
        } else {
            EXPECT_EQ(errorOf([&] { readCompoundFile(bytes); }), StorageErrc::Corrupt);
        }
    }
}

// A small file to damage: stream "A" in the mini stream (two mini sectors),
// stream "B" in regular sectors, storage "S" holding stream "C".
class DamagedFile : public ::testing::Test {
public:
    void SetUp() override
    {
        StorageContent root;
        addStream(root, "A", pattern(100, 1));
        addStream(root, "B", pattern(5000, 2));
        auto storage = std::make_shared<StorageContent>();
        addStream(*storage, "C", pattern(10, 3));
        root.elements[keyOf("S")] = Element{"S", storage, nullptr};
        file_ = compoundFileBytes(root);
    }

    std::uint32_t header(std::size_t offset) const { return load32(file_.data() + offset); }
    // The 512-byte header takes the first sector's place, so sector 0 starts at 512 and sector 3
    // at 2048; this fixture's file uses 512-byte sectors.
    std::size_t sectorOffset(std::uint32_t sector) const { return (std::size_t{sector} + 1) * 512; }
    std::size_t fatOffset(std::uint32_t sector) const
    {
        // A FAT sector holds 128 four-byte entries and is found through the header's DIFAT list:
        // the entry for sector 130 is the third one in the FAT sector named by the second DIFAT
        // slot.
        return sectorOffset(header(kHeaderDifatOffset + (sector / 128) * 4)) + (sector % 128) * 4;
    }
    std::uint32_t fat(std::uint32_t sector) const { return load32(file_.data() + fatOffset(sector)); }
    void setFat(std::uint32_t sector, std::uint32_t value) { store32(file_.data() + fatOffset(sector), value); }

    std::size_t entryOffset(std::uint32_t id) const
    {
        std::uint32_t sector = header(kFirstDirectorySectorOffset);
        // Four 128-byte entries fill a 512-byte sector, so entry 9 is found by following the
        // directory chain on by two sectors and taking slot 1.
        for (std::uint32_t skip = id / 4; skip > 0; --skip) {
            sector = fat(sector);
        }
        return sectorOffset(sector) + (id % 4) * kDirectoryEntrySize;
    }
    std::uint32_t entryNamed(char16_t first) const
    {
        // Only the first name unit is matched and the loop has no end, so the name must exist; the
        // fixture's names are distinct single letters.
        for (std::uint32_t id = 0;; ++id) {
            if (load16(file_.data() + entryOffset(id)) == first) {
                return id;
            }
        }
    }
    std::uint8_t* entry(char16_t name) { return file_.data() + entryOffset(entryNamed(name)); }

    std::vector<std::uint8_t> file_;
};

TEST_F(DamagedFile, UntouchedFixtureReads)
{
    saveSeed("valid small", file_);
    // The root holds A, B and S; C sits inside S.
    EXPECT_EQ(readCompoundFile(file_)->elements.size(), 3u);
}

TEST_F(DamagedFile, EveryDamageGivesAClearError)
{
    struct Case {
        const char* what;
        std::function<void(DamagedFile&)> damage;
        StorageErrc expected;
    };
    // Each case names one kind of damage and the single error the reader must answer with.
    const Case cases[] = {
        {"empty input", [](DamagedFile& f) { f.file_.clear(); }, StorageErrc::NotCompoundFile},
        {"plain text", [](DamagedFile& f) { std::memcpy(f.file_.data(), "hello wo", 8); },
            StorageErrc::NotCompoundFile},
        {"header cut short", [](DamagedFile& f) { f.file_.resize(300); }, StorageErrc::Corrupt},
        {"unknown version", [](DamagedFile& f) { store16(f.file_.data() + kMajorVersionOffset, 5); },
            StorageErrc::UnsupportedFormat},
        {"version 4 with small sectors", [](DamagedFile& f) { store16(f.file_.data() + kMajorVersionOffset, 4); },
            StorageErrc::UnsupportedFormat},
        {"unusual mini cutoff", [](DamagedFile& f) { store32(f.file_.data() + kMiniStreamCutoffOffset, 8192); },
            StorageErrc::UnsupportedFormat},
        {"allocation table larger than the file",
            [](DamagedFile& f) { store32(f.file_.data() + kFatSectorCountOffset, 0xFFFFFFFF); }, StorageErrc::Corrupt},
        {"DIFAT chain that loops",
            [](DamagedFile& f) {
                // Claim 300 FAT sectors so the list must continue through a
                // second DIFAT sector; the first names itself as the next.
                const std::uint32_t difat = f.header(kFirstDirectorySectorOffset);
                // The file grows by 400 sectors, so all 300 claimed FAT sectors lie inside it; 300
                // is more than the header's slots and one DIFAT sector's 127 can list, so the
                // reader must follow the chain.
                f.file_.resize(f.file_.size() + 400 * 512);
                store32(f.file_.data() + kFatSectorCountOffset, 300);
                for (std::size_t i = 0; i < kHeaderDifatEntries; ++i) {
                    store32(f.file_.data() + kHeaderDifatOffset + i * 4, 0);
                }
                store32(f.file_.data() + kFirstDifatSectorOffset, difat);
                // The last slot of the DIFAT sector, its link to the next one, names the sector
                // itself.
                store32(f.file_.data() + f.sectorOffset(difat) + 127 * 4, difat);
            },
            StorageErrc::Corrupt},
        {"directory chain that loops",
            [](DamagedFile& f) {
                const std::uint32_t directory = f.header(kFirstDirectorySectorOffset);
                // The fixture's five entries (root, A, B, S, C) need two directory sectors, so
                // pointing the second sector's FAT entry back at the first closes a loop.
                f.setFat(f.fat(directory), directory);
            },
            StorageErrc::Corrupt},
        {"directory chain beyond the file",
            [](DamagedFile& f) { f.setFat(f.header(kFirstDirectorySectorOffset), 100000); }, StorageErrc::Corrupt},
        {"directory chain into a free sector",
            [](DamagedFile& f) { f.setFat(f.header(kFirstDirectorySectorOffset), kFreeSector); }, StorageErrc::Corrupt},
        {"no directory", [](DamagedFile& f) { store32(f.file_.data() + kFirstDirectorySectorOffset, kEndOfChain); },
            StorageErrc::Corrupt},
        {"root entry of the wrong type", [](DamagedFile& f) { f.file_[f.entryOffset(0) + kEntryTypeOffset] = 1; },
            StorageErrc::Corrupt},
        {"sibling link to itself",
            [](DamagedFile& f) { store32(f.entry(u'A') + kEntryLeftOffset, f.entryNamed(u'A')); },
            StorageErrc::Corrupt},
        {"child link back to the root", [](DamagedFile& f) { store32(f.entry(u'S') + kEntryChildOffset, 0); },
            StorageErrc::Corrupt},
        {"link beyond the directory", [](DamagedFile& f) { store32(f.entry(u'C') + kEntryRightOffset, 5000); },
            StorageErrc::Corrupt},
        {"link to an unused entry", [](DamagedFile& f) { store32(f.entry(u'C') + kEntryRightOffset, 7); },
            StorageErrc::Corrupt},
        {"odd name length", [](DamagedFile& f) { store16(f.entry(u'B') + kEntryNameLengthOffset, 3); },
            StorageErrc::Corrupt},
        {"name length over 64 bytes", [](DamagedFile& f) { store16(f.entry(u'B') + kEntryNameLengthOffset, 66); },
            StorageErrc::Corrupt},
        {"two elements of one name", [](DamagedFile& f) { store16(f.entry(u'B'), u'a'); }, StorageErrc::Corrupt},
        {"stream larger than the file", [](DamagedFile& f) { store64(f.entry(u'B') + kEntrySizeOffset, 0x7FFFFFFF); },
            StorageErrc::Corrupt},
        {"stream chain shorter than its size", [](DamagedFile& f) { store64(f.entry(u'B') + kEntrySizeOffset, 7000); },
            StorageErrc::Corrupt},
        {"two streams sharing sectors",
            [](DamagedFile& f) {
                // A takes B's first sector and a size of 4096, the cutoff, so A is read from
                // regular sectors that B already owns.
                store32(f.entry(u'A') + kEntryStartOffset, load32(f.entry(u'B') + kEntryStartOffset));
                store64(f.entry(u'A') + kEntrySizeOffset, 4096);
            },
            StorageErrc::Corrupt},
        {"mini chain that loops",
            [](DamagedFile& f) {
                const std::uint32_t miniFat = f.header(kFirstMiniFatSectorOffset);
                const std::uint32_t first = load32(f.entry(u'A') + kEntryStartOffset);
                // A's first mini FAT entry names itself.
                store32(f.file_.data() + f.sectorOffset(miniFat) + first * 4, first);
            },
            StorageErrc::Corrupt},
        {"mini sector beyond the mini stream", [](DamagedFile& f) { store32(f.entry(u'A') + kEntryStartOffset, 4000); },
            StorageErrc::Corrupt},
        {"file cut before its streams", [](DamagedFile& f) { f.file_.resize(f.file_.size() - 4096); },
            StorageErrc::Corrupt},
    };
    const auto original = file_;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Every case starts from the undamaged bytes, so damages never add up.
        file_ = original;
        c.damage(*this);
        saveSeed(std::string("damaged ") + c.what, file_);
        EXPECT_EQ(errorOf([&] { readCompoundFile(file_); }), c.expected);
    }
}

TEST_F(DamagedFile, ToleratedQuirksStillRead)
{
    // A version 3 size with garbage in its high half, as old writers left it.
    store32(entry(u'C') + kEntrySizeOffset + 4, 0xDEADBEEF);
    // A last sector cut short: the rest reads as zeros.
    const auto stream = load32(entry(u'B') + kEntryStartOffset);
    // 5000 bytes need ten 512-byte sectors, so if B's sectors are consecutive its last one is its
    // start plus 9 and must end the file.
    ASSERT_EQ(sectorOffset(stream + 9) + 512, file_.size()) << "B ends the file";
    // 5000 % 512 is 392, so 120 bytes are cut and the last sector keeps only B's data.
    file_.resize(file_.size() - (512 - 5000 % 512));
    // An all-black tree: colours are not checked on reading.
    for (char16_t name : {u'A', u'B', u'S', u'C'}) {
        entry(name)[kEntryColorOffset] = kBlack;
    }
    saveSeed("tolerated quirks", file_);
    const auto root = readCompoundFile(file_);
    // B compares equal because all its 5000 bytes lie before the cut, and C still reads as 10
    // bytes despite the garbage high half of its size.
    EXPECT_EQ(*root->elements.at(keyOf("B")).stream, pattern(5000, 2));
    EXPECT_EQ(*root->elements.at(keyOf("S")).storage->elements.at(keyOf("C")).stream, pattern(10, 3));
}

} // namespace
} // namespace vemo::storage
