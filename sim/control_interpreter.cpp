/*
 * Turns text lines of the control channel into calls on the phone engine. execute splits a line
 * with tokenize, finds its first word in the fixed commands() table and calls that row's member
 * handler with a Call, whose options are the unquoted key=value words and whose args are the rest.
 * Each handler checks its words, then changes the phone through engine_ (often inside withPhone)
 * or through a host hook. It returns text ending in a line from control::ok or control::err. The
 * emission commands and every share buildPacket, which splits the words again from a given
 * position.
 */
#include "sim/control_interpreter.h"

#include <algorithm>
#include <map>

#include "sim/async_packets.h"

namespace vemo::sim {

using control::err;
using control::ok;

// An empty detail gives a bare "OK" line, else "OK <detail>". Handlers that list data put their
// lines first and this line last.
std::string control::ok(const std::string& detail)
{
    return detail.empty() ? "OK\n" : "OK " + detail + "\n";
}

std::string control::err(const std::string& why)
{
    return "ERR " + why + "\n";
}

namespace {

// Empty when parseInteger refuses the text for the range low to high.
std::optional<long long> numberIn(std::string_view text, long long low, long long high)
{
    return parseInteger(text, low, high);
}

// The words from `first` on: key=value words (not quoted) are options, the
// rest positional.
ControlInterpreter::Call split(const std::vector<ControlInterpreter::Token>& words, std::size_t first)
{
    // Words are kept whole in the Call so handlers such as every and emitPacket can split again
    // from another position. Example: reply match=4b "a=b" =5 01 gives option match and args a=b,
    // =5 and 01, since quoted words and a leading '=' stay positional; a repeated key keeps its
    // last value.
    ControlInterpreter::Call call{words, words[first].text, {}, {}};
    for (std::size_t i = first + 1; i < words.size(); ++i) {
        const auto& word = words[i];
        const auto equals = word.text.find('=');
        if (!word.quoted && equals != std::string::npos && equals > 0) {
            call.options[word.text.substr(0, equals)] = word.text.substr(equals + 1);
        } else {
            call.args.push_back(word.text);
        }
    }
    return call;
}

// The requests a rule applies to and how many times (-1: until cleared):
// the match= and times= options of reply, patch and fault.
struct RuleScope {
    // The bytes of match=, empty when the option is absent.
    Bytes match;
    int times;
};

std::optional<RuleScope> ruleScope(const ControlInterpreter::Call& call)
{
    const auto match = call.hex("match");
    // Without times= a rule applies once.
    const auto times = call.number("times", 1, -1, 1000000000);
    if (!match || !times) {
        return std::nullopt;
    }
    return RuleScope{*match, static_cast<int>(*times)};
}

} // namespace

ControlInterpreter::ControlInterpreter(PhoneEngine& engine, Hooks hooks)
    : engine_(engine)
    , hooks_(std::move(hooks))
{
}

// Spaces, tabs, CR and LF separate words. A double quote starts a quoted word that keeps blanks
// and turns \n, \t and \r into control characters; any other escaped character, a quote too,
// stands for itself. A quote inside an unquoted word is plain text, and "ab"cd gives two words, ab
// and cd. An open quote makes the whole line fail.
std::optional<std::vector<ControlInterpreter::Token>> ControlInterpreter::tokenize(std::string_view line)
{
    std::vector<Token> words;
    std::size_t i = 0;
    while (i < line.size()) {
        if (line[i] == ' ' || line[i] == '\t' || line[i] == '\r' || line[i] == '\n') {
            ++i;
            continue;
        }
        Token token;
        if (line[i] == '"') {
            token.quoted = true;
            ++i;
            bool closed = false;
            while (i < line.size()) {
                char c = line[i++];
                if (c == '"') {
                    closed = true;
                    break;
                }
                // A backslash as the last character has nothing to escape and is kept as it is;
                // the quote is then still open, so the line fails.
                if (c == '\\' && i < line.size()) {
                    const char escaped = line[i++];
                    c = escaped == 'n' ? '\n' : escaped == 't' ? '\t' : escaped == 'r' ? '\r' : escaped;
                }
                token.text.push_back(c);
            }
            if (!closed) {
                return std::nullopt;
            }
        } else {
            while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r' && line[i] != '\n') {
                token.text.push_back(line[i++]);
            }
        }
        words.push_back(std::move(token));
    }
    return words;
}

