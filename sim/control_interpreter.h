// The text commands of the phone's control channel (one line in, one or
// more lines out, the last "OK ..." or "ERR ..."), carried out on a phone
// engine: scripted replies, patches, faults, emissions, modes, NV items and
// the request record. What only the phone's host can do (unplug, save the
// NV store, quit) comes in as hooks. The commands are one table (name,
// synopsis, help, handler); "help" is generated from it. Thread-safe: every
// command runs on the engine under its lock.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "sim/phone_engine.h"

namespace vemo::sim {

// The last line of every command's answer: "OK" and its detail, or "ERR"
// and why (each with its newline).
namespace control {
std::string ok(const std::string& detail = {});
std::string err(const std::string& why);
} // namespace control

class ControlInterpreter {
public:
    struct Hooks {
        std::function<std::string()> describe; // "port=COM5 device=/dev/pts/3"
        std::function<std::string()> unplug; // "" when done, else why not
        std::function<std::string()> plugIn;
        std::function<std::string(const std::string& path)> saveNv; // path may be empty
        std::function<void()> quit;
    };

    explicit ControlInterpreter(PhoneEngine& engine, Hooks hooks = {});

    // Carries out one command line; the answer ends with a newline.
    std::string execute(std::string_view line);

    struct Token {
        std::string text;
        bool quoted = false;
    };
    // Splits at blanks; "double quotes" keep blanks, \" \\ \n \t \r inside them.
    static std::optional<std::vector<Token>> tokenize(std::string_view line);

    // One command line split for its handler: the command, its positional
    // words and its key=value options.
    struct Call {
        const std::vector<Token>& words;
        std::string command;
        std::vector<std::string> args;
        std::map<std::string, std::string> options;

        const std::string* option(const char* name) const;
        // A numeric option, or `fallback` when absent; nothing when present but bad.
        std::optional<long long> number(const char* name, long long fallback, long long low, long long high) const;
        // A hex option, or no bytes when absent; nothing when present but bad.
        std::optional<Bytes> hex(const char* name) const;
        // The bytes of the positional words from `first` on, as the commands
        // that show bytes print them ("41 42 43") or in one word ("414243");
        // no bytes when there are no such words, nothing when one is bad.
        std::optional<Bytes> hexFrom(std::size_t first) const;
    };
    struct Command {
        std::string_view name;
        std::string_view synopsis;
        std::string_view help;
        std::string (ControlInterpreter::*handler)(const Call&);
    };
    // Every command, in the order "help" lists them.
    static std::span<const Command> commands();
    // "help": every command's synopsis and help, or one command's.
    static std::string helpText(std::string_view command = {});

private:
    // The packet an emit command describes (not "emit-raw").
    std::optional<Bytes> buildPacket(const std::vector<Token>& words, std::size_t first, std::string& error);

    std::string help(const Call& call);
    std::string info(const Call& call);
    std::string mode(const Call& call);
    std::string online(const Call& call);
    std::string reboot(const Call& call);
    std::string stayAway(const Call& call);
    std::string emitRaw(const Call& call);
    std::string emitPacket(const Call& call);
    std::string every(const Call& call);
    std::string cancel(const Call& call);
    std::string reply(const Call& call);
    std::string patch(const Call& call);
    std::string fault(const Call& call);
    std::string nvStatus(const Call& call);
    std::string ftmValue(const Call& call);
    std::string nvAccess(const Call& call);
    std::string nvSave(const Call& call);
    std::string requests(const Call& call);
    std::string clearRequests(const Call& call);
    std::string clear(const Call& call);
    std::string unplug(const Call& call);
    std::string plug(const Call& call);
    std::string quit(const Call& call);
    // The phone's file system and logging set-up (control_phone_stores.cpp).
    std::string efsList(const Call& call);
    std::string efsGet(const Call& call);
    std::string efsChange(const Call& call);
    std::string efsShortWrites(const Call& call);
    std::string logMask(const Call& call);
    std::string prlAccess(const Call& call);
    std::string phoneSwitch(const Call& call);
    std::string simKnob(const Call& call);
    std::string identity(const Call& call);
    std::string buildId(const Call& call);
    std::string nvBackup(const Call& call);
    std::string featureMask(const Call& call);
    std::string logging(const Call& call);
    // The flash of a flashable phone and its loaders' knobs (control_flash.cpp).
    std::string flashInfo(const Call& call);
    std::string flashDump(const Call& call);
    std::string flashFault(const Call& call);
    std::string flashSave(const Call& call);

    PhoneEngine& engine_;
    Hooks hooks_;
};

} // namespace vemo::sim
