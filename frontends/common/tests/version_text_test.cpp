// Version texts of the front ends: the records of the built marlet and
// pondel against Python's struct, a program whose record says 1.0.5.4 (made
// with objcopy from this test's own binary), a file without a record, and
// the program file of a process.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "com/tests/temporary_folder.h"
#include "frontends/common/CModuleFileName.h"
#include "frontends/common/version_text.h"
#include "com/rpc/tests/test_processes.h"

namespace {

using vemo::com::rpc::test::runCommand;

std::string self()
{
    std::string path;
    EXPECT_TRUE(CModuleFileName::Get(path));
    return path;
}

TEST(VersionText, TheProgramsRecordsReadAsPythonDecodesThem)
{
    vemo::com::test::TemporaryFolder folder("vemo-frontends-version");
    for (const char* program : {MARLET_PATH, PONDEL_PATH}) {
        SCOPED_TRACE(program);
        const std::string section = (folder.path() / "section").string();
        ASSERT_EQ(runCommand(std::string("objcopy --dump-section .vemo.version=") + section + " " + program + " "
                      + (folder.path() / "copy").string()),
            "");
        CVersionRecord record;
        CVFXVersionInfo reader(1200, 1033);
        ASSERT_TRUE(reader.Read(record, program));
        char numbers[128];
        std::snprintf(numbers, sizeof numbers, "%d.%d.%d.%d %d.%d.%d.%d\n", record.m_FileVersion[0],
            record.m_FileVersion[1], record.m_FileVersion[2], record.m_FileVersion[3], record.m_ProductVersion[0],
            record.m_ProductVersion[1], record.m_ProductVersion[2], record.m_ProductVersion[3]);
        EXPECT_EQ(runCommand("/usr/bin/python3 " VERSION_RECORD_PY " " + section),
            std::string(numbers) + "040904b0\nFileVersion=" + record.m_strFileVersion
                + "\nProductVersion=" + record.m_strProductVersion + "\nCompanyName=" + record.m_strCompanyName
                + "\nFileDescription=" + record.m_strFileDescription + "\nInternalName=" + record.m_strInternalName
                + "\nLegalCopyright=" + record.m_strLegalCopyright
                + "\nOriginalFilename=" + record.m_strOriginalFilename + "\nProductName=" + record.m_strProductName
                + "\nComments=" + record.m_strComments + "\nLegalTrademarks=" + record.m_strLegalTrademarks
                + "\nPrivateBuild=" + record.m_strPrivateBuild + "\nSpecialBuild=" + record.m_strSpecialBuild + "\n");
        // The project's version with a fourth part 0, as the program prints it.
        EXPECT_EQ(versionTextOf(program, 1), VEMO_EXPECTED_VERSION ".0");
        EXPECT_EQ(runCommand(std::string(program) + " --instance 1"), versionTextOf(program, 1) + "\n");
        EXPECT_EQ(runCommand(std::string(program) + " --instance 3"), versionTextOf(program, 1) + ":3\n");
    }
}

// Pondel is a window program: started alone without a display it says so.
TEST(VersionText, PondelWithoutADisplaySaysItNeedsOne)
{
    EXPECT_EQ(runCommand("env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM " PONDEL_PATH),
        "exit 256: pondel: a display is needed\n");
}

TEST(VersionText, NumbersOfTheProductVersionAndTheInstance)
{
    vemo::com::test::TemporaryFolder folder("vemo-frontends-version");
    const std::string section = (folder.path() / "section").string();
    const std::string program = (folder.path() / "program").string();
    ASSERT_EQ(runCommand("objcopy --dump-section .vemo.version=" + section + " " MARLET_PATH " " + program), "");
    // The product version words (offsets 20 and 24) set to 1.0 and 5.4.
    ASSERT_EQ(runCommand("/usr/bin/python3 -c \"import struct,sys; d=bytearray(open(sys.argv[1],'rb').read()); "
                         "struct.pack_into('<II', d, 20, 1 << 16 | 0, 5 << 16 | 4); open(sys.argv[1],'wb').write(d)\" "
                  + section),
        "");
    ASSERT_EQ(runCommand("objcopy --update-section .vemo.version=" + section + " " + program), "");
    struct Case {
        int instance;
        const char* text;
    };
    for (const Case& c : {Case{2, "1.0.5.4:2"}, Case{1, "1.0.5.4"}, Case{0, "1.0.5.4"}, Case{4, "1.0.5.4:4"}}) {
        EXPECT_EQ(versionTextOf(program, c.instance), c.text) << c.instance;
    }
    // The program itself says so.
    EXPECT_EQ(runCommand(program + " --instance 2"), "1.0.5.4:2\n");

    // A file without a record: the read fails, the text has no numbers.
    const std::string plain = (folder.path() / "plain").string();
    std::ofstream(plain) << "no record here\n";
    CVersionRecord record;
    CVFXVersionInfo reader(1200, 1033);
    EXPECT_FALSE(reader.Read(record, plain.c_str()));
    EXPECT_EQ(versionTextOf(plain, 2), ":2");
    EXPECT_EQ(versionTextOf(plain, 1), "");
    EXPECT_FALSE(reader.Read(record, (folder.path() / "missing").c_str()));

    // The running program's own text (this test carries no record).
    std::string text = "stale";
    EXPECT_EQ(GetProgramVersionText(2, text), 0);
    EXPECT_EQ(text, versionTextOf(self(), 2));
}

TEST(ModuleFileName, ProgramFilesOfProcesses)
{
    std::string path;
    ASSERT_TRUE(CModuleFileName::Get(path));
    EXPECT_EQ(path, std::filesystem::read_symlink("/proc/self/exe").string());
    std::string again;
    ASSERT_TRUE(CModuleFileName::Get(again, ::getpid()));
    EXPECT_EQ(again, path);
    // No such process, and modules other than the program file.
    EXPECT_FALSE(CModuleFileName::Get(again, 0x7FFFFFF0));
    int local = 0;
    EXPECT_FALSE(CModuleFileName::Get(again, 0, &local));
}

} // namespace