std::string ControlInterpreter::execute(std::string_view line)
{
    // An unterminated quote and a blank line are refused before any lookup.
    const auto words = tokenize(line);
    if (!words) {
        return err("unterminated quote");
    }
    if (words->empty()) {
        return err("empty command");
    }
    const std::string& name = words->front().text;
    // The table is searched in order and the first matching name runs; names are compared exactly,
    // so case matters.
    for (const Command& command : commands()) {
        if (command.name == name) {
            // The handler is a member pointer called on this interpreter with the line split from
            // its first word.
            return (this->*command.handler)(split(*words, 0));
        }
    }
    return err("unknown command \"" + name + "\" (try help)");
}

std::span<const ControlInterpreter::Command> ControlInterpreter::commands()
{
    using C = ControlInterpreter;
    // static constexpr, so the returned span stays valid for the program's life. Several names
    // share a handler that tells them apart by call.command (emitPacket, ftmValue, nvAccess,
    // efsChange, prlAccess, phoneSwitch, efsShortWrites); help prints the rows in this order.
    static constexpr Command kCommands[] = {
        {"help", "help [<command>]", "these lines, or one command's", &C::help},
        {"info", "info", "mode, online flag, request count, port and device", &C::info},
        {"mode", "mode [data|diag|download|programmer]", "show or set the phone's mode", &C::mode},
        {"online", "online 0|1", "take the phone offline or online", &C::online},
        {"reboot", "reboot", "reset: silent for the reboot time, then in its boot mode", &C::reboot},
        {"stay-away", "stay-away 0|1", "a reset by the mode control leaves the phone away for good (1), or not (0)",
            &C::stayAway},
        {"emit", "emit <hex>...", "send one framed packet", &C::emitPacket},
        {"emit-raw", "emit-raw <hex>...", "send bytes as they are, unframed", &C::emitRaw},
        {"emit-log", "emit-log <code> [<hex>...]", "send a log packet", &C::emitPacket},
        {"emit-ftm-log", "emit-ftm-log <id> [<hex>...]", "send a factory-test log packet", &C::emitPacket},
        {"emit-message", "emit-message <ssid> <line> \"<format>\" \"<file>\" [<arg>...]", "send an extended message",
            &C::emitPacket},
        {"emit-key", "emit-key press|release <code>", "send a key message", &C::emitPacket},
        {"emit-event", "emit-event <id-word> [<hex>...]", "send an event report", &C::emitPacket},
        {"emit-stream", "emit-stream <level> <line> \"<format>\" \"<file>\" [<code>...]", "send a streaming message",
            &C::emitPacket},
        {"every", "every <ms> <count> <emit-command>", "repeat a framed emission (count -1: for ever); answers its id",
            &C::every},
        {"cancel", "cancel <id>", "stop a repeated emission", &C::cancel},
        {"reply", "reply [match=<hex>] [times=<n>] [delay=<ms>] [<hex>...]",
            "answer requests that start with match by these packets (none: stay silent)", &C::reply},
        {"patch", "patch [match=<hex>] offset=<n> bytes=<hex> [times=<n>]",
            "overwrite bytes of the replies to matching requests (offset < 0 counts from the end)", &C::patch},
        {"fault",
            "fault drop|delay|crc|split|merge|stale|wrong-code|overlong|disconnect|hangup [match=<hex>] [times=<n>] "
            "[ms=<n>] [at=<n>] [size=<n>] [byte=<n>] [packet=<hex>]",
            "spoil the replies to matching requests", &C::fault},
        {"nv-status", "nv-status <item> <status> [times=<n>]", "answer requests for an NV item with this status",
            &C::nvStatus},
        {"ftm-value", "ftm-value <name> <value>",
            "set a factory-test value the phone reads back or a knob (factory_test_state.h names them)", &C::ftmValue},
        {"ftm-autocal", "ftm-autocal [<hex>...]",
            "set the data of the next GSM autocalibration log (none: the default)", &C::ftmValue},
        {"nv-read", "nv-read <item>[<index>]", "show an NV item's data", &C::nvAccess},
        {"nv-write", "nv-write <item>[<index>] <hex>...", "set an NV item's data (the bytes as nv-read shows them)",
            &C::nvAccess},
        {"nv-save", "nv-save [<path>]", "write the NV store to its file or to path", &C::nvSave},
        {"efs-ls", "efs-ls <path>", "list a folder of the phone's file system", &C::efsList},
        {"efs-get", "efs-get <path>", "show a file's bytes", &C::efsGet},
        {"efs-put", "efs-put <path> [<hex>...]", "make or replace a file", &C::efsChange},
        {"efs-mkdir", "efs-mkdir <path>", "make a folder", &C::efsChange},
        {"efs-rm", "efs-rm <path>", "remove a file, link or empty folder", &C::efsChange},
        {"efs-short-writes", "efs-short-writes <count> <max-bytes>", "store at most max-bytes of the next count writes",
            &C::efsShortWrites},
        {"efs-short-reads", "efs-short-reads <path> <count> <max-bytes>",
            "hand out at most max-bytes (and report success) for the next count reads of a file", &C::efsShortWrites},
        {"log-mask", "log-mask <equipment>", "show an equipment's last item and log mask", &C::logMask},
        {"logging", "logging", "show the message level, event switch and filter count", &C::logging},
        {"prl", "prl <nam>", "show the roaming list stored for a NAM", &C::prlAccess},
        {"prl-put", "prl-put <nam> <hex>...", "store a roaming list for a NAM", &C::prlAccess},
        {"prl-erase", "prl-erase <nam>", "forget the roaming list of a NAM", &C::prlAccess},
        {"prl-busy", "prl-busy <chunks>", "answer the next chunks of a list write with \"send again\"",
            &C::phoneSwitch},
        {"spc-refused", "spc-refused 0|1", "refuse SPC entry in this mode (0x42)", &C::phoneSwitch},
        {"dyn-put-result", "dyn-put-result <0-255>",
            "answer dynamic-feature puts with this result byte (not 0: the record is not taken)", &C::phoneSwitch},
        {"sim-knob",
            "sim-knob gsdi-status|zero-response-id|count-two-first|missing-response|response-ms|length-excess|"
            "capture-status <value>",
            "make the SIM or the display capture misbehave (sim_card.h)", &C::simKnob},
        {"nv-backup", "nv-backup [answer|refuse|late] [status=<n>] [ms=<n>]",
            "show or set how the in-phone NV backup request is answered (refuse: a failing status, late: the response "
            "after ms, 11000 by default); shows it and how often it was asked",
            &C::nvBackup},
        {"identity", "identity [<model> [<firmware>]]",
            "show or set the model id (0 to 255) and firmware revision (0 to 65535) the phone reports", &C::identity},
        {"build-id", "build-id [\"<software build>\" [\"<model name>\"]]",
            "show or set the texts of the extended build id (up to 255 printable characters each)", &C::buildId},
        {"feature-mask", "feature-mask [<hex>...]", "show or set the feature query mask (1 to 54 bytes)",
            &C::featureMask},
        {"flash", "flash", "the flash: go address, RAM taken, and each partition's size and SHA-1", &C::flashInfo},
        {"flash-dump", "flash-dump linear|table|<partition> [offset=<n>] [length=<n>]",
            "show the bytes of linear flash, the partition table or a partition", &C::flashDump},
        {"flash-fault",
            "flash-fault nak <reason>|drop-acks <n>|reorder-acks <n>|error <code>|hello-version <v>|window <n>|"
            "block-size <n>|feature-byte 0|1|features <hex>|partition-status <s>|open-status <s>|reset-reply 11|12|"
            "stay-off 0|1|kelb-programmer 0|1|kelb-version <v>|kelb-max-write <n>|fail-image <n>|programmer-start <ms>|"
            "clear [times=<n>] [mode=<m>] [command=<hex>]",
            "make the boot loader or the flash programmer misbehave", &C::flashFault},
        {"flash-save", "flash-save", "write the flash to its folder now", &C::flashSave},
        {"requests", "requests [after=<n>] [match=<hex>[,<hex>...]]",
            "the requests received (after sequence n; only those that start with one of the match bytes)",
            &C::requests},
        {"clear-requests", "clear-requests", "forget the requests received", &C::clearRequests},
        {"clear", "clear", "remove every reply, patch, fault and NV status rule", &C::clear},
        {"unplug", "unplug", "take the phone off its port", &C::unplug},
        {"plug", "plug", "put it back", &C::plug},
        {"quit", "quit", "end the phone", &C::quit},
    };
    return kCommands;
}

