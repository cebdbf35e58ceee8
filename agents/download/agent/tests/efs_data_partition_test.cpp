// The EFS data partition and the EFS operations of the download agent
// against the phone component's EFS module on the simulated phone: the
// wildcard forms, KEEP and DELETE lists, the error numbers that count as
// nothing to do, the load's remote links, folders, files and progress, and
// the local names a configuration may and may not reach.
#include <algorithm>
#include <fstream>

#include "agents/download/agent/tests/efs_agent_fixture.h"
#include "phone/efs/efs_errors.h"

namespace vemo::download::test {
namespace {

using Tree = std::set<std::string>;

TEST(MatchEfsWildcard, EveryPatternForm)
{
    struct Case {
        const char* name;
        const char* pattern;
        bool matches;
    };
    const Case cases[] = {
        // "*" alone: names without a folder
        {"a.txt", "*", true},
        {"dir/a.txt", "*", false},
        // "folder/*": names below that folder's text
        {"dir/a.txt", "dir/*", true},
        {"dir/sub/a", "dir/*", true},
        {"dix/a", "dir/*", false},
        {"a.txt", "dir/*", false},
        // "*.ext": the text after the name's first "."
        {"a.txt", "*.txt", true},
        {"a.b.txt", "*.txt", false},
        {"a.b.txt", "*.b.txt", true},
        {"dir/a.txt", "*.txt", false},
        {"atxt", "*.txt", false},
        // "folder/*.ext": the folder must be the name's folder
        {"dir/a.txt", "dir/*.txt", true},
        {"dir/sub/a.txt", "dir/*.txt", false},
        {"a.txt", "dir/*.txt", false},
        {"dir/a.bin", "dir/*.txt", false},
        // "name.*": the text before the first "."
        {"a.b.c", "a.*", true},
        {"a", "a.*", false},
        {"ab.c", "a.*", false},
        {"dir/a.c", "dir/a.*", true},
        // anything else never matches
        {"abc", "a*c", false},
        {"abc", "abc", false},
        {"", "*", true},
    };
    // The streamed text names the failing pair, because one test checks every case.
    for (const Case& c : cases) {
        EXPECT_EQ(COrvelDownloadAgent::MatchEfsWildcard(c.name, c.pattern), c.matches)
            << c.name << " against " << c.pattern;
    }
}

// The expected numbers fit the low 16 bits of the result less 0x2000, with 0xFFFF when the low
// word is 0x2000 or below. For example, 0x80042102 leaves 0x102, which is 258, and 0x80004005
// leaves 0x2005, while 0x80041000 and 0x80042000 both give 0xFFFF.
TEST(ComponentErrorNumber, LowWordAboveTheComponentBase)
{
    // The two mappers read back as their status plus a base: old status 5 becomes 105 and errno 2
    // becomes 202.
    EXPECT_EQ(ComponentErrorNumber(phone::efs::mapOldStatus(5)), 105);
    EXPECT_EQ(ComponentErrorNumber(phone::efs::mapEfs2Errno(2)), 202);
    EXPECT_EQ(ComponentErrorNumber(VEMO_HRESULT(0x80042102u)), 258);
    EXPECT_EQ(ComponentErrorNumber(VEMO_HRESULT(0x80041000u)), 0xFFFF);
    EXPECT_EQ(ComponentErrorNumber(VEMO_HRESULT(0x80042000u)), 0xFFFF);
    EXPECT_EQ(ComponentErrorNumber(VEMO_HRESULT(0x80004005u)), 0x2005);
}

// Every test of this fixture runs once per simulated EFS protocol, as instantiated at the end of
// the file.
class EfsDataPartitionTest : public ::testing::TestWithParam<sim::EfsProtocol> {
protected:
    void SetUp() override
    {
        // Shrinks the platform's waits a thousandfold, so the simulated phone's timeouts pass
        // quickly.
        platform::setTimeScale(0.001);
        // A fresh simulated phone per test; the tests that loop over cases build another one for
        // each case.
        phone = std::make_unique<AgentOnSimPhone>(GetParam());
    }
    // The text is in the EFS configuration format, with sections such as "!KEEP" or "!DELETE" and
    // one name per line.
    void configure(const std::string& text) { agent().efsConfig().ParseText(text); }
    LocalAgent& agent() { return *phone->agent.Get(); }
    // The sample tree every clean-up scenario starts from.
    void sample()
    {
        // Five folders, made before the nine files that sit in them. tree() later lists folders
        // with a trailing slash and files without one.
        for (const char* f : {"/nv", "/nv/num", "/nv/other", "/logs", "/logs/old"}) {
            phone->folder(f);
        }
        for (const char* f : {"/a.txt", "/b.bin", "/nv/n1", "/nv/num/f1", "/nv/num/f2", "/nv/other/o1", "/logs/l1.txt",
                 "/logs/l2.log", "/logs/old/x"}) {
            phone->put(f);
        }
    }

