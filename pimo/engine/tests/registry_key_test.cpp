/*
 * Tests CRegistryKey on the registry store that RegistryFixture prepares; SetUp creates the Server
 * key each test opens. A table of calls checks that each operation returns the right result and
 * records its last result, value type and byte size. Other tests check how archive-form objects
 * read back into containers of a given size, and how volatile keys and OpenSubKey behave. Results
 * are also checked from outside, in text exported by a separate VEMO_REG process.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include "pimo/engine/RegistryKey.h"
#include "pimo/engine/tests/test_folder.h"
#include "platform/event.h"
#include "platform/registry/tests/registry_fixture.h"

// posix_spawn gets this environment so the child runs with the test's own variables.
extern char** environ;

namespace vemo::pimo {
namespace {

constexpr const char* kServer = "SOFTWARE\\Tessovar\\Vemo\\2.0\\Server";

class RegistryKeyTest : public platform::RegistryFixture {
protected:
    // Creating the Server key up front lets every test open kServer without writing it first.
    void SetUp() override
    {
        RegistryFixture::SetUp();
        platform::UniqueHKey made;
        ASSERT_EQ(RegCreateKey(HKEY_LOCAL_MACHINE, kServer, made.put()), ERROR_SUCCESS);
    }

    // The store as an independent reader shows it.
    std::string exported()
    {
        // Must come before the spawn so that the child process reads the same store.
        shareStoreWithChildProcesses();
        const auto out = root_ / "export.txt";
        std::vector<std::string> arguments{VEMO_REG, "export", "HKLM\\SOFTWARE\\Tessovar"};
        std::vector<char*> argv;
        for (auto& argument : arguments) {
            argv.push_back(argument.data());
        }
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // Sends the child's standard output (descriptor 1) to export.txt, truncating it on each
        // call.
        posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        pid_t pid = 0;
        int status = -1;
        // If the spawn fails, status stays -1 and the EXPECT_EQ below fails; waitpid gives 0 only
        // for a normal exit with code 0.
        if (posix_spawn(&pid, VEMO_REG, &actions, nullptr, argv.data(), environ) == 0) {
            waitpid(pid, &status, 0);
        }
        posix_spawn_file_actions_destroy(&actions);
        EXPECT_EQ(status, 0);
        std::ifstream in(out);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
};

// Sizes follow the data written: "Phone" takes 6 bytes with its terminator, the 200-character
// string takes 201, the array takes 2 + 5 * 4 = 22, and the list takes 2 + 5 ("COM1") + 303 (300
// characters) + 1 (empty). Reading the 201-byte string fails with ERROR_MORE_DATA.
TEST_F(RegistryKeyTest, EachOperationRecordsItsResultTypeAndSize)
{
    CRegistryKey key(HKEY_LOCAL_MACHINE);
    int number = 7;
    std::string text = "unchanged";
    CDWordArray dwords{1, 2, 3, 4, 5};
    CStringList list{"COM1", std::string(300, 'x'), ""};
    CRect rect{1, 2, 3, 4};
    CPoint point{-5, 6};
    const struct {
        const char* what;
        std::function<bool()> call;
        bool ok;
        LONG result;
        DWORD type;
        DWORD size;
    } cases[] = {
        {"value under the root", [&] { return key.ValueExists("Auto Server Shutdown"); }, false, ERROR_FILE_NOT_FOUND,
            0, 0},
        {"open missing key", [&] { return key.OpenKey(HKEY_LOCAL_MACHINE, "SOFTWARE\\Missing"); }, false,
            ERROR_FILE_NOT_FOUND, 0, 0},
        {"open key", [&] { return key.OpenKey(HKEY_LOCAL_MACHINE, kServer); }, true, ERROR_SUCCESS, 0, 0},
        {"write dword", [&] { return key.WriteDWord("Auto Server Shutdown", 0); }, true, ERROR_SUCCESS, 4, 4},
        {"read dword", [&] { return key.ReadDWord("Auto Server Shutdown", number); }, true, ERROR_SUCCESS, REG_DWORD,
            4},
        {"write empty string", [&] { return key.WriteString("Empty", ""); }, true, ERROR_SUCCESS, 1, 1},
        {"write string", [&] { return key.WriteString("Label", "Phone"); }, true, ERROR_SUCCESS, 1, 6},
        {"read string", [&] { return key.ReadString("Label", text); }, true, ERROR_SUCCESS, REG_SZ, 6},
        {"write long string", [&] { return key.WriteString("Long", std::string(200, 'l')); }, true, ERROR_SUCCESS, 1,
            201},
        {"read 201 bytes", [&] { return key.ReadString("Long", text); }, false, ERROR_MORE_DATA, REG_SZ, 201},
        {"read missing dword", [&] { return key.ReadDWord("Missing", number); }, false, ERROR_FILE_NOT_FOUND, 0, 4},
        {"value exists", [&] { return key.ValueExists("Label"); }, true, ERROR_SUCCESS, 0, 0},
        {"write array", [&] { return key.WriteObject("Array", dwords); }, true, ERROR_SUCCESS, 3, 22},
        {"write list", [&] { return key.WriteObject("List", list); }, true, ERROR_SUCCESS, 3, 2 + 5 + 303 + 1},
        {"write rect", [&] { return key.WriteRect("Rect", rect); }, true, ERROR_SUCCESS, 1, 22},
        {"read rect", [&] { return key.ReadRect("Rect", rect); }, true, ERROR_SUCCESS, 1, 16},
        {"write point", [&] { return key.WritePoint("Point", point); }, true, ERROR_SUCCESS, 2, 22},
        {"read point", [&] { return key.ReadPoint("Point", point); }, true, ERROR_SUCCESS, 2, 8},
        {"read point from a string", [&] { return key.ReadPoint("Label", point); }, true, ERROR_SUCCESS, 2, 8},
        {"open sub key missing", [&] { return key.OpenSubKey("Nothing"); }, false, ERROR_FILE_NOT_FOUND, 0, 0},
        {"open again", [&] { return key.OpenKey(HKEY_LOCAL_MACHINE, kServer); }, true, ERROR_SUCCESS, 0, 0},
        {"delete value", [&] { return key.DeleteValue("Empty"); }, true, ERROR_SUCCESS, 0, 0},
        {"delete missing value", [&] { return key.DeleteValue("Empty"); }, false, ERROR_FILE_NOT_FOUND, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.call(), c.ok);
        EXPECT_EQ(key.GetLastResult(), c.result);
        EXPECT_EQ(key.GetLastType(), c.type);
        EXPECT_EQ(key.GetLastSize(), c.size);
    }
    // 0 is the value written to "Auto Server Shutdown" and read back by "read dword".
    EXPECT_EQ(number, 0);
    EXPECT_EQ(text, "Phone"); // the failed read left it alone
    // The Rect and Point reads returned true; these checks pin the fields to the values they
    // started with.
    EXPECT_EQ(rect.left, 1);
    EXPECT_EQ(rect.bottom, 4);
    EXPECT_EQ(point.x, -5);
    EXPECT_EQ(point.y, 6);

    // SetDWord answers with the raw result and records nothing.
    EXPECT_EQ(key.SetDWord("Set", 9), ERROR_SUCCESS);
    EXPECT_EQ(key.GetLastResult(), ERROR_FILE_NOT_FOUND);
    // Open records failures only.
    EXPECT_TRUE(key.Open(HKEY_LOCAL_MACHINE, kServer));
    // A successful Open leaves the ERROR_FILE_NOT_FOUND from "delete missing value" in place.
    EXPECT_EQ(key.GetLastResult(), ERROR_FILE_NOT_FOUND);
    EXPECT_FALSE(key.Open(HKEY_LOCAL_MACHINE, "SOFTWARE\\Missing"));
    EXPECT_EQ(key.GetLastResult(), ERROR_FILE_NOT_FOUND);

    // The export must show the DWORDs 0 and 9, the string, and the array as a 2-byte count 05,00
    // followed by five little-endian 4-byte values.
    const std::string text2 = exported();
    for (const char* line :
        {"\"Auto Server Shutdown\"=dword:00000000\n", "\"Label\"=\"Phone\"\n", "\"Set\"=dword:00000009\n",
            "\"Array\"=hex:05,00,01,00,00,00,02,00,00,00,03,00,00,00,04,00,00,00,05,00,00,00\n",
            "\"Point\"=hex:05,00,fb,ff,ff,ff,06,00,00,00,00,00,00,00,00,00,00,00,00,00,00,00\n"}) {
        EXPECT_NE(text2.find(line), std::string::npos) << line << text2;
    }
    // "Empty" was deleted by "delete value", so it must not be exported.
    EXPECT_EQ(text2.find("\"Empty\""), std::string::npos);
}

// A read fills as many elements as the container already held: 3 gives the first three values, 7
// pads with zeros rather than keeping the 99s, and 0 stays empty. CStringList is the exception and
// is replaced whole.
TEST_F(RegistryKeyTest, ObjectsReadBackAsTheirArchiveFormSays)
{
    CRegistryKey key(HKEY_LOCAL_MACHINE);
    ASSERT_TRUE(key.OpenKey(HKEY_LOCAL_MACHINE, kServer));
    ASSERT_TRUE(key.WriteObject("Five", CDWordArray{10, 20, 30, 40, 50}));
    const struct {
        std::size_t before;
        CDWordArray expected;
    } arrays[] = {{3, {10, 20, 30}}, {7, {10, 20, 30, 40, 50, 0, 0}}, {0, {}}};
    for (const auto& a : arrays) {
        CDWordArray array(a.before, 99);
        EXPECT_TRUE(key.ReadObject("Five", array));
        EXPECT_EQ(array, a.expected);
    }
    const CStringList list{"COM1", std::string(300, 'x'), ""};
    ASSERT_TRUE(key.WriteObject("List", list));
    CStringList back{"old"};
    EXPECT_TRUE(key.ReadObject("List", back));
    EXPECT_EQ(back, list);
    CStringArray strings(2);
    ASSERT_TRUE(key.WriteObject("Strings", CStringArray{"a", "bc", "d"}));
    EXPECT_TRUE(key.ReadObject("Strings", strings));
    EXPECT_EQ(strings, (CStringArray{"a", "bc"}));
    CByteArray bytes(2);
    ASSERT_TRUE(key.WriteObject("Bytes", CByteArray{7, 8, 9}));
    EXPECT_TRUE(key.ReadObject("Bytes", bytes));
    EXPECT_EQ(bytes, (CByteArray{7, 8}));
    CWordArray words(3);
    ASSERT_TRUE(key.WriteObject("Words", CWordArray{0xFFFF, 1}));
    EXPECT_TRUE(key.ReadObject("Words", words));
    EXPECT_EQ(words, (CWordArray{0xFFFF, 1, 0}));

    // A stored form that promises more than it holds gives what it holds.
    const BYTE shortForm[] = {10, 0, 'a', 0, 'b', 0};
    // Written raw, bypassing WriteObject: its first two bytes give a count of 10, but only two
    // 16-bit words follow.
    ASSERT_EQ(RegSetValueEx(key.GetKey(), "Short", 0, REG_BINARY, shortForm, sizeof shortForm), ERROR_SUCCESS);
    CWordArray partial(3, 9);
    EXPECT_TRUE(key.ReadObject("Short", partial));
    // The third slot, which has no stored data, is zeroed rather than left at 9.
    EXPECT_EQ(partial, (CWordArray{'a', 'b', 0}));
    CStringList cut{"old"};
    EXPECT_TRUE(key.ReadObject("Short", cut)); // a first string of 97 bytes is not there
    // The old contents are dropped even though no string could be read.
    EXPECT_TRUE(cut.empty());

    // Past the 4096-byte buffer the read fails and changes nothing.
    ASSERT_TRUE(key.WriteObject("Big", CByteArray(5000, 1)));
    CByteArray big(1, 42);
    // The 5000 stored bytes exceed the buffer, so the read returns false with ERROR_MORE_DATA and
    // big keeps its single 42.
    EXPECT_FALSE(key.ReadObject("Big", big));
    EXPECT_EQ(key.GetLastResult(), ERROR_MORE_DATA);
    EXPECT_EQ(big, CByteArray{42});
}

TEST_F(RegistryKeyTest, VolatileKeysLiveInTheVolatilePartAndOpenSubKeyReplacesTheKey)
{
    CRegistryKey key(HKEY_LOCAL_MACHINE);
    for (int i = 0; i < 2; ++i) { // the second call opens the key there
        EXPECT_TRUE(key.CreateVolatile(HKEY_LOCAL_MACHINE, "SOFTWARE\\Tessovar\\Run"));
        EXPECT_EQ(key.GetLastResult(), ERROR_SUCCESS);
    }
    EXPECT_TRUE(key.WriteDWord("Now", 1));
    // The export marks the key as volatile after its section header.
    EXPECT_NE(exported().find("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tessovar\\Run] volatile\n"), std::string::npos);

    ASSERT_TRUE(key.OpenKey(HKEY_LOCAL_MACHINE, "SOFTWARE\\Tessovar\\Vemo"));
    // Closing a handle ends the notification armed on it: the replaced key
    // is closed, not leaked.
    platform::Event closed(platform::Event::Reset::Manual);
    // Arms a notification with an event on the current handle; the event being set after
    // OpenSubKey shows that handle was closed.
    ASSERT_EQ(RegNotifyChangeKeyValue(key.GetKey(), FALSE, REG_NOTIFY_CHANGE_LAST_SET, &closed, TRUE), ERROR_SUCCESS);
    // The sub key path is taken relative to the open Vemo key, giving the Server key.
    EXPECT_TRUE(key.OpenSubKey("2.0\\Server"));
    EXPECT_TRUE(closed.isSet());
    EXPECT_TRUE(key.WriteString("Where", "server"));
    std::string where;
    // A second, independent key reads the value to confirm where the write landed.
    CRegistryKey check(HKEY_LOCAL_MACHINE);
    ASSERT_TRUE(check.OpenKey(HKEY_LOCAL_MACHINE, kServer));
    EXPECT_TRUE(check.ReadString("Where", where));
    EXPECT_EQ(where, "server");
    EXPECT_TRUE(key.DeleteKey(HKEY_LOCAL_MACHINE, "SOFTWARE\\Tessovar\\Run"));
    // The key is already gone, so a second delete fails.
    EXPECT_FALSE(key.DeleteKey(HKEY_LOCAL_MACHINE, "SOFTWARE\\Tessovar\\Run"));
}

} // namespace
} // namespace vemo::pimo