// An empty name gives every row; a name that matches nothing gives an empty string, which help
// turns into an error.
std::string ControlInterpreter::helpText(std::string_view name)
{
    std::string text;
    for (const Command& command : commands()) {
        if (name.empty() || command.name == name) {
            text.append(command.synopsis).append("\n    ").append(command.help).append("\n");
        }
    }
    return text;
}

const std::string* ControlInterpreter::Call::option(const char* name) const
{
    // The pointer is into this Call's options map and is null when the option was not given.
    const auto it = options.find(name);
    return it == options.end() ? nullptr : &it->second;
}

std::optional<long long> ControlInterpreter::Call::number(const char* name, long long fallback, long long low,
    long long high) const
{
    const std::string* text = option(name);
    // The fallback is returned as it is, even outside low to high: fault passes byte fallback -1
    // with low 0, so an absent byte= yields -1 while a given one must be 0 to 255.
    return text ? numberIn(*text, low, high) : std::optional<long long>(fallback);
}

std::optional<Bytes> ControlInterpreter::Call::hex(const char* name) const
{
    const std::string* text = option(name);
    // Absent gives empty bytes, present but not hex gives no value, so callers tell "not given"
    // from "bad" by the optional.
    return text ? parseHex(*text) : std::optional<Bytes>(Bytes{});
}

