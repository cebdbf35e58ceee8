// vemo-phonesim: a simulated phone on a pseudo-terminal, registered in the
// port map as "COMn", with a control channel. It prints one line when it is
// ready and runs until SIGINT, SIGTERM or the control channel's "quit".
//   vemo-phonesim [options] control COMMAND...
// sends one control command to a running phone and prints the answer.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/command_line.h"
#include "platform/folders.h"
#include "platform/local_socket.h"
#include "platform/termination_signals.h"
#include "platform/time_scale.h"
#include "sim/simulated_phone.h"

using namespace vemo;
using namespace vemo::sim;

namespace {

using namespace std::chrono_literals;

// One word of a control line: words with blanks, quotes or backslashes, and
// empty words, are quoted as the interpreter reads them.
std::string quoted(const std::string& word)
{
    // Plain words pass as they are. An empty word is quoted, or it would vanish from the line.
    if (!word.empty() && word.find_first_of(" \t\r\n\"\\") == std::string::npos) {
        return word;
    }
    std::string text = "\"";
    for (const char c : word) {
        if (c == '"' || c == '\\') {
            text += '\\';
        }
        text += c == '\n' ? std::string("\\n") : std::string(1, c);
    }
    return text + "\"";
}

// The control socket to talk to: the one given, the one of COMn, or the only
// phone's in the runtime folder.
platform::Result<std::filesystem::path> findControlSocket(const std::filesystem::path& given, int portNumber)
{
    // An explicit path wins over --com and is not checked here; connecting to it reports a missing
    // socket.
    if (!given.empty()) {
        return given;
    }
    auto runtime = platform::runtimeDirectory();
    if (!runtime) {
        return runtime.error();
    }
    // With a port number the name is built, not searched for: port 5 gives phonesim-COM5.sock in
    // the runtime folder, whether or not that phone runs.
    if (portNumber > 0) {
        return *runtime / ("phonesim-COM" + std::to_string(portNumber) + ".sock");
    }
    std::vector<std::filesystem::path> sockets;
    std::error_code error;
    // The error code keeps an unreadable folder from throwing; the loop then finds nothing and the
    // no-phone message follows.
    for (const auto& entry : std::filesystem::directory_iterator(*runtime, error)) {
        const std::string name = entry.path().filename().string();
        // Any phonesim-*.sock file counts, not only COMn ones.
        if (name.starts_with("phonesim-") && name.ends_with(".sock")) {
            sockets.push_back(entry.path());
        }
    }
    // Said in our words alone: no system call failed here.
    if (sockets.empty()) {
        return platform::systemError(0, "no simulated phone runs (no control socket in " + runtime->string() + ")");
    }
    // Two or more sockets are ambiguous, so none is picked.
    if (sockets.size() > 1) {
        return platform::systemError(0, "several simulated phones run: name one with --com or --control");
    }
    return sockets.front();
}

// The phone's options written after "control" ("control --com 5 quit"):
// leading --com N, --com=N, --control PATH and --control=PATH words are
// taken as before the word and removed; the command starts at the first
// other word. False, with why, for a value that is missing or no port.
bool takeLeadingControlOptions(std::vector<std::string>& words, int& portNumber, std::string& controlPath,
    std::string& why)
{
    // next counts the words taken by options. They are erased only after the loop, so the
    // reference into words stays valid while it runs.
    std::size_t next = 0;
    while (next < words.size()) {
        const std::string& word = words[next];
        const bool com = word == "--com" || word.starts_with("--com=");
        if (!com && word != "--control" && !word.starts_with("--control=")) {
            break;
        }
        // The first '=' splits off the value, so --control=a=b gives the path a=b; a bare --com at
        // the end of the words fails.
        const auto equals = word.find('=');
        std::string value;
        if (equals != std::string::npos) {
            value = word.substr(equals + 1);
            next += 1;
        } else if (next + 1 < words.size()) {
            value = words[next + 1];
            next += 2;
        } else {
            why = word + " needs a value";
            return false;
        }
        if (com) {
            char* end = nullptr;
            // strtol must use up the whole value: 5 passes, while 5x, an empty value, 0 and 101
            // fail, matching the range the --com option checks.
            const long number = std::strtol(value.c_str(), &end, 10);
            if (value.empty() || *end != '\0' || number < 1 || number > 100) {
                why = "--com: " + value + " is not a port number from 1 to 100";
                return false;
            }
            // A port given after control replaces one given before it.
            portNumber = static_cast<int>(number);
        } else {
            controlPath = value;
        }
    }
    // ["--com", "5", "nv-read", "0"] leaves ["nv-read", "0"].
    words.erase(words.begin(), words.begin() + static_cast<std::ptrdiff_t>(next));
    return true;
}

// Sends one command and prints the answer: exit 0 on "OK", 1 on "ERR" or
// when the phone cannot be reached.
int sendControlCommand(const std::filesystem::path& given, int portNumber, const std::vector<std::string>& words)
{
    auto path = findControlSocket(given, portNumber);
    if (!path) {
        std::fprintf(stderr, "vemo-phonesim: %s\n", path.error().message().c_str());
        return 1;
    }
    auto socket = platform::LocalSocket::connect(*path);
    if (!socket) {
        std::fprintf(stderr, "vemo-phonesim: %s\n", socket.error().message().c_str());
        return 1;
    }
    std::string line;
    for (const std::string& word : words) {
        // Words are joined with single blanks and quoted where needed, so the phone's interpreter
        // splits them back into the same words.
        line += (line.empty() ? "" : " ") + quoted(word);
    }
    line += '\n';
    const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(line.data()), line.size());
    // A failed send ends with exit 1 before any answer is read.
    if (const auto written = socket->writeAll(bytes, 5000ms); !written.ok()) {
        std::fprintf(stderr, "vemo-phonesim: cannot send the command: %s\n", written.error.message().c_str());
        return 1;
    }
    // The answer's last line starts with "OK" or "ERR".
    std::string answer;
    // lineStart marks the first line not yet checked, so each read scans only new complete lines,
    // and a partial line waits for more bytes.
    std::size_t lineStart = 0;
    std::uint8_t buffer[4096];
    for (;;) {
        // Each read waits up to ten seconds. A timeout, an error or a closed socket prints
        // whatever arrived and fails.
        const auto io = socket->read(buffer, 10000ms);
        if (io.status != platform::IoStatus::Ok || io.count == 0) {
            std::fputs(answer.c_str(), stdout);
            std::fprintf(stderr, "vemo-phonesim: the phone closed the control channel without an answer\n");
            return 1;
        }
        answer.append(reinterpret_cast<const char*>(buffer), io.count);
        for (std::size_t end; (end = answer.find('\n', lineStart)) != std::string::npos; lineStart = end + 1) {
            const std::string_view last(answer.data() + lineStart, end - lineStart);
            // The first complete line starting with OK or ERR ends the answer. Everything up to
            // and including it is printed, and any bytes after it are dropped: "info\nOK\n" prints
            // both lines and exits 0.
            if (last.starts_with("OK") || last.starts_with("ERR")) {
                std::fwrite(answer.data(), 1, end + 1, stdout);
                return last.starts_with("OK") ? 0 : 1;
            }
        }
    }
}

