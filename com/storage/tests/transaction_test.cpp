// Open storages and streams: nested transactions, direct children, share-
// exclusive elements, invalidation, copies, and files that change on disk
// only when the root commits, completely or not at all.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>
#include <thread>

#include "com/storage/compound_file_reader.h"
#include "com/storage/docfile.h"
#include "com/storage/open_stream.h"
#include "com/storage/storage_error.h"
#include "com/storage/tests/test_support.h"

namespace vemo::storage {
namespace {

using testing::errorOf;
using testing::pattern;
using testing::readFile;

// The first field is write access, as open() reads it from mode.write; the second field is set in
// the transacted variants.
const OpenMode kRead{false, false, 0};
const OpenMode kReadTransacted{false, true, 0};
const OpenMode kDirect{true, false, 0};
const OpenMode kTransacted{true, true, 0};

// Creates or replaces the stream and writes it. The stream closes at the end of the statement,
// which later opens of the same element need because open elements are exclusive.
void writeStream(OpenStorage& storage, const std::string& name, const std::vector<std::uint8_t>& bytes)
{
    storage.createStream(name, kDirect, true)->write(bytes);
}

// Sizes the buffer from the stream and keeps only what read returns.
std::vector<std::uint8_t> readStream(OpenStorage& storage, const std::string& name)
{
    auto stream = storage.openStream(name, kRead);
    std::vector<std::uint8_t> bytes(stream->size());
    bytes.resize(stream->read(bytes));
    return bytes;
}

std::vector<std::string> names(const OpenStorage& storage)
{
    std::vector<std::string> result;
    for (const auto& info : storage.elements()) {
        result.push_back(info.name);
    }
    return result;
}

using Names = std::vector<std::string>;

class TransactionTest : public ::testing::Test {
protected:
    std::shared_ptr<OpenStorage> create() { return createDocfile(path_, {kTransacted}, false); }
    // A writing open takes an exclusive file lock and a reading open a shared lock, so readers
    // shut out writers and the reverse.
    std::shared_ptr<OpenStorage> open(OpenMode mode = kTransacted)
    {
        return openDocfile(path_, {mode, mode.write ? platform::FileLock::Exclusive : platform::FileLock::Shared});
    }