// Each argument is parsed on its own and the results are joined: 01 0203 gives 01 02 03. No
// arguments give empty bytes, not a failure, so callers that need bytes check for emptiness.
std::optional<Bytes> ControlInterpreter::Call::hexFrom(std::size_t first) const
{
    Bytes bytes;
    for (std::size_t i = first; i < args.size(); ++i) {
        const auto word = parseHex(args[i]);
        if (!word) {
            return std::nullopt;
        }
        bytes.insert(bytes.end(), word->begin(), word->end());
    }
    return bytes;
}

std::optional<Bytes> ControlInterpreter::buildPacket(const std::vector<Token>& words, std::size_t first,
    std::string& error)
{
    // The words are split again from first, which lets every pass the tail of its own line.
    const Call call = split(words, first);
    const std::string& command = call.command;
    const auto& args = call.args;
    // One timestamp from the engine serves the whole packet.
    const std::uint64_t stamp = engine_.timestamp();
    if (command == "emit") {
        const auto packet = call.hexFrom(0);
        // emit takes its bytes exactly as given and needs at least one.
        if (!packet || packet->empty()) {
            error = "emit needs one hex packet";
            return std::nullopt;
        }
        return packet;
    }
    if (command == "emit-log" || command == "emit-ftm-log" || command == "emit-event") {
        // The code must fit 16 bits; the payload after it may be empty.
        const auto code = args.empty() ? std::nullopt : numberIn(args[0], 0, 0xFFFF);
        const auto payload = call.hexFrom(1);
        if (!code || !payload) {
            error = command + " needs a 16-bit code and optional hex bytes";
            return std::nullopt;
        }
        const auto value = static_cast<std::uint16_t>(*code);
        if (command == "emit-log") {
            return makeLogPacket(value, *payload, stamp);
        }
        if (command == "emit-ftm-log") {
            return makeFtmLogPacket(value, *payload, stamp);
        }
        return makeEventReport(value, *payload, stamp);
    }
    if (command == "emit-key") {
        // When the argument count is not 2, code is empty and the check below stops before reading
        // args[0].
        const auto code = args.size() == 2 ? numberIn(args[1], 0, 0xFFFF) : std::nullopt;
        if (!code || (args[0] != "press" && args[0] != "release")) {
            error = "emit-key needs press|release and a hardware key code";
            return std::nullopt;
        }
        return makeKeyMessage(args[0] == "press", static_cast<std::uint16_t>(*code), stamp);
    }
    if (command == "emit-message" || command == "emit-stream") {
        if (args.size() < 4) {
            error = command + " needs a number, a line, a format and a file";
            return std::nullopt;
        }
        // args[0] is the subsystem for emit-message and the level for emit-stream; args[2] and
        // args[3] are the format and file texts.
        const auto first = numberIn(args[0], 0, 0xFFFF);
        const auto lineNumber = numberIn(args[1], 0, 0xFFFF);
        std::vector<std::uint32_t> values;
        for (std::size_t i = 4; i < args.size(); ++i) {
            // Signed and unsigned 32-bit values are both taken and stored as their 32-bit pattern,
            // so -1 becomes 0xFFFFFFFF.
            const auto value = numberIn(args[i], -2147483648LL, 0xFFFFFFFFLL);
            if (!value) {
                error = "bad argument \"" + args[i] + "\"";
                return std::nullopt;
            }
            values.push_back(static_cast<std::uint32_t>(*value));
        }
        // A streaming message holds at most 3 codes, an extended message up to 255 arguments.
        if (!first || !lineNumber || values.size() > (command == "emit-stream" ? 3u : 255u)) {
            error = "bad " + command;
            return std::nullopt;
        }
        if (command == "emit-stream") {
            StreamingMessage message;
            message.level = static_cast<std::uint8_t>(*first);
            message.line = static_cast<std::uint16_t>(*lineNumber);
            message.format = args[2];
            message.file = args[3];
            std::copy(values.begin(), values.end(), message.codes);
            return makeStreamingMessage(message);
        }
        ExtendedMessage message;
        message.timestamp = stamp;
        message.subsystem = static_cast<std::uint16_t>(*first);
        message.line = static_cast<std::uint16_t>(*lineNumber);
        message.format = args[2];
        message.file = args[3];
        message.arguments = std::move(values);
        return makeExtendedMessage(message);
    }
    // Reached when every names a command that is not one of the emissions above.
    error = "unknown emission \"" + command + "\"";
    return std::nullopt;
}

