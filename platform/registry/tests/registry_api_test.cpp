/*
 * Exercises the registry calls against the fixture's store. The tests cover names that compare
 * without regard to case yet keep their first spelling, the Win32 size protocol for queries and
 * enumeration, exact value types and bytes, and deletion. They also cover volatile keys and how
 * they become persistent, the classes root, handle and path checks, change notifications, a
 * damaged hive, and a store installed for a scope. The helpers wrap creation, enumeration and
 * volatility checks, so each test states only its expectations. Several tests rebuild the store to
 * see what survives a reopen or the end of a session.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "platform/event.h"
#include "platform/registry/registry.h"
#include "platform/registry/registry_key.h"
#include "platform/registry/tests/registry_fixture.h"

namespace vemo::platform {
namespace {

using RegistryApiTest = RegistryFixture;

// Uses EXPECT rather than ASSERT so the helper can return a handle by value; a failure is recorded
// with the path and the test goes on.
UniqueHKey create(HKEY parent, const char* path, DWORD options = REG_OPTION_NON_VOLATILE)
{
    UniqueHKey key;
    DWORD disposition = 0;
    EXPECT_EQ(RegCreateKeyEx(parent, path, 0, nullptr, options, KEY_ALL_ACCESS, nullptr, key.put(), &disposition),
        ERROR_SUCCESS)
        << path;
    return key;
}

// The names an enumeration call gives, index by index.
template <typename Enumerate> std::vector<std::string> enumerated(Enumerate enumerate)
{
    std::vector<std::string> names;
    char name[256];
    for (DWORD index = 0;; ++index) {
        // The length is in and out, so it is reset for each index. The length the call returns
        // must equal the string's length, that is, without the terminator.
        DWORD length = sizeof name;
        LONG result = enumerate(index, name, &length);
        if (result == ERROR_NO_MORE_ITEMS) {
            return names;
        }
        EXPECT_EQ(result, ERROR_SUCCESS);
        EXPECT_EQ(length, std::strlen(name));
        names.emplace_back(name);
    }
}

std::vector<std::string> subKeys(HKEY key)
{
    return enumerated([key](DWORD index, char* name, DWORD* length) {
        return RegEnumKeyEx(key, index, name, length, nullptr, nullptr, nullptr, nullptr);
    });
}

std::vector<std::string> valueNames(HKEY key)
{
    return enumerated([key](DWORD index, char* name, DWORD* length) {
        return RegEnumValue(key, index, name, length, nullptr, nullptr, nullptr, nullptr);
    });
}

// Whether the key `path` of `root` is volatile; nothing when it is missing.
std::optional<bool> isVolatile(HKEY root, const std::string& path)
{
    UniqueHKey key;
    // Any open failure, not only a missing key, gives nullopt.
    if (RegOpenKeyEx(root, path.c_str(), 0, KEY_READ, key.put()) != ERROR_SUCCESS) {
        return std::nullopt;
    }
    bool result = false;
    EXPECT_EQ(regKeyIsVolatile(key.get(), result), ERROR_SUCCESS);
    return result;
}

std::optional<DWORD> dwordIn(HKEY root, const std::string& path, const char* name)
{
    // Uses the Checked rule, so Binary-typed or two-byte data gives nothing here.
    return regGetDwordIn(root, path.c_str(), name, DwordType::Checked);
}

// A DWORD read by key path: the type rule decides only the type; a missing
// key or value and data of another size are nothing under either rule.
TEST_F(RegistryApiTest, DwordByPathAppliesTheTypeRule)
{
    const char* path = "Software\\Tessovar\\Vemo\\Dwords";
    UniqueHKey key = create(HKEY_LOCAL_MACHINE, path);
    const DWORD four = 0x01020304;
    const WORD two = 7;
    ASSERT_EQ(regSetDword(key.get(), "Typed", 9), ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueEx(key.get(), "Binary", 0, REG_BINARY, reinterpret_cast<const BYTE*>(&four), sizeof four),
        ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueEx(key.get(), "Short", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&two), sizeof two),
        ERROR_SUCCESS);
    // Typed is a real REG_DWORD of 9. Binary holds the right four bytes under REG_BINARY, so only
    // the Any rule reads it. Short is a REG_DWORD of two bytes, which both rules refuse. The last
    // two rows miss the value and the key.
    const struct {
        const char* key;
        const char* name;
        std::optional<DWORD> checked;
        std::optional<DWORD> any;
    } cases[] = {
        {path, "Typed", 9u, 9u},
        {path, "Binary", std::nullopt, four},
        {path, "Short", std::nullopt, std::nullopt},
        {path, "Missing", std::nullopt, std::nullopt},
        {"Software\\Tessovar\\Vemo\\NoSuchKey", "Typed", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(regGetDwordIn(HKEY_LOCAL_MACHINE, c.key, c.name, DwordType::Checked), c.checked) << c.name;
        EXPECT_EQ(regGetDwordIn(HKEY_LOCAL_MACHINE, c.key, c.name, DwordType::Any), c.any) << c.name;
    }
}

TEST_F(RegistryApiTest, NamesCompareIgnoringCaseAndKeepTheirCase)
{
    DWORD disposition = 0;
    UniqueHKey created;
    ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, "Software\\Tessovar\\Vemo", 0, nullptr, REG_OPTION_NON_VOLATILE,
                  KEY_ALL_ACCESS, nullptr, created.put(), &disposition),
        ERROR_SUCCESS);
    // The path did not exist in a new store, so this call created it.
    EXPECT_EQ(disposition, REG_CREATED_NEW_KEY);
    ASSERT_EQ(regSetDword(created.get(), "Auto Server Shutdown", 1), ERROR_SUCCESS);

    UniqueHKey opened;
    // An all-upper-case path and value name find what was made in mixed case.
    ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "SOFTWARE\\TESSOVAR\\VEMO", 0, KEY_READ, opened.put()), ERROR_SUCCESS);
    EXPECT_EQ(regGetDword(opened.get(), "AUTO SERVER SHUTDOWN"), 1u);

    // A third spelling of an existing key only opens it; options 0 is the non-volatile option.
    ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, "SOFTWARE\\tessovar\\vemo", 0, nullptr, 0, KEY_READ, nullptr,
                  opened.put(), &disposition),
        ERROR_SUCCESS);
    EXPECT_EQ(disposition, REG_OPENED_EXISTING_KEY);

    UniqueHKey software;
    // The older RegOpenKey form resolves case the same way, and the listing shows the subkey once,
    // in its first spelling.
    ASSERT_EQ(RegOpenKey(HKEY_LOCAL_MACHINE, "software", software.put()), ERROR_SUCCESS);
    EXPECT_EQ(subKeys(software.get()), std::vector<std::string>{"Tessovar"});
    // Setting a value under another spelling keeps the first spelling.
    ASSERT_EQ(regSetDword(created.get(), "AUTO server SHUTDOWN", 0), ERROR_SUCCESS);
    EXPECT_EQ(valueNames(created.get()), std::vector<std::string>{"Auto Server Shutdown"});
    // The trailing backslash that the system writes in one path is accepted.
    EXPECT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "Software\\Tessovar\\", 0, KEY_READ, opened.put()), ERROR_SUCCESS);
}

TEST_F(RegistryApiTest, QueryFollowsTheSizeProtocol)
{
    auto key = create(HKEY_CURRENT_USER, "Software\\Test");
    const char text[] = "COM7 label";
    ASSERT_EQ(RegSetValueEx(key.get(), "Label", 0, REG_SZ, reinterpret_cast<const BYTE*>(text), sizeof text),
        ERROR_SUCCESS);

    DWORD type = 0;
    DWORD size = 0;
    // With a null data pointer the call reports only type and size: sizeof text is 11, "COM7
    // label" plus its terminator.
    EXPECT_EQ(RegQueryValueEx(key.get(), "Label", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
    EXPECT_EQ(type, REG_SZ);
    EXPECT_EQ(size, sizeof text);

    BYTE small[4] = {9, 9, 9, 9};
    size = sizeof small;
    type = 0;
    // A 4-byte buffer for 11 bytes gives ERROR_MORE_DATA together with the needed size and the
    // type, and nothing is copied.
    EXPECT_EQ(RegQueryValueEx(key.get(), "Label", nullptr, &type, small, &size), ERROR_MORE_DATA);
    EXPECT_EQ(size, sizeof text);
    EXPECT_EQ(type, REG_SZ);
    EXPECT_EQ(small[0], 9); // left as it was

    char exact[sizeof text];
    size = sizeof exact;
    // The name is in lower case and the type pointer is null, which is allowed; a buffer of
    // exactly the right size also receives the terminator.
    EXPECT_EQ(RegQueryValueEx(key.get(), "label", nullptr, nullptr, reinterpret_cast<BYTE*>(exact), &size),
        ERROR_SUCCESS);
    EXPECT_STREQ(exact, text);

    // Data without a size pointer is refused, and a missing value is reported even when only its
    // size is asked for.
    EXPECT_EQ(RegQueryValueEx(key.get(), "Label", nullptr, nullptr, small, nullptr), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(RegQueryValueEx(key.get(), "Missing", nullptr, &type, nullptr, &size), ERROR_FILE_NOT_FOUND);

    // The default value has a null or empty name.
    ASSERT_EQ(regSetString(key.get(), nullptr, "default"), ERROR_SUCCESS);
    EXPECT_EQ(regGetString(key.get(), ""), "default");
}

TEST_F(RegistryApiTest, EveryTypeKeepsItsBytes)
{
    auto key = create(HKEY_CURRENT_USER, "Software\\Types");
    const DWORD number = 0x01020304;
    const char expand[] = "%HOME%\\trace";
    // sizeof counts both embedded terminators and the literal's own, giving 11 bytes: the list's
    // final empty string.
    const char multi[] = "COM1\0COM2\0";
    const BYTE binary[] = {0, 1, 2, 0xff, 0};
    struct Case {
        const char* name;
        DWORD type;
        const void* data;
        DWORD size;
    } cases[] = {
        {"dword", REG_DWORD, &number, sizeof number},
        {"expand", REG_EXPAND_SZ, expand, sizeof expand},
        {"multi", REG_MULTI_SZ, multi, sizeof multi},
        {"binary", REG_BINARY, binary, sizeof binary},
        {"empty", REG_BINARY, nullptr, 0},
        {"utf8 näme", REG_SZ, "grüße", sizeof "grüße"},
    };
    // Each case is written with its exact size, so the string types include their terminator and
    // the empty binary passes a null pointer with size 0.
    for (const auto& c : cases) {
        ASSERT_EQ(RegSetValueEx(key.get(), c.name, 0, c.type, static_cast<const BYTE*>(c.data), c.size), ERROR_SUCCESS);
    }
    for (const auto& c : cases) {
        std::vector<BYTE> read(64);
        DWORD type = 0;
        DWORD size = static_cast<DWORD>(read.size());
        ASSERT_EQ(RegQueryValueEx(key.get(), c.name, nullptr, &type, read.data(), &size), ERROR_SUCCESS) << c.name;
        EXPECT_EQ(type, c.type) << c.name;
        ASSERT_EQ(size, c.size) << c.name;
        // memcmp is skipped at size 0, where c.data is null.
        EXPECT_TRUE(size == 0 || std::memcmp(read.data(), c.data, size) == 0) << c.name;
    }
    // Values enumerate in the order they were first set, also after an update.
    ASSERT_EQ(regSetDword(key.get(), "DWORD", 7), ERROR_SUCCESS);
    // Setting "DWORD" matched the existing "dword" without regard to case, so it updated that
    // value and kept the first spelling.
    EXPECT_EQ(valueNames(key.get()),
        (std::vector<std::string>{"dword", "expand", "multi", "binary", "empty", "utf8 näme"}));
    // A null data pointer with a non-zero size is refused.
    EXPECT_EQ(RegSetValueEx(key.get(), "bad", 0, REG_BINARY, nullptr, 4), ERROR_INVALID_PARAMETER);
}

TEST_F(RegistryApiTest, EnumerationOrderAndBufferSizes)
{
    auto parent = create(HKEY_LOCAL_MACHINE, "SOFTWARE\\Enum");
    for (const char* name : {"beta", "Alpha", "gamma", "ALPHA2"}) {
        create(parent.get(), name);
    }
    // Subkeys list sorted without regard to case, whatever the creation order: Alpha before ALPHA2
    // because it is a prefix, then beta and gamma.
    EXPECT_EQ(subKeys(parent.get()), (std::vector<std::string>{"Alpha", "ALPHA2", "beta", "gamma"}));

    char name[5];
    DWORD length = sizeof name; // "ALPHA2" needs 7 with its terminator
    EXPECT_EQ(RegEnumKeyEx(parent.get(), 1, name, &length, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA);
    // Index 4 is one past the four subkeys.
    EXPECT_EQ(RegEnumKey(parent.get(), 4, name, sizeof name), ERROR_NO_MORE_ITEMS);

    ASSERT_EQ(regSetString(parent.get(), "LongerName", "0123456789"), ERROR_SUCCESS);
    length = sizeof name;
    // Value names follow the same rule: LongerName needs 11 bytes with its terminator, more than
    // the 5-byte buffer holds.
    EXPECT_EQ(RegEnumValue(parent.get(), 0, name, &length, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA);
    char valueName[32];
    BYTE data[4];
    DWORD size = sizeof data;
    DWORD type = 0;
    length = sizeof valueName;
    // With room for the name, the 4-byte data buffer is still too small, and size reports the 11
    // bytes of "0123456789" plus its terminator.
    EXPECT_EQ(RegEnumValue(parent.get(), 0, valueName, &length, nullptr, &type, data, &size), ERROR_MORE_DATA);
    EXPECT_EQ(size, 11u);

    DWORD subKeyCount = 0, maxSubKey = 0, values = 0, maxValueName = 0, maxValue = 0;
    FILETIME written;
    ASSERT_EQ(RegQueryInfoKey(parent.get(), nullptr, nullptr, nullptr, &subKeyCount, &maxSubKey, nullptr, &values,
                  &maxValueName, &maxValue, nullptr, &written),
        ERROR_SUCCESS);
    EXPECT_EQ(subKeyCount, 4u);
    // Name maxima exclude the terminator (ALPHA2 gives 6, LongerName 10), while the data maximum
    // is the stored size including its terminator (11).
    EXPECT_EQ(maxSubKey, 6u);
    EXPECT_EQ(values, 1u);
    EXPECT_EQ(maxValueName, 10u);
    EXPECT_EQ(maxValue, 11u);
    // A non-zero high part shows the last-write time was filled in.
    EXPECT_GT(written.dwHighDateTime, 0u);
}

TEST_F(RegistryApiTest, DeletingKeysAndValues)
{
    auto top = create(HKEY_LOCAL_MACHINE, "SOFTWARE\\Del");
    auto child = create(top.get(), "Child\\Grandchild");
    ASSERT_EQ(regSetDword(child.get(), "v", 1), ERROR_SUCCESS);
    ASSERT_EQ(regSetDword(top.get(), "w", 1), ERROR_SUCCESS);

    EXPECT_EQ(RegDeleteKey(top.get(), "Child"), ERROR_ACCESS_DENIED); // it has a subkey
    EXPECT_EQ(RegDeleteKey(top.get(), "Missing"), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegDeleteValue(top.get(), "missing"), ERROR_FILE_NOT_FOUND);
    // "W" removes the value set as "w", since names match without regard to case.
    EXPECT_EQ(RegDeleteValue(top.get(), "W"), ERROR_SUCCESS);
    // A two-component path in another case deletes the leaf, which has no subkeys of its own.
    EXPECT_EQ(RegDeleteKey(top.get(), "child\\grandchild"), ERROR_SUCCESS);
    // A handle to a deleted key stays valid but reports the deletion.
    EXPECT_EQ(regSetDword(child.get(), "v", 2), ERROR_KEY_DELETED);
    DWORD size = 0;
    EXPECT_EQ(RegQueryValueEx(child.get(), "v", nullptr, nullptr, nullptr, &size), ERROR_KEY_DELETED);
    // Recreating the path does not revive the old handle.
    create(top.get(), "Child\\Grandchild");
    EXPECT_EQ(regSetDword(child.get(), "v", 2), ERROR_KEY_DELETED);

    ASSERT_EQ(regSetDword(top.get(), "kept?", 1), ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteTree(top.get(), nullptr), ERROR_SUCCESS); // everything under it, the key stays
    EXPECT_TRUE(subKeys(top.get()).empty());
    EXPECT_TRUE(valueNames(top.get()).empty());
    create(top.get(), "A\\B\\C");
    // With a path, RegDeleteTree removes the key itself together with its subtree, unlike the
    // null-path call above.
    EXPECT_EQ(RegDeleteTree(HKEY_LOCAL_MACHINE, "software\\del"), ERROR_SUCCESS);
    UniqueHKey gone;
    EXPECT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "SOFTWARE\\Del\\A", 0, KEY_READ, gone.put()), ERROR_FILE_NOT_FOUND);
    // The root itself cannot be deleted.
    EXPECT_EQ(RegDeleteKey(HKEY_LOCAL_MACHINE, ""), ERROR_ACCESS_DENIED);
}

TEST_F(RegistryApiTest, VolatileKeysKeepTheWin32Rules)
{
    auto persistent = create(HKEY_LOCAL_MACHINE, "SOFTWARE\\Vol");
    // Both Run and Now are created volatile, since each missing key on the path takes the given
    // option.
    auto transient = create(persistent.get(), "Run\\Now", REG_OPTION_VOLATILE);
    ASSERT_EQ(regSetDword(transient.get(), "x", 5), ERROR_SUCCESS);
    UniqueHKey refused;
    EXPECT_EQ(RegCreateKeyEx(transient.get(), "Lasting", 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr,
                  refused.put(), nullptr),
        ERROR_CHILD_MUST_BE_VOLATILE);
    // An existing key opens whatever option is asked for.
    DWORD disposition = 0;
    UniqueHKey again;
    ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, "SOFTWARE\\VOL\\RUN", 0, nullptr, REG_OPTION_NON_VOLATILE,
                  KEY_ALL_ACCESS, nullptr, again.put(), &disposition),
        ERROR_SUCCESS);
    EXPECT_EQ(disposition, REG_OPENED_EXISTING_KEY);
    create(persistent.get(), "Alpha");
    // Volatile and ordinary subkeys list together, in the same sorted order.
    EXPECT_EQ(subKeys(persistent.get()), (std::vector<std::string>{"Alpha", "Run"}));
    EXPECT_EQ(regGetDword(transient.get(), "X"), 5u);
    EXPECT_EQ(RegDeleteTree(HKEY_LOCAL_MACHINE, "SOFTWARE\\Vol"), ERROR_SUCCESS);
    // Once the tree is gone, a read through the old handle gives nothing.
    EXPECT_EQ(regGetDword(transient.get(), "x"), std::nullopt);
}

// The keys a machine has are ordinary keys of a new store, and of an older
// one that lacked them or where a program made them volatile (the main
// program run before the server was registered made the whole path of the
// server's key volatile, so that no ordinary key could be made under
// SOFTWARE any more, nor the classes root).
TEST_F(RegistryApiTest, StandardKeysAreOrdinaryKeysOfEveryStore)
{
    const struct {
        HKEY root;
        std::string name;
    } standard[] = {{HKEY_LOCAL_MACHINE, "SOFTWARE"}, {HKEY_LOCAL_MACHINE, "HARDWARE"},
        {HKEY_CURRENT_USER, "Software"}};
    // Each standard key must be non-volatile and appear exactly once in its root's listing, so
    // neither a second entry nor another spelling passes.
    const auto expectOrdinary = [&](const char* store) {
        for (const auto& key : standard) {
            SCOPED_TRACE(std::string(store) + ": " + key.name);
            EXPECT_EQ(isVolatile(key.root, key.name), false);
            const auto names = subKeys(key.root);
            EXPECT_EQ(std::count(names.begin(), names.end(), key.name), 1) << "listed once, in its own spelling";
        }
    };
    expectOrdinary("a new store");

    // Deleting the standard keys and reopening the store shows that they come back as ordinary
    // keys.
    for (const auto& key : standard) {
        ASSERT_EQ(RegDeleteTree(key.root, key.name.c_str()), ERROR_SUCCESS);
    }
    reopenStore();
    expectOrdinary("a store without them");

    // Recreates the older state: creating the volatile server path makes every missing key on it
    // volatile, the standard key included, as the refused Classes key below confirms.
    for (const auto& key : standard) {
        ASSERT_EQ(RegDeleteTree(key.root, key.name.c_str()), ERROR_SUCCESS);
        const auto server = create(key.root, (key.name + "\\Tessovar\\Vemo\\2.0\\Server").c_str(), REG_OPTION_VOLATILE);
        ASSERT_EQ(regSetDword(server.get(), "Auto Server Shutdown", 0), ERROR_SUCCESS);
        UniqueHKey top;
        ASSERT_EQ(RegOpenKeyEx(key.root, key.name.c_str(), 0, KEY_ALL_ACCESS, top.put()), ERROR_SUCCESS);
        // A value on the volatile standard key must survive the key's change back to an ordinary
        // one.
        ASSERT_EQ(regSetDword(top.get(), "Left", 7), ERROR_SUCCESS);
        UniqueHKey refused;
        ASSERT_EQ(RegCreateKeyEx(key.root, (key.name + "\\Classes").c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                      KEY_ALL_ACCESS, nullptr, refused.put(), nullptr),
            ERROR_CHILD_MUST_BE_VOLATILE);
    }
    // The reopen keeps the session, so the volatile keys beneath the standard keys are still there
    // afterwards.
    reopenStore();
    expectOrdinary("a store where they were volatile");
    for (const auto& key : standard) {
        SCOPED_TRACE(key.name);
        EXPECT_EQ(dwordIn(key.root, key.name, "Left"), 7u);
        // What the program made under it stays as it was made.
        EXPECT_EQ(isVolatile(key.root, key.name + "\\Tessovar"), true);
        EXPECT_EQ(dwordIn(key.root, key.name + "\\Tessovar\\Vemo\\2.0\\Server", "Auto Server Shutdown"), 0u);
        // An ordinary Classes key can now be made, which the volatile parent refused before.
        create(key.root, (key.name + "\\Classes").c_str());
    }
}

// A key made persistent takes the volatile keys on its path and under it
// along with their values, into the hive's file: they outlast the session.
TEST_F(RegistryApiTest, MakingAKeyPersistentMovesTheVolatileKeysOnItsPathAndUnderIt)
{
    // Three volatile levels, each with values of different types, show that both keys and values
    // are carried over.
    const auto mend = create(HKEY_LOCAL_MACHINE, "SOFTWARE\\Mend", REG_OPTION_VOLATILE);
    const auto run = create(mend.get(), "Run", REG_OPTION_VOLATILE);
    const auto left = create(run.get(), "Left", REG_OPTION_VOLATILE);
    const std::string blob("\0\x01\xff\0", 4);
    ASSERT_EQ(regSetDword(mend.get(), "Auto Server Shutdown", 0), ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueEx(mend.get(), "Blob", 0, REG_BINARY, reinterpret_cast<const BYTE*>(blob.data()), 4),
        ERROR_SUCCESS);
    ASSERT_EQ(regSetString(run.get(), "COM5", "COM5"), ERROR_SUCCESS);
    ASSERT_EQ(regSetDword(left.get(), "Kept", 1), ERROR_SUCCESS);
    std::vector<std::string> moved;
    DWORD disposition = 0;
    // The path is given in another case and ends in a key that does not exist yet.
    ASSERT_EQ(regMakeKeyPersistent(HKEY_LOCAL_MACHINE, "software\\MEND\\run\\Made", moved, &disposition),
        ERROR_SUCCESS);
    // Only the volatile keys on the path are listed, parents first and in their stored spelling;
    // Made itself is created new.
    EXPECT_EQ(moved, (std::vector<std::string>{"SOFTWARE\\Mend", "SOFTWARE\\Mend\\Run"}));
    EXPECT_EQ(disposition, REG_CREATED_NEW_KEY);
    // A handle to a key that moved finds it gone, as after a delete.
    EXPECT_EQ(RegQueryValueEx(mend.get(), "Blob", nullptr, nullptr, nullptr, nullptr), ERROR_KEY_DELETED);
    // Only the path: a key beside it stays as it is.
    EXPECT_EQ(isVolatile(HKEY_LOCAL_MACHINE, "SOFTWARE\\Mend\\Run\\Left"), true);
    ASSERT_EQ(regMakeKeyPersistent(HKEY_LOCAL_MACHINE, "SOFTWARE\\Mend\\Run\\Made", moved, &disposition),
        ERROR_SUCCESS);
    // On the second call there is nothing left to move, and Made already exists.
    EXPECT_TRUE(moved.empty());
    EXPECT_EQ(disposition, REG_OPENED_EXISTING_KEY);
    // Nothing ordinary goes under a volatile key; a read-only handle changes nothing.
    EXPECT_EQ(regMakeKeyPersistent(left.get(), "Below", moved), ERROR_CHILD_MUST_BE_VOLATILE);
    UniqueHKey readOnly;
    ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "SOFTWARE", 0, KEY_READ, readOnly.put()), ERROR_SUCCESS);
    EXPECT_EQ(regMakeKeyPersistent(readOnly.get(), "Other", moved), ERROR_ACCESS_DENIED);

    // Under the key, every volatile key goes, parents first, each named in
    // the case it was made with; also those below an ordinary key.
    create(HKEY_LOCAL_MACHINE, "SOFTWARE\\Mend\\Ordinary");
    // Ordinary sits between Mend and the volatile Ports\Site, and Ports is created volatile as
    // well.
    const auto deep = create(HKEY_LOCAL_MACHINE, "software\\mend\\ordinary\\Ports\\Site", REG_OPTION_VOLATILE);
    ASSERT_EQ(regSetDword(deep.get(), "COM61", 0), ERROR_SUCCESS);
    ASSERT_EQ(regMakeKeyPersistent(HKEY_LOCAL_MACHINE, "SOFTWARE\\Mend", moved), ERROR_SUCCESS);
    // Parents come before children, and Ordinary's subtree comes before Run's, consistent with the
    // key order that ignores case.
    EXPECT_EQ(moved,
        (std::vector<std::string>{"SOFTWARE\\Mend\\Ordinary\\Ports", "SOFTWARE\\Mend\\Ordinary\\Ports\\Site",
            "SOFTWARE\\Mend\\Run\\Left"}));
    EXPECT_EQ(regGetDword(left.get(), "Kept"), std::nullopt) << "the handle to the moved key still reads it";

    // Dropping the store and deleting its runtime folder discards every volatile key, as a restart
    // would; the store then reopens on the same hive files.
    store_.reset();
    std::filesystem::remove_all(runtime_); // the session ends, as at a restart
    store_.emplace(StoreLocation{hives_, runtime_});
    // Every key that moved, and Made, is now stored in the hive.
    for (const char* path : {"SOFTWARE\\Mend", "SOFTWARE\\Mend\\Run", "SOFTWARE\\Mend\\Run\\Made",
             "SOFTWARE\\Mend\\Run\\Left", "SOFTWARE\\Mend\\Ordinary\\Ports\\Site"}) {
        EXPECT_EQ(isVolatile(HKEY_LOCAL_MACHINE, path), false) << path;
    }
    EXPECT_EQ(dwordIn(HKEY_LOCAL_MACHINE, "SOFTWARE\\Mend\\Run\\Left", "Kept"), 1u);
    EXPECT_EQ(dwordIn(HKEY_LOCAL_MACHINE, "SOFTWARE\\Mend\\Ordinary\\Ports\\Site", "COM61"), 0u);
    UniqueHKey kept;
    ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "SOFTWARE\\Mend", 0, KEY_READ, kept.put()), ERROR_SUCCESS);
    EXPECT_EQ(valueNames(kept.get()), (std::vector<std::string>{"Auto Server Shutdown", "Blob"}));
    EXPECT_EQ(regGetDword(kept.get(), "Auto Server Shutdown"), 0u);
    std::string read(8, 'x');
    DWORD size = 8, type = 0;
    ASSERT_EQ(RegQueryValueEx(kept.get(), "Blob", nullptr, &type, reinterpret_cast<BYTE*>(read.data()), &size),
        ERROR_SUCCESS);
    EXPECT_EQ(type, REG_BINARY);
    EXPECT_EQ(read.substr(0, size), blob);
    // COM5 holds a string, so the DWORD read gives nothing; the string read below shows that the
    // value survived.
    EXPECT_EQ(dwordIn(HKEY_LOCAL_MACHINE, "SOFTWARE\\Mend\\Run", "COM5"), std::nullopt);
    ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "SOFTWARE\\Mend\\Run", 0, KEY_READ, kept.put()), ERROR_SUCCESS);
    EXPECT_EQ(regGetString(kept.get(), "COM5"), "COM5");
}

// Two stores of one session share its volatile keys: a volatile key that
// another store made beside an ordinary one of the same path is one key
// once made persistent, the ordinary key's values winning.
TEST_F(RegistryApiTest, AVolatileKeyBesideAnOrdinaryOneJoinsIt)
{
    const auto ordinary = create(HKEY_LOCAL_MACHINE, "SOFTWARE\\Twice");
    ASSERT_EQ(regSetDword(ordinary.get(), "Both", 1), ERROR_SUCCESS);
    {
        // A second store with its own hive folder but the same runtime folder shares this
        // session's volatile keys.
        const ScopedRegistryStore other(StoreLocation{root_ / "other", runtime_});
        // In that store SOFTWARE\Twice does not exist yet, so it is made volatile in the shared
        // session, beside the first store's ordinary key.
        const auto made = create(HKEY_LOCAL_MACHINE, "SOFTWARE\\Twice", REG_OPTION_VOLATILE);
        ASSERT_EQ(regSetDword(made.get(), "Both", 2), ERROR_SUCCESS);
        ASSERT_EQ(regSetDword(made.get(), "Other", 3), ERROR_SUCCESS);
    }
    std::vector<std::string> moved;
    ASSERT_EQ(regMakeKeyPersistent(HKEY_LOCAL_MACHINE, "SOFTWARE\\Twice", moved), ERROR_SUCCESS);
    // The joined key is reported once; Both keeps the ordinary 1 over the volatile 2, and Other is
    // added.
    EXPECT_EQ(moved, std::vector<std::string>{"SOFTWARE\\Twice"});
    UniqueHKey software;
    ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "SOFTWARE", 0, KEY_READ, software.put()), ERROR_SUCCESS);
    EXPECT_EQ(subKeys(software.get()), std::vector<std::string>{"Twice"});
    EXPECT_EQ(dwordIn(HKEY_LOCAL_MACHINE, "SOFTWARE\\Twice", "Both"), 1u);
    EXPECT_EQ(dwordIn(HKEY_LOCAL_MACHINE, "SOFTWARE\\Twice", "Other"), 3u);
    EXPECT_EQ(isVolatile(HKEY_LOCAL_MACHINE, "SOFTWARE\\Twice"), false);
}

TEST_F(RegistryApiTest, ClassesRootIsTheMachinesSoftwareClasses)
{
    auto clsid = create(HKEY_CLASSES_ROOT, "CLSID\\{73E704B0-EED3-11D3-A096-00805F9B0C38}\\InprocServer32");
    ASSERT_EQ(regSetString(clsid.get(), "ThreadingModel", "Free"), ERROR_SUCCESS);
    UniqueHKey machine;
    // The same key read through the machine root, with its last components spelt in lower case.
    ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE,
                  "SOFTWARE\\Classes\\CLSID\\{73e704b0-eed3-11d3-a096-00805f9b0c38}\\InprocServer32", 0, KEY_READ,
                  machine.put()),
        ERROR_SUCCESS);
    EXPECT_EQ(regGetString(machine.get(), "ThreadingModel"), "Free");
}

TEST_F(RegistryApiTest, HandlesAccessAndPathsAreChecked)
{
    auto key = create(HKEY_LOCAL_MACHINE, "SOFTWARE\\Access");
    UniqueHKey reader;
    ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "SOFTWARE\\Access", 0, KEY_READ, reader.put()), ERROR_SUCCESS);
    // A KEY_READ handle refuses setting values, deleting values and creating subkeys.
    EXPECT_EQ(regSetDword(reader.get(), "x", 1), ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegDeleteValue(reader.get(), "x"), ERROR_ACCESS_DENIED);
    UniqueHKey child;
    EXPECT_EQ(RegCreateKeyEx(reader.get(), "New", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, child.put(), nullptr),
        ERROR_ACCESS_DENIED);

    struct Case {
        const char* path;
        LONG result;
    } paths[] = {
        {"\\SOFTWARE", ERROR_BAD_PATHNAME},
        {"SOFTWARE\\\\Access", ERROR_BAD_PATHNAME},
        {"SOFTWARE\\Missing", ERROR_FILE_NOT_FOUND},
    };
    // Leading and doubled separators make a malformed path, which is a different error from a
    // missing key.
    for (const auto& c : paths) {
        EXPECT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, c.path, 0, KEY_READ, child.put()), c.result) << c.path;
    }
    const std::string tooLong(256, 'k');
    // A 256-character component is refused.
    EXPECT_EQ(RegCreateKey(key.get(), tooLong.c_str(), child.put()), ERROR_INVALID_PARAMETER);

    // release() takes the handle out of the wrapper so that it can be closed by hand, twice.
    HKEY raw = key.release();
    EXPECT_EQ(RegCloseKey(raw), ERROR_SUCCESS);
    EXPECT_EQ(RegCloseKey(raw), ERROR_INVALID_HANDLE);
    EXPECT_EQ(regSetDword(raw, "x", 1), ERROR_INVALID_HANDLE);
    // Closing a predefined root succeeds.
    EXPECT_EQ(RegCloseKey(HKEY_LOCAL_MACHINE), ERROR_SUCCESS);
}

TEST_F(RegistryApiTest, NotificationsFollowFilterAndSubtree)
{
    auto watched = create(HKEY_LOCAL_MACHINE, "HARDWARE\\DEVICEMAP\\SERIALCOMM");
    auto inner = create(watched.get(), "Inner");
    auto outside = create(HKEY_LOCAL_MACHINE, "HARDWARE\\Other");
    // Manual reset, so a signal stays set until the next case resets it.
    Event event(Event::Reset::Manual);

    struct Case {
        const char* what;
        BOOL subtree;
        DWORD filter;
        std::function<void()> change;
        bool signalled;
    } cases[] = {
        {"value in key", FALSE, REG_NOTIFY_CHANGE_LAST_SET, [&] { regSetDword(watched.get(), "v", 1); }, true},
        {"value, name filter", FALSE, REG_NOTIFY_CHANGE_NAME, [&] { regSetDword(watched.get(), "v", 2); }, false},
        {"subkey added", FALSE, REG_NOTIFY_CHANGE_NAME, [&] { create(watched.get(), "New"); }, true},
        {"value below, no subtree", FALSE, REG_NOTIFY_CHANGE_LAST_SET, [&] { regSetDword(inner.get(), "v", 1); },
            false},
        {"value below, subtree", TRUE, REG_NOTIFY_CHANGE_LAST_SET, [&] { regSetDword(inner.get(), "v", 2); }, true},
        {"outside", TRUE, REG_NOTIFY_CHANGE_LAST_SET | REG_NOTIFY_CHANGE_NAME,
            [&] { regSetDword(outside.get(), "v", 1); }, false},
        {"key deleted", FALSE, REG_NOTIFY_CHANGE_LAST_SET,
            [&] { RegDeleteTree(HKEY_LOCAL_MACHINE, "HARDWARE\\DEVICEMAP"); }, true},
    };
    // A negative case is decided once a later change, seen by a second watch
    // on a sentinel key, has arrived: the watcher reads changes in order.
    auto sentinel = create(HKEY_LOCAL_MACHINE, "HARDWARE\\Sentinel");
    Event sentinelEvent(Event::Reset::Manual);
    // Each case arms a one-shot watch on the watched key and another on the sentinel, makes its
    // change, and then ticks the sentinel.
    for (auto& c : cases) {
        event.reset();
        sentinelEvent.reset();
        ASSERT_EQ(RegNotifyChangeKeyValue(watched.get(), c.subtree, c.filter, &event, TRUE), ERROR_SUCCESS) << c.what;
        ASSERT_EQ(RegNotifyChangeKeyValue(sentinel.get(), FALSE, REG_NOTIFY_CHANGE_LAST_SET, &sentinelEvent, TRUE),
            ERROR_SUCCESS);
        c.change();
        regSetDword(sentinel.get(), "tick", 1);
        // The sentinel's signal shows that the watcher has handled every earlier change, including
        // this case's.
        ASSERT_TRUE(sentinelEvent.wait(Milliseconds(5000))) << c.what;
        if (c.signalled) {
            EXPECT_TRUE(event.wait(Milliseconds(5000))) << c.what;
        } else {
            EXPECT_FALSE(event.isSet()) << c.what;
            // Only the watched key's watch is still armed, the sentinel's having fired.
            EXPECT_EQ(RegistryStore::instance().watcher().armed(), 1u) << c.what;
        }
        // Cancelled by the handle's value, so that the next case arms a fresh watch.
        RegistryStore::instance().watcher().cancel(reinterpret_cast<std::uintptr_t>(watched.get()));
    }
    // Closing the key signals its armed watch.
    auto again = create(HKEY_LOCAL_MACHINE, "HARDWARE\\X");
    event.reset();
    ASSERT_EQ(RegNotifyChangeKeyValue(again.get(), TRUE, REG_NOTIFY_CHANGE_NAME, &event, TRUE), ERROR_SUCCESS);
    // Resetting the wrapper closes the key, which fires its pending watch.
    again.reset();
    EXPECT_TRUE(event.isSet());
    // A filter value the call does not accept is refused.
    EXPECT_EQ(RegNotifyChangeKeyValue(watched.get(), TRUE, 0x20, &event, TRUE), ERROR_INVALID_PARAMETER);
}

TEST_F(RegistryApiTest, DamagedOrForeignHiveIsReportedAndLeftAlone)
{
    std::filesystem::create_directories(hives_);
    const auto machine = hives_ / "machine.db";
    const std::string garbage = "this is not a settings hive, but somebody's notes\n";
    // A text file is put in place of the machine hive.
    std::ofstream(machine) << garbage;
    UniqueHKey key;
    // Both opening and creating report ERROR_BADDB instead of replacing the file.
    EXPECT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "SOFTWARE", 0, KEY_READ, key.put()), ERROR_BADDB);
    EXPECT_EQ(RegCreateKey(HKEY_LOCAL_MACHINE, "SOFTWARE", key.put()), ERROR_BADDB);
    reopenStore();
    std::ifstream in(machine);
    // After a reopen the file still holds exactly the text written, so the store left it
    // untouched.
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), garbage);
    // The user's hive is separate and works.
    EXPECT_EQ(RegCreateKey(HKEY_CURRENT_USER, "Software", key.put()), ERROR_SUCCESS);
}

// A store built for a folder serves the registry calls while installed and
// hands them back to the store before it when it ends.
TEST_F(RegistryApiTest, InstalledStoreKeepsItsOwnHivesUntilItEnds)
{
    const UniqueHKey outer = create(HKEY_CURRENT_USER, "Software\\Scope");
    ASSERT_EQ(regSetDword(outer.get(), "Which", 1), ERROR_SUCCESS);
    {
        // An inner store with its own hive and runtime folders serves the calls while it is in
        // scope.
        const ScopedRegistryStore inner(StoreLocation{root_ / "inner", root_ / "inner-run"});
        UniqueHKey missing;
        // The outer store's key is not visible inside the scope.
        EXPECT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, "Software\\Scope", 0, KEY_READ, missing.put()), ERROR_FILE_NOT_FOUND);
        const UniqueHKey key = create(HKEY_CURRENT_USER, "Software\\Scope");
        ASSERT_EQ(regSetDword(key.get(), "Which", 2), ERROR_SUCCESS);
        // The inner store's user hive file is created in its own folder.
        EXPECT_TRUE(std::filesystem::exists(root_ / "inner" / "user.db"));
    }
    UniqueHKey again;
    ASSERT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, "Software\\Scope", 0, KEY_READ, again.put()), ERROR_SUCCESS);
    // After the scope the outer store serves again, with its own value 1, not the inner store's 2.
    EXPECT_EQ(regGetDword(again.get(), "Which"), 1u);
    EXPECT_EQ(std::getenv("VEMO_REGISTRY_DIR"), nullptr); // nothing went through the environment
}

} // namespace
} // namespace vemo::platform