    testing::TemporaryFolder folder_;
    std::filesystem::path path_ = folder_ / "backup.zrn";
};

// root > model > config > item, all transacted, as a backup holds them.
struct Chain {
    std::shared_ptr<OpenStorage> root, model, config, item;
};

// Opens the three levels under root in order with the same mode; each level stays open while the
// Chain lives.
Chain openChain(const std::shared_ptr<OpenStorage>& root, OpenMode mode = kTransacted)
{
    Chain chain{root};
    chain.model = root->openStorage("00000005", mode);
    chain.config = chain.model->openStorage("default", mode);
    chain.item = chain.config->openStorage("00000071", mode);
    return chain;
}

TEST_F(TransactionTest, CommitsPublishUpwardAndOnlyTheRootWritesTheFile)
{
    {
        auto root = create();
        auto model = root->createStorage("00000005", kTransacted, false);
        auto config = model->createStorage("default", kTransacted, false);
        auto item = config->createStorage("00000071", kTransacted, false);
        writeStream(*item, "00000000", pattern(134, 1));
        // The snapshot taken after create holds none of these changes, and the file must stay
        // byte-identical through the item, config and model commits.
        const auto empty = readFile(path_);
        item->commit();
        // An item commit publishes into its parent config at once, and the new storage is visible
        // there.
        EXPECT_EQ(names(*config), Names{"00000071"});
        EXPECT_EQ(names(*model), Names{"default"});
        config->commit();
        model->commit();
        EXPECT_EQ(readFile(path_), empty) << "the file changed before the root committed";
        root->commit();
        EXPECT_NE(readFile(path_), empty);
    }
    // The chain is read back through a fresh open, after the writing root left scope and released
    // the file lock.
    auto chain = openChain(open(kReadTransacted), kReadTransacted);
    EXPECT_EQ(readStream(*chain.item, "00000000"), pattern(134, 1));
}

TEST_F(TransactionTest, RevertAtEachLevelRestoresThePreviousState)
{
    {
        auto root = create();
        auto item = root->createStorage("00000005", kDirect, false)
                        ->createStorage("default", kDirect, false)
                        ->createStorage("00000071", kDirect, false);
        writeStream(*item, "00000000", pattern(134, 1));
        root->commit();
    }
    auto chain = openChain(open());
    // The reference bytes are taken after the chain is opened; the test ends by checking that the
    // file equals them.
    const auto before = readFile(path_);

    // Item level: a rewritten record goes back to what was committed.
    writeStream(*chain.item, "00000000", pattern(134, 2));
    writeStream(*chain.item, "00000001", pattern(134, 3));
    // The revert drops both the rewrite of stream 0 and the new stream 1.
    chain.item->revert();
    EXPECT_EQ(names(*chain.item), Names{"00000000"});
    EXPECT_EQ(readStream(*chain.item, "00000000"), pattern(134, 1));

    // Configuration level: a committed item and a new element vanish, and
    // the item storage open inside it is invalidated.
    writeStream(*chain.item, "00000000", pattern(134, 4));
    chain.item->commit();
    writeStream(*chain.config, "Feature_Mask", {2, 0, 1, 2});
    // Reverting config also discards what item published into it, and invalidates item, which was
    // open inside config.
    chain.config->revert();
    EXPECT_EQ(names(*chain.config), Names{"00000071"});
    EXPECT_EQ(errorOf([&] { chain.item->elements(); }), StorageErrc::Reverted);
    EXPECT_EQ(readStream(*chain.config->openStorage("00000071", kRead), "00000000"), pattern(134, 1));

    // Model and root levels: published changes vanish on revert.
    chain.config->destroyElement("00000071");
    chain.config->commit();
    chain.model->revert();
    EXPECT_EQ(names(*chain.model->openStorage("default", kRead)), Names{"00000071"});
    chain.model->destroyElement("default");
    chain.model->commit();
    chain.root->revert();
    EXPECT_EQ(names(*chain.root->openStorage("00000005", kRead)), Names{"default"});
    // After the revert the root has no changes, so its commit leaves the file equal to `before`.
    chain.root->commit(); // nothing to write
    EXPECT_EQ(readFile(path_), before);
}

TEST_F(TransactionTest, AChildCommittedThenAParentRevertedLeavesNothing)
{
    auto root = create();
    auto config = root->createStorage("default", kTransacted, false);
    // The root commits while "default" is empty, so the file holds "default" with no elements.
    root->commit();
    auto item = config->createStorage("00000071", kTransacted, false);
    writeStream(*item, "00000000", pattern(134, 1));
    item->commit();
    config->commit();
    // The root revert wipes out everything published since that commit and invalidates both open
    // storages under it, however far their own commits had gone.
    root->revert();
    EXPECT_EQ(errorOf([&] { config->elements(); }), StorageErrc::Reverted);
    EXPECT_EQ(errorOf([&] { item->commit(); }), StorageErrc::Reverted);
    EXPECT_TRUE(names(*root->openStorage("default", kRead)).empty());
}

TEST_F(TransactionTest, CreateReplacesAnExistingElementAndCommitsEmpty)
{
    {
        auto root = create();
        auto config = root->createStorage("default", kTransacted, false);
        writeStream(*config, "DialingPlan", pattern(40, 1));
        config->commit();
        root->commit();
    }
    {
        auto root = open();
        // Names match without regard to case, so "DEFAULT" finds "default", and creating without
        // replace fails.
        EXPECT_EQ(errorOf([&] { root->createStorage("DEFAULT", kTransacted, false); }), StorageErrc::AlreadyExists);
        // With replace, the element starts empty and takes the new spelling, as the later names
        // check shows.
        auto config = root->createStorage("DEFAULT", kTransacted, true);
        EXPECT_TRUE(names(*config).empty());
        config->commit();
        root->commit();
    }
    auto root = open(kReadTransacted);
    EXPECT_EQ(names(*root), Names{"DEFAULT"});
    EXPECT_TRUE(names(*root->openStorage("default", kRead)).empty());
}

TEST_F(TransactionTest, DirectChildWritesIntoItsTransactedParent)
{
    auto root = create();
    auto config = root->createStorage("default", kTransacted, false);
    // Direct storages under a transacted parent write straight into that parent's pending state.
    auto efs = config->createStorage("EFS_Backup", kDirect, false);
    auto dir = efs->createStorage("EFS_Dir", kDirect, false);
    writeStream(*dir, "00000000", {1, 2, 3});
    // Visible in the transacted parent at once, without a commit of its own.
    EXPECT_EQ(names(*config), Names{"EFS_Backup"});
    dir->commit();
    efs->commit();
    // The revert throws away what the direct children wrote and invalidates them.
    config->revert();
    EXPECT_TRUE(names(*config).empty());
    EXPECT_EQ(errorOf([&] { writeStream(*dir, "00000001", {4}); }), StorageErrc::Reverted);
}

TEST_F(TransactionTest, ElementsAreOpenOnceAndFindsIgnoreCase)
{
    auto root = create();
    auto config = root->createStorage("Default", kTransacted, false);
    writeStream(*config, "File_Version", {1, 0});
    // "Default" is still open, so a second open of it under any spelling is refused with
    // AccessDenied.
    EXPECT_EQ(errorOf([&] { root->openStorage("DEFAULT", kTransacted); }), StorageErrc::AccessDenied);
    auto stream = config->openStream("FILE_VERSION", kDirect);
    // stat reports the stored spelling, not the spelling that was asked for.
    EXPECT_EQ(stream->stat().name, "File_Version");
    EXPECT_EQ(errorOf([&] { config->openStream("file_version", kDirect); }), StorageErrc::AccessDenied);
    auto clone = stream->clone(); // a clone shares the open element
    EXPECT_EQ(clone->size(), 2u);
    stream.reset();
    // The clone keeps the element open after the original is released; only when both are gone can
    // it be opened again.
    EXPECT_EQ(errorOf([&] { config->openStream("file_version", kDirect); }), StorageErrc::AccessDenied);
    clone.reset();
    EXPECT_NO_THROW(config->openStream("file_version", kDirect));
}

TEST_F(TransactionTest, MissingElementsAreFileNotFound)
{
    auto root = create();
    writeStream(*root, "stream", {1});
    root->createStorage("storage", kDirect, false);
    // A name that exists but belongs to the other element type also counts as missing.
    const std::function<void()> actions[] = {
        [&] { root->openStorage("absent", kRead); },
        [&] { root->openStream("absent", kRead); },
        [&] { root->openStorage("stream", kRead); },
        [&] { root->openStream("storage", kRead); },
        [&] { root->destroyElement("absent"); },
        [&] { root->renameElement("absent", "other"); },
        [&] { root->setElementTimes("absent", 1, 1); },
    };
    for (const auto& action : actions) {
        EXPECT_EQ(errorOf(action), StorageErrc::FileNotFound);
    }
}

TEST_F(TransactionTest, DestroyAndReplaceInvalidateOpenElements)
{
    auto root = create();
    auto storage = root->createStorage("s", kTransacted, false);
    auto stream = root->createStream("t", kDirect, false);
    auto inner = storage->createStream("x", kDirect, false);
    // Destroying an element invalidates the storage open on it and the streams open inside that
    // storage.
    root->destroyElement("s");
    EXPECT_EQ(errorOf([&] { storage->commit(); }), StorageErrc::Reverted);
    EXPECT_EQ(errorOf([&] { inner->size(); }), StorageErrc::Reverted);
    // Creating "T" with replace matches "t" without regard to case and replaces it. That
    // invalidates the open stream, and the element takes the new spelling.
    root->createStream("T", kDirect, true);
    EXPECT_EQ(errorOf([&] { stream->write(std::vector<std::uint8_t>{1}); }), StorageErrc::Reverted);
    EXPECT_EQ(names(*root), Names{"T"});
}

TEST_F(TransactionTest, ReadOnlyOpensRefuseEveryChange)
{
    {
        auto root = create();
        writeStream(*root, "s", {1});
        root->createStorage("d", kDirect, false);
        root->commit();
    }
    // The read-only open holds a shared lock, so a writing open is refused while it lives.
    auto root = open(kReadTransacted);
    EXPECT_EQ(errorOf([&] { open(); }), StorageErrc::ShareViolation);
    // Each change, and each open for writing, is refused with AccessDenied, including writes and
    // resizes through a stream opened for reading.
    const std::function<void()> actions[] = {
        [&] { root->createStream("n", kDirect, false); },
        [&] { root->openStream("s", kDirect); },
        [&] { root->openStream("s", kRead)->write(std::vector<std::uint8_t>{1}); },
        [&] { root->openStream("s", kRead)->setSize(0); },
        [&] { root->openStorage("d", kTransacted); },
        [&] { root->destroyElement("s"); },
        [&] { root->renameElement("s", "t"); },
        [&] { root->setClass(ClassId{}); },
    };
    for (const auto& action : actions) {
        EXPECT_EQ(errorOf(action), StorageErrc::AccessDenied);
    }
}

TEST_F(TransactionTest, AnOpenFileIsLockedAgainstOtherOpeners)
{
    auto root = create();
    // The writing root holds the file exclusively, refusing readers as well as writers.
    EXPECT_EQ(errorOf([&] { open(); }), StorageErrc::ShareViolation);
    EXPECT_EQ(errorOf([&] { open(kReadTransacted); }), StorageErrc::ShareViolation);
    writeStream(*root, "s", {1});
    root->commit(); // the lock moves to the new file
    EXPECT_EQ(errorOf([&] { open(); }), StorageErrc::ShareViolation);
    root.reset();
    // Once the root is released, its lock is gone and a writing open succeeds.
    EXPECT_NO_THROW(open());
}

TEST_F(TransactionTest, TransactedCreateOverAFileKeepsItUntilTheRootCommits)
{
    {
        auto root = create();
        writeStream(*root, "old", {1});
        root->commit();
    }
    const auto before = readFile(path_);
    {
        // create passes false as its last argument and replaces an existing file, but a transacted
        // root writes nothing until it commits.
        auto root = create(); // replaces, but only on commit
        writeStream(*root, "new", {2});
        EXPECT_EQ(readFile(path_), before);
    }
    // Releasing the root without a commit leaves the old file as it was.
    EXPECT_EQ(readFile(path_), before);
    {
        auto root = create();
        root->commit();
    }
    EXPECT_TRUE(names(*open(kReadTransacted)).empty());
    // With true as the last argument, createDocfile refuses an existing file instead of replacing
    // it.
    EXPECT_EQ(errorOf([&] { createDocfile(path_, {kTransacted}, true); }), StorageErrc::AlreadyExists);
}

TEST_F(TransactionTest, DirectRootWritesAtOnceAndOnRelease)
{
    {
        auto root = create();
        writeStream(*root, "old", {1});
        root->commit();
    }
    {
        auto root = createDocfile(path_, {kDirect}, false);
        // A direct root clears the existing file as soon as it is created.
        EXPECT_TRUE(readCompoundFile(readFile(path_))->elements.empty()) << "direct create replaces at once";
        auto backup = root->createStorage("VR_Backup", kDirect, false);
        writeStream(*backup, "x", {7});
        // A direct root has no pending state, so revert leaves the written storage in place, and
        // it reaches the file on release.
        root->revert(); // nothing to go back to
    }
    auto root = open(kReadTransacted);
    EXPECT_EQ(readStream(*root->openStorage("VR_Backup", kRead), "x"), std::vector<std::uint8_t>{7});
}

TEST_F(TransactionTest, AScratchFileGoesWithItsLastOpenElement)
{
    // The third lock-options field marks a scratch file, deleted when the last element opened from
    // it is released.
    auto root = createDocfile(path_, {kDirect, platform::FileLock::Exclusive, true}, false);
    auto child = root->createStorage("VR_Backup", kDirect, false);
    root.reset();
    // The root is gone, but its child keeps the file open and present.
    EXPECT_TRUE(std::filesystem::exists(path_));
    child.reset();
    EXPECT_FALSE(std::filesystem::exists(path_));
}

TEST_F(TransactionTest, AFailedWriteLeavesTheOldFileAndNoLitter)
{
    {
        auto root = create();
        writeStream(*root, "small", {1});
        root->commit();
    }
    const auto before = readFile(path_);
    auto root = open();
    writeStream(*root, "large", pattern(256 * 1024, 1));
    // A file-size limit makes the write fail as a full disk would.
    struct rlimit saved { };
    getrlimit(RLIMIT_FSIZE, &saved);
    // With SIGXFSZ ignored, a write beyond the limit fails with an error instead of ending the
    // process. The limit and the handler are both restored right after the commit.
    auto previous = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    // 64 KiB is far below the 256 KiB stream, so the commit's write must cross the limit.
    small.rlim_cur = 64 * 1024;
    setrlimit(RLIMIT_FSIZE, &small);
    const auto error = errorOf([&] { root->commit(); });
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previous);