std::string ControlInterpreter::help(const Call& call)
{
    if (call.args.size() > 1) {
        return err("help [<command>]");
    }
    const std::string text = helpText(call.args.empty() ? std::string_view() : call.args[0]);
    // args[0] is read only when the text is empty, which happens only when a name was given.
    return text.empty() ? err("unknown command \"" + call.args[0] + "\"") : text + ok();
}

std::string ControlInterpreter::info(const Call&)
{
    // Mode and online flag are read inside withPhone; the request count and the host's describe
    // text are added outside it.
    std::string text = engine_.withPhone([](PhoneState& phone) {
        return std::string("mode=") + phoneModeName(phone.mode) + " online=" + (phone.online ? "1" : "0");
    });
    text += " requests=" + std::to_string(engine_.requestCount());
    if (hooks_.describe) {
        text += " " + hooks_.describe();
    }
    return ok(text);
}

std::string ControlInterpreter::mode(const Call& call)
{
    if (call.args.empty()) {
        return ok(phoneModeName(engine_.mode()));
    }
    // The mode words differ from the enum names: diag selects Diagnostic.
    const std::map<std::string, PhoneMode> modes = {{"data", PhoneMode::Data}, {"diag", PhoneMode::Diagnostic},
        {"download", PhoneMode::Download}, {"programmer", PhoneMode::Programmer}};
    const auto it = modes.find(call.args[0]);
    if (it == modes.end()) {
        return err("mode is data, diag, download or programmer");
    }
    engine_.setMode(it->second);
    return ok();
}

std::string ControlInterpreter::online(const Call& call)
{
    const auto& args = call.args;
    if (args.size() != 1 || (args[0] != "0" && args[0] != "1")) {
        return err("online 0|1");
    }
    engine_.withPhone([&](PhoneState& phone) { phone.online = args[0] == "1"; });
    return ok();
}