// Why `text` is not an ESN of up to eight hex digits ("" when it is).
std::string esnProblem(const std::string& text)
{
    char* end = nullptr;
    // errno is cleared so an overflow from strtoull is not confused with an earlier error.
    errno = 0;
    const unsigned long long value = std::strtoull(text.c_str(), &end, 16);
    // strtoull accepts a leading sign, hence the explicit checks. 1a2B3c4d passes, 123456789 fails
    // on length and 12g4 fails on the g.
    const bool good = !text.empty() && text.size() <= 8 && errno == 0 && *end == '\0' && text[0] != '-'
        && text[0] != '+' && value <= 0xFFFFFFFFull;
    return good ? "" : "--esn takes up to eight hex digits";
}

// --nv names a file the phone reads at start and may write at exit.
std::string nvFileProblem(const std::string& text)
{
    std::error_code error;
    // A path whose status cannot be read comes out as not existing and gets the no-file message.
    const auto status = std::filesystem::status(text, error);
    // The folder case is checked first, so a folder gets its own message.
    if (std::filesystem::is_directory(status)) {
        return text + " is a folder, not an NV store file";
    }
    if (!std::filesystem::exists(status)) {
        return "no NV store file " + text;
    }
    return std::filesystem::is_regular_file(status) ? "" : text + " is not a regular file";
}

