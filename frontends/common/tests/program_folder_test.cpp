// The program folder of the front ends (a link to the program is not
// followed; a bare name takes its PATH folder) and the file searches that
// match names without regard to case.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "com/tests/temporary_folder.h"
#include "frontends/common/program_folder.h"

namespace {

namespace fs = std::filesystem;

TEST(ProgramFolder, TheFolderOfThePathTheProgramWasStartedBy)
{
    vemo::com::test::TemporaryFolder folder("vemo-frontends-folder");
    const fs::path station = folder.path() / "station";
    const fs::path installed = folder.path() / "bin";
    fs::create_directories(station);
    fs::create_directories(installed);
    fs::copy_file("/proc/self/exe", installed / "marlet");
    fs::create_symlink(installed / "marlet", station / "marlet");

    EXPECT_EQ(programFolder((station / "marlet").string()), station);
    EXPECT_EQ(programFolder((installed / "marlet").string()), installed);
    EXPECT_EQ(programFolder((station / ".." / "station" / "marlet").string()), station);

    const fs::path before = fs::current_path();
    fs::current_path(folder.path());
    EXPECT_EQ(programFolder("station/marlet"), station);
    fs::current_path(before);

    // A bare name: the first PATH folder that holds it as a program.
    const std::string path = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
    ::setenv("PATH", (folder.path().string() + ":" + station.string() + ":" + installed.string()).c_str(), 1);
    EXPECT_EQ(programFolder("marlet"), station);
    // Not found: the program file's folder.
    EXPECT_EQ(programFolder("no-such-program"), fs::read_symlink("/proc/self/exe").parent_path());
    ::setenv("PATH", path.c_str(), 1);
}

TEST(ProgramFolder, FileSearchesIgnoreCaseAndKeepTheFolderOrder)
{
    vemo::com::test::TemporaryFolder folder("vemo-frontends-search");
    for (const char* name : {"AMSS.MBN", "obl.mbn", "notes.txt", "Backup1.CSV", "backup2.csv", "image.Zpart",
             "image.z01", "Emptycefs_128.BIN", ".hidden.mbn"}) {
        std::ofstream(folder.path() / name) << name;
    }
    fs::create_directories(folder.path() / "dir.mbn");
    // The listing order of the folder itself.
    const auto listed = [&folder](const std::vector<const char*>& names) {
        std::vector<fs::path> ordered;
        for (const auto& entry : fs::directory_iterator(folder.path())) {
            for (const char* name : names) {
                if (entry.path().filename() == name) {
                    ordered.push_back(entry.path());
                }
            }
        }
        return ordered;
    };
    struct Case {
        const char* pattern;
        std::vector<const char*> names;
    };
    const Case cases[] = {
        {"*.mbn", {"AMSS.MBN", "obl.mbn"}},
        {"Backup*.csv", {"Backup1.CSV", "backup2.csv"}},
        {"*.Z*", {"image.Zpart", "image.z01"}},
        {"*.Zpart", {"image.Zpart"}},
        {"emptyCEFS_128.bin", {"Emptycefs_128.BIN"}},
        {"*.brt", {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(findFilesNoCase(folder.path(), c.pattern), listed(c.names)) << c.pattern;
    }
    EXPECT_TRUE(findFilesNoCase(folder.path() / "missing", "*").empty());
}

} // namespace