std::string ControlInterpreter::reboot(const Call&)
{
    engine_.reboot();
    return ok();
}

std::string ControlInterpreter::stayAway(const Call& call)
{
    const auto value = call.args.size() == 1 ? parseInteger(call.args[0], 0, 1) : std::nullopt;
    if (!value) {
        return err("stay-away 0|1");
    }
    engine_.withPhone([&](PhoneState& phone) {
        phone.config.staysAwayAfterModeReset = *value != 0;
        // 0 clears both flags; 1 sets the mode-reset flag and leaves the plain reset flag as it
        // was, so this command never turns that one on.
        phone.config.staysAwayAfterReset = phone.config.staysAwayAfterReset && *value != 0;
    });
    return ok();
}

std::string ControlInterpreter::emitRaw(const Call& call)
{
    // With no arguments hexFrom would give empty bytes, so that case is refused here first.
    const auto bytes = call.args.empty() ? std::nullopt : call.hexFrom(0);
    if (!bytes) {
        return err("emit-raw needs hex bytes");
    }
    engine_.emitRaw(*bytes);
    return ok();
}

std::string ControlInterpreter::emitPacket(const Call& call)
{
    std::string error;
    // The packet is rebuilt from the raw words, not from this Call, so buildPacket splits them the
    // same way as for every.
    auto packet = buildPacket(call.words, 0, error);
    if (!packet) {
        return err(error);
    }
    engine_.emit(std::move(*packet));
    return ok();
}

std::string ControlInterpreter::every(const Call& call)
{
    const auto& words = call.words;
    // every reads its first words by position, not as options: every 1000 -1 emit 4b0f sends that
    // packet each 1000 ms until cancelled.
    if (words.size() < 4) {
        return err("every <ms> <count> <emit-command>");
    }
    const auto interval = numberIn(words[1].text, 1, 86400000);
    const auto count = numberIn(words[2].text, -1, 1000000000);
    // Interval 1 ms to one day; count -1 means for ever and 0 is refused.
    if (!interval || !count || *count == 0) {
        return err("every needs an interval of 1 ms or more and a count (-1: for ever)");
    }
    std::string error;
    // emit-raw is refused without calling buildPacket, so an empty error here means that case.
    auto packet = words[3].text == "emit-raw" ? std::nullopt : buildPacket(words, 3, error);
    if (!packet) {
        return err(error.empty() ? "every takes a framed emission" : error);
    }
    const auto id = engine_.emitEvery(std::move(*packet), Milliseconds(*interval), static_cast<int>(*count),
        Milliseconds(*interval));
    // The schedule id in the OK detail is what cancel takes.
    return ok(std::to_string(id));
}

std::string ControlInterpreter::cancel(const Call& call)
{
    // Ids start at 1; an unknown id and a bad number give the same error.
    const auto id = call.args.size() == 1 ? numberIn(call.args[0], 1, 1LL << 62) : std::nullopt;
    if (!id || !engine_.cancelSchedule(static_cast<std::uint64_t>(*id))) {
        return err("no such schedule");
    }
    return ok();
}

std::string ControlInterpreter::reply(const Call& call)
{
    const auto scope = ruleScope(call);
    if (!scope) {
        return err("bad match= or times=");
    }
    // delay= runs from 0 to one hour, 0 when absent.
    const auto delay = call.number("delay", 0, 0, 3600000);
    if (!delay) {
        return err("bad delay=");
    }
    // Each argument becomes one whole reply packet; with none the rule has no replies.
    ScriptedReply reply{scope->match, {}, Milliseconds(*delay), scope->times};
    for (const std::string& text : call.args) {
        auto packet = parseHex(text);
        if (!packet || packet->empty()) {
            return err("bad reply packet \"" + text + "\"");
        }
        reply.replies.push_back(std::move(*packet));
    }
    engine_.script(std::move(reply));
    return ok();
}