// What the command line asks for.
struct CommandLine {
    // Handed to SimulatedPhone::start once prepare has filled its config; most other fields are
    // raw option values that prepare turns into it.
    SimulatedPhoneOptions options;
    std::string nvFile;
    bool saveAtExit = false;
    std::string esn;
    std::string spc;
    // Optionals tell an option not given from any value, so an absent one leaves the config
    // default in place.
    std::optional<int> model;
    std::optional<int> firmware;
    std::optional<std::string> buildText;
    std::string featureMask;
    // IsMember limits these three to the listed words, so prepare compares them as text.
    std::string ftm = "75";
    std::string efs = "efs2";
    std::string iteration = "entries";
    bool data = false;
    bool noStatus = false;
    bool noRateSwitch = false;
    bool noControl = false;
    // Plain milliseconds; prepare applies the time scale.
    long rebootMs = 500;
    bool flashable = false;
    std::string flashFolder;
    bool pace = false;
    std::string controlPath;
    std::string usb;
    std::string usbInstance;
    // Set by declare. main tests it to choose between sending one command and running a phone.
    CLI::App* control = nullptr;
};

// "VVVV:PPPP" (hexadecimal) -> the two ids; nothing when malformed.
std::optional<std::pair<std::uint16_t, std::uint16_t>> parseUsbIds(const std::string& text)
{
    const auto colon = text.find(':');
    // Each side must have one to four hex digits around exactly one colon: 1209:0001 passes, while
    // :0001, 12345:1 and 1:2:3 fail. Four hex digits always fit the 16-bit casts.
    if (colon == std::string::npos || colon == 0 || colon > 4 || text.size() - colon - 1 == 0
        || text.size() - colon - 1 > 4 || text.find_first_not_of("0123456789abcdefABCDEF:") != std::string::npos
        || text.find(':', colon + 1) != std::string::npos) {
        return std::nullopt;
    }
    return std::pair{static_cast<std::uint16_t>(std::stoul(text.substr(0, colon), nullptr, 16)),
        static_cast<std::uint16_t>(std::stoul(text.substr(colon + 1), nullptr, 16))};
}

