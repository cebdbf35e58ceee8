#include "sim/control_interpreter.h"

#include <map>

#include "sim/async_packets.h"

namespace vemo::sim {

namespace {

constexpr const char* kHelp =
    "info | mode [data|diag|download] | online 0|1 | reboot\n"
    "emit <hex> | emit-raw <hex> | emit-log <code> [<hex>] | emit-ftm-log <id> [<hex>]\n"
    "emit-message <ssid> <line> \"<format>\" \"<file>\" [<arg>...] | emit-key press|release <code>\n"
    "emit-event <id-word> [<hex>] | emit-stream <level> <line> \"<format>\" \"<file>\" [<code>...]\n"
    "every <ms> <count> <emit-command> | cancel <id>\n"
    "reply [match=<hex>] [times=<n>] [delay=<ms>] [<hex>...]\n"
    "patch [match=<hex>] offset=<n> bytes=<hex> [times=<n>]\n"
    "fault drop|delay|crc|split|merge|stale|wrong-code|overlong|disconnect [match=<hex>] [times=<n>] [ms=<n>]"
    " [at=<n>] [size=<n>] [byte=<n>] [packet=<hex>]\n"
    "nv-status <item> <status> [times=<n>] | nv-read <item>[<index>] | nv-write <item>[<index>] <hex> | nv-save [<path>]\n"
    "efs-ls <path> | efs-get <path> | efs-put <path> [<hex>] | efs-mkdir <path> | efs-rm <path>\n"
    "efs-short-writes <count> <max-bytes> | log-mask <equipment> | logging\n"
    "prl <nam> | prl-put <nam> <hex> | prl-erase <nam> | prl-busy <chunks> | spc-refused 0|1\n"
    "requests [after=<n>] | clear-requests | clear | unplug | plug | quit\n";

std::optional<long long> numberIn(std::string_view text, long long low, long long high)
{
    return parseInteger(text, low, high);
}

std::string ok(const std::string& detail = {})
{
    return detail.empty() ? "OK\n" : "OK " + detail + "\n";
}

std::string err(const std::string& why)
{
    return "ERR " + why + "\n";
}

// key=value words after the command's positional words.
struct Options {
    std::map<std::string, std::string> values;
    std::vector<std::string> positional;
};

Options split(const std::vector<ControlInterpreter::Token>& words, std::size_t first)
{
    Options options;
    for (std::size_t i = first; i < words.size(); ++i) {
        const auto& word = words[i];
        const auto equals = word.text.find('=');
        if (!word.quoted && equals != std::string::npos && equals > 0) {
            options.values[word.text.substr(0, equals)] = word.text.substr(equals + 1);
        } else {
            options.positional.push_back(word.text);
        }
    }
    return options;
}

} // namespace

ControlInterpreter::ControlInterpreter(PhoneEngine& engine, Hooks hooks)
    : engine_(engine)
    , hooks_(std::move(hooks))
{
}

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
    const auto words = tokenize(line);
    if (!words) {
        return err("unterminated quote");
    }
    if (words->empty()) {
        return err("empty command");
    }
    return run(*words);
}

