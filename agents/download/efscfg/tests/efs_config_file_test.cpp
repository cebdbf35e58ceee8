/*
 * Unit tests that feed efs.cfg text to CEfsConfigFile::ParseText and check the file entries,
 * remote entries, path lists and parameters it builds. Each table case runs on a fresh parser, so
 * no state carries between cases. ParseAddsToEarlierParses is the exception: it checks that
 * folders and specifications carry from one call into the next. ExpectEntry is the shared check
 * for a file entry. In the tables, 0xFF for mask, buffering and cleanup is what a line with no
 * specification yields.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "agents/download/efscfg/CEfsConfigFile.h"

namespace {

// One file entry as the tests expect it: the local name after base and EFS folders are applied,
// the EFS path, and the three values GetAttributes reports.
struct Expected {
    std::string localName;
    std::string efsPath;
    WORD mask;
    BYTE buffering;
    BYTE cleanup;
};

// `what` is added to every failure message so the failing table case can be told apart. The ASSERT
// on GetAttributes returns only from this helper, not from the calling test.
void ExpectEntry(const CEfsConfigEntry& entry, const Expected& expected, const std::string& what)
{
    // Only file entries are compared here; folder entries from "+" lines have isFile 0 and are
    // checked field by field in FolderLines.
    EXPECT_EQ(entry.isFile, 1u) << what;
    EXPECT_EQ(entry.localName, expected.localName) << what;
    EXPECT_EQ(entry.efsPath, expected.efsPath) << what;
    WORD mask = 0;
    BYTE buffering = 0;
    BYTE cleanup = 0;
    ASSERT_TRUE(entry.GetAttributes(&mask, &buffering, &cleanup));
    EXPECT_EQ(mask, expected.mask) << what;
    EXPECT_EQ(buffering, expected.buffering) << what;
    EXPECT_EQ(cleanup, expected.cleanup) << what;
}

// A configuration's text and the file entries it gives.
TEST(EfsConfigFileTest, FileLines)
{
    // Each case holds a label printed on failure, the whole configuration text, and the file
    // entries it should give, in order. For example, z.txt takes 0xBF, 1, 1 from the specification
    // on the line before it.
    const struct {
        const char* name;
        std::string text;
        std::vector<Expected> files;
    } cases[] = {
        {"a bare name", "a.bin\n", {{"a.bin", "a.bin", 0xFF, 0xFF, 0xFF}}},
        {"spaces and CR around are trimmed", "  \t a.bin \r\n", {{"a.bin", "a.bin", 0xFF, 0xFF, 0xFF}}},
        {"explicit EFS name and a specification that stays in force", "x.txt,y.txt,READONLY+A+D\nz.txt\n",
            {{"x.txt", "y.txt", 0xBF, 1, 1}, {"z.txt", "z.txt", 0xBF, 1, 1}}},
        {"two commas: the EFS name is the local part", "x.txt,,SYS\n", {{"x.txt", "x.txt", 0x37, 0xFF, 0xFF}}},
        {"no specification after the EFS name", "x.txt,y^20z.txt\n", {{"x.txt", "y z.txt", 0xFF, 0xFF, 0xFF}}},
        {"an escaped comma", "x.txt,a^2Cb,PERM\n", {{"x.txt", "a,b", 0x7F, 0xFF, 0xFF}}},
        {"the parts are not trimmed", "x.txt, y.txt\n", {{"x.txt", " y.txt", 0xFF, 0xFF, 0xFF}}},
        {"letters: R without A, U, P and T, C, R cleanup", "a,,ROM+P+T\nb,,UNRESTRICTED++C\nc,,PERMANENT++R\n",
            {{"a", "a", 0x1F, 0, 2}, {"b", "b", 0xFF, 0, 0}, {"c", "c", 0x7F, 0, 3}}},
        {"lower-case letters count", "a,,sys+a+d\n", {{"a", "a", 0x37, 1, 1}}},
        {"letters outside the tables leave the fields", "a,,XYZ+Q+Z\n", {{"a", "a", 0, 0xFF, 0xFF}}},
        {"defaults from EFSPARAMS", "!EFSPARAMS\nDEFAULT BUFFERING ALWAYS\nDEFAULT CLEANUP TRUNCATE\n!END\na\n",
            {{"a", "a", 0xFF, 1, 2}}},
        {"the ATTRIBUTE default is also the current text", "!EFSPARAMS\nDEFAULT ATTRIBUTE SYS\n!END\na\n",
            {{"a", "a", 0x37, 0xFF, 0xFF}}},
        {"base folder and EFS folder", "!EFSPARAMS\nWORKDIR c:\\img\n!END\n+data\\\nx.txt\n",
            {{"c:\\img\\data\\x.txt", "data\\x.txt", 0xFF, 0xFF, 0xFF}}},
        {"local folder, then back to base and EFS folder",
            "!EFSPARAMS\nWORKDIR base\n!END\n+efs\n=other\nx.txt\n+efs2\ny.txt\n=\nz.txt\n",
            {{"base\\other\\x.txt", "efs\\x.txt", 0xFF, 0xFF, 0xFF},
                {"base\\efs2\\y.txt", "efs2\\y.txt", 0xFF, 0xFF, 0xFF},
                {"base\\z.txt", "efs2\\z.txt", 0xFF, 0xFF, 0xFF}}},
        {"a bare + empties the EFS folder", "+data\n+\nx\n", {{"x", "x", 0xFF, 0xFF, 0xFF}}},
        {"comments and other sections add nothing",
            "# a.bin\n!COMMENT\nb.bin\n!OTHER\nc.bin\n!END\n!VERSION EFS CFG 1.0\n  # d\nd.bin\n",
            {{"d.bin", "d.bin", 0xFF, 0xFF, 0xFF}}},
        {"a header opens the next section without END", "!COMMENT\n!KEEP\na\n!END\nb\n",
            {{"b", "b", 0xFF, 0xFF, 0xFF}}},
        {"a bare ! opens a nameless section", "!\na\n!END\nb\n", {{"b", "b", 0xFF, 0xFF, 0xFF}}},
        {"the version line closes a section", "!COMMENT\n!VERSION EFS CFG 2\na\n", {{"a", "a", 0xFF, 0xFF, 0xFF}}},
        {"+ and = lines count inside sections", "!COMMENT\n+data\n!END\nx\n",
            {{"data\\x", "data\\x", 0xFF, 0xFF, 0xFF}}},
        {"a line without a line feed at the end", "a\nb", {{"a", "a", 0xFF, 0xFF, 0xFF}, {"b", "b", 0xFF, 0xFF, 0xFF}}},
        {"a NUL ends a line's content", std::string("ab\0cd\ne\n", 8),
            {{"ab", "ab", 0xFF, 0xFF, 0xFF}, {"e", "e", 0xFF, 0xFF, 0xFF}}},
        {"an overlong line is passed over whole", std::string(CEfsConfigFile::kMaxLine + 1, 'x') + "\nb\n",
            {{"b", "b", 0xFF, 0xFF, 0xFF}}},
    };
    for (const auto& c : cases) {
        CEfsConfigFile config;
        config.ParseText(c.text);
        std::vector<const CEfsConfigEntry*> files;
        // Folder entries are filtered out, so only entries with isFile set are counted and
        // compared in order.
        for (const auto& entry : config.fileEntries) {
            if (entry->isFile) {
                files.push_back(entry.get());
            }
        }
        // ASSERT_EQ ends the test on a count mismatch, before files[i] could be read past its end.
        ASSERT_EQ(files.size(), c.files.size()) << c.name;
        // No text in this table says REMOTE, so nothing should be routed to remoteEntries.
        EXPECT_TRUE(config.remoteEntries.empty()) << c.name;
        for (std::size_t i = 0; i < c.files.size(); ++i) {
            ExpectEntry(*files[i], c.files[i], c.name);
        }
    }
}

// A "+" line names a folder, and a backslash is added when it is missing ("cfg" gives "cfg\\").
// MAX= sets max and MIN= sets value, with K or k meaning thousands: "2K" gives 2000 and "40k"
// gives 40000.
TEST(EfsConfigFileTest, FolderLines)
{
    CEfsConfigFile config;
    // The ",,SYS" on the first folder line becomes the current specification for later file lines,
    // while the folder entry keeps attribute_mask 0.
    config.ParseText("+data\\ MAX=2K,,SYS\n+cfg,MAX=12,MIN=40k\nx\n+big MAX=70000\n+odd MAXIMUM=7 A=9\n");
    ASSERT_EQ(config.fileEntries.size(), 5u);
    const CEfsConfigEntry& data = *config.fileEntries[0];
    EXPECT_EQ(data.isFile, 0u);
    EXPECT_EQ(data.efsPath, "data\\");
    EXPECT_EQ(data.max, 2000u);
    EXPECT_EQ(data.value, 0u);
    EXPECT_EQ(data.attribute_mask, 0) << "folders keep their construction attributes";
    const CEfsConfigEntry& cfg = *config.fileEntries[1];
    EXPECT_EQ(cfg.efsPath, "cfg\\");
    EXPECT_EQ(cfg.max, 12u);
    EXPECT_EQ(cfg.value, 40000u);
    // With no base folder, the EFS folder prefixes both the local name and the EFS path, so x
    // becomes "cfg\\x" on both sides.
    ExpectEntry(*config.fileEntries[2], {"cfg\\x", "cfg\\x", 0x37, 0xFF, 0xFF}, "SYS from the folder line");
    // 70000 does not fit in 16 bits, so only 70000 & 0xFFFF, which is 4464, is kept.
    EXPECT_EQ(config.fileEntries[3]->max, 70000u & 0xFFFF) << "a 16-bit number";
    // The number is read from the fifth character on: "MAXIMUM=7" gives
    // "IMUM=7", no number; "A=9" is too short to hold one.
    EXPECT_EQ(config.fileEntries[4]->max, 0u);
    EXPECT_EQ(config.fileEntries[4]->value, 0u);
}

// REMOTE sets mask 0x1F and sends entries to remoteEntries. The specification stays in force, so b
// and the "+rfolder" folder entry follow a there. "Sys" on c switches back, so c and d land in
// fileEntries.
TEST(EfsConfigFileTest, RemoteEntries)
{
    CEfsConfigFile config;
    config.ParseText("a,,REMOTE\nb\n+rfolder\nc,,Sys\nd\n");
    ASSERT_EQ(config.remoteEntries.size(), 3u);
    ExpectEntry(*config.remoteEntries[0], {"a", "a", 0x1F, 0xFF, 0xFF}, "a");
    ExpectEntry(*config.remoteEntries[1], {"b", "b", 0x1F, 0xFF, 0xFF}, "b");
    EXPECT_EQ(config.remoteEntries[2]->efsPath, "rfolder\\");
    ASSERT_EQ(config.fileEntries.size(), 2u);
    ExpectEntry(*config.fileEntries[0], {"rfolder\\c", "rfolder\\c", 0x37, 0xFF, 0xFF}, "c");
    // The specification was written "Sys" but is stored upper-cased.
    EXPECT_EQ(config.currentAttribute, "SYS") << "routing leaves the text in capitals";
}

// Lines inside !KEEP or !DELETE go to pathList with backslashes turned into slashes and ^HH
// escapes decoded. Blank lines are dropped, and !KEEP sets the keep flag.
TEST(EfsConfigFileTest, KeepAndDeleteLists)
{
    const struct {
        std::string text;
        std::vector<std::string> paths;
        bool keep;
    } cases[] = {
        {"!KEEP\nnv\\num\\*\n   \n!END\n", {"nv/num/*"}, true}, {"!DELETE\nlogs\\^41\n!END\n", {"logs/A"}, false},
        {"!DELETE\na^5Cb\n", {"a\\b"}, false}, // an escaped backslash stays one
        {"!DELETE\n^5E41\n", {"A"}, false}, // a decoded "^" starts a new escape
        {"!DELETE\nab^4\n", {"ab^4"}, false}, // too few digits: left as written
        {"!DELETE\nab^\n", {"ab^"}, false},
        {"!DELETE\n^ZZx^41\n", {"^ZZxA"}, false}, // not hexadecimal: left as written
        {"!DELETE\nab^00cd\n", {"ab"}, false}, // a decoded NUL ends the text
        {"!KEEP\n!DELETE\nx\n", {"x"}, true}, // the flag stays once set
    };
    // List lines never create file entries, so fileEntries stays empty in every case.
    for (const auto& c : cases) {
        CEfsConfigFile config;
        config.ParseText(c.text);
        EXPECT_EQ(config.pathList, c.paths) << c.text;
        EXPECT_EQ(config.keep, c.keep) << c.text;
        EXPECT_TRUE(config.fileEntries.empty()) << c.text;
    }
    // GetListedPath gives "" for any index outside 0 to size-1, including a negative one.
    CEfsConfigFile config;
    config.ParseText("!KEEP\na\nb\n");
    EXPECT_EQ(config.GetListedPath(0), "a");
    EXPECT_EQ(config.GetListedPath(1), "b");
    EXPECT_EQ(config.GetListedPath(2), "");
    EXPECT_EQ(config.GetListedPath(-1), "");
}

// Each case places one line inside an !EFSPARAMS section. lowestRemoteAddress starts at 1 so that
// "left unchanged" can be told apart from a parsed value.
TEST(EfsConfigFileTest, Parameters)
{
    // An address is taken only after "0x" or "0X" with one to eight hex digits, in either case:
    // "0XabCD1234" gives 0xABCD1234. A "WORK" line stores its text as baseFolder verbatim, keeping
    // the trailing backslash.
    const struct {
        const char* line;
        DWORD address;
        const char* baseFolder;
    } cases[] = {
        {"EFS REMOTE START 0x8000", 0x8000, ""},
        {"EFS REMOTE START 0XabCD1234", 0xABCD1234, ""},
        {"EFS REMOTE START 8000", 1, ""}, // no "0x": unchanged
        {"EFS REMOTE START 0x123456789", 1, ""}, // more than 8 digits: refused
        {"EFS REMOTE START 0x12G4", 1, ""}, // not hexadecimal: refused
        {"EFS REMOTE START 0x", 1, ""},
        {"E0x8000", 1, ""}, // no space: no value
        {"WORK c:\\img\\", 1, "c:\\img\\"},
        {"MAXFILES 12", 1, ""},
        {"SOMETHING else", 1, ""},
    };
    for (const auto& c : cases) {
        CEfsConfigFile config;
        config.lowestRemoteAddress = 1;
        config.ParseText(std::string("!EFSPARAMS\n") + c.line + "\n");
        EXPECT_EQ(config.lowestRemoteAddress, c.address) << c.line;
        EXPECT_EQ(config.baseFolder, c.baseFolder) << c.line;
    }
}

// Every short line the parser looks into at fixed places.
TEST(EfsConfigFileTest, ShortAndOddLinesAreSafe)
{
    // The test passes if parsing does not crash or read past a line. Each line is shorter than the
    // places the parser inspects.
    CEfsConfigFile config;
    config.ParseText("!\n!E\n!EN\n!VERSION\n!EFSPARAMS\nD\nE\nW\nE x\nD ATTRIBUTE\n!END\n+\n+,\n+ \n=\n,\n,,\n,,,\na,\n"
                     "+f ,=,K,=K,MAX=,MAX=K\n^\n!DELETE\n^\n^4\n");
    // Inside !DELETE, "^" and "^4" have too few hex digits and are kept as written.
    EXPECT_EQ(config.pathList, (std::vector<std::string>{"^", "^4"}));
    EXPECT_FALSE(config.fileEntries.empty());
}

// Parse returns false for a file that does not exist. Later ParseText calls add to the same
// object, so the base folder and the SYS specification from the first text apply to b in the
// second.
TEST(EfsConfigFileTest, ParseAddsToEarlierParses)
{
    CEfsConfigFile config;
    EXPECT_FALSE(config.Parse("/nonexistent/efs.cfg"));
    config.ParseText("!EFSPARAMS\nWORK base\n!END\na,,SYS\n");
    config.ParseText("b\n");
    ASSERT_EQ(config.fileEntries.size(), 2u);
    ExpectEntry(*config.fileEntries[1], {"base\\b", "b", 0x37, 0xFF, 0xFF}, "texts carry over");
}

} // namespace
