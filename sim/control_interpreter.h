// The text commands of the phone's control channel (one line in, one or
// more lines out, the last "OK ..." or "ERR ..."), carried out on a phone
// engine: scripted replies, patches, faults, emissions, modes, NV items and
// the request record. What only the phone's host can do (unplug, save the
// NV store, quit) comes in as hooks. The command list is in
// docs/architecture.md ("Control channel"). Thread-safe: every command runs
// on the engine under its lock.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sim/phone_engine.h"

namespace vemo::sim {

class ControlInterpreter {
public:
    struct Hooks {
        std::function<std::string()> describe;               // "port=COM5 device=/dev/pts/3"
        std::function<std::string()> unplug;                 // "" when done, else why not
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

private:
    std::string run(const std::vector<Token>& words);
    // The packet an emit command describes (not "emit-raw").
    std::optional<Bytes> buildPacket(const std::vector<Token>& words, std::size_t first, std::string& error);
    // The commands on the phone's file system and logging set-up
    // (control_phone_stores.cpp); nothing when the command is none of them.
    std::optional<std::string> runStoreCommand(const std::string& command, const std::vector<std::string>& args);

    PhoneEngine& engine_;
    Hooks hooks_;
};

} // namespace vemo::sim
