// Operation 1 through StartLocalDownload on the server's thread: the job by
// extension, bundles unpacked into the operation's own folder and found by
// name, the configuration-only job against the simulated phone's EFS, the
// names a client may hand over, and two agents unpacking at once.
#include <chrono>
#include <fstream>

#include "agents/download/agent/tests/efs_agent_fixture.h"

namespace vemo::download::test {
namespace {

namespace fs = std::filesystem;

// Each test gets its own store folder and a fresh agent on the simulated phone; the agent is built
// last in SetUp, after the data folder, the store and the state folder are in place.
class LocalDownloadOperationTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Timed waits run scaled down, so cases that end on a wait finish quickly.
        platform::setTimeScale(0.001);
        ::setenv("VEMO_DOWNLOAD_DATA_DIR", madeBundles().folder.c_str(), 1);
        com::test::useStoreIn(store.path());
        ::setenv("VEMO_STATE_DIR", (store.path() / "state").c_str(), 1);
        phone = std::make_unique<AgentOnSimPhone>();
    }
    void TearDown() override
    {
        // The phone and its agent go first, so their operations have ended before their folders
        // are checked.
        phone.reset();
        // Every operation's folder went with its operation.
        std::error_code error;
        const fs::path operations = store.path() / "state" / "download";
        // Passes whether the download folder was never made or is left empty; the error_code form
        // keeps is_empty from throwing.
        EXPECT_TRUE(!fs::exists(operations) || fs::is_empty(operations, error));
    }
    std::vector<LocalDownloadJob> jobs()
    {
        // Jobs are appended while an operation runs, so the list is copied under the agent's mutex
        // rather than read in place.
        std::lock_guard lock(phone->agent->mutex);
        return phone->agent->jobs;
    }
    void writeData(const std::string& name, const std::string& content)
    {
        // Written in binary into the same data folder the agent reads names from, so the bytes
        // arrive unchanged.
        std::ofstream(madeBundles().folder / name, std::ios::binary) << content;
    }

    com::test::TemporaryFolder store{"local-download"};
    std::unique_ptr<AgentOnSimPhone> phone;
};

