// vemo-reg: the settings editor. Reads and changes the settings store from
// the command line (the server's and the ports' values, class
// registrations), and exports and imports whole trees as text.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/command_line.h"
#include "platform/replacing_file.h"
#include "platform/registry/registry.h"
#include "platform/registry/registry_key.h"
#include "platform/registry/registry_text.h"
#include "platform/registry/registry_transfer.h"

using namespace vemo::platform;

namespace {

// Printed below the generated help.
constexpr const char* kKeyHelp = "KEY starts with a root: HKEY_LOCAL_MACHINE (HKLM), HKEY_CURRENT_USER (HKCU) or\n"
                                 "HKEY_CLASSES_ROOT (HKCR), as in HKLM\\SOFTWARE\\Tessovar\\Vemo. An empty NAME ('')\n"
                                 "is the key's default value. DATA that starts with '-' follows '--'.\n"
                                 "Hives live under $VEMO_REGISTRY_DIR when it is set.\n";

// Every failure prints one prefixed line to standard error and gives exit status 1.
int failed(const std::string& message)
{
    std::fprintf(stderr, "vemo-reg: %s\n", message.c_str());
    return 1;
}

// A change that worked says what it did, in one line on standard output.
int done(const std::string& message)
{
    std::printf("vemo-reg: %s\n", message.c_str());
    return 0;
}

// The root's handle, its canonical name and the path below it; full() joins them, giving the root
// name alone when the path is empty.
struct KeyName {
    HKEY root = nullptr;
    std::string rootName;
    std::string path;
    std::string full() const { return path.empty() ? rootName : rootName + '\\' + path; }
};

// Splits at the first backslash: "hklm\SOFTWARE\X" gives the handle for hklm, its canonical name
// and the path "SOFTWARE\X", while text with no backslash is a root with an empty path. Only the
// root is checked here; the path, trailing or doubled backslashes included, is kept as given.
bool parseKeyName(std::string_view text, KeyName& key)
{
    const auto slash = text.find('\\');
    key.root = regRootKey(text.substr(0, slash));
    key.rootName = canonicalRootName(text.substr(0, slash));
    key.path = slash == std::string_view::npos ? std::string() : std::string(text.substr(slash + 1));
    return key.root != nullptr;
}

// With create set, a missing key is made (volatile when isVolatile is set); otherwise the key must
// already exist.
LONG openKey(const KeyName& key, REGSAM access, bool create, bool isVolatile, UniqueHKey& handle)
{
    if (create) {
        return RegCreateKeyEx(key.root, key.path.c_str(), 0, nullptr,
            isVolatile ? REG_OPTION_VOLATILE : REG_OPTION_NON_VOLATILE, access, nullptr, handle.put(), nullptr);
    }
    return RegOpenKeyEx(key.root, key.path.c_str(), 0, access, handle.put());
}

std::string typeName(DWORD type)
{
    switch (type) {
    case REG_SZ: return "REG_SZ";
    case REG_EXPAND_SZ: return "REG_EXPAND_SZ";
    case REG_BINARY: return "REG_BINARY";
    case REG_DWORD: return "REG_DWORD";
    case REG_MULTI_SZ: return "REG_MULTI_SZ";
    // Types without a name here show their number.
    default: return "type " + std::to_string(type);
    }
}

// A value's data alone, for scripts: numbers in decimal, strings as they
// are, one multi-string item a line, other data in hexadecimal.
std::string plainData(const TextValue& value)
{
    const std::string& data = value.data;
    // A DWORD shows in decimal only when it is exactly four bytes; a two-byte DWORD falls through
    // to hex, giving "0102".
    if (value.type == REG_DWORD && data.size() == 4) {
        DWORD number = 0;
        std::memcpy(&number, data.data(), 4);
        return std::to_string(number);
    }
    // A string shows as text only when terminated, and only up to its first NUL; an unterminated
    // string falls through to hex.
    if ((value.type == REG_SZ || value.type == REG_EXPAND_SZ) && !data.empty() && data.back() == '\0') {
        return data.substr(0, data.find('\0'));
    }
    if (value.type == REG_MULTI_SZ) {
        std::string lines;
        // Stops at the empty item that ends the list or at the end of data, so "COM1\0COM2\0\0"
        // gives "COM1\nCOM2"; an unterminated last item runs to the end.
        for (std::size_t at = 0; at < data.size() && data[at] != '\0';) {
            auto end = data.find('\0', at);
            if (end == std::string::npos) {
                end = data.size();
            }
            lines += data.substr(at, end - at) + '\n';
            at = end + 1;
        }
        // The final newline is dropped because the caller prints one after the data.
        if (!lines.empty()) {
            lines.pop_back();
        }
        return lines;
    }
    static const char hex[] = "0123456789abcdef";
    std::string text;
    for (unsigned char byte : data) {
        text += hex[byte >> 4];
        text += hex[byte & 15];
    }
    return text;
}

bool parseNumber(const std::string& text, DWORD& number)
{
    errno = 0;
    char* end = nullptr;
    // Base 0 takes decimal, 0x hexadecimal and leading-zero octal.
    const unsigned long long parsed = std::strtoull(text.c_str(), &end, 0);
    // Refuses empty text, a leading '-' (which strtoull would wrap into a large number), trailing
    // characters, overflow and anything above 32 bits, such as 4294967296.
    if (text.empty() || text[0] == '-' || *end != '\0' || errno != 0 || parsed > 0xFFFFFFFFull) {
        return false;
    }
    number = static_cast<DWORD>(parsed);
    return true;
}

// Commas, spaces and colons are dropped first, so "00,01,ff" and "0001ff" both give three bytes;
// an odd digit count is refused.
bool parseBinary(std::string text, std::string& bytes)
{
    std::string digits;
    for (char c : text) {
        if (c != ',' && c != ' ' && c != ':') {
            digits += c;
        }
    }
    if (digits.size() % 2 != 0) {
        return false;
    }
    for (std::size_t i = 0; i < digits.size(); i += 2) {
        const std::string pair = digits.substr(i, 2);
        char* end = nullptr;
        const long byte = std::strtol(pair.c_str(), &end, 16);
        // The first character is checked as a digit because strtol would also take a sign, as in
        // "+f".
        if (*end != '\0' || !std::isxdigit(static_cast<unsigned char>(pair[0]))) {
            return false;
        }
        bytes += static_cast<char>(byte);
    }
    return true;
}

// With NAME it prints one value's data in the plainData form; without it, it exports the key's
// tree and prints the key's values and the names of its direct subkeys.
int commandQuery(const KeyName& key, const std::vector<std::string>& rest)
{
    UniqueHKey handle;
    LONG result = openKey(key, KEY_READ, false, false, handle);
    if (result != ERROR_SUCCESS) {
        return failed("cannot open " + key.full() + ": " + regErrorText(result));
    }
    if (!rest.empty()) {
        TextValue value;
        value.name = rest[0];
        DWORD size = 0;
        // The first call passes no buffer and only learns the type and size.
        result = RegQueryValueEx(handle.get(), value.name.c_str(), nullptr, &value.type, nullptr, &size);
        // Retries with the new size when ERROR_MORE_DATA says the value grew between calls; any
        // other error ends the loop and is reported.
        while (result == ERROR_SUCCESS || result == ERROR_MORE_DATA) {
            value.data.resize(size);
            result = RegQueryValueEx(handle.get(), value.name.c_str(), nullptr, &value.type,
                reinterpret_cast<BYTE*>(value.data.data()), &size);
            if (result == ERROR_SUCCESS) {
                // The second call may return fewer bytes than were reserved.
                value.data.resize(size);
                std::printf("%s\n", plainData(value).c_str());
                return 0;
            }
        }
        return failed("cannot read \"" + value.name + "\" in " + key.full() + ": " + regErrorText(result));
    }
    TextDocument document;
    std::string failure;
    if (exportSettings(key.rootName, key.path, document, failure) != ERROR_SUCCESS) {
        return failed(failure);
    }
    // The first exported key is printed as the queried key and the rest as keys below it.
    const TextKey& top = document.keys.front();
    std::printf("%s%s\n", top.root.c_str(), top.path.empty() ? "" : ("\\" + top.path).c_str());
    for (const auto& value : top.values) {
        std::printf("    %s    %s    %s\n", value.name.empty() ? "(default)" : value.name.c_str(),
            typeName(value.type).c_str(), plainData(value).c_str());
    }
    for (std::size_t i = 1; i < document.keys.size(); ++i) {
        const auto& path = document.keys[i].path;
        // A direct subkey has no backslash after the top path and its separator: under top "A",
        // "A\B" prints as "B" and "A\B\C" is skipped.
        if (path.find('\\', top.path.empty() ? 0 : top.path.size() + 1) == std::string::npos) {
            std::printf("    [%s]\n", path.substr(top.path.empty() ? 0 : top.path.size() + 1).c_str());
        }
    }
    return 0;
}

int commandSet(const KeyName& key, const std::vector<std::string>& rest, bool isVolatile)
{
    if (rest.size() < 2) {
        return failed("set needs NAME TYPE [DATA...]");
    }
    const std::string& name = rest[0];
    const std::string type = rest[1];
    std::vector<std::string> data(rest.begin() + 2, rest.end());
    TextValue value;
    value.name = name;
    if (type == "dword") {
        // value.type holds the parsed number for a moment before it becomes the type.
        if (data.size() != 1 || !parseNumber(data[0], value.type)) {
            return failed("a dword needs one number from 0 to 4294967295 (decimal or 0x hexadecimal)");
        }
        const DWORD number = value.type;
        value.type = REG_DWORD;
        // The data is the number's four bytes in memory order.
        value.data.assign(reinterpret_cast<const char*>(&number), 4);
    } else if (type == "sz" || type == "expand_sz") {
        if (data.size() != 1) {
            return failed("a string value needs exactly one DATA argument");
        }
        value.type = type == "sz" ? REG_SZ : REG_EXPAND_SZ;
        // Strings are stored with their terminating NUL.
        value.data = data[0] + '\0';
    } else if (type == "multi_sz") {
        value.type = REG_MULTI_SZ;
        for (const auto& item : data) {
            // An empty item would read as the end of the list, so it is refused.
            if (item.empty()) {
                return failed("a multi_sz item cannot be empty");
            }
            value.data += item + '\0';
        }
        // The extra NUL ends the list; with no items the data is this single NUL.
        value.data += '\0';
    } else if (type == "binary") {
        value.type = REG_BINARY;
        // No DATA at all gives an empty binary value.
        if (data.size() > 1 || (data.size() == 1 && !parseBinary(data[0], value.data))) {
            return failed("binary data is one argument of hexadecimal byte pairs, such as 01ff00 or 01,ff,00");
        }
    } else {
        return failed("unknown type " + type + " (dword, sz, expand_sz, multi_sz, binary)");
    }
    UniqueHKey handle;
    // Opening for write with create set makes the key when missing, volatile if --volatile was
    // given.
    LONG result = openKey(key, KEY_WRITE, true, isVolatile, handle);
    if (result == ERROR_SUCCESS) {
        result = RegSetValueEx(handle.get(), name.c_str(), 0, value.type,
            reinterpret_cast<const BYTE*>(value.data.data()), static_cast<DWORD>(value.data.size()));
    }
    if (result != ERROR_SUCCESS) {
        return failed("cannot set \"" + name + "\" in " + key.full() + ": " + regErrorText(result));
    }
    // The value is echoed in the same form an export line uses.
    return done("set in " + key.full() + ": " + formatSettingsValue(value));
}

int commandDelete(const KeyName& key, const std::vector<std::string>& rest)
{
    LONG result;
    if (!rest.empty()) {
        UniqueHKey handle;
        result = openKey(key, KEY_SET_VALUE, false, false, handle);
        if (result == ERROR_SUCCESS) {
            result = RegDeleteValue(handle.get(), rest[0].c_str());
        }
        if (result != ERROR_SUCCESS) {
            return failed("cannot delete \"" + rest[0] + "\" in " + key.full() + ": " + regErrorText(result));
        }
        return done("deleted \"" + rest[0] + "\" in " + key.full());
    }
    if (key.path.empty()) {
        // An empty path means KEY named a root alone.
        return failed("a root cannot be deleted");
    }
    // Deletes the key together with all its subkeys and values.
    result = RegDeleteTree(key.root, key.path.c_str());
    if (result != ERROR_SUCCESS) {
        return failed("cannot delete " + key.full() + ": " + regErrorText(result));
    }
    return done("deleted " + key.full() + " with everything under it");
}

// Mends keys a program made volatile where ordinary keys belong: one line
// for each key that was volatile, else one that says what holds.
int commandPersist(const KeyName& key)
{
    std::vector<std::string> moved;
    DWORD disposition = 0;
    // moved receives the paths, below the root, of the keys that were volatile; disposition tells
    // whether the key was newly made.
    const LONG result = regMakeKeyPersistent(key.root, key.path.c_str(), moved, &disposition);
    if (result != ERROR_SUCCESS) {
        return failed("cannot make " + key.full() + " persistent: " + regErrorText(result));
    }
    for (const auto& path : moved) {
        // One line per moved key; the status from done is not needed since the run succeeded.
        done("made " + key.rootName + '\\' + path + " persistent (it was volatile), with its values");
    }
    if (!moved.empty()) {
        return 0;
    }
    // When nothing moved, the disposition separates a key made just now from one already
    // persistent.
    return done(disposition == REG_CREATED_NEW_KEY ? "made " + key.full() : key.full() + " is persistent already");
}

int commandList(const KeyName& key)
{
    TextDocument document;
    std::string failure;
    if (exportSettings(key.rootName, key.path, document, failure) != ERROR_SUCCESS) {
        return failed(failure);
    }
    // Depth counts path components: "" is 0 and "Software\Tessovar" is 2.
    const auto depthOf = [](const std::string& path) {
        return path.empty() ? 0 : static_cast<int>(std::count(path.begin(), path.end(), '\\')) + 1;
    };
    // Depths are taken relative to the first exported key, so the listed key prints at column 0.
    const int base = depthOf(document.keys.front().path);
    for (const auto& entry : document.keys) {
        const int depth = depthOf(entry.path) - base;
        const auto slash = entry.path.rfind('\\');
        // The listed key prints under its name as given; a key right under a root prints its whole
        // path, and any other key prints its last component.
        const std::string name = depth == 0 ? key.full()
            : slash == std::string::npos    ? entry.path
                                            : entry.path.substr(slash + 1);
        // "%*s" with an empty string pads two spaces per level: "Software\Tessovar\Orvel\Other"
        // under base depth 2 gets four spaces.
        std::printf("%*s%s%s\n", depth * 2, "", name.c_str(), entry.isVolatile ? " (volatile)" : "");
        for (const auto& value : entry.values) {
            std::printf("%*s%s\n", depth * 2 + 2, "", formatSettingsValue(value).c_str());
        }
    }
    return 0;
}

int commandExport(const KeyName& key, const std::vector<std::string>& rest)
{
    TextDocument document;
    std::string failure;
    if (exportSettings(key.rootName, key.path, document, failure) != ERROR_SUCCESS) {
        return failed(failure);
    }
    const std::string text = formatSettingsText(document);
    if (rest.empty()) {
        std::fwrite(text.data(), 1, text.size(), stdout);
        // Flushing reports a write error on standard output as a failure instead of exiting 0.
        return std::fflush(stdout) == 0 ? 0 : failed("cannot write the export");
    }
    // A new file that replaces the old one only when complete; readable as
    // any file the user makes (umask applies).
    const std::string& target = rest[0];
    // The file is written in full before it takes the target's place, with mode 0666 narrowed by
    // the umask.
    if (auto written = vemo::platform::replaceFileContents(target, text.data(), text.size(), 0666); !written) {
        return failed("cannot write " + target + ": " + written.error().message());
    }
    return done("exported " + key.full() + " to " + target);
}

int commandImport(const std::string& file)
{
    std::string text;
    if (file == "-") {
        // "-" reads all of standard input.
        text.assign(std::istreambuf_iterator<char>(std::cin), {});
    } else {
        std::ifstream in(file, std::ios::binary);
        if (!in) {
            // errno from the failed open gives the reason.
            return failed("cannot read " + file + ": " + std::strerror(errno));
        }
        text.assign(std::istreambuf_iterator<char>(in), {});
    }
    auto parsed = parseSettingsText(text);
    if (auto* error = std::get_if<TextError>(&parsed)) {
        // The error names the file and the line, with "-" standing for standard input.
        return failed(file + ":" + std::to_string(error->line) + ": " + error->message + "; nothing was imported");
    }
    std::string failure;
    // Parsing succeeded in full before anything is written to the store.
    if (importSettings(std::get<TextDocument>(parsed), failure) != ERROR_SUCCESS) {
        return failed(failure + "; nothing was imported");
    }
    const TextDocument& document = std::get<TextDocument>(parsed);
    return done("imported " + std::to_string(document.keys.size()) + (document.keys.size() == 1 ? " key" : " keys")
        + " from " + (file == "-" ? std::string("standard input") : file));
}

} // namespace

