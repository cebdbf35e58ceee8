// The control channel's commands on the phone's embedded file system, its
// roaming lists, its SPC entry and the logging set-up a client left on it.
#include "sim/control_interpreter.h"

#include <algorithm>
#include <iterator>

namespace vemo::sim {

using control::err;
using control::ok;

namespace {

// Turns an EFS error number from the file-system calls into the channel's last line "ERR EFS error
// <n>". efsChange and efsShortWrites use it for any result other than kEfsOk.
std::string efsError(std::uint32_t error)
{
    return err("EFS error " + std::to_string(error));
}

// File breaks out of the switch so that it shares the final return with any value outside the
// three enumerators; such a value is also listed as "file".
const char* typeName(Efs2EntryType type)
{
    switch (type) {
    case Efs2EntryType::Folder: return "folder";
    case Efs2EntryType::Link: return "link";
    case Efs2EntryType::File: break;
    }
    return "file";
}

} // namespace

// Takes exactly one path. An empty optional from list() means the path is no folder. Each entry
// prints as one line "kind size name", and the count goes on the OK line: two entries might give
// "folder 0 logs", "file 12 a.txt", then OK with 2.
std::string ControlInterpreter::efsList(const Call& call)
{
    const auto& args = call.args;
    if (args.size() != 1) {
        return err("efs-ls <path>");
    }
    // Only the listing happens inside withPhone, under the engine's lock; the text is built from
    // the returned copy after the call returns.
    const auto entries = engine_.withPhone([&](PhoneState& phone) { return phone.efs.list(args[0]); });
    if (!entries) {
        return err("no folder " + args[0]);
    }
    std::string text;
    for (const Efs2Entry& entry : *entries) {
        text += std::string(typeName(entry.type)) + " " + std::to_string(entry.stat.size) + " " + entry.name + "\n";
    }
    return text + ok(std::to_string(entries->size()));
}

std::string ControlInterpreter::efsGet(const Call& call)
{
    const auto& args = call.args;
    if (args.size() != 1) {
        return err("efs-get <path>");
    }
    // The file's bytes go on the OK line as hex. An empty optional means there is no such file.
    const auto content = engine_.withPhone([&](PhoneState& phone) { return phone.efs.fileContent(args[0]); });
    return content ? ok(toHex(*content)) : err("no file " + args[0]);
}

// efs-put, efs-mkdir and efs-rm.
std::string ControlInterpreter::efsChange(const Call& call)
{
    const auto& args = call.args;
    const std::string& command = call.command;
    const bool put = command == "efs-put";
    // Only efs-put reads bytes, taken from the words after the path. "efs-put <path>" alone gives
    // no bytes and so writes an empty file, and a bad hex word gives nullopt and the usage error.
    // The other two commands get present, empty content, so only their word count is checked.
    const auto content = put ? call.hexFrom(1) : std::optional<Bytes>(Bytes{});
    // efs-put takes the path and any number of hex words; efs-mkdir and efs-rm take exactly the
    // path.
    if (args.empty() || (!put && args.size() > 1) || !content) {
        return err(command + " <path>" + (put ? " [<hex>]" : ""));
    }
    const std::uint32_t error = engine_.withPhone([&](PhoneState& phone) {
        if (command == "efs-put") {
            return phone.efs.putFile(args[0], *content);
        }
        if (command == "efs-mkdir") {
            return phone.efs.makeFolder(args[0], 0777);
        }
        // Any command routed here other than put and mkdir removes. It first tries unlink; when
        // that answers kEfsIsFolder, the same path is removed as a folder, so one command handles
        // both kinds. Every other unlink result, success included, is passed back unchanged.
        const std::uint32_t removed = phone.efs.unlink(args[0]);
        return removed == kEfsIsFolder ? phone.efs.removeFolder(args[0]) : removed;
    });
    return error == kEfsOk ? ok() : efsError(error);
}

// efs-short-writes <count> <max-bytes> and efs-short-reads <path> <count> <max-bytes>.
std::string ControlInterpreter::efsShortWrites(const Call& call)
{
    const auto& args = call.args;
    const bool reads = call.command == "efs-short-reads";
    // efs-short-reads has its path in args[0], so its two numbers start one word later.
    const std::size_t first = reads ? 1 : 0;
    // The argument count must be exact: two words for writes and three for reads. Any other shape
    // leaves both numbers empty and gives the usage error.
    const bool shaped = args.size() == first + 2;
    const auto count = shaped ? parseInteger(args[first], 0, 1000000) : std::nullopt;
    const auto bytes = shaped ? parseInteger(args[first + 1], 0, 0xFFFFFFFF) : std::nullopt;
    if (!count || !bytes) {
        return err(reads ? "efs-short-reads <path> <count> <max-bytes>" : "efs-short-writes <count> <max-bytes>");
    }
    const std::uint32_t error = engine_.withPhone([&](PhoneState& phone) {
        if (reads) {
            // limitReads reports an EFS error for its path. limitWrites returns nothing, so
            // efs-short-writes always ends in OK once its numbers parse.
            return phone.efs.limitReads(args[0], static_cast<int>(*count), static_cast<std::uint32_t>(*bytes));
        }
        phone.efs.limitWrites(static_cast<int>(*count), static_cast<std::uint32_t>(*bytes));
        return static_cast<std::uint32_t>(kEfsOk);
    });
    return error == kEfsOk ? ok() : efsError(error);
}

std::string ControlInterpreter::logMask(const Call& call)
{
    const auto& args = call.args;
    // The index is bounded by kEquipmentCount, so it stays within lastItems and masks below. The
    // usage text spells out the 0-15 range.
    const auto equipment = args.size() == 1 ? parseInteger(args[0], 0, LogSettings::kEquipmentCount - 1) : std::nullopt;
    if (!equipment) {
        return err("log-mask <equipment 0-15>");
    }
    return engine_.withPhone([&](PhoneState& phone) {
        const auto index = static_cast<std::size_t>(*equipment);
        return ok(
            "last=" + std::to_string(phone.logging.lastItems[index]) + " mask=" + toHex(phone.logging.masks[index]));
    });
}

// Takes no arguments and ignores any that are given. It reports the message level, the
// event-report flag as 1 or 0, and the number of message filters, not the filters themselves.
std::string ControlInterpreter::logging(const Call&)
{
    return engine_.withPhone([&](PhoneState& phone) {
        return ok("level=" + std::to_string(phone.logging.messageLevel)
            + " events=" + (phone.logging.eventReports ? "1" : "0")
            + " filters=" + std::to_string(phone.logging.messageFilters.size()));
    });
}

// prl, prl-put and prl-erase.
std::string ControlInterpreter::prlAccess(const Call& call)
{
    const auto& args = call.args;
    const std::string& command = call.command;
    const bool put = command == "prl-put";
    // prl-put needs a NAM and at least one hex word; prl and prl-erase need exactly the NAM. With
    // any other shape, nam stays empty and the usage error follows.
    const auto nam = (put ? args.size() >= 2 : args.size() == 1) ? parseInteger(args[0], 0, 255) : std::nullopt;
    // Only a prl-put with a good NAM parses hex, from word 1 on. Otherwise list is present but
    // empty, so the checks on nam decide the result.
    const auto list = put && nam ? call.hexFrom(1) : std::optional<Bytes>(Bytes{});
    // A put must carry between 1 and PrlStore::kMaxList bytes.
    if (!nam || !list || (put && (list->empty() || list->size() > PrlStore::kMaxList))) {
        return err(command + " <nam>" + (put ? " <hex>" : ""));
    }
    // The parse bound of 0..255 makes this narrowing exact.
    const auto index = static_cast<std::uint8_t>(*nam);
    return engine_.withPhone([&](PhoneState& phone) {
        if (command == "prl-put") {
            phone.prl.setList(index, *list);
        } else if (command == "prl-erase") {
            phone.prl.eraseList(index);
        } else {
            const Bytes* stored = phone.prl.list(index);
            // The error quotes the NAM as typed, so "prl 07" with no stored list answers "no list
            // in NAM 07".
            return stored ? ok(toHex(*stored)) : err("no list in NAM " + args[0]);
        }
        return ok();
    });
}

// prl-busy, spc-refused and dyn-put-result: one number each.
std::string ControlInterpreter::phoneSwitch(const Call& call)
{
    using Set = void (*)(PhoneState&, unsigned);
    // Each row pairs a command name with its usage text, its largest accepted value and a setter
    // into the phone state. The lowest accepted value is always 0.
    static const struct {
        std::string_view command;
        std::string_view usage;
        long long largest;
        Set set;
    } kSwitches[] = {
        {"prl-busy", "prl-busy <chunks>", 1000, [](PhoneState& phone, unsigned v) { phone.prl.busyChunks = v; }},
        {"spc-refused", "spc-refused 0|1", 1,
            [](PhoneState& phone, unsigned v) { phone.config.spcRefusedInMode = v != 0; }},
        {"dyn-put-result", "dyn-put-result <0-255>", 255,
            [](PhoneState& phone, unsigned v) { phone.dynamicPutResult = static_cast<std::uint8_t>(v); }},
    };
    const auto entry = std::find_if(std::begin(kSwitches), std::end(kSwitches),
        [&](const auto& candidate) { return candidate.command == call.command; });
    // This is reached only when a command that is not in the table is dispatched to this handler.
    if (entry == std::end(kSwitches)) {
        return err("unknown switch " + call.command);
    }
    // Exactly one number, from 0 to the row's largest. For example, "spc-refused 2" fails because
    // that row allows at most 1.
    const auto value = call.args.size() == 1 ? parseInteger(call.args[0], 0, entry->largest) : std::nullopt;
    if (!value) {
        return err(std::string(entry->usage));
    }
    // Every row's largest value fits in unsigned, so the cast keeps the value. The setter runs
    // under the engine's lock.
    engine_.withPhone([&](PhoneState& phone) { entry->set(phone, static_cast<unsigned>(*value)); });
    return ok();
}

// sim-knob: the SIM's and the display capture's fault knobs (sim_card.h):
// each named with the largest value it takes (flags 1) and where it goes.
std::string ControlInterpreter::simKnob(const Call& call)
{
    using Set = void (*)(PhoneState&, std::uint32_t);
    // Each knob's largest value bounds its parse. Flags are stored as value != 0, and response-ms
    // becomes a milliseconds duration.
    static const struct {
        std::string_view name;
        long long largest;
        Set set;
    } kKnobs[] = {
        {"gsdi-status", 0xFFFFFFFF, [](PhoneState& phone, std::uint32_t v) { phone.sim.gsdiStatus = v; }},
        {"zero-response-id", 1, [](PhoneState& phone, std::uint32_t v) { phone.sim.zeroResponseId = v != 0; }},
        {"count-two-first", 1, [](PhoneState& phone, std::uint32_t v) { phone.sim.countTwoFirst = v != 0; }},
        {"missing-response", 1, [](PhoneState& phone, std::uint32_t v) { phone.sim.missingResponse = v != 0; }},
        {"response-ms", 600000,
            [](PhoneState& phone, std::uint32_t v) { phone.sim.responseTime = std::chrono::milliseconds(v); }},
        {"length-excess", 0xFFFF, [](PhoneState& phone, std::uint32_t v) { phone.sim.lengthExcess = v; }},
        {"capture-status", 0xFFFFFFFF, [](PhoneState& phone, std::uint32_t v) { phone.display.captureStatus = v; }},
    };
    const auto& args = call.args;
    // The argument count is tested inside the predicate, so a call without exactly two words
    // matches no knob. args[1] is then never read, and the usage error follows.
    const auto knob = std::find_if(std::begin(kKnobs), std::end(kKnobs),
        [&](const auto& entry) { return args.size() == 2 && entry.name == args[0]; });
    // For example, "sim-knob response-ms 700000" fails the 0..600000 bound and gets the usage
    // text.
    const auto value = knob != std::end(kKnobs) ? parseInteger(args[1], 0, knob->largest) : std::nullopt;
    if (!value) {
        return err("sim-knob gsdi-status|zero-response-id|count-two-first|missing-response|response-ms|"
                   "length-excess|capture-status <value>");
    }
    engine_.withPhone([&](PhoneState& phone) { knob->set(phone, static_cast<std::uint32_t>(*value)); });
    return ok();
}

// identity: the model id the version and build-id replies carry, and the
// firmware revision of the version reply.
std::string ControlInterpreter::identity(const Call& call)
{
    const auto& args = call.args;
    // Both numbers are optional. With no arguments the command only reports the current values.
    const auto model = args.size() >= 1 ? parseInteger(args[0], 0, 255) : std::nullopt;
    const auto firmware = args.size() >= 2 ? parseInteger(args[1], 0, 0xFFFF) : std::nullopt;
    // The command fails on more than two words, a bad model, or a bad firmware word.
    if (args.size() > 2 || (args.size() >= 1 && !model) || (args.size() == 2 && !firmware)) {
        return err("identity [<model> [<firmware>]]");
    }
    return engine_.withPhone([&](PhoneState& phone) {
        if (model) {
            setModelId(phone.config, static_cast<std::uint8_t>(*model));
        }
        if (firmware) {
            phone.config.version.firmwareRevision = static_cast<std::uint16_t>(*firmware);
        }
        // The reply reads both values back from config.version after any change, as "model
        // firmware".
        return ok(
            std::to_string(phone.config.version.model) + " " + std::to_string(phone.config.version.firmwareRevision));
    });
}

// nv-backup: how the in-phone NV backup request is answered, and how often
// the phone was asked for it.
std::string ControlInterpreter::nvBackup(const Call& call)
{
    // The same table maps a word to its answer and, further down, the current answer back to its
    // word.
    static const std::pair<const char*, NvBackupAnswer> kAnswers[] = {{"answer", NvBackupAnswer::Answered},
        {"refuse", NvBackupAnswer::Refused}, {"late", NvBackupAnswer::Late}};
    // status defaults to 1 within 1..0xFFFFFFFF, and ms defaults to 11000 within 0..3600000; a bad
    // value of either fails the command.
    const auto status = call.number("status", 1, 1, 0xFFFFFFFFLL);
    const auto ms = call.number("ms", 11000, 0, 3600000);
    // A word is looked up only when there is exactly one argument; otherwise named stays at end.
    const auto named = call.args.size() == 1 ? std::find_if(std::begin(kAnswers), std::end(kAnswers),
                           [&](const auto& answer) { return call.args[0] == answer.first; })
                                             : std::end(kAnswers);
    if (call.args.size() > 1 || (call.args.size() == 1 && named == std::end(kAnswers)) || !status || !ms) {
        return err("nv-backup [answer|refuse|late] [status=<1..>] [ms=<n>]");
    }
    return engine_.withPhone([&](PhoneState& phone) {
        PhoneConfig& config = phone.config;
        // The options are stored only with an answer word. "nv-backup status=5" is checked, but it
        // changes nothing and only reports.
        if (named != std::end(kAnswers)) {
            config.nvBackupAnswer = named->second;
            config.nvBackupRefusal = static_cast<std::uint32_t>(*status);
            config.nvBackupLateTime = Milliseconds(*ms);
        }
        const auto shown = std::find_if(std::begin(kAnswers), std::end(kAnswers),
            [&](const auto& answer) { return answer.second == config.nvBackupAnswer; });
        // The reply names the current answer and how many backup requests the phone has counted.
        return ok(std::string(shown->first) + " asked=" + std::to_string(phone.nvBackups));
    });
}

// build-id: the software build and model texts of the extended build id
// (a front end shows the build text as the phone's software version).
std::string ControlInterpreter::buildId(const Call& call)
{
    const auto& args = call.args;
    // Each text must pass isPhoneText with kLongestBuildText as its limit; the usage text gives
    // the limit as 255.
    const auto printable = [](const std::string& text) { return isPhoneText(text, kLongestBuildText); };
    if (args.size() > 2 || !std::all_of(args.begin(), args.end(), printable)) {
        return err("build-id [\"<software build>\" [\"<model name>\"]] (up to 255 printable characters each)");
    }
    return engine_.withPhone([&](PhoneState& phone) {
        // The model name can be set only together with a build text, because it is the second
        // word.
        if (args.size() >= 1) {
            phone.config.buildId.softwareRevision = args[0];
        }
        if (args.size() == 2) {
            phone.config.buildId.modelName = args[1];
        }
        return ok("\"" + phone.config.buildId.softwareRevision + "\" \"" + phone.config.buildId.modelName + "\"");
    });
}

// feature-mask: the bytes the feature query answers with.
std::string ControlInterpreter::featureMask(const Call& call)
{
    // All words are read as hex. No words give an empty mask, which turns the command into a
    // query.
    const auto bytes = call.hexFrom(0);
    // A mask longer than kMaxFeatureMask is refused before anything is stored.
    if (!bytes || bytes->size() > kMaxFeatureMask) {
        return err("feature-mask [<hex>...] (1 to 54 bytes)");
    }
    return engine_.withPhone([&](PhoneState& phone) {
        if (!bytes->empty()) {
            phone.config.featureMask = *bytes;
        }
        return ok(toHex(phone.config.featureMask));
    });
}

} // namespace vemo::sim