std::optional<Bytes> ControlInterpreter::buildPacket(const std::vector<Token>& words, std::size_t first,
                                                     std::string& error)
{
    const std::string& command = words[first].text;
    const Options options = split(words, first + 1);
    const auto& args = options.positional;
    auto hexArgument = [&](std::size_t index) -> std::optional<Bytes> {
        if (index >= args.size()) {
            return Bytes{};
        }
        return parseHex(args[index]);
    };
    const std::uint64_t stamp = engine_.timestamp();
    if (command == "emit") {
        const auto packet = args.size() == 1 ? parseHex(args[0]) : std::nullopt;
        if (!packet || packet->empty()) {
            error = "emit needs one hex packet";
            return std::nullopt;
        }
        return packet;
    }
    if (command == "emit-log" || command == "emit-ftm-log" || command == "emit-event") {
        const auto code = args.empty() ? std::nullopt : numberIn(args[0], 0, 0xFFFF);
        const auto payload = hexArgument(1);
        if (!code || !payload || args.size() > 2) {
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
        const auto first = numberIn(args[0], 0, 0xFFFF);
        const auto lineNumber = numberIn(args[1], 0, 0xFFFF);
        std::vector<std::uint32_t> values;
        for (std::size_t i = 4; i < args.size(); ++i) {
            const auto value = numberIn(args[i], -2147483648LL, 0xFFFFFFFFLL);
            if (!value) {
                error = "bad argument \"" + args[i] + "\"";
                return std::nullopt;
            }
            values.push_back(static_cast<std::uint32_t>(*value));
        }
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
    error = "unknown emission \"" + command + "\"";
    return std::nullopt;
}

std::string ControlInterpreter::run(const std::vector<Token>& words)
{
    const std::string& command = words[0].text;
    const Options options = split(words, 1);
    const auto& args = options.positional;
    auto option = [&](const char* name) -> const std::string* {
        const auto it = options.values.find(name);
        return it == options.values.end() ? nullptr : &it->second;
    };
    // A numeric option with its default; nullopt when present but bad.
    auto numericOption = [&](const char* name, long long fallback, long long low,
                             long long high) -> std::optional<long long> {
        const std::string* text = option(name);
        return text ? numberIn(*text, low, high) : std::optional<long long>(fallback);
    };
    auto hexOption = [&](const char* name) -> std::optional<Bytes> {
        const std::string* text = option(name);
        return text ? parseHex(*text) : std::optional<Bytes>(Bytes{});
    };

    if (command == "help") {
        return std::string(kHelp) + ok();
    }
    if (command == "info") {
        std::string text = engine_.withPhone([](PhoneState& phone) {
            return std::string("mode=") + phoneModeName(phone.mode) + " online=" + (phone.online ? "1" : "0");
        });
        text += " requests=" + std::to_string(engine_.requestCount());
        if (hooks_.describe) {
            text += " " + hooks_.describe();
        }
        return ok(text);
    }
    if (command == "mode") {
        if (args.empty()) {
            return ok(phoneModeName(engine_.mode()));
        }
        const std::map<std::string, PhoneMode> modes = {
            {"data", PhoneMode::Data}, {"diag", PhoneMode::Diagnostic}, {"download", PhoneMode::Download}};
        const auto it = modes.find(args[0]);
        if (it == modes.end()) {
            return err("mode is data, diag or download");
        }
        engine_.setMode(it->second);
        return ok();
    }
    if (command == "online") {
        if (args.size() != 1 || (args[0] != "0" && args[0] != "1")) {
            return err("online 0|1");
        }
        engine_.withPhone([&](PhoneState& phone) { phone.online = args[0] == "1"; });
        return ok();
    }
    if (command == "reboot") {
        engine_.reboot();
        return ok();
    }
    if (command == "emit-raw") {
        const auto bytes = args.size() == 1 ? parseHex(args[0]) : std::nullopt;
        if (!bytes) {
            return err("emit-raw needs hex bytes");
        }
        engine_.emitRaw(*bytes);
        return ok();
    }
    if (command.rfind("emit", 0) == 0) {
        std::string error;
        auto packet = buildPacket(words, 0, error);
        if (!packet) {
            return err(error);
        }
        engine_.emit(std::move(*packet));
        return ok();
    }
    if (command == "every") {
        if (words.size() < 4) {
            return err("every <ms> <count> <emit-command>");
        }
        const auto interval = numberIn(words[1].text, 1, 86400000);
        const auto count = numberIn(words[2].text, -1, 1000000000);
        if (!interval || !count || *count == 0) {
            return err("every needs an interval of 1 ms or more and a count (-1: for ever)");
        }
        std::string error;
        auto packet = words[3].text == "emit-raw" ? std::nullopt : buildPacket(words, 3, error);
        if (!packet) {
            return err(error.empty() ? "every takes a framed emission" : error);
        }
        const auto id = engine_.emitEvery(std::move(*packet), Milliseconds(*interval), static_cast<int>(*count),
                                          Milliseconds(*interval));
        return ok(std::to_string(id));
    }
    if (command == "cancel") {
        const auto id = args.size() == 1 ? numberIn(args[0], 1, 1LL << 62) : std::nullopt;
        if (!id || !engine_.cancelSchedule(static_cast<std::uint64_t>(*id))) {
            return err("no such schedule");
        }
        return ok();
    }
    const auto match = hexOption("match");
    const auto times = numericOption("times", 1, -1, 1000000000);
    if (!match || !times) {
        return err("bad match= or times=");
    }
    if (command == "reply") {
        const auto delay = numericOption("delay", 0, 0, 3600000);
        if (!delay) {
            return err("bad delay=");
        }
        ScriptedReply reply{*match, {}, Milliseconds(*delay), static_cast<int>(*times)};
        for (const std::string& text : args) {
            auto packet = parseHex(text);
            if (!packet || packet->empty()) {
                return err("bad reply packet \"" + text + "\"");
            }
            reply.replies.push_back(std::move(*packet));
        }
        engine_.script(std::move(reply));
        return ok();
    }
    if (command == "patch") {
        const auto offset = numericOption("offset", 0, -8192, 8192);
        const auto bytes = hexOption("bytes");
        if (!offset || !bytes || bytes->empty() || !option("offset")) {
            return err("patch needs offset=<n> and bytes=<hex>");
        }
        engine_.patch(ReplyPatch{*match, static_cast<long>(*offset), *bytes, static_cast<int>(*times)});
        return ok();
    }
    if (command == "fault") {
        const auto kind = args.size() == 1 ? faultKindFromName(args[0]) : std::nullopt;
        if (!kind) {
            return err("fault drop|delay|crc|split|merge|stale|wrong-code|overlong|disconnect");
        }
        const auto ms = numericOption("ms", 0, 0, 3600000);
        const auto at = numericOption("at", 0, 0, 65536);
        const auto size = numericOption("size", 0, 0, 65536);
        const auto byte = numericOption("byte", -1, 0, 255);
        const auto packet = hexOption("packet");
        if (!ms || !at || !size || !byte || !packet) {
            return err("bad fault option");
        }
        Fault fault{*kind, Milliseconds(*ms), static_cast<std::size_t>(*at), static_cast<std::size_t>(*size)};
        if (option("byte")) {
            fault.byte = static_cast<std::uint8_t>(*byte);
        }
        fault.packet = *packet;
        engine_.armFault(FaultRule{fault, *match, static_cast<int>(*times)});
        return ok();
    }
    if (command == "nv-status") {
        const auto item = args.size() == 2 ? numberIn(args[0], 0, 0xFFFF) : std::nullopt;
        const auto status = args.size() == 2 ? numberIn(args[1], 0, 0xFFFF) : std::nullopt;
        const auto count = numericOption("times", -1, -1, 1000000000);
        if (!item || !status || !count) {
            return err("nv-status <item> <status> [times=<n>]");
        }
        engine_.forceNvStatus(static_cast<std::uint16_t>(*item), static_cast<std::uint16_t>(*status),
                              static_cast<int>(*count));
        return ok();
    }
    if (command == "nv-read" || command == "nv-write") {
        const auto name = args.empty() ? std::nullopt : parseNvItemName(args[0]);
        if (!name) {
            return err(command + " needs <item> or <item>[<index>]");
        }
        if (command == "nv-read") {
            NvRecord record;
            const std::uint16_t status = engine_.withPhone([&](PhoneState& phone) {
                return name->index ? phone.nv.readElement(name->item, *name->index, record)
                                   : phone.nv.read(name->item, record);
            });
            if (status != kNvDone) {
                return err("NV status " + std::to_string(status));
            }
            const std::size_t skip = name->index ? 1 : 0;
            std::size_t used = record.size();
            while (used > skip && record[used - 1] == 0) {
                --used;
            }
            return ok(toHex(ByteView(record.data() + skip, used - skip)));
        }
        const auto data = args.size() == 2 ? parseHex(args[1]) : std::nullopt;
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
    if (command == "nv-save") {
        if (!hooks_.saveNv) {
            return err("this phone has no NV file");
        }
        const std::string why = hooks_.saveNv(args.empty() ? std::string() : args[0]);
        return why.empty() ? ok() : err(why);
    }
    if (command == "requests") {
        const auto after = numericOption("after", 0, 0, 1LL << 62);
        if (!after) {
            return err("bad after=");
        }
        std::string text;
        const auto record = engine_.requests(static_cast<std::uint64_t>(*after));
        for (const ReceivedRequest& request : record) {
            text += std::to_string(request.sequence) + " " + requestKindName(request.kind) + " " +
                    phoneModeName(request.mode) + " " + toHex(request.bytes) + "\n";
        }
        return text + ok(std::to_string(record.size()));
    }
    if (command == "clear-requests") {
        engine_.clearRequests();
        return ok();
    }
    if (command == "clear") {
        engine_.clearRules();
        return ok();
    }
    if (auto answer = runStoreCommand(command, args)) {
        return *answer;
    }
    auto hook = [&](const std::function<std::string()>& action) {
        if (!action) {
            return err(command + " is not possible here");
        }
        const std::string why = action();
        return why.empty() ? ok() : err(why);
    };
    if (command == "unplug") {
        return hook(hooks_.unplug);
    }
    if (command == "plug") {
        return hook(hooks_.plugIn);
    }
    if (command == "quit") {
        if (hooks_.quit) {
            hooks_.quit();
        }
        return ok();
    }
    return err("unknown command \"" + command + "\" (try help)");
}

} // namespace vemo::sim