// Binds options to fields of line, so line must outlive the parse. Each check returns empty text
// for good input and the message otherwise.
void declare(CLI::App& app, CommandLine& line)
{
    app.add_option("--com", line.options.portNumber, "register the phone as COMN (default: the first free number)")
        ->check(CLI::Range(1, 100));
    app.add_option("--nv", line.nvFile, "load the NV store from FILE")
        ->type_name("FILE")
        ->check(platform::checkedBy("", nvFileProblem));
    // needs makes --save-nv without --nv a parse error.
    app.add_flag("--save-nv", line.saveAtExit, "write NV changes back to FILE at exit")->needs("--nv");
    app.add_option("--esn", line.esn, "the ESN (NV item 0)")
        ->type_name("HEX")
        ->check(platform::checkedBy("", esnProblem));
    app.add_option("--model", line.model, "the model id the phone reports (0 to 255, default 94)")
        ->check(CLI::Range(0, 255));
    app.add_option("--firmware", line.firmware, "the firmware revision the phone reports (0 to 65535, default 259)")
        ->check(CLI::Range(0, 0xFFFF));
    app.add_option("--build-text", line.buildText,
           "the software build text of the extended build id reply (up to 255 printable characters)")
        ->type_name("TEXT")
        ->check(platform::checkedBy("", [](const std::string& text) {
            return isPhoneText(text, kLongestBuildText)
                ? std::string()
                : std::string("--build-text takes up to 255 printable characters");
        }));
    app.add_option("--feature-mask", line.featureMask, "the feature query mask, 1 to 54 bytes")
        ->type_name("HEX")
        ->check(platform::checkedBy("", [](const std::string& text) {
            const auto bytes = parseHex(text);
            // Text that is not hex, an empty mask and one longer than kMaxFeatureMask are refused.
            // prepare relies on this when it dereferences the parse.
            return bytes && !bytes->empty() && bytes->size() <= kMaxFeatureMask
                ? std::string()
                : std::string("--feature-mask takes 1 to 54 hex bytes");
        }));
    app.add_option("--spc", line.spc, "the service programming code (default 000000)")
        ->type_name("CODE")
        ->check(platform::checkedBy("", [](const std::string& text) {
            // Only the length is checked: any six characters pass, digits or not.
            return text.size() == 6 ? std::string() : std::string("--spc takes six characters");
        }));
    app.add_flag("--data", line.data, "start as a data phone that takes AT commands");
    app.add_option("--ftm", line.ftm, "factory-test request forms taken: 75, 59, both or none (default 75)")
        ->check(CLI::IsMember({"75", "59", "both", "none"}));
    app.add_option("--efs", line.efs, "file-system requests taken: efs2, old (0x59) or none (default efs2)")
        ->check(CLI::IsMember({"efs2", "old", "none"}));
    app.add_option("--old-iteration", line.iteration,
           "the older protocol's folder iteration: entries, again (status 20 first) or none (status 10)")
        ->check(CLI::IsMember({"entries", "again", "none"}));
    app.add_flag("--no-status", line.noStatus, "refuse the status request 0x0C");
    app.add_flag("--no-rate-switch", line.noRateSwitch, "answer the rate request 0x5C with 0x5C 0x01 0x00 and stay");
    app.add_option("--reboot-ms", line.rebootMs,
           "how long a reset keeps the phone silent (default 500, scaled by VEMO_TIME_SCALE)")
        ->check(CLI::Range(0L, 600000L));
    app.add_flag("--flashable", line.flashable,
        "after the download switch, a Kelb boot loader that starts a streaming flash programmer");
    // A missing folder passes here; runPhone creates it after the phone starts.
    app.add_option("--flash", line.flashFolder, "keep the flash contents in DIR (made if missing; implies --flashable)")
        ->type_name("DIR")
        ->check(platform::checkedBy("", [](const std::string& text) {
            std::error_code error;
            const auto status = std::filesystem::status(text, error);
            return !std::filesystem::exists(status) || std::filesystem::is_directory(status)
                ? std::string()
                : text + " is not a folder";
        }));
    app.add_flag("--pace", line.pace, "bytes take the time a serial line at the rate the host set takes, both ways");
    app.add_option("--control", line.controlPath, "the control socket (default <runtime folder>/phonesim-COMn.sock)")
        ->type_name("PATH");
    app.add_flag("--no-control", line.noControl, "no control channel");
    app.add_option("--usb", line.usb,
           "present a USB phone VID:PID (hexadecimal): interface 1 is this port, interfaces 0 (a modem "
           "that answers AT commands with OK) and 2 are further ports")
        ->type_name("VID:PID")
        ->check(platform::checkedBy("", [](const std::string& text) {
            return parseUsbIds(text) ? std::string() : text + " is not VID:PID in hexadecimal (e.g. 1209:0001)";
        }));
    app.add_option("--usb-instance", line.usbInstance,
           "the USB device's instance text that groups its interfaces (default sim-<pid>)")
        ->type_name("TEXT")
        ->needs("--usb")
        ->check(platform::checkedBy("", [](const std::string& text) {
            const bool printable = std::all_of(text.begin(), text.end(),
                [](char c) { return static_cast<unsigned char>(c) > 0x20 && static_cast<unsigned char>(c) < 0x7F; });
            return !text.empty() && text.size() <= 12 && printable
                ? std::string()
                : std::string("--usb-instance takes 1 to 12 printable characters without blanks");
        }));
    line.control = app.add_subcommand("control",
        "send one command to a running phone's control socket (the one of --com N or --control PATH, "
        "else the only one running) and print the answer; \"control help\" lists the commands");
    // Every word after control goes to remaining(), even ones that look like options, and main
    // parses them.
    line.control->prefix_command(); // the command's words are the phone's, and may start with '-'
    line.control->footer("The words after \"control\" are the command: vemo-phonesim [--com N | --control PATH] "
                         "control COMMAND [WORD...]; --com N and --control PATH may also come right after "
                         "\"control\". A running phone answers: \"control help\" too.\n"
                         "Example: vemo-phonesim control --com 5 nv-read 0");
}