    std::unique_ptr<AgentOnSimPhone> phone;
};

TEST_P(EfsDataPartitionTest, KeepAndDeleteLists)
{
    struct Case {
        const char* name;
        const char* config;
        Tree left;
        // Most cases report nothing, so the events default to none.
        std::vector<Event> events = {};
    };
    // The simulated phone answers a missing name with "not found" (102 or
    // 202, not the 106 of the older phones), and removing the root folder
    // itself after its contents with a failure: both are reported.
    const Event rootNotRemoved{'N', 251, 254, 0xFFFF, 0xFFFF, ""};
    // The sample tree exactly as tree() reports it after sample(), for the cases that must leave
    // it whole.
    const Tree all{"/a.txt", "/b.bin", "/nv/", "/nv/n1", "/nv/num/", "/nv/num/f1", "/nv/num/f2", "/nv/other/",
        "/nv/other/o1", "/logs/", "/logs/l1.txt", "/logs/l2.log", "/logs/old/", "/logs/old/x"};
    const Case cases[] = {
        {"keep nothing listed", "!KEEP\n!END\n", {}, {rootNotRemoved}},
        {"delete nothing listed", "!DELETE\n!END\n", all},
        {"keep *", "!KEEP\n*\n", all},
        {"keep nv/num/*", "!KEEP\nnv\\num\\*\n",
            {"/nv/", "/nv/n1", "/nv/num/", "/nv/num/f1", "/nv/num/f2", "/nv/other/", "/nv/other/o1"}},
        {"keep nv/num/f1", "!KEEP\nnv\\num\\f1\n", {"/nv/", "/nv/num/", "/nv/num/f1"}},
        {"keep a file and a folder", "!KEEP\na.txt\nlogs/\n",
            {"/a.txt", "/logs/", "/logs/l1.txt", "/logs/l2.log", "/logs/old/", "/logs/old/x"}},
        {"keep *.txt", "!KEEP\n*.txt\n", {"/a.txt"}},
        {"delete a folder and a file", "!DELETE\nlogs/\nb.bin\n",
            {"/a.txt", "/nv/", "/nv/n1", "/nv/num/", "/nv/num/f1", "/nv/num/f2", "/nv/other/", "/nv/other/o1"}},
        {"delete missing entries", "!DELETE\nnothing/\nnone.txt\n", all,
            {{'N', 251, 252, 0, 0, "nothing"}, {'N', 251, 252, 0, 0, "none.txt"}}},
        {"delete logs/*.txt", "!DELETE\nlogs/*.txt\n",
            {"/a.txt", "/b.bin", "/nv/", "/nv/n1", "/nv/num/", "/nv/num/f1", "/nv/num/f2", "/nv/other/", "/nv/other/o1",
                "/logs/", "/logs/l2.log", "/logs/old/", "/logs/old/x"}},
        {"delete logs/*", "!DELETE\nlogs/*\n",
            {"/a.txt", "/b.bin", "/nv/", "/nv/n1", "/nv/num/", "/nv/num/f1", "/nv/num/f2", "/nv/other/", "/nv/other/o1",
                "/logs/"}},
        {"delete logs/l1.*", "!DELETE\nlogs/l1.*\n",
            {"/a.txt", "/b.bin", "/nv/", "/nv/n1", "/nv/num/", "/nv/num/f1", "/nv/num/f2", "/nv/other/", "/nv/other/o1",
                "/logs/", "/logs/l2.log", "/logs/old/", "/logs/old/x"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Rebuilding the phone gives each case the untouched sample and an empty recorder.
        phone = std::make_unique<AgentOnSimPhone>(GetParam());
        sample();
        configure(c.config);
        // Every case succeeds, including those that report events: missing DELETE entries and the
        // failed removal of the root are reported without failing the clean.
        EXPECT_TRUE(agent().CleanDataPartition());
        EXPECT_EQ(phone->tree(), c.left);
        // The reported events must match in number and in order.
        EXPECT_EQ(phone->recorder->take(), c.events);
    }
}

// Old statuses 6 and 8, on the removal of a file and of a folder, leave no event. Status 4 on the
// third entry is reported with 252 and the entry's name, and the clean still succeeds.
TEST_P(EfsDataPartitionTest, NumbersThatMeanNothingToDoAreQuiet)
{
    using phone::efs::mapOldStatus;
    sample();
    configure("!DELETE\nb.bin\nlogs/\nnv/n1\n");
    // Faults are keyed by the EFS call and the path it receives. A DELETE entry arrives without a
    // leading slash, unlike the paths of the KEEP walk in the next test.
    phone->efs->faults = {{"RemoveFile:b.bin", mapOldStatus(6)}, {"RemoveTree:logs", mapOldStatus(8)},
        {"RemoveFile:nv/n1", mapOldStatus(4)}};
    EXPECT_TRUE(agent().CleanDataPartition());
    EXPECT_EQ(phone->recorder->take(), (std::vector<Event>{{'N', 251, 252, 0, 0, "nv/n1"}}));
}

// A KEEP of nv/num/f1 walks the tree, and each case makes one listing or removal under /nv fail.
// Status 8 from a file listing counts as an empty folder and ends that folder's walk quietly.
// Status 3 from a file listing, or 8 from a folder listing, fails the clean with 253. A failed
// removal is reported with its path, 252 for a file and 254 for a folder, and the clean goes on.
TEST_P(EfsDataPartitionTest, AKeepWalkEndsWhenAListingFails)
{
    using phone::efs::mapOldStatus;
    struct Case {
        const char* fault;
        HRESULT result;
        bool cleaned;
        std::vector<Event> events;
    };
    const Case cases[] = {
        // an empty folder lists nothing: its sub-folders are not visited
        {"EnumFiles:/nv", mapOldStatus(8), true, {}},
        {"EnumFiles:/nv", mapOldStatus(3), false, {{'N', 251, 253, 0xFFFF, 0xFFFF, ""}}},
        {"EnumDirs:/nv", mapOldStatus(8), false, {{'N', 251, 253, 0xFFFF, 0xFFFF, ""}}},
        {"RemoveFile:/nv/n1", mapOldStatus(3), true, {{'N', 251, 252, 0, 0, "/nv/n1"}}},
        {"RemoveTree:/nv/other", mapOldStatus(3), true, {{'N', 251, 254, 0, 0, "/nv/other"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        phone = std::make_unique<AgentOnSimPhone>(GetParam());
        sample();
        configure("!KEEP\nnv/num/f1\n");
        // One fault per case, keyed with a leading slash, as the walk names its paths.
        phone->efs->faults = {{c.fault, c.result}};
        EXPECT_EQ(agent().CleanDataPartition(), c.cleaned);
        EXPECT_EQ(phone->recorder->take(), c.events);
        // Only the quiet empty-listing case is checked for the untouched /nv/other, by way of its
        // file.
        if (c.result == mapOldStatus(8) && c.cleaned) {
            EXPECT_TRUE(phone->tree().contains("/nv/other/o1")); // not visited
        }
    }
}

TEST_P(EfsDataPartitionTest, AWildcardStopsAtItsFirstFailure)
{
    using phone::efs::mapOldStatus;
    sample();
    configure("!DELETE\nlogs/*.txt\nnv/*\n");
    phone->efs->faults = {{"EnumFiles:logs", mapOldStatus(3)}, {"RemoveFile:nv/n1", mapOldStatus(3)}};
    EXPECT_TRUE(agent().CleanDataPartition());
    EXPECT_EQ(phone->recorder->take(),
        (std::vector<Event>{{'N', 251, 253, 0, 0, "logs"}, {'N', 251, 254, 0xFFFF, 0xFFFF, ""}}));
    EXPECT_TRUE(phone->tree().contains("/nv/num/f1")); // its folders were not reached
}

// In download mode both EFS jobs refuse with 103/185 and return false. The phone lock taken by the
// first stays held, so the count stays at one. Once the mode is offline diagnostic,
// PrepareEfsAccess succeeds without any EFS call. A second phone whose lock fails reports 103/218.
TEST_P(EfsDataPartitionTest, AnEfsJobNeedsTheLockAndADiagnosticMode)
{
    configure("!KEEP\n!END\n");
    phone->phone->mode = modeDownload;
    EXPECT_FALSE(agent().CleanDataPartition());
    EXPECT_FALSE(agent().LoadEfsFilesToDataPartition());
    EXPECT_EQ(phone->recorder->take(),
        (std::vector<Event>{{'D', 103, 185, 0xFFFF, 0, ""}, {'D', 103, 185, 0xFFFF, 0, ""}}));
    EXPECT_EQ(phone->phone->locks, 1); // locked once, kept
    phone->phone->mode = modeDiagnosticOffline;
    EXPECT_TRUE(agent().PrepareEfsAccess());
    EXPECT_TRUE(phone->efs->takeCalls().empty());

    // A separate agent and phone, so the lock failure is met on a first lock.
    AgentOnSimPhone other(GetParam());
    other.phone->lockResult = E_FAIL;
    EXPECT_FALSE(other.agent->PrepareEfsAccess());
    EXPECT_EQ(other.recorder->take(), (std::vector<Event>{{'D', 103, 218, 0xFFFF, 0, ""}}));
}

// The load: remote links, folders and files from a local folder.
class EfsLoadTest : public EfsDataPartitionTest {
protected:
    void SetUp() override
    {
        EfsDataPartitionTest::SetUp();
        // Every load test reads from a fresh temporary folder and starts with EFS access prepared.
        agent().SetEfsLocalFolder(local.path(), false);
        agent().PrepareEfsAccess();
    }
    // Creates the parent folders first, so nested names such as data/one.txt can be written;
    // binary mode keeps the content byte for byte.
    void write(const std::string& name, const std::string& content)
    {
        std::filesystem::create_directories((local.path() / name).parent_path());
        std::ofstream(local.path() / name, std::ios::binary) << content;
    }
    com::test::TemporaryFolder local{"efs-load"};
};

// Six entries are loaded, three remote and three files, so progress steps by a sixth, truncated:
// 16, 33, 50, 66, 83, 100. The block number counts within each list and restarts at 0 for the
// files. The remote entry r2.bin has no address, so it is reported with 255 and its path, yet it
// still counts toward progress. After the load the remote list is empty and both files hold their
// local content.
TEST_P(EfsLoadTest, RemoteLinksFoldersAndFilesWithProgress)
{
    write("data/one.txt", "first file");
    write("two.bin", std::string(1500, 'z'));
    // A "+" line names a folder with an option, and the names under it go into that folder.
    // "two.bin,cfg/two.bin" gives the last file its own EFS path.
    configure("+rem\\ REMOTE\nr1.bin\nr2.bin\n+data\\ UNRESTRICTED\none.txt\n+\ntwo.bin,cfg/two.bin\n");
    // The image download placed the first remote file only.
    ASSERT_EQ(agent().efsConfig().remoteEntries.size(), 3u); // the folder rem\ and two files
    ASSERT_EQ(agent().efsConfig().fileEntries.size(), 3u);
    // Index 0 is the folder rem\, so index 1 is r1.bin; it alone gets an address and a length.
    agent().efsConfig().remoteEntries[1]->address = 0x1000;
    agent().efsConfig().remoteEntries[1]->length = 0x20;
    phone->folder("/cfg");
    // The fault table fixes the answer to r1.bin's link as S_OK; the call list is checked for that
    // link at the end.
    phone->efs->faults = {{"SetRemoteFileLink:rem/r1.bin", S_OK}};
    EXPECT_TRUE(agent().LoadEfsFilesToDataPartition());
    EXPECT_EQ(phone->recorder->take(),
        (std::vector<Event>{
            {'N', 249, 0, 16, 0, ""},
            {'N', 249, 0, 33, 1, ""},
            {'N', 249, 255, 50, 2, "rem/r2.bin"},
            {'N', 249, 0, 50, 2, ""},
            {'N', 249, 0, 66, 0, ""},
            {'N', 249, 0, 83, 1, ""},
            {'N', 249, 0, 100, 2, ""},
        }));
    EXPECT_TRUE(agent().efsConfig().remoteEntries.empty());
    EXPECT_EQ(phone->content("/data/one.txt"), "first file");
    EXPECT_EQ(phone->content("/cfg/two.bin"), std::string(1500, 'z'));
    const auto calls = phone->efs->takeCalls();
    EXPECT_NE(std::find(calls.begin(), calls.end(), "SetRemoteFileLink:rem/r1.bin"), calls.end());
}

// With two remote and two file entries, progress moves in quarters, 25, 50, 75, 100, and the block
// restarts at 0 for the file list. The ",,REMOTE" and ",,UNRESTRICTED" forms set the option on a
// name without a folder line, and the following name joins the same list.
TEST_P(EfsLoadTest, TwoRemoteAndTwoFileEntriesReportAQuarterEach)
{
    write("a", "a");
    write("b", "b");
    configure("x,,REMOTE\ny\na,,UNRESTRICTED\nb\n");
    for (auto& entry : agent().efsConfig().remoteEntries) {
        entry->address = 0x2000;
        entry->length = 1;
    }
    phone->efs->faults = {{"SetRemoteFileLink:x", S_OK}, {"SetRemoteFileLink:y", S_OK}};
    EXPECT_TRUE(agent().LoadEfsFilesToDataPartition());
    EXPECT_EQ(phone->recorder->take(),
        (std::vector<Event>{{'N', 249, 0, 25, 0, ""}, {'N', 249, 0, 50, 1, ""}, {'N', 249, 0, 75, 0, ""},
            {'N', 249, 0, 100, 1, ""}}));
}

// Each of the six entries reports progress after any failure of its own, 16 to 100, with blocks 0
// to 5. The missing local file and the two names that leave the local folder, by ".." or by a
// leading slash, are reported with 256 and never written. The write of exists fails with a number
// that ComponentErrorNumber turns into 105, and this passes quietly. The write of fails gives
// 0xFFFF and is reported with 256. The load still succeeds.
TEST_P(EfsLoadTest, AFileThatCannotBeWrittenIsReportedAndSkipped)
{
    using phone::efs::mapOldStatus;
    write("ok", "fine");
    write("exists", "old");
    write("fails", "never");
    configure("missing\n..\\outside\n/etc/passwd\nexists\nfails\nok\n");
    phone->efs->faults = {{"WriteFile:exists", VEMO_HRESULT(0x80042069u)},
        {"WriteFile:fails", VEMO_HRESULT(0x80041000u)}};
    EXPECT_TRUE(agent().LoadEfsFilesToDataPartition());
    EXPECT_EQ(phone->recorder->take(),
        (std::vector<Event>{
            {'N', 249, 256, 16, 0, "missing"},
            {'N', 249, 0, 16, 0, ""},
            {'N', 249, 256, 33, 1, "..\\outside"},
            {'N', 249, 0, 33, 1, ""},
            {'N', 249, 256, 50, 2, "/etc/passwd"},
            {'N', 249, 0, 50, 2, ""},
            {'N', 249, 0, 66, 3, ""},
            {'N', 249, 256, 83, 4, "fails"},
            {'N', 249, 0, 83, 4, ""},
            {'N', 249, 0, 100, 5, ""},
        }));
    // Names that cannot be read never reach the phone.
    std::vector<std::string> writes;
    // Keeps only the WriteFile calls, in their order, out of all the EFS calls made.
    for (const auto& call : phone->efs->takeCalls()) {
        if (call.starts_with("WriteFile:")) {
            writes.push_back(call);
        }
    }
    // Only the three local files that exist reach WriteFile; the rejected names stop before the
    // phone.
    EXPECT_EQ(writes, (std::vector<std::string>{"WriteFile:exists", "WriteFile:fails", "WriteFile:ok"}));
    EXPECT_EQ(phone->content("/ok"), "fine");
}

// All three entries are remote, as the size check shows. Creating keep/ fails with old status 7,
// which passes quietly and reports 33 for block 0. Creating gone/ fails with status 3, which
// reports 257 with the folder and ends the load with false. No progress follows for f, and the
// remote list is kept whole.
TEST_P(EfsLoadTest, AFolderOfARemoteLinkThatCannotBeMadeEndsTheLoad)
{
    using phone::efs::mapOldStatus;
    configure("+keep\\ REMOTE\n+gone\\\nf\n");
    phone->efs->faults = {{"CreateDir:keep/", mapOldStatus(7)}, {"CreateDir:gone/", mapOldStatus(3)}};
    EXPECT_FALSE(agent().LoadEfsFilesToDataPartition());
    EXPECT_EQ(phone->recorder->take(), (std::vector<Event>{{'N', 249, 0, 33, 0, ""}, {'N', 249, 257, 66, 1, "gone/"}}));
    EXPECT_EQ(agent().efsConfig().remoteEntries.size(), 3u);
}

// Suffixes the test names with the protocol, so each test runs and reports once per protocol.
INSTANTIATE_TEST_SUITE_P(BothProtocols, EfsDataPartitionTest,
    ::testing::Values(sim::EfsProtocol::Old, sim::EfsProtocol::Efs2),
    [](const auto& info) { return info.param == sim::EfsProtocol::Old ? "Old" : "Efs2"; });
INSTANTIATE_TEST_SUITE_P(BothProtocols, EfsLoadTest, ::testing::Values(sim::EfsProtocol::Old, sim::EfsProtocol::Efs2),
    [](const auto& info) { return info.param == sim::EfsProtocol::Old ? "Old" : "Efs2"; });

} // namespace
} // namespace vemo::download::test