std::string ControlInterpreter::patch(const Call& call)
{
    const auto scope = ruleScope(call);
    if (!scope) {
        return err("bad match= or times=");
    }
    const auto offset = call.number("offset", 0, -8192, 8192);
    const auto bytes = call.hex("bytes");
    // number falls back to 0, so option("offset") is checked as well: offset= must be given.
    // Negative offsets down to -8192 count from the reply's end, as the help text says.
    if (!offset || !bytes || bytes->empty() || !call.option("offset")) {
        return err("patch needs offset=<n> and bytes=<hex>");
    }
    engine_.patch(ReplyPatch{scope->match, static_cast<long>(*offset), *bytes, scope->times});
    return ok();
}

std::string ControlInterpreter::fault(const Call& call)
{
    const auto scope = ruleScope(call);
    if (!scope) {
        return err("bad match= or times=");
    }
    // Exactly one argument, the fault kind's name.
    const auto kind = call.args.size() == 1 ? faultKindFromName(call.args[0]) : std::nullopt;
    if (!kind) {
        return err("fault drop|delay|crc|split|merge|stale|wrong-code|overlong|disconnect|hangup");
    }
    const auto ms = call.number("ms", 0, 0, 3600000);
    const auto at = call.number("at", 0, 0, 65536);
    const auto size = call.number("size", 0, 0, 65536);
    const auto byte = call.number("byte", -1, 0, 255);
    const auto packet = call.hex("packet");
    if (!ms || !at || !size || !byte || !packet) {
        return err("bad fault option");
    }
    Fault fault{*kind, Milliseconds(*ms), static_cast<std::size_t>(*at), static_cast<std::size_t>(*size)};
    // byte is stored only when given, so an absent byte= leaves the Fault's own default rather
    // than -1.
    if (call.option("byte")) {
        fault.byte = static_cast<std::uint8_t>(*byte);
    }
    // packet= is stored as given, empty when absent.
    fault.packet = *packet;
    engine_.armFault(FaultRule{fault, scope->match, scope->times});
    return ok();
}

std::string ControlInterpreter::nvStatus(const Call& call)
{
    const auto& args = call.args;
    const auto item = args.size() == 2 ? numberIn(args[0], 0, 0xFFFF) : std::nullopt;
    const auto status = args.size() == 2 ? numberIn(args[1], 0, 0xFFFF) : std::nullopt;
    // times defaults to -1 here, not to 1 as for reply, patch and fault.
    const auto count = call.number("times", -1, -1, 1000000000);
    if (!item || !status || !count) {
        return err("nv-status <item> <status> [times=<n>]");
    }
    engine_.forceNvStatus(static_cast<std::uint16_t>(*item), static_cast<std::uint16_t>(*status),
        static_cast<int>(*count));
    return ok();
}

std::string ControlInterpreter::ftmValue(const Call& call)
{
    // ftm-autocal shares this handler; with no hex it stores an empty record.
    if (call.command == "ftm-autocal") {
        const auto data = call.hexFrom(0);
        if (!data) {
            return err("ftm-autocal [<hex>...]");
        }
        engine_.withPhone([&](PhoneState& phone) { phone.factoryTest.autocalRecord = *data; });
        return ok();
    }
    // The name is not checked here; any name gets a slot in the values map, and the value is
    // stored as its 32-bit pattern.
    const auto value = call.args.size() == 2 ? numberIn(call.args[1], -0x80000000LL, 0xFFFFFFFFLL) : std::nullopt;
    if (!value) {
        return err("ftm-value <name> <value>");
    }
    engine_.withPhone(
        [&](PhoneState& phone) { phone.factoryTest.values[call.args[0]] = static_cast<std::uint32_t>(*value); });
    return ok();
}

