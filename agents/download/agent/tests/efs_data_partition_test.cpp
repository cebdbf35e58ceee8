// The EFS data partition and the EFS operations of the download agent
// against the phone component's EFS module on the simulated phone: the
// wildcard forms, KEEP and DELETE lists, the error numbers that count as
// nothing to do, the load's remote links, folders, files and progress, and
// the local names a configuration may and may not reach.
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
    for (const Case& c : cases) {
        EXPECT_EQ(COrvelDownloadAgent::MatchEfsWildcard(c.name, c.pattern), c.matches)
            << c.name << " against " << c.pattern;
    }
}

TEST(EfsErrorNumber, LowWordAboveTheComponentBase)
{
    EXPECT_EQ(COrvelDownloadAgent::EfsErrorNumber(phone::efs::mapOldStatus(5)), 105);
    EXPECT_EQ(COrvelDownloadAgent::EfsErrorNumber(phone::efs::mapEfs2Errno(2)), 202);
    EXPECT_EQ(COrvelDownloadAgent::EfsErrorNumber(VEMO_HRESULT(0x80042102u)), 258);
    EXPECT_EQ(COrvelDownloadAgent::EfsErrorNumber(VEMO_HRESULT(0x80041000u)), 0xFFFF);
    EXPECT_EQ(COrvelDownloadAgent::EfsErrorNumber(VEMO_HRESULT(0x80042000u)), 0xFFFF);
    EXPECT_EQ(COrvelDownloadAgent::EfsErrorNumber(VEMO_HRESULT(0x80004005u)), 0x2005);
}

class EfsDataPartitionTest : public ::testing::TestWithParam<sim::EfsProtocol> {
protected:
    void SetUp() override
    {
        platform::setTimeScale(0.001);
        phone = std::make_unique<AgentOnSimPhone>(GetParam());
    }
    void configure(const std::string& text) { agent().efsConfig().ParseText(text); }
    LocalAgent& agent() { return *phone->agent.Get(); }
    // The sample tree every clean-up scenario starts from.
    void sample()
    {
        for (const char* f : {"/nv", "/nv/num", "/nv/other", "/logs", "/logs/old"}) {
            phone->folder(f);
        }
        for (const char* f : {"/a.txt", "/b.bin", "/nv/n1", "/nv/num/f1", "/nv/num/f2", "/nv/other/o1",
                 "/logs/l1.txt", "/logs/l2.log", "/logs/old/x"}) {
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
        std::vector<Event> events = {};
    };
    // The simulated phone answers a missing name with "not found" (102 or
    // 202, not the 106 of the older phones), and removing the root folder
    // itself after its contents with a failure: both are reported.
    const Event rootNotRemoved{'N', 251, 254, 0xFFFF, 0xFFFF, ""};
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
            {"/a.txt", "/b.bin", "/nv/", "/nv/n1", "/nv/num/", "/nv/num/f1", "/nv/num/f2", "/nv/other/",
                "/nv/other/o1", "/logs/", "/logs/l2.log", "/logs/old/", "/logs/old/x"}},
        {"delete logs/*", "!DELETE\nlogs/*\n",
            {"/a.txt", "/b.bin", "/nv/", "/nv/n1", "/nv/num/", "/nv/num/f1", "/nv/num/f2", "/nv/other/",
                "/nv/other/o1", "/logs/"}},
        {"delete logs/l1.*", "!DELETE\nlogs/l1.*\n",
            {"/a.txt", "/b.bin", "/nv/", "/nv/n1", "/nv/num/", "/nv/num/f1", "/nv/num/f2", "/nv/other/",
                "/nv/other/o1", "/logs/", "/logs/l2.log", "/logs/old/", "/logs/old/x"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        phone = std::make_unique<AgentOnSimPhone>(GetParam());
        sample();
        configure(c.config);
        EXPECT_TRUE(agent().CleanDataPartition());
        EXPECT_EQ(phone->tree(), c.left);
        EXPECT_EQ(phone->recorder->take(), c.events);
    }
}

INSTANTIATE_TEST_SUITE_P(BothProtocols, EfsDataPartitionTest,
    ::testing::Values(sim::EfsProtocol::Old, sim::EfsProtocol::Efs2),
    [](const auto& info) { return info.param == sim::EfsProtocol::Old ? "Old" : "Efs2"; });

} // namespace
} // namespace vemo::download::test
