// The files a run reads, checked before the phone is touched: per keyword,
// in the order its steps read them, each refused one (missing, a folder, a
// pipe, unreadable, left out) in the engine's words with the code its step
// fails with; outputs are never checked.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "pimo/frontend/pimo_command_line.h"
#include "pimo/frontend/pimo_run_inputs.h"

namespace vemo::pimo {
namespace {

using Refused = std::vector<RefusedRunInput>;

class PimoRunInputsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        folder_ = std::filesystem::temp_directory_path() / ("vemo-pimo-inputs-" + std::to_string(::getpid()));
        std::filesystem::remove_all(folder_);
        std::filesystem::create_directories(folder_ / "folder.mbn");
        for (const char* name :
            {"plain.ini", "product.py", "nv.zzcs", "a.pm", "c.mbn", "p.mbn", "e.zip", "b.zrn", "l.brt"}) {
            std::ofstream(folder_ / name) << "x";
        }
        ASSERT_EQ(::mkfifo((folder_ / "pipe.ini").c_str(), 0600), 0);
    }
    void TearDown() override { std::filesystem::remove_all(folder_); }

    // The inputs refused for the keyword's command line with `paths`, names
    // in the folder.
    Refused check(const std::string& keyword, const std::vector<std::string>& paths)
    {
        std::string line = "-LITE " + keyword + " COM3";
        for (const auto& path : paths) {
            line += " \"" + at(path) + "\"";
        }
        CPimoRunSettings settings;
        EXPECT_EQ(JudgeCommandLine(line, settings), 0) << line;
        return CheckRunInputs(settings);
    }
    std::string at(const std::string& name) const { return (folder_ / name).string(); }
    std::string missing(const char* what, const std::string& name) const
    {
        return std::string("Cannot read the ") + what + " \"" + at(name) + "\": No such file or directory";
    }

    std::filesystem::path folder_;
};

TEST_F(PimoRunInputsTest, EachKeywordsInputsAreCheckedInTheOrderItsStepsReadThem)
{
    const struct Case {
        const char* keyword;
        std::vector<std::string> paths;
        Refused refused;
    } cases[] = {
        // Every input there; outputs (pm file, content file, unpack folder) need not be.
        {"CEFS_CONV_DL_BRT", {"plain.ini", "product.py", "c.mbn", "p.mbn", "l.brt"}, {}},
        {"CONV_SAVE", {"plain.ini", "product.py", "new.pm"}, {}},
        {"UPLOAD", {"plain.ini", "nv.zzcs", "new.ini"}, {}},
        {"COMPLETE_DL", {"plain.ini", "product.py", "e.zip", "no-folder"}, {}},
        {"CEFS_PIMOFILE_DL", {"a.pm", "c.mbn", "p.mbn"}, {}},
        {"CEFS_CONV_DL_ZRN", {"plain.ini", "product.py", "c.mbn", "p.mbn", "b.zrn"}, {}},
        // The CEFS step comes first, and the conversion loads its script
        // before it reads the plain ini.
        {"CEFS_CONV_DL", {"none.ini", "none.py", "none.mbn", "folder.mbn"},
            {{missing("CEFS image", "none.mbn"), -560},
                {"Cannot read the partition file \"" + at("folder.mbn") + "\": it is a folder", -560},
                {missing("product script", "none.py"), -234}, {missing("plain ini", "none.ini"), -235}}},
        // A script given as an archive is unpacked first.
        {"CONV_DL", {"plain.ini", "none.ZIP"}, {{missing("NV zip", "none.ZIP"), -236}}},
        {"PIMOFILE_DL", {"none.pm"}, {{missing("pm file", "none.pm"), -232}}},
        {"EFS_DL", {"none.zip", "unpack"}, {{missing("EFS zip", "none.zip"), -236}}},
        {"CEFS_CONV_DL_ZRN", {"plain.ini", "product.py", "c.mbn", "p.mbn", "none.zrn"},
            {{missing("ZRN file", "none.zrn"), -530}}},
        {"CEFS_CONV_DL_BRT", {"plain.ini", "product.py", "c.mbn", "p.mbn", "none.brt"},
            {{missing("BRT file", "none.brt"), -562}}},
        // A pipe in the file's place, refused without waiting for a writer.
        {"CONV_DL", {"pipe.ini", "product.py"},
            {{"Cannot read the plain ini \"" + at("pipe.ini") + "\": it is not a regular file", -235}}},
        // Paths the command line left out.
        {"CEFS_DL", {"c.mbn"}, {{"Cannot read the partition file: no path was given", -560}}},
        {"CONV_DL", {"plain.ini"}, {{"Cannot read the product script: no path was given", -234}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.keyword) + " " + ::testing::PrintToString(c.paths));
        const Refused refused = check(c.keyword, c.paths);
        EXPECT_EQ(refused.size(), c.refused.size());
        for (std::size_t i = 0; i < std::min(refused.size(), c.refused.size()); ++i) {
            EXPECT_EQ(refused[i].text, c.refused[i].text);
            EXPECT_EQ(refused[i].code, c.refused[i].code) << refused[i].text;
        }
    }
}

// A file this user cannot read is refused in the system's words.
TEST_F(PimoRunInputsTest, AFileThisUserCannotReadIsRefused)
{
    ASSERT_EQ(::chmod(at("a.pm").c_str(), 0), 0);
    if (::access(at("a.pm").c_str(), R_OK) == 0) {
        GTEST_SKIP() << "this user reads files whatever their mode (root): no unreadable file can be made";
    }
    EXPECT_EQ(check("PIMOFILE_DL", {"a.pm"}),
        (Refused{{"Cannot read the pm file \"" + at("a.pm") + "\": Permission denied", -232}}));
}

} // namespace
} // namespace vemo::pimo
