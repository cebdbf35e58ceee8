// The command lines of the suite's programs. Each program declares its
// options and subcommands once on a CLI::App (CLI11), and parses through
// parseCommandLine, so help and errors read alike everywhere:
//   --help          the generated help on standard output, exit 0
//   --version       "<program> <the build's version>" on standard output, exit 0
//   a bad argument  "<program>: <why>" and the usage line on standard error,
//                   and the program's usage exit code
// The environment settings every program honours (VEMO_LOG) are checked
// first, so a mistyped value is refused at start rather than ignored.
// Called once, on the main thread, before any other thread starts.
#pragma once

#include <CLI/CLI.hpp>

#include <cstdio>
#include <optional>
#include <string>

#include "platform/log.h"
#include "platform/version.h"

namespace vemo::platform {

namespace detail {

// What every program's command line has: the usage label and --version.
inline void declareCommon(CLI::App& app)
{
    app.get_formatter()->label("Usage", "usage");
    app.set_version_flag("--version", app.get_name() + " " + vemo_build_version(), "Print the version and exit");
}

// Answers the requests for help or the version that `error` carries, on
// standard output; false for a real error.
inline bool answered(CLI::App& app, const CLI::ParseError& error)
{
    if (dynamic_cast<const CLI::CallForHelp*>(&error)) {
        std::fputs(app.help().c_str(), stdout);
    } else if (dynamic_cast<const CLI::CallForAllHelp*>(&error)) {
        std::fputs(app.help("", CLI::AppFormatMode::All).c_str(), stdout);
    } else if (dynamic_cast<const CLI::CallForVersion*>(&error)) {
        std::printf("%s\n", error.what());
    } else {
        return false;
    }
    return true;
}

// Says why the command line is refused, with the usage line of the command
// that was being read (the subcommand's when one was named); the exit code.
inline int refuse(const CLI::App& app, std::string why, int usageExit)
{
    const std::string name = app.get_name();
    const CLI::App* command = &app;
    std::string prefix;
    while (!command->get_subcommands().empty()) {
        prefix += (prefix.empty() ? "" : " ") + command->get_name();
        command = command->get_subcommands().front();
    }
    CLI::Formatter formatter;
    formatter.label("Usage", "usage");
    const std::string usage = formatter.make_usage(command, prefix.empty() ? name : prefix + " " + command->get_name());
    std::fprintf(stderr, "%s: %s\n%sRun %s --help for more.\n", name.c_str(), why.c_str(), usage.c_str(), name.c_str());
    return usageExit;
}

} // namespace detail

// nullopt: the command line is good, go on; else the code to exit with.
inline std::optional<int> parseCommandLine(CLI::App& app, int argc, char** argv, int usageExit = 2)
{
    detail::declareCommon(app);
    if (const char* problem = log::environmentProblem(); *problem != '\0') {
        std::fprintf(stderr, "%s: %s\n", app.get_name().c_str(), problem);
        return usageExit;
    }
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        if (detail::answered(app, error)) {
            return 0;
        }
        // A word that names no command reads better than "a subcommand is
        // required".
        std::string why = error.what();
        const CLI::App* command = &app;
        while (!command->get_subcommands().empty()) {
            command = command->get_subcommands().front();
        }
        const auto words = command->remaining();
        if (!words.empty() && dynamic_cast<const CLI::RequiredError*>(&error)) {
            why = (words.front().starts_with("-") ? "unknown option " : "unknown command ") + words.front();
        }
        return detail::refuse(app, why, usageExit);
    }
    return std::nullopt;
}

// For a program that others start with words of their own (the server,
// which the activator starts with -Embedding; the caller takes out the
// words of its own that look like options): parsed as parseCommandLine
// parses, an unknown option refused alike, but plain words go through (a
// starter's), and a VEMO_LOG the program cannot use is no reason to refuse
// the start its starter asked for (the log keeps errors only and says so).
inline std::optional<int> parseStartedCommandLine(CLI::App& app, int argc, char** argv, int usageExit = 2)
{
    detail::declareCommon(app);
    app.allow_extras();
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        if (detail::answered(app, error)) {
            return 0;
        }
        return detail::refuse(app, error.what(), usageExit);
    }
    for (const std::string& word : app.remaining()) {
        if (word.size() > 1 && word.front() == '-') {
            return detail::refuse(app, "unknown option " + word, usageExit);
        }
    }
    return std::nullopt;
}

// A validator that turns `check` (the reason a value is refused, "" when it
// is good) into a CLI11 check; `description` is added to the option's type
// in the help (empty: nothing).
template <typename Check> CLI::Validator checkedBy(const std::string& description, Check check)
{
    return CLI::Validator([check](std::string& value) { return check(value); }, description);
}

} // namespace vemo::platform