// The phone's options from the command line, with its NV store loaded;
// the exit code when the store cannot be loaded.
std::optional<int> prepare(CommandLine& line)
{
    SimulatedPhoneOptions& options = line.options;
    // Config fields change only for options given, so an absent option keeps the default the
    // options already hold.
    if (!line.spc.empty()) {
        options.config.spc = line.spc;
    }
    if (line.model) {
        setModelId(options.config, static_cast<std::uint8_t>(*line.model));
    }
    if (line.firmware) {
        options.config.version.firmwareRevision = static_cast<std::uint16_t>(*line.firmware);
    }
    if (line.buildText) {
        options.config.buildId.softwareRevision = *line.buildText;
    }
    if (!line.featureMask.empty()) {
        // The --feature-mask check has already parsed this text, so the parse succeeds here.
        options.config.featureMask = *parseHex(line.featureMask);
    }
    if (line.data) {
        options.config.bootMode = PhoneMode::Data;
    }
    // "both" sets both forms and "none" neither: --ftm 59 gives ftmType75 false and ftmType59
    // true.
    options.config.ftmType75 = line.ftm == "75" || line.ftm == "both";
    options.config.ftmType59 = line.ftm == "59" || line.ftm == "both";
    // Any word but old or none, including the default efs2, selects Efs2.
    options.config.efsProtocol = line.efs == "old" ? EfsProtocol::Old
        : line.efs == "none"                       ? EfsProtocol::None
                                                   : EfsProtocol::Efs2;
    options.config.oldIteration = line.iteration == "again" ? OldIteration::AskAgain
        : line.iteration == "none"                          ? OldIteration::Unsupported
                                                            : OldIteration::Entries;
    options.config.statusRequest = !line.noStatus;
    options.config.rateSwitch = !line.noRateSwitch;
    options.config.rebootTime = platform::scaled(Milliseconds(line.rebootMs));
    // --flash alone also makes the phone flashable.
    options.config.flashable = line.flashable || !line.flashFolder.empty();
    options.config.pace = line.pace;
    options.controlPath = line.controlPath;
    options.control = !line.noControl;
    // The empty default fails to parse, so without --usb the field stays unset. The default
    // instance text carries this process's id, as sim-4242.
    if (const auto ids = parseUsbIds(line.usb)) {
        options.usb = UsbPresentation{ids->first, ids->second,
            line.usbInstance.empty() ? "sim-" + std::to_string(::getpid()) : line.usbInstance};
    }

    // Without --nv the phone starts from the defaults; a loaded file replaces them entirely.
    NvStore nv = NvStore::defaults();
    if (!line.nvFile.empty()) {
        auto loaded = NvStore::load(line.nvFile);
        if (!loaded) {
            std::fprintf(stderr, "vemo-phonesim: %s\n", loaded.error().message().c_str());
            return 1;
        }
        nv = std::move(*loaded);
        // The file name is kept only when one was loaded, so a save at exit has a target.
        options.nvFile = line.nvFile;
    }
    if (!line.esn.empty()) {
        // The --esn check has passed, so no parse error is checked here.
        const auto esn = static_cast<std::uint32_t>(std::strtoull(line.esn.c_str(), nullptr, 16));
        // Least significant byte first: 1A2B3C4D is stored as 4D 3C 2B 1A. The store is then
        // marked saved before the phone is given it.
        const std::uint8_t bytes[] = {static_cast<std::uint8_t>(esn), static_cast<std::uint8_t>(esn >> 8),
            static_cast<std::uint8_t>(esn >> 16), static_cast<std::uint8_t>(esn >> 24)};
        nv.setItem(0, bytes, true);
        nv.markSaved();
    }
    options.nv = std::move(nv);
    return std::nullopt;
}