    EXPECT_EQ(error, StorageErrc::MediumFull);
    // The failed commit left the old file untouched, and the folder holds only that file.
    EXPECT_EQ(readFile(path_), before);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder_.path()), {}), 1) << "a partial file was left";
    // The root still holds its changes after the failure, so the same commit succeeds once the
    // limit is lifted.
    root->commit(); // the changes are still held and can be written now
    root.reset();
    EXPECT_EQ(readStream(*open(kReadTransacted), "large"), pattern(256 * 1024, 1));
}

TEST_F(TransactionTest, CopyToMergesIntoAnotherFileAndSharesNoChanges)
{
    auto source = create();
    auto voice = source->createStorage("VR_Backup", kDirect, false);
    voice->setClass(ClassId{9});
    auto dir = voice->createStorage("EFS_Dir", kDirect, false);
    writeStream(*dir, "00000000", {1, 2});
    writeStream(*voice, "plain", {3});

    auto bytes = std::make_shared<std::vector<std::uint8_t>>();
    // The target document lives in a shared byte vector, so its committed bytes can be parsed
    // directly afterwards.
    auto target = createDocument(std::make_unique<MemoryBacking>(bytes), kTransacted);
    auto into = target->createStorage("VR_Backup", kDirect, false);
    auto existing = into->createStorage("EFS_Dir", kDirect, false);
    writeStream(*existing, "00000001", {5});
    // The existing storage is closed so that copyTo can open it to merge into.
    existing.reset();
    writeStream(*into, "plain", {4, 4});
    // copyTo merges storages of the same name (EFS_Dir keeps 00000001 and gains 00000000),
    // replaces same-named streams ("plain" becomes {3}) and copies the class id.
    voice->copyTo(*into);

    EXPECT_EQ(into->stat().clsid, ClassId{9});
    auto mergedDir = into->openStorage("EFS_Dir", kRead);
    EXPECT_EQ(names(*mergedDir), (Names{"00000000", "00000001"}));
    // mergedDir is released so EFS_Dir can be opened again below.
    mergedDir.reset();
    EXPECT_EQ(readStream(*into, "plain"), std::vector<std::uint8_t>{3});
    // A later change on either side stays on that side.
    writeStream(*dir, "00000000", {9});
    // The copy holds its own bytes, so rewriting the source stream afterwards leaves the copy at
    // {1, 2}.
    EXPECT_EQ(readStream(*into->openStorage("EFS_Dir", kRead), "00000000"), (std::vector<std::uint8_t>{1, 2}));

    target->commit();
    auto reread = readCompoundFile(*bytes);
    // After the commit, VR_Backup holds two elements, EFS_Dir and plain.
    EXPECT_EQ(reread->elements.at(keyOf("VR_Backup")).storage->elements.size(), 2u);
}

