// The command line on strings: the start-up rule, the "-LITE" grammar with
// its edge cases, the text rebuilt from the arguments, the exit statuses.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "pimo/frontend/pimo_command_line.h"
#include "pimo/frontend/pimo_exit_code.h"
#include "pimo/frontend/pimo_usage.h"
#include "pimo/engine/PimoErrorTable.h"

namespace vemo::pimo {
namespace {

struct Expected {
    std::string keyword, port;
    std::string plainIni, script, efsZip, efsUnpack, pimoFile, nvContent, cefsImage, partition, zrn, brt;
    std::string list, spc;
};

// The code the start-up rule and the parser give together, as the dialog module runs them.
int parse(const std::string& line, CPimoRunSettings& settings)
{
    const int rule = CheckStartupRule(line);
    return rule != 0 ? rule : ParseCommandLine(line, settings);
}

TEST(PimoCommandLine, AcceptedLinesFillTheSettingsOfTheirKeyword)
{
    const struct Case {
        const char* line;
        Expected expected;
    } cases[] = {
        {R"(-LITE CONV_DL COM3 "C:\a.ini" "b.py")",
            {.keyword = "CONV_DL", .port = "3", .plainIni = "C:\\a.ini", .script = "b.py"}},
        {R"(  -LITE EFS_DL COMauto "e.zip" "out dir"  )",
            {.keyword = "EFS_DL", .port = "auto", .efsZip = "e.zip", .efsUnpack = "out dir"}},
        {R"(-LITE CEFS_DL COM4 "i.cefs" "p.bin" -SPC "123456" -LIST)",
            {.keyword = "CEFS_DL",
                .port = "4",
                .cefsImage = "i.cefs",
                .partition = "p.bin",
                .list = "-LIST",
                .spc = "123456"}},
        {R"(-LITE CEFS_DL COM4 "i.cefs" "p.bin" -LIST -SPC "123456")",
            {.keyword = "CEFS_DL",
                .port = "4",
                .cefsImage = "i.cefs",
                .partition = "p.bin",
                .list = "-LIST",
                .spc = "123456"}},
        {R"(-LITE CEFS_DL COM4 "i.cefs" "p.bin" -LIST)",
            {.keyword = "CEFS_DL", .port = "4", .cefsImage = "i.cefs", .partition = "p.bin", .list = "-LIST"}},
        {R"(-LITE CEFS_DL COM4 "i.cefs" "p.bin" -SPC "000000")",
            {.keyword = "CEFS_DL", .port = "4", .cefsImage = "i.cefs", .partition = "p.bin", .spc = "000000"}},
        // Options after a keyword that takes none are ignored.
        {R"(-LITE CONV_DL COM3 "a" "b" -SPC "1" -LIST)",
            {.keyword = "CONV_DL", .port = "3", .plainIni = "a", .script = "b"}},
        // An SPC without its quotes loses its first character and takes the rest.
        {R"(-LITE CEFS_DL COM4 "i" "p" -SPC 123456 -LIST)",
            {.keyword = "CEFS_DL", .port = "4", .cefsImage = "i", .partition = "p", .spc = "23456 -LIST"}},
        {R"(-LITE CEFS_DL COM4 "i" "p" -LIST -SPC 123456)",
            {.keyword = "CEFS_DL", .port = "4", .cefsImage = "i", .partition = "p", .list = "-LIST", .spc = "23456"}},
        // Two blanks between two paths shift them: the second is one blank.
        {R"(-LITE CONV_DL COM3 "a"  "b")", {.keyword = "CONV_DL", .port = "3", .plainIni = "a", .script = " "}},
        // A path without quotes works as the last one: it takes the rest.
        {R"(-LITE CONV_DL COM3 "a" b c.py)", {.keyword = "CONV_DL", .port = "3", .plainIni = "a", .script = "b c.py"}},
        // A missing path leaves its setting empty.
        {R"(-LITE CONV_SAVE COM3 "a")", {.keyword = "CONV_SAVE", .port = "3", .plainIni = "a"}},
        {"-LITE UPLOAD COM12", {.keyword = "UPLOAD", .port = "12"}},
        // The port's number may run past the int range; the connection refuses it later.
        {R"(-LITE PIMOFILE_DL COM1234567890123456 "x.pm")",
            {.keyword = "PIMOFILE_DL", .port = "1234567890123456", .pimoFile = "x.pm"}},
        {R"(-LITE COMPLETE_DL COM1 "a" "b" "e.zip" "d")",
            {.keyword = "COMPLETE_DL",
                .port = "1",
                .plainIni = "a",
                .script = "b",
                .efsZip = "e.zip",
                .efsUnpack = "d"}},
        {R"(-LITE UPLOAD COM2 "a" "b" "c.txt")",
            {.keyword = "UPLOAD", .port = "2", .plainIni = "a", .script = "b", .nvContent = "c.txt"}},
        {R"(-LITE CEFS_PIMOFILE_DL COM2 "x.pm" "i" "p")",
            {.keyword = "CEFS_PIMOFILE_DL", .port = "2", .pimoFile = "x.pm", .cefsImage = "i", .partition = "p"}},
        {R"(-LITE CEFS_CONV_DL COM2 "a" "b" "i" "p" -LIST)",
            {.keyword = "CEFS_CONV_DL",
                .port = "2",
                .plainIni = "a",
                .script = "b",
                .cefsImage = "i",
                .partition = "p",
                .list = "-LIST"}},
        {R"(-LITE CEFS_CONV_DL_ZRN COM2 "a" "b" "i" "p" "z.zrn" -SPC "9")",
            {.keyword = "CEFS_CONV_DL_ZRN",
                .port = "2",
                .plainIni = "a",
                .script = "b",
                .cefsImage = "i",
                .partition = "p",
                .zrn = "z.zrn",
                .spc = "9"}},
        {R"(-LITE CEFS_CONV_DL_BRT COM2 "a" "b" "i" "p" "l.txt")",
            {.keyword = "CEFS_CONV_DL_BRT",
                .port = "2",
                .plainIni = "a",
                .script = "b",
                .cefsImage = "i",
                .partition = "p",
                .brt = "l.txt"}},
        // The port's rest is trimmed; atoi reads its leading digits.
        {"-LITE UPLOAD COM7x", {.keyword = "UPLOAD", .port = "7x"}},
        {"-LITE UPLOAD COM+5", {.keyword = "UPLOAD", .port = "+5"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        CPimoRunSettings s;
        ASSERT_EQ(parse(c.line, s), 0);
        const Expected& e = c.expected;
        EXPECT_EQ(s.m_sSwitch, "-LITE");
        EXPECT_EQ(s.m_sKeyword, e.keyword);
        EXPECT_EQ(s.m_sPort, e.port);
        EXPECT_EQ(s.m_sPlainIni, e.plainIni);
        EXPECT_EQ(s.m_sScript, e.script);
        EXPECT_EQ(s.m_sEfsZip, e.efsZip);
        EXPECT_EQ(s.m_sEfsUnpackFolder, e.efsUnpack);
        EXPECT_EQ(s.m_sPimoFile, e.pimoFile);
        EXPECT_EQ(s.m_sNvContentFile, e.nvContent);
        EXPECT_EQ(s.m_sCefsImage, e.cefsImage);
        EXPECT_EQ(s.m_sPartitionFile, e.partition);
        EXPECT_EQ(s.m_sZrnFile, e.zrn);
        EXPECT_EQ(s.m_sBrtList, e.brt);
        EXPECT_EQ(s.m_sListOption, e.list);
        EXPECT_EQ(s.m_sSpc, e.spc);
        EXPECT_EQ(s.m_sNvUnpackFolder, "") << "the command line never sets it";
    }
}

TEST(PimoCommandLine, RefusedLinesEndWithTheirCode)
{
    const struct Case {
        const char* line;
        int code;
    } cases[] = {
        {"", kBadFirstParameter},
        {"   ", kBadFirstParameter},
        {R"(-NOGUI CONV_DL COM3 "a" "b")", kBadFirstParameter},
        {R"(-lite CONV_DL COM3 "a" "b")", kBadFirstParameter},
        {R"(CONV_DL COM3 "a" "b")", kBadFirstParameter},
        {"--help", kBadFirstParameter},
        {"-LITEX CONV_DL COM3", kBadFirstParameter},
        {"\"-LITE\" CONV_DL COM3", kBadFirstParameter},
        {"-LITE", kBadFunction},
        {"-LITE FROB COM3", kBadFunction},
        {"-LITE conv_dl COM3", kBadFunction},
        {"-LITE FROB 3", kBadFunction}, // the keyword is tested before the port
        {R"(-LITE CONV_DL 3 "a" "b")", kBadPort},
        {"-LITE CONV_DL COM0", kBadPort},
        {"-LITE CONV_DL COM", kBadPort},
        {"-LITE CONV_DL com3", kBadPort},
        {"-LITE CONV_DL auto", kBadPort},
        {"-LITE CONV_DL COMAUTO", kBadPort},
        {"-LITE CONV_DL COM-4", kBadPort},
        {"-LITE CONV_DL", kBadPort},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        CPimoRunSettings settings;
        EXPECT_EQ(parse(c.line, settings), c.code);
    }
}

TEST(PimoCommandLine, TheTextIsRebuiltFromTheArgumentsWithTheirQuotes)
{
    const struct Case {
        std::vector<const char*> arguments;
        const char* text;
    } cases[] = {
        {{}, ""},
        {{"-LITE"}, "-LITE"},
        {{"-LITE", "CONV_DL", "COM3", "/data/plain one.ini", "/x/script.py"},
            R"(-LITE CONV_DL COM3 "/data/plain one.ini" "/x/script.py")"},
        {{"-LITE", "CEFS_DL", "COMauto", "i.cefs", "p.bin", "-SPC", "12 34", "-LIST"},
            R"(-LITE CEFS_DL COMauto "i.cefs" "p.bin" -SPC "12 34" -LIST)"},
        {{"-LITE", "CEFS_DL", "COM4", "i", "p", "-LIST", "-SPC", "000000"},
            R"(-LITE CEFS_DL COM4 "i" "p" -LIST -SPC "000000")"},
        // Only the words after the first three are quoted, even "-LIST".
        {{"-LIST", "-SPC", "x", "-list"}, R"(-LIST -SPC x "-list")"},
        {{"-LITE", "EFS_DL", "COM2", "", "d"}, R"(-LITE EFS_DL COM2 "" "d")"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(RebuildCommandLine(static_cast<int>(c.arguments.size()), c.arguments.data()), c.text);
    }
    // Rebuilt and parsed again, the arguments come back: paths with blanks,
    // the options in either order.
    const char* arguments[] = {"-LITE", "CEFS_DL", "COM9", "/a b/i.cefs", "/c d/p.bin", "-SPC", "4711", "-LIST"};
    CPimoRunSettings settings;
    ASSERT_EQ(parse(RebuildCommandLine(8, arguments), settings), 0);
    EXPECT_EQ(settings.m_sCefsImage, "/a b/i.cefs");
    EXPECT_EQ(settings.m_sPartitionFile, "/c d/p.bin");
    EXPECT_EQ(settings.m_sSpc, "4711");
    EXPECT_EQ(settings.m_sListOption, "-LIST");
}

TEST(PimoExitCode, TheStatusIsTheLowByteAndNeverReadsAsSuccess)
{
    const struct Case {
        int code;
        int status;
        const char* line;
    } cases[] = {
        {0, 0, ""},
        {-300, 212, "pimo: exit code -300 (Bad first parameter: should be -NOGUI)"},
        {-301, 211, "pimo: exit code -301 (Bad function: available CONV_DL, COMPLETE_DL, UPLOAD)"},
        {-302, 210, "pimo: exit code -302 (Bad communication port: available COM1, COM2 ...)"},
        {-200, 56, "pimo: exit code -200 (Error during KOR startup)"},
        {-215, 41, "pimo: exit code -215 (Error during PIMO_DOWN module load)"},
        {-220, 36, "pimo: exit code -220 (Error during PIMO_DLG module load)"},
        {-501, 11, "pimo: exit code -501 (Phone connection status: FAIL)"},
        {-512, 255, "pimo: exit code -512 (NV_BADCMD_S)"},
        {-256, 255, "pimo: exit code -256 (NOT DEFINED ERROR)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(PimoExitStatus(c.code), c.status);
        EXPECT_EQ(PimoExitLine(c.code), c.line);
    }
}

// The usage names every keyword the grammar accepts, with the paths it
// takes in order and the options of the CEFS keywords (written here as the
// grammar defines them), every code of the status table with the exit
// status the program gives for it, and how a port is added to the phone
// server; no line is wider than 79 characters.
TEST(PimoUsageText, EveryKeywordWithItsPathsAndEveryCodeWithItsStatus)
{
    const std::string usage = PimoUsage();
    // The text with its indented lines joined to the ones before.
    std::string joined;
    for (std::size_t at = 0; at < usage.size(); ++at) {
        if (usage[at] == '\n' && at + 1 < usage.size() && usage[at + 1] == ' ') {
            joined += ' ';
            at = usage.find_first_not_of(' ', at + 1) - 1;
        } else {
            joined += usage[at];
        }
    }
    const char* const commands[] = {
        "CONV_DL PORT \"PLAIN_INI\" \"SCRIPT\" ",
        "PIMOFILE_DL PORT \"PM_FILE\" ",
        "CONV_SAVE PORT \"PLAIN_INI\" \"SCRIPT\" \"PM_FILE\" ",
        "COMPLETE_DL PORT \"PLAIN_INI\" \"SCRIPT\" \"EFS_ZIP\" \"EFS_UNPACK_FOLDER\" ",
        "UPLOAD PORT \"PLAIN_INI\" \"SCRIPT\" \"NV_CONTENT_FILE\" ",
        "EFS_DL PORT \"EFS_ZIP\" \"EFS_UNPACK_FOLDER\" ",
        "CEFS_DL PORT \"CEFS_IMAGE\" \"PARTITION_FILE\" [-LIST] [-SPC \"CODE\"] ",
        "CEFS_PIMOFILE_DL PORT \"PM_FILE\" \"CEFS_IMAGE\" \"PARTITION_FILE\" [-LIST] [-SPC \"CODE\"] ",
        "CEFS_CONV_DL PORT \"PLAIN_INI\" \"SCRIPT\" \"CEFS_IMAGE\" \"PARTITION_FILE\" [-LIST] [-SPC \"CODE\"] ",
        "CEFS_CONV_DL_ZRN PORT \"PLAIN_INI\" \"SCRIPT\" \"CEFS_IMAGE\" \"PARTITION_FILE\" \"ZRN_FILE\" [-LIST] "
        "[-SPC \"CODE\"] ",
        "CEFS_CONV_DL_BRT PORT \"PLAIN_INI\" \"SCRIPT\" \"CEFS_IMAGE\" \"PARTITION_FILE\" \"BRT_LIST\" [-LIST] "
        "[-SPC \"CODE\"] ",
    };
    for (const char* command : commands) {
        EXPECT_NE(joined.find(std::string(" ") + command), std::string::npos) << command << "in:\n" << usage;
    }
    EXPECT_EQ(PimoKeywords().size(), std::size(commands));
    for (const PimoKeyword& keyword : PimoKeywords()) {
        for (const PimoPath& path : keyword.paths) {
            EXPECT_NE(usage.find("\n  " + std::string(path.name) + " "), std::string::npos) << path.name;
        }
    }
    for (const int code : CPimoErrorTable().Codes()) {
        char line[32];
        std::snprintf(line, sizeof line, " %d  %6d  ", code, PimoExitStatus(code));
        EXPECT_NE(joined.find(std::string(line) + PimoExitCodeText(code)), std::string::npos) << line;
    }
    // How a port is added to the phone server, as a shell takes it.
    EXPECT_NE(usage.find("\n  vemo-reg set 'HKLM\\SOFTWARE\\Tessovar\\Vemo\\2.0\\Server\\PortConfig\\Ports' \\\n"
                         "      COM5 dword 0\n"),
        std::string::npos)
        << usage;
    std::size_t start = 0;
    for (std::size_t end = usage.find('\n'); end != std::string::npos; end = usage.find('\n', start = end + 1)) {
        EXPECT_LE(end - start, 79u) << usage.substr(start, end - start);
    }
}

} // namespace
} // namespace vemo::pimo