// Runs the phone until a termination signal or "quit"; saves its NV store
// when asked to.
int runPhone(CommandLine& line)
{
    platform::TerminationSignals signals; // before any thread starts
    // The lambda holds a reference to signals, which outlives the phone because phone->reset()
    // runs before this function returns. A quit on the control channel ends the wait below just as
    // a signal does.
    line.options.onQuit = [&signals] { signals.interrupt(); };
    auto phone = SimulatedPhone::start(std::move(line.options));
    if (!phone) {
        std::fprintf(stderr, "vemo-phonesim: %s\n", phone.error().message().c_str());
        return 1;
    }
    if (!line.flashFolder.empty()) {
        const std::filesystem::path folder = line.flashFolder;
        std::error_code error;
        // An existing folder keeps its permissions; a new one is made owner-only. Errors from
        // making it are collected in error and not examined.
        if (!std::filesystem::exists(folder, error)) {
            std::filesystem::create_directories(folder, error);
            std::filesystem::permissions(folder, std::filesystem::perms::owner_all, error);
        }
        // withPhone runs the lambda on the phone's state under the engine's lock and returns its
        // result, here the load's status.
        const auto status = (*phone)->engine().withPhone([&](PhoneState& state) {
            state.flash.folder = folder;
            return state.flash.store.load(folder);
        });
        if (!status) {
            std::fprintf(stderr, "vemo-phonesim: %s\n", status.error().message().c_str());
            return 1;
        }
    }
    // This one line on stdout tells a waiting caller the phone is ready; the flush sends it even
    // when stdout is a pipe.
    std::printf("vemo-phonesim: %s %s control=%s\n", (*phone)->portName().c_str(), (*phone)->devicePath().c_str(),
        (*phone)->controlPath().empty() ? "none" : (*phone)->controlPath().c_str());
    if (!line.usb.empty()) {
        // The interfaces 0, 1 and 2, as the phone scan gives them.
        std::printf("vemo-phonesim: usb %s interfaces COM%d %s COM%d\n", line.usb.c_str(), (*phone)->modemPortNumber(),
            (*phone)->portName().c_str(), (*phone)->extraPortNumber());
    }
    std::fflush(stdout);

    // Blocks until a termination signal or the control channel's quit.
    signals.wait();

    int result = 0;
    // A save happens only with --save-nv, and only when the NV store reports changes.
    if (line.saveAtExit && (*phone)->engine().withPhone([](PhoneState& state) { return state.nv.changed(); })) {
        if (auto status = (*phone)->saveNv(); !status) {
            std::fprintf(stderr, "vemo-phonesim: %s\n", status.error().message().c_str());
            result = 1;
        }
    }
    (*phone)->engine().withPhone([](PhoneState& state) { state.flash.persist(); });
    // Destroying the phone stops it while signals is still alive.
    phone->reset();
    return result;
}

} // namespace

int main(int argc, char** argv)
{
    CLI::App app("A simulated phone on a pseudo-terminal, registered in the port map as \"COMn\". It prints one "
                 "line when it is ready and runs until interrupted or told to quit on its control socket.",
        "vemo-phonesim");
    CommandLine line;
    declare(app, line);
    // A returned exit code means parsing ended the program, for help or a bad option.
    if (const auto exit = platform::parseCommandLine(app, argc, argv)) {
        return *exit;
    }
    if (*line.control) {
        std::vector<std::string> words = line.control->remaining();
        std::string why;
        // Options after control overwrite those given before it.
        if (!takeLeadingControlOptions(words, line.options.portNumber, line.controlPath, why)) {
            std::fprintf(stderr, "vemo-phonesim: %s\n", why.c_str());
            // Exit 2 marks a usage error; failures to reach the phone exit 1.
            return 2;
        }
        if (words.empty()) {
            std::fprintf(stderr, "vemo-phonesim: control needs a command (try: vemo-phonesim control help)\n");
            return 2;
        }
        return sendControlCommand(line.controlPath, line.options.portNumber, words);
    }
    // prepare returns an exit code only when the NV store cannot be loaded.
    if (const auto exit = prepare(line)) {
        return *exit;
    }
    return runPhone(line);
}