TEST_F(TransactionTest, RenameMoveStatAndTimes)
{
    auto root = create();
    auto storage = root->createStorage("a", kTransacted, false);
    const auto created = storage->stat().created;
    EXPECT_GT(created, 0u);
    // Mask 0xF0 with value 0x30 sets only the masked bits, which the element listing later reports
    // as 0x30.
    storage->setStateBits(0xF0, 0x30);
    storage->commit();
    // The storage is released so it can be renamed.
    storage.reset();
    root->renameElement("a", "b");
    // "B" matches "b" without regard to case, so the rename is refused.
    EXPECT_EQ(errorOf([&] { root->renameElement("b", "B"); }), StorageErrc::AlreadyExists);
    writeStream(*root, "s", pattern(10, 1));
    auto target = root->createStorage("t", kDirect, false);
    // false moves "s" out of root; true copies "b" and leaves it in place, as the names below
    // show.
    root->moveElementTo("s", *target, "moved", false);
    root->moveElementTo("b", *target, "copied", true);
    EXPECT_EQ(names(*root), (Names{"b", "t"}));
    EXPECT_EQ(names(*target), (Names{"moved", "copied"}));
    root->setElementTimes("b", 100, 200);
    for (const auto& info : root->elements()) {
        if (info.name == "b") {
            EXPECT_EQ(info.type, ElementType::Storage);
            EXPECT_EQ(info.created, 100u);
            EXPECT_EQ(info.modified, 200u);
            EXPECT_EQ(info.stateBits, 0x30u);
        }
    }
    auto stream = target->openStream("moved", kDirect);
    EXPECT_EQ(stream->stat().size, 10u);
    // With a size of 10, seeking -4 from the end gives 6; a further -7 from there would be -1 and
    // is refused.
    EXPECT_EQ(stream->seek(-4, SeekOrigin::End), 6u);
    EXPECT_EQ(errorOf([&] { stream->seek(-7, SeekOrigin::Current); }), StorageErrc::InvalidFunction);
    // Seeking to 20, past the end, and writing one byte grows the stream to 21.
    stream->seek(20, SeekOrigin::Begin);
    stream->write(std::vector<std::uint8_t>{1});
    EXPECT_EQ(stream->size(), 21u);
    stream->setSize(3);
    // A size above kMaxStreamSize is refused as MediumFull.
    EXPECT_EQ(errorOf([&] { stream->setSize(kMaxStreamSize + 1); }), StorageErrc::MediumFull);
    EXPECT_EQ(root->stat().name, path_.string());
}

TEST_F(TransactionTest, ThreadsShareOneFile)
{
    auto root = create();
    auto config = root->createStorage("default", kTransacted, false);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // Each thread creates 50 items under the shared config. The names t * 1000 + i never
        // collide across threads, so all 4 * 50 = 200 appear after the joins.
        threads.emplace_back([&, t] {
            for (int i = 0; i < 50; ++i) {
                auto item = config->createStorage(std::to_string(t * 1000 + i), kTransacted, false);
                writeStream(*item, "00000000", pattern(134, static_cast<unsigned>(i)));
                item->commit();
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    config->commit();
    EXPECT_EQ(names(*config).size(), 200u);
}

} // namespace
} // namespace vemo::storage