int main(int argc, char** argv)
{
    // Command-line handling for the subcommands; rest and keyText are shared by them because
    // exactly one subcommand runs.
    CLI::App app("The settings editor: reads and changes the settings store, and exports and imports whole trees "
                 "as text.",
        "vemo-reg");
    app.footer(kKeyHelp);
    app.require_subcommand(1);
    // Lets --volatile, an option of the top-level app, also be given after the subcommand name.
    app.fallthrough(); // --volatile may follow the command
    bool isVolatile = false;
    app.add_flag("--volatile", isVolatile, "add, set: make missing keys volatile");
    std::string keyText;
    std::vector<std::string> rest;
    std::string file;
    // Every subcommand made here requires KEY, stored in the shared keyText.
    auto withKey = [&](const char* name, const char* description) {
        auto* command = app.add_subcommand(name, description);
        command->add_option("KEY", keyText, "the key")->required();
        return command;
    };
    auto* query = withKey("query", "show the values of a key, or one value's data");
    query->add_option("NAME", rest, "the value")->expected(0, 1);
    auto* set = withKey("set",
        "set a value (TYPE: dword, sz, expand_sz, multi_sz, binary); the key is made when "
        "missing");
    // At least NAME and TYPE, then any number of DATA arguments.
    set->add_option("NAME TYPE DATA", rest, "the value's name, type and data")->expected(2, -1)->required();
    auto* add = withKey("add", "make a key");
    auto* remove = withKey("delete", "delete a value, or the key with everything under it");
    remove->add_option("NAME", rest, "the value")->expected(0, 1);
    auto* persist = withKey("persist",
        "make a key and the keys above it persistent where they are volatile, with their values (their volatile "
        "subkeys stay volatile); the key is made when missing");
    auto* list = withKey("list", "show a key's tree");
    auto* exportCommand = withKey("export", "write a key's tree as text (to standard output without FILE)");
    exportCommand->add_option("FILE", rest, "the text file")->expected(0, 1);
    auto* importCommand = app.add_subcommand("import", "apply a text written by export ('-' reads standard input)");
    importCommand->add_option("FILE", file, "the text file")->required();
    // A value means parsing ended the run, as for help or a usage error; the test expects status 2
    // for an unknown command.
    if (const auto exit = parseCommandLine(app, argc, argv)) {
        return *exit;
    }

    // import is handled first because it has no KEY to check.
    if (*importCommand) {
        return commandImport(file);
    }
    KeyName key;
    // Only the root is checked here; a bad path is reported later by the store call that uses it.
    if (!parseKeyName(keyText, key)) {
        return failed("KEY must start with HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER or HKEY_CLASSES_ROOT (or HKLM, "
                      "HKCU, HKCR): "
            + keyText);
    }
    if (*query) {
        return commandQuery(key, rest);
    }
    if (*set) {
        return commandSet(key, rest, isVolatile);
    }
    if (*add) {
        UniqueHKey handle;
        // Read access is enough, since the key is only made and then closed.
        LONG result = openKey(key, KEY_READ, true, isVolatile, handle);
        return result == ERROR_SUCCESS ? done("made " + key.full())
                                       : failed("cannot make " + key.full() + ": " + regErrorText(result));
    }
    if (*remove) {
        return commandDelete(key, rest);
    }
    if (*persist) {
        return commandPersist(key);
    }
    if (*list) {
        return commandList(key);
    }
    // Every other subcommand has returned above, so export is the one left.
    return commandExport(key, rest);
}
