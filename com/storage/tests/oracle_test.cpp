// Our files read by outside implementations (python3-olefile, libgsf's gsf)
// and theirs read by us, so that a fault shared by our writer and our reader
// cannot pass.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <sstream>

#include "com/storage/compound_file_reader.h"
#include "com/storage/compound_file_writer.h"
#include "com/storage/docfile.h"
#include "com/storage/open_stream.h"
#include "com/storage/tests/test_support.h"

namespace vemo::storage {
namespace {

using testing::pattern;
using testing::run;
using testing::TemporaryFolder;

// kTransacted differs from kWrite only in its second field; the backup-shaped test uses it for the
// storages it commits level by level, and kWrite for the EFS storages it never commits.
const OpenMode kWrite{true, false, 0};
const OpenMode kTransacted{true, true, 0};

// Writes bytes as stream name of storage in one call; the stream handle is dropped on return,
// before the caller commits storage.
void putStream(OpenStorage& storage, const std::string& name, const std::vector<std::uint8_t>& bytes)
{
    auto stream = storage.createStream(name, kWrite, true);
    stream->write(bytes);
}

// Two lowercase digits per byte, high nibble first: 0x3A gives "3a". An empty stream gives an
// empty string, so its manifest line ends in the tab.
std::string hex(const StreamBytes& bytes)
{
    static const char* digits = "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size() * 2);
    for (auto byte : bytes) {
        text.push_back(digits[byte >> 4]);
        text.push_back(digits[byte & 15]);
    }
    return text;
}

// The olefile manifest's lines for our own tree.
void listTree(const StorageContent& content, const std::string& prefix, std::vector<std::string>& lines)
{
    // Walks depth first. Nested paths are joined with "/", as in "00000005/default/DialingPlan",
    // and each stream line carries its whole content in hex.
    for (const auto& [key, element] : content.elements) {
        const std::string path = prefix + element.name;
        if (element.isStorage()) {
            lines.push_back("S\t" + path);
            listTree(*element.storage, path + "/", lines);
        } else {
            lines.push_back("F\t" + path + "\t" + hex(*element.stream));
        }
    }
}

std::string manifestOf(const StorageContent& root)
{
    std::vector<std::string> lines;
    listTree(root, "", lines);
    // Sorting makes the text independent of the order content.elements iterates in. The script's
    // output must come in this same order for the exact comparison in expectOlefileReads to match.
    std::sort(lines.begin(), lines.end());
    std::string text;
    for (const auto& line : lines) {
        text += line + "\n";
    }
    // The trailer must also appear in the script's output, so a listing that stops early never
    // matches.
    return text + "TREE OK\n";
}

// Compares line by line and returns empty only when both texts end together. Otherwise it returns
// the first differing pair, each cut to 120 characters, with left labelled ours and right labelled
// theirs.
std::string firstDifference(const std::string& left, const std::string& right)
{
    std::istringstream a(left);
    std::istringstream b(right);
    std::string lineA;
    std::string lineB;
    while (true) {
        const bool moreA = static_cast<bool>(std::getline(a, lineA));
        const bool moreB = static_cast<bool>(std::getline(b, lineB));
        if (!moreA && !moreB) {
            return {};
        }
        // moreA != moreB catches one text ending before the other.
        if (lineA != lineB || moreA != moreB) {
            return "ours: " + lineA.substr(0, 120) + "\ntheirs: " + lineB.substr(0, 120);
        }
    }
}

// Runs olefile_manifest.py on file and requires exit status 0. The output must then equal our
// manifest exactly; EXPECT_TRUE on == keeps a failure from printing both manifests of thousands of
// lines, and shows only the first difference.
void expectOlefileReads(const std::filesystem::path& file, const StorageContent& expected)
{
    const auto script = std::filesystem::path(VEMO_STORAGE_TEST_DIR) / "olefile_manifest.py";
    const auto result = run({testing::python(), script.string(), file.string()});
    ASSERT_EQ(result.status, 0) << result.output.substr(0, 2000);
    const std::string ours = manifestOf(expected);
    EXPECT_TRUE(result.output == ours) << firstDifference(ours, result.output);
}

struct GsfListing {
    std::map<std::string, std::uint64_t> streams; // path to size
    std::size_t storages = 0; // the root not counted
};

// What `gsf list` prints: a type, a date for storages only (gsf calls an
// empty storage "f" but still dates it), the size and the path.
GsfListing gsfList(const std::filesystem::path& file)
{
    // EXPECT rather than ASSERT because this function returns a value; on failure it still parses
    // whatever output there is.
    const auto result = run({"gsf", "list", file.string()});
    EXPECT_EQ(result.status, 0) << result.output;
    GsfListing listing;
    std::istringstream lines(result.output);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::vector<std::string> parts;
        for (std::string word; words >> word;) {
            parts.push_back(word);
        }
        // The word count, not the type letter, decides. An empty storage also shows as "f" but
        // carries a date, so it has five words and counts as a storage. Lines of any other length
        // are ignored, and stoull throws if the size word is not a number.
        if (parts.size() == 3 && parts[0] == "f") {
            listing.streams[parts.back()] = std::stoull(parts[1]);
        } else if (parts.size() == 5 && parts.back() != "*root*") {
            ++listing.storages;
        }
    }
    return listing;
}

// Each test gets a fresh TemporaryFolder, and folder_ / name forms paths inside it.
class OracleTest : public ::testing::Test {
protected:
    TemporaryFolder folder_;
};

// The shape of a backup: nested storages down to item storages, thousands
// of 134-byte records in the mini stream, a stream over 4 KiB, empty ones.
TEST_F(OracleTest, OlefileAndGsfReadOurBackupShapedFile)
{
    const auto path = folder_ / "backup.zrn";
    {
        auto root = createDocfile(path, {kTransacted}, false);
        putStream(*root, "File_Version", {1, 0, 0, 0, 0, 0});
        auto model = root->createStorage("00000005", kTransacted, true);
        auto config = model->createStorage("default", kTransacted, true);
        for (int item = 0; item < 5000; ++item) {
            char name[16];
            std::snprintf(name, sizeof name, "%08d", item);
            auto storage = config->createStorage(name, kTransacted, true);
            putStream(*storage, "00000000", pattern(134, static_cast<unsigned>(item)));
            // Each item storage is committed while its handle is still held; an uncommitted
            // transacted storage's changes would not reach config.
            storage->commit();
        }
        putStream(*config, "DialingPlan", pattern(9000, 7));
        putStream(*config, "CarrierBranding", {});
        // The three EFS storages are opened with kWrite and are never committed themselves, yet
        // gsf must still list them.
        auto efs = config->createStorage("EFS_Backup", kWrite, true);
        efs->createStorage("EFS_Dir", kWrite, true);
        efs->createStorage("EFS_Data", kWrite, true);
        // The commits run bottom-up, config then model then root, so each level carries its
        // children's committed content into the file.
        config->commit();
        model->commit();
        root->commit();
    }
    const auto bytes = testing::readFile(path);
    const auto ours = readCompoundFile(bytes);
    // The root holds File_Version and 00000005.
    ASSERT_EQ(ours->elements.size(), 2u);
    expectOlefileReads(path, *ours);

    const auto listing = gsfList(path);
    // Storages are 00000005, default, 5000 item storages, EFS_Backup, EFS_Dir and EFS_Data.
    // Streams are 5000 records plus DialingPlan, CarrierBranding and File_Version.
    EXPECT_EQ(listing.storages, 2u + 5000u + 3u);
    const auto& streams = listing.streams;
    EXPECT_EQ(streams.size(), 5000u + 3u);
    EXPECT_EQ(streams.at("00000005/default/DialingPlan"), 9000u);
    EXPECT_EQ(streams.at("00000005/default/CarrierBranding"), 0u);
    EXPECT_EQ(streams.at("00000005/default/00004999/00000000"), 134u);
    // gsf's extracted bytes must equal the written pattern exactly, not just in size.
    const auto cat = run({"gsf", "cat", path.string(), "00000005/default/DialingPlan"});
    const auto wanted = pattern(9000, 7);
    EXPECT_TRUE(cat.output == std::string(wanted.begin(), wanted.end()));
}

// Version 4 (4096-byte sectors) and a file large enough to need DIFAT
// sectors: more than 109 allocation-table sectors.
TEST_F(OracleTest, OlefileReadsVersion4AndDifatFiles)
{
    // Builds the tree directly as StorageContent, bypassing the engine's storages. Each Element
    // has exactly one of its storage and stream pointers set.
    StorageContent root;
    auto addStream = [](StorageContent& into, const std::string& name, StreamBytes bytes) {
        into.elements[keyOf(name)] = Element{name, nullptr, std::make_shared<StreamBytes>(std::move(bytes))};
    };
    addStream(root, "small", pattern(100, 1));
    // In version 3, 8 MiB + 5 bytes takes 16385 sectors of 512 bytes. At 128 entries per
    // allocation-table sector that needs 129 table sectors, more than the header's 109 slots, so
    // DIFAT sectors are needed. The extra 5 bytes leave the last sector partly filled.
    addStream(root, "large", pattern(8 * 1024 * 1024 + 5, 2));
    auto inner = std::make_shared<StorageContent>();
    addStream(*inner, "x", pattern(4096, 3));
    root.elements[keyOf("Inner")] = Element{"Inner", inner, nullptr};

    for (int version : {3, 4}) {
        SCOPED_TRACE(version);
        const auto path = folder_ / ("v" + std::to_string(version) + ".cfb");
        const auto bytes = compoundFileBytes(root, version);
        testing::writeFile(path, bytes);
        expectOlefileReads(path, root);
        // Our own reader must also get the large stream back from the same bytes olefile read.
        const auto again = readCompoundFile(bytes);
        EXPECT_EQ(*again->elements.at(keyOf("large")).stream, *root.elements.at(keyOf("large")).stream);
    }
}

// gsf writes, we read: nested folders, an empty file, a mini-stream file, a
// regular-sector file and one large enough for a DIFAT chain.
TEST_F(OracleTest, WeReadFilesThatGsfWrites)
{
    const auto top = folder_ / "top";
    std::filesystem::create_directories(top / "sub" / "deep");
    std::map<std::string, std::vector<std::uint8_t>> files{
        {"top/record", pattern(134, 1)},
        {"top/empty", {}},
        {"top/sub/deep/mid", pattern(5000, 2)},
        {"top/sub/exact", pattern(4096, 3)},
        {"big", pattern(8 * 1024 * 1024, 4)},
    };
    for (const auto& [name, bytes] : files) {
        testing::writeFile(folder_ / name, bytes);
    }
    const auto ole = folder_ / "made-by-gsf.ole";
    // gsf stores the top folder as a storage named top and big as a root stream, so each map key
    // is the element's path from the root.
    const auto made = run({"gsf", "createole", ole.string(), top.string(), (folder_ / "big").string()});
    ASSERT_EQ(made.status, 0) << made.output;

    // The file is opened read-only with a shared lock.
    auto root = openDocfile(ole, {OpenMode{false, true, 0}, platform::FileLock::Shared});
    for (const auto& [name, bytes] : files) {
        SCOPED_TRACE(name);
        std::shared_ptr<OpenStorage> storage = root;
        std::string rest = name;
        // Every "/"-separated piece but the last opens a storage and the last names the stream:
        // "top/sub/deep/mid" opens top, then sub, then deep, then stream mid.
        for (auto slash = rest.find('/'); slash != std::string::npos; slash = rest.find('/')) {
            storage = storage->openStorage(rest.substr(0, slash), OpenMode{});
            rest = rest.substr(slash + 1);
        }
        auto stream = storage->openStream(rest, OpenMode{});
        // The buffer is one byte longer than expected, so a stream longer than expected shows up
        // as a mismatch. resize keeps only the bytes actually read; for top/empty that is 0 of 1.
        std::vector<std::uint8_t> read(bytes.size() + 1);
        read.resize(stream->read(read));
        EXPECT_TRUE(read == bytes);
    }
}

} // namespace
} // namespace vemo::storage
