// The EFS client without a server: the name rule, the attribute record, an
// object that never connected, calls made on the worker, and the local
// files that take a target's place only when whole.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "client/server/EFS.h"
#include "client/server/efs_local_files.h"
#include "com/tests/temporary_folder.h"

namespace {

// The limits are 128 for the whole path and 80 for its last name: the first case is 1 + 46 + 1 +
// 80 = 128, and one more folder character makes 129.
TEST(EfsNameRule, PathsUpTo128AndNamesUpTo80AreLegal)
{
    struct Case {
        std::string path;
        bool legal;
    };
    const Case cases[] = {
        {"/" + std::string(46, 'f') + "/" + std::string(80, 'n'), true}, // 128, name 80
        {"/" + std::string(47, 'f') + "/" + std::string(80, 'n'), false}, // 129
        {"/" + std::string(81, 'n'), false}, // name 81
        {std::string(80, 'n'), true},
        {std::string(81, 'n'), false},
        {"", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(EFS::EfsIsLegalName(c.path.c_str()), c.legal) << c.path.size();
    }
    // An empty string is legal, but a null pointer is not.
    EXPECT_FALSE(EFS::EfsIsLegalName(nullptr));
    std::string dir;
    std::string name;
    // Without a slash the folder part is empty, and a folder part keeps its trailing slash.
    EFS::EfsFnSplit("abc", dir, name);
    EXPECT_EQ(dir + "|" + name, "|abc");
    EFS::EfsFnSplit("/a/b/c.txt", dir, name);
    EXPECT_EQ(dir + "|" + name, "/a/b/|c.txt");
}

TEST(EfsDirItemRecord, ANameLongerThanItsFieldIsCutAndStaysTerminated)
{
    // A 200-character name must be cut to kNameSize - 1 characters with its terminator kept; every
    // other field stays zero.
    const EfsDirItem item = EFS::makeItem(std::string(200, 'x'), EfsDirItem::kLink);
    EXPECT_EQ(std::strlen(item.name), EfsDirItem::kNameSize - 1);
    EXPECT_EQ(item.type, 2u);
    EXPECT_EQ(item.attributes.attribute_mask, 0);
    EXPECT_EQ(item.size, 0u);
    const EfsDirItem shortName = EFS::makeItem("/a", EfsDirItem::kFile);
    EXPECT_STREQ(shortName.name, "/a");
    // Every byte after a short name's terminator must be zero, so the record carries no leftover
    // bytes.
    for (std::size_t i = 2; i < EfsDirItem::kNameSize; ++i) {
        ASSERT_EQ(shortName.name[i], 0) << i;
    }
}

// Nothing reaches a server from an object that never connected; each
// operation says why with its own text.
TEST(EfsUnconnected, EveryOperationFailsWithItsTextAndSendsNothing)
{
    // Constructed with no server connection, so each call below must fail before any request is
    // made.
    EFS efs("test");
    std::vector<EfsDirItem> listing(2);
    EfsDirItem item{};
    bool same = true;
    struct Case {
        const char* what;
        std::function<bool()> call;
        std::string text;
    };
    const std::string notConnected = "EFS::EfsStarter - Not connected to Server";
    // Most operations give the starter's not-connected text, some give their own wording, and four
    // report "not implemented" whether or not the object is connected.
    const Case cases[] = {
        {"write", [&] { return efs.EfsWrite("/nonexistent", "/f"); }, notConnected},
        {"read", [&] { return efs.EfsRead("/f", "/nonexistent/x"); }, "EfsStarter() failed during EfsRead_impl"},
        {"delete", [&] { return efs.EfsDelete("/f"); }, notConnected},
        {"mkdir", [&] { return efs.EfsMkDir("/d"); }, notConnected},
        {"rmdir", [&] { return efs.EfsRmDir("/d"); }, notConnected},
        {"rmtree", [&] { return efs.EfsRmTree("/d"); }, notConnected},
        {"list", [&] { return efs.EfsDirectory("/", &listing); }, "EFS::EfsDirectory_impl - New Phone Storage Failed"},
        {"cefs", [&] { return efs.CreateCEFS("", "", "", "x", "", 0, 0, 0, 0); },
            "EfsStarter() failed during CreateCEFS_impl"},
        {"prl down", [&] { return efs.DownloadPRL(0, "x"); }, "EFS::DownloadPRL_impl - EfsStarter() failed"},
        {"prl up", [&] { return efs.UploadPRL(0, "x"); }, "EFS::UploadPRL_impl - EfsStarter() failed"},
        {"permissions", [&] { return efs.EfsSetPermissions("/f", &item); }, "EFS::EfsSetPermissions - not implemented"},
        {"backup", [&] { return efs.EfsBackupDir("b", "/d"); }, "EFS::EfsBackupDir - not implemented"},
        {"restore", [&] { return efs.EfsRestoreDir("b", "/d"); }, "EFS::EfsRestoreDir - not implemented"},
        {"verify", [&] { return efs.EfsVerify("/f", "x", &same); }, "EFS::EfsVerify - not implemented"},
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(c.call()) << c.what;
        bool error = false;
        std::string text;
        efs.GetErrorInfo(error, text);
        EXPECT_TRUE(error) << c.what;
        EXPECT_EQ(text, c.text) << c.what;
    }
    // Failed calls leave their output arguments as they were: the listing keeps its two entries
    // and the flag stays true.
    EXPECT_EQ(listing.size(), 2u);
    EXPECT_TRUE(same);
    EXPECT_FALSE(efs.isConnected());
}

// A server-backed call made on the worker (as from a listing's callback)
// fails at once instead of waiting for itself, and leaves the running
// operation's state alone.
class OnTheWorker : public FunctionDispatcherHelper<OnTheWorker> {
public:
    explicit OnTheWorker(EFS& efs)
        : efs_(efs)
    {
    }
    void body()
    {
        // Called while this body runs on the worker; the test expects 0 at once rather than a wait
        // for the worker itself.
        result = efs_.EfsRmTree("/d");
        try {
            ComThreadManager::GetInstance()->executeFunction(this, &OnTheWorker::nothing, ComThreadManager::kInfinite);
        } catch (const ComThreadManager::ComThreadManagerException& error) {
            thrown = error.what();
        }
        // Balances the GetInstance above even when executeFunction threw.
        ComThreadManager::ReleaseInstance();
    }
    void nothing() { }

    int result = -1;
    std::string thrown;

private:
    EFS& efs_;
};

TEST(EfsOnTheWorker, ACallMadeOnTheWorkerFailsAtOnce)
{
    EFS efs("test");
    // This failure sets the error text that the call made on the worker must leave unchanged.
    EXPECT_FALSE(efs.EfsMkDir("/d"));
    OnTheWorker caller(efs);
    ComThreadManager* worker = ComThreadManager::GetInstance();
    worker->executeFunction(&caller, &OnTheWorker::body, 10000);
    // Waits until the body queued on the worker has finished before its fields are read.
    caller.waitForPendingCalls();
    ComThreadManager::ReleaseInstance();
    EXPECT_EQ(caller.result, 0);
    EXPECT_EQ(caller.thrown, "ComThreadManager::executeFunction - Called on the worker thread");
    bool error = false;
    std::string text;
    efs.GetErrorInfo(error, text);
    EXPECT_EQ(text, "EFS::EfsStarter - Not connected to Server");
}

std::string contents(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    // Reads the whole file as bytes; an empty string if it cannot be opened.
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(EfsLocalFiles, APendingFileReplacesItsTargetOnlyWhenCommitted)
{
    vemo::com::test::TemporaryFolder folder("efs-local-files");
    const std::filesystem::path target = folder.path() / "file";
    std::ofstream(target) << "old";
    {
        // Written but not committed: when it goes out of scope, the target must still hold "old".
        vemo::client::PendingFile abandoned(target.string());
        ASSERT_TRUE(abandoned.write("new", 3));
    }
    EXPECT_EQ(contents(target), "old");
    {
        vemo::client::PendingFile replacing(target.string());
        ASSERT_TRUE(replacing.write("new ", 4));
        ASSERT_TRUE(replacing.write("content", 7));
        // Up to the commit, the target keeps its old content.
        EXPECT_EQ(contents(target), "old");
        ASSERT_TRUE(replacing.commit());
    }
    EXPECT_EQ(contents(target), "new content");
    struct stat info { };
    ASSERT_EQ(::stat(target.c_str(), &info), 0);
    // The committed file must carry permission bits 0600, whatever the old file's mode was.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    // A folder in the target's place: the commit fails and leaves it.
    std::filesystem::create_directory(folder.path() / "folder");
    {
        vemo::client::PendingFile blocked((folder.path() / "folder").string());
        ASSERT_TRUE(blocked.write("x", 1));
        // Writing succeeds, but replacing a directory does not, and the directory must survive.
        EXPECT_FALSE(blocked.commit());
    }
    EXPECT_TRUE(std::filesystem::is_directory(folder.path() / "folder"));
    // A target in a missing folder cannot even start.
    vemo::client::PendingFile nowhere((folder.path() / "missing" / "file").string());
    // Even the first write fails when the target's folder is missing.
    EXPECT_FALSE(nowhere.write("x", 1));
    EXPECT_FALSE(nowhere.commit());
    // Nothing but the target and the folder is left.
    std::vector<std::string> names;
    // Any pending copy left behind by the abandoned, committed or failed files would appear here
    // as a third name.
    for (const auto& entry : std::filesystem::directory_iterator(folder.path())) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"file", "folder"}));

    std::vector<unsigned char> data;
    // Only the first 4 bytes are read: "new ".
    EXPECT_TRUE(vemo::client::readFilePrefix(target.string(), 4, data));
    EXPECT_EQ(std::string(data.begin(), data.end()), "new ");
    EXPECT_TRUE(vemo::client::readWholeFile(target.c_str(), data));
    // 11 bytes are "new " (4) plus "content" (7).
    EXPECT_EQ(data.size(), 11u);
    // Reading a directory or a null path as a whole file fails.
    EXPECT_FALSE(vemo::client::readWholeFile((folder.path() / "folder").c_str(), data));
    EXPECT_FALSE(vemo::client::readWholeFile(nullptr, data));
}

} // namespace