TEST_F(LocalDownloadOperationTest, TheExtensionDecidesTheJob)
{
    struct Case {
        const char* file;
        LocalRoad road;
        bool bundle;
    };
    const Case cases[] = {
        {"image.hex", LocalRoad::Hex, false},
        {"IMAGE.HEX", LocalRoad::Hex, false},
        {"phone.bin", LocalRoad::WinCe, false},
        {"phone.Pbn", LocalRoad::Pbn, false},
        {"phone.mbn", LocalRoad::Mbn, false},
        {"base.hxb", LocalRoad::Hex, true},
        {"wince.hxb", LocalRoad::WinCe, true},
        {"mbnonly.hxb", LocalRoad::Mbn, true},
        {"both.hxb", LocalRoad::Hex, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        // Cleared so that each case sees only the job it started.
        phone->agent->jobs.clear();
        phone->localDownload(c.file);
        const auto ran = jobs();
        ASSERT_EQ(ran.size(), 1u);
        EXPECT_EQ(SelectLocalRoad(ran[0]), c.road);
        EXPECT_EQ(ran[0].bundle, c.bundle);
        const auto events = phone->recorder->take();
        // Only a bundle reports anything before its job: one 'D' event with status 250 while it
        // unpacks.
        const std::vector<Event> unpacking{{'D', 250, 0, 0xFFFF, 0, ""}};
        EXPECT_EQ(events, c.bundle ? unpacking : std::vector<Event>{});
    }
}

TEST_F(LocalDownloadOperationTest, ABundleIsUnpackedIntoTheOperationsOwnFolder)
{
    LocalDownloadJob seen;
    std::map<std::string, std::string> contents;
    // The job callback runs while the operation still owns its folder, so the unpacked files and
    // the EFS load are checked here; once the operation ends, the folder is gone.
    phone->agent->onJob = [&](const LocalDownloadJob& job) {
        seen = job;
        for (const auto* path : {&job.hexImage, &job.bootLoader}) {
            std::ifstream in(*path, std::ios::binary);
            contents[fs::path(*path).filename()] = std::string(std::istreambuf_iterator<char>(in), {});
        }
        // What the image download does after the image: the EFS files of
        // the bundle's efs.cfg go into the phone's EFS from the folder.
        EXPECT_TRUE(phone->agent->CleanDataPartition());
        EXPECT_TRUE(phone->agent->LoadEfsFilesToDataPartition());
    };
    phone->localDownload("base.hxb");
    ASSERT_FALSE(seen.hexImage.empty());
    EXPECT_EQ(fs::path(seen.hexImage).filename(), "base.hex");
    EXPECT_EQ(fs::path(seen.bootLoader).filename(), "BOOT_LOADER.hex");
    EXPECT_EQ(fs::path(seen.hexImage).parent_path(), fs::path(seen.bootLoader).parent_path());
    // The operation's folder lies under the state folder set in SetUp, not beside the bundle.
    EXPECT_TRUE(fs::path(seen.hexImage).parent_path().string().starts_with((store.path() / "state").string()));
    EXPECT_TRUE(seen.winCeImage.empty() && seen.pbnImage.empty() && seen.mbnImage.empty());
    EXPECT_EQ(contents["base.hex"], ":0400000001020304F2\n:00000001FF\n");
    EXPECT_EQ(contents["BOOT_LOADER.hex"], ":00000001FF\n");
    EXPECT_EQ(phone->content("/data.txt"), "data for the phone");
    EXPECT_FALSE(fs::exists(seen.hexImage)); // the folder went with the operation
}

TEST_F(LocalDownloadOperationTest, BundlesThatCannotServeEndWithTheirStatus)
{
    const MadeBundles& made = madeBundles();
    struct Case {
        const char* file;
        std::vector<Event> events;
    };
    // A bundle that fails reports the unpacking event 250, then status 103 with its error and,
    // where there is one, the offending entry or bundle name; image.txt is not a bundle, so only
    // the 103/102 ending comes.
    const Case cases[] = {
        {"slip.hxb", {{'D', 250, 0, 0xFFFF, 0, ""}, {'D', 103, 246, 0xFFFF, 0, "../evil.txt"}}},
        {"symlink.hxb", {{'D', 250, 0, 0xFFFF, 0, ""}, {'D', 103, 246, 0xFFFF, 0, "link"}}},
        {"truncated.hxb", {{'D', 250, 0, 0xFFFF, 0, ""}, {'D', 103, 246, 0xFFFF, 0, "truncated.hxb"}}},
        {"missing.hxb", {{'D', 250, 0, 0xFFFF, 0, ""}, {'D', 103, 246, 0xFFFF, 0, "missing.hxb"}}},
        // a bundle always carries an efs.cfg
        {"nocfg.hxb", {{'D', 250, 0, 0xFFFF, 0, ""}, {'D', 103, 237, 0xFFFF, 0, ""}}},
        // no image of its own name, or a file of no known kind: the image
        // cannot be opened, so that the client's wait ends
        {"noimage.hxb", {{'D', 250, 0, 0xFFFF, 0, ""}, {'D', 103, 102, 0xFFFF, 0, ""}}},
        {"image.txt", {{'D', 103, 102, 0xFFFF, 0, ""}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        phone->localDownload(c.file);
        EXPECT_EQ(phone->recorder->take(), c.events);
        EXPECT_TRUE(jobs().empty());
        // Checked after every case: the "../evil.txt" entry of slip.hxb never lands next to the
        // data folder.
        EXPECT_FALSE(fs::exists(made.folder.parent_path() / "evil.txt"));
    }
}

// Local names of a bundle's efs.cfg that lead outside its folder are each
// refused at once as a file that cannot be written, a 1 MB line is passed
// over, and the entry after them still reaches the phone.
TEST_F(LocalDownloadOperationTest, AHostileEfsConfigurationEndsPromptlyAndLosesNoGoodEntry)
{
    // Same steps as the image download: clear the data partition, then load the bundle's EFS
    // files.
    phone->agent->onJob = [&](const LocalDownloadJob&) {
        EXPECT_TRUE(phone->agent->CleanDataPartition());
        EXPECT_TRUE(phone->agent->LoadEfsFilesToDataPartition());
    };
    const auto started = std::chrono::steady_clock::now();
    phone->localDownload("hostile.hxb");
    // The whole run, including the 1 MB line, must end well within the bound.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
    ASSERT_EQ(jobs().size(), 1u);
    std::vector<std::string> refused;
    std::size_t loaded = 0;
    for (const Event& e : phone->recorder->take()) {
        // Only 'N' events with status 249 count here: error 256 marks a refused local name, error
        // 0 a loaded file.
        if (e.kind == 'N' && e.status == 249) {
            if (e.error == 256) {
                refused.push_back(e.text);
            } else if (e.error == 0) {
                ++loaded;
            }
        }
    }
    EXPECT_EQ(refused, (std::vector<std::string>{"passwd1", "passwd2", "passwd3"}));
    EXPECT_EQ(loaded, 4u); // after every entry, failed or not
    EXPECT_EQ(phone->content("/ok.txt"), "fine");
}

TEST_F(LocalDownloadOperationTest, AClientElsewhereNamesOnlyFilesInTheDataFolder)
{
    // A request served for another process: relative names without "..".
    RequestParameters request;
    // Not trusted: the request stands for a caller in another process, for whom absolute names and
    // ".." are refused.
    request.trustedCaller = false;
    struct Case {
        std::string file;
        bool runs;
    };
    const Case cases[] = {
        {"image.hex", true},
        {(madeBundles().folder / "image.hex").string(), false},
        {"../image.hex", false},
        {"sub/../../image.hex", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        phone->agent->jobs.clear();
        request.fileName = c.file;
        EXPECT_EQ(phone->agent->LocalDownloadOperation(request), c.runs);
        const auto ran = jobs();
        if (c.runs) {
            ASSERT_EQ(ran.size(), 1u);
            // An accepted name is joined to the data folder, so the job sees the full path.
            EXPECT_EQ(ran[0].hexImage, (madeBundles().folder / c.file).string());
            EXPECT_TRUE(phone->recorder->take().empty());
        } else {
            EXPECT_TRUE(ran.empty());
            // A refused name ends as an image that cannot be opened (103/102), so the client's
            // wait ends and nothing runs.
            EXPECT_EQ(phone->recorder->take(), (std::vector<Event>{{'D', 103, 102, 0xFFFF, 0, ""}}));
        }
    }
    phone->agent->EndOperation(S_OK); // the folder the calls made
}

// A boot loader named before the image comes from the same client: read
// from the data folder like the image, refused where the image would be
// (before anything runs, and forgotten).
TEST_F(LocalDownloadOperationTest, ABootLoaderNamedBeforeTheImageStaysInTheDataFolder)
{
    RequestParameters request;
    request.trustedCaller = false;
    request.fileName = "image.hex";
    const std::string folder = madeBundles().folder.string();
    struct Case {
        std::string bootLoader;
        bool trusted;
        std::string expected; // the job's boot loader; empty: refused
    };
    const Case cases[] = {
        {"boot.hex", false, folder + "/boot.hex"},
        {"sub/boot.hex", false, folder + "/sub/boot.hex"},
        {folder + "/boot.hex", false, ""},
        {"../boot.hex", false, ""},
        {"/elsewhere/boot.hex", true, "/elsewhere/boot.hex"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bootLoader);
        phone->agent->jobs.clear();
        request.trustedCaller = c.trusted;
        // Naming the boot loader always succeeds; a bad name is only refused when the download
        // operation starts.
        ASSERT_EQ(phone->agent->DownloadBootLoaderBeforeImage(com::Bstr(c.bootLoader).get()), S_OK);
        EXPECT_EQ(phone->agent->LocalDownloadOperation(request), !c.expected.empty());
        const auto ran = jobs();
        if (!c.expected.empty()) {
            ASSERT_EQ(ran.size(), 1u);
            EXPECT_EQ(ran[0].bootLoader, c.expected);
            EXPECT_EQ(ran[0].hexImage, folder + "/image.hex");
        } else {
            EXPECT_TRUE(ran.empty());
            // A refused boot loader is also forgotten, not kept for a later request.
            EXPECT_EQ(phone->agent->bootLoaderBeforeImage(), "");
        }
        EXPECT_TRUE(phone->recorder->take().empty());
        // Cleared so that the next case starts with no boot loader named.
        phone->agent->ClearBootLoaderBeforeImage();
    }
    phone->agent->EndOperation(S_OK);
}

TEST_F(LocalDownloadOperationTest, AConfigurationOnlyJobWritesTheEfs)
{
    writeData("cfg-one.txt", "one");
    writeData("cfg-two.txt", "two");
    // The r.bin entry carries REMOTE in its third field; this configuration ends with 103/260 and
    // writes nothing to the EFS.
    writeData("remote.cfg", "a.txt\nr.bin,,REMOTE\n");
    // Expected effects: old.txt is deleted, cfg-one.txt arrives as /one.txt, and cfg-two.txt lands
    // under /dir.
    writeData("files.cfg", "!DELETE\nold.txt\n!END\ncfg-one.txt,one.txt\n+dir\\\n=\ncfg-two.txt\n");
    phone->localDownload("remote.cfg");
    EXPECT_EQ(phone->recorder->take(), (std::vector<Event>{{'D', 103, 260, 0xFFFF, 0, ""}}));
    EXPECT_TRUE(phone->efs->takeCalls().empty()); // nothing written

    // A fresh agent: the parser keeps what earlier parses gave.
    phone = std::make_unique<AgentOnSimPhone>();
    // Put on the phone beforehand so that the delete section has something to remove.
    phone->put("/old.txt");
    phone->localDownload("files.cfg");
    const auto events = phone->recorder->take();
    ASSERT_FALSE(events.empty());
    // A configuration-only job ends with 'D' 113 and no error, and no image job is queued.
    EXPECT_EQ(events.back(), (Event{'D', 113, 0, 0xFFFF, 0, ""}));
    EXPECT_EQ(std::count_if(events.begin(), events.end(), [](const Event& e) { return e.error != 0; }), 0);
    EXPECT_EQ(phone->content("/one.txt"), "one");
    EXPECT_EQ(phone->content("/dir/cfg-two.txt"), "two");
    EXPECT_FALSE(phone->content("/old.txt"));
    EXPECT_TRUE(jobs().empty());
}

TEST_F(LocalDownloadOperationTest, AConfigurationsLocalNamesStayInTheDataFolderForAClientElsewhere)
{
    writeData("inside.txt", "inside");
    const fs::path outside = store.path() / "outside.txt";
    std::ofstream(outside) << "outside";
    // Three entries: a relative name inside the data folder, an absolute name outside it, and a
    // relative name that climbs out through "..\\".
    writeData("names.cfg", "inside.txt,in.txt\n" + outside.string() + ",out.txt\n..\\outside.txt,up.txt\n");
    for (bool trusted : {false, true}) {
        SCOPED_TRACE(trusted ? "same user" : "elsewhere");
        // A fresh agent for each pass, since the parser keeps what earlier parses gave.
        phone = std::make_unique<AgentOnSimPhone>();
        RequestParameters request;
        request.fileName = "names.cfg";
        request.trustedCaller = trusted;
        EXPECT_TRUE(phone->agent->LocalDownloadOperation(request));
        EXPECT_EQ(phone->content("/in.txt"), "inside");
        EXPECT_EQ(phone->content("/out.txt").has_value(), trusted);
        EXPECT_FALSE(phone->content("/up.txt"));
        const auto events = phone->recorder->take();
        // The absolute name is refused only for the caller elsewhere; the climbing name is refused
        // for both.
        EXPECT_EQ(std::count(events.begin(), events.end(), Event{'N', 249, 256, 66, 1, "out.txt"}), trusted ? 0 : 1);
        EXPECT_EQ(std::count(events.begin(), events.end(), Event{'N', 249, 256, 100, 2, "up.txt"}), 1);
    }
}

TEST_F(LocalDownloadOperationTest, TwoAgentsUnpackAtOnceWithoutTouchingEachOther)
{
    AgentOnSimPhone second;
    std::mutex mutex;
    std::condition_variable both;
    int inside = 0;
    std::map<int, fs::path> folders;
    std::map<int, std::string> contents;
    // Records the folder, counts itself in and wakes the other thread before waiting, so neither
    // reads its image until both bundles are unpacked.
    auto meet = [&](int which, const LocalDownloadJob& job) {
        std::unique_lock lock(mutex);
        folders[which] = fs::path(job.hexImage).parent_path();
        ++inside;
        both.notify_all();
        // Each waits (bounded) until the other has unpacked too, then reads its own.
        EXPECT_TRUE(both.wait_for(lock, std::chrono::seconds(20), [&] { return inside == 2; }));
        std::ifstream in(job.hexImage, std::ios::binary);
        contents[which] = std::string(std::istreambuf_iterator<char>(in), {});
    };
    phone->agent->onJob = [&](const LocalDownloadJob& job) { meet(1, job); };
    second.agent->onJob = [&](const LocalDownloadJob& job) { meet(2, job); };
    // Each call starts the operation on its agent's server thread; the joins below wait for both
    // to end.
    ASSERT_EQ(phone->agent->StartLocalDownload(com::Bstr("base.hxb").get(), nullptr, 0, nullptr, 0, 0, 0, 0, 0), S_OK);
    ASSERT_EQ(second.agent->StartLocalDownload(com::Bstr("second.hxb").get(), nullptr, 0, nullptr, 0, 0, 0, 0, 0),
        S_OK);
    phone->server->join();
    second.server->join();
    ASSERT_EQ(folders.size(), 2u);
    // Two operations at once get two folders, and each reads back its own bundle's image.
    EXPECT_NE(folders[1], folders[2]);
    EXPECT_EQ(contents[1], ":0400000001020304F2\n:00000001FF\n");
    EXPECT_EQ(contents[2], ":0100000055AA\n:00000001FF\n");
}

} // namespace
} // namespace vemo::download::test