std::string ControlInterpreter::nvAccess(const Call& call)
{
    const auto& args = call.args;
    const auto name = args.empty() ? std::nullopt : parseNvItemName(args[0]);
    if (!name) {
        return err(call.command + " needs <item> or <item>[<index>]");
    }
    if (call.command == "nv-read") {
        NvRecord record;
        const std::uint16_t status = engine_.withPhone([&](PhoneState& phone) {
            return name->index ? phone.nv.readElement(name->item, *name->index, record)
                               : phone.nv.read(name->item, record);
        });
        if (status != kNvDone) {
            return err("NV status " + std::to_string(status));
        }
        // An indexed record's first byte is left out, and trailing zero bytes are trimmed: a
        // record 01 02 00 00 shows as 0102, an all-zero one as a bare OK.
        const std::size_t skip = name->index ? 1 : 0;
        std::size_t used = record.size();
        while (used > skip && record[used - 1] == 0) {
            --used;
        }
        return ok(toHex(ByteView(record.data() + skip, used - skip)));
    }
    const auto data = args.size() >= 2 ? call.hexFrom(1) : std::nullopt;
    // Indexed and plain items have different size limits, kNvElementSize and kNvDataSize.
    if (!data || data->size() > (name->index ? kNvElementSize : kNvDataSize)) {
        return err("nv-write needs at most 128 (indexed: 127) hex bytes");
    }
    engine_.withPhone([&](PhoneState& phone) {
        if (name->index) {
            phone.nv.setElement(name->item, *name->index, *data);
        } else {
            phone.nv.setItem(name->item, *data);
        }
    });
    return ok();
}

std::string ControlInterpreter::nvSave(const Call& call)
{
    if (!hooks_.saveNv) {
        return err("this phone has no NV file");
    }
    // An empty path is passed when none is given; the hook answers with an empty string on success
    // or the reason it failed.
    const std::string why = hooks_.saveNv(call.args.empty() ? std::string() : call.args[0]);
    return why.empty() ? ok() : err(why);
}

std::string ControlInterpreter::requests(const Call& call)
{
    const auto after = call.number("after", 0, 0, 1LL << 62);
    if (!after) {
        return err("bad after=");
    }
    // Several prefixes apart by commas: the order of what they pick shows.
    std::vector<Bytes> prefixes;
    if (const std::string* match = call.option("match")) {
        // match= is cut at commas and each piece must be non-empty hex: 4b,7e gives two prefixes,
        // while a trailing comma or an empty match= leaves an empty piece and is refused.
        for (std::size_t from = 0; from <= match->size();) {
            const std::size_t comma = std::min(match->find(',', from), match->size());
            const auto prefix = parseHex(match->substr(from, comma - from));
            if (!prefix || prefix->empty()) {
                return err("bad match=");
            }
            prefixes.push_back(std::move(*prefix));
            from = comma + 1;
        }
    }
    // With no prefixes every request is picked; otherwise a request must start with at least one
    // of them.
    const auto picked = [&](const Bytes& bytes) {
        return prefixes.empty() || std::any_of(prefixes.begin(), prefixes.end(), [&](const Bytes& prefix) {
            return bytes.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), bytes.begin());
        });
    };
    std::string text;
    std::size_t count = 0;
    for (const ReceivedRequest& request : engine_.requests(static_cast<std::uint64_t>(*after))) {
        if (!picked(request.bytes)) {
            continue;
        }
        ++count;
        // Each line is sequence, kind, mode and request bytes in hex; the OK detail counts the
        // lines.
        text += std::to_string(request.sequence) + " " + requestKindName(request.kind) + " "
            + phoneModeName(request.mode) + " " + toHex(request.bytes) + "\n";
    }
    return text + ok(std::to_string(count));
}

std::string ControlInterpreter::clearRequests(const Call&)
{
    engine_.clearRequests();
    return ok();
}

std::string ControlInterpreter::clear(const Call&)
{
    engine_.clearRules();
    return ok();
}

namespace {

// Hooks come from the host; a missing one means the command cannot be done here, and a hook
// returns an empty string on success.
std::string runHook(const std::string& command, const std::function<std::string()>& action)
{
    if (!action) {
        return err(command + " is not possible here");
    }
    const std::string why = action();
    return why.empty() ? ok() : err(why);
}

} // namespace

std::string ControlInterpreter::unplug(const Call& call)
{
    return runHook(call.command, hooks_.unplug);
}

std::string ControlInterpreter::plug(const Call& call)
{
    return runHook(call.command, hooks_.plugIn);
}

std::string ControlInterpreter::quit(const Call&)
{
    // quit answers OK even when no quit hook is set.
    if (hooks_.quit) {
        hooks_.quit();
    }
    return ok();
}

} // namespace vemo::sim
