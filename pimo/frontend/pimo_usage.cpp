/*
 * Builds the `--help` text from the program's own tables. Fixed prose comes first, then the
 * keywords from PimoKeywords, each shown as its command line with its help. Next come the distinct
 * paths those keywords take and the fixed options text. Last is every status-table code from
 * CPimoErrorTable, from highest to lowest, with its exit status and text. Codes the front end ends
 * with itself get a meaning from kMeanings added in parentheses. appendWrapped lays out every
 * variable text, breaking it at blanks so that lines stay within kWidth columns.
 */
#include "pimo/frontend/pimo_usage.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string_view>
#include <vector>

#include "pimo/engine/PimoErrorTable.h"
#include "pimo/frontend/pimo_command_line.h"
#include "pimo/frontend/pimo_exit_code.h"
#include "pimo/frontend/pimo_port_advice.h"

namespace vemo::pimo {

namespace {

// What the codes the front end ends with itself mean, beside their table
// texts (the texts are the system's own and name -NOGUI, which the
// start-up rule refuses).
struct Meaning {
    int code;
    std::string_view text;
};
// Looked up by meaningOf. A code that has no entry gets no parenthesis.
constexpr Meaning kMeanings[] = {
    {0, "every step succeeded"},
    {kStartupFailed, "the program's modules did not start, or four copies already run"},
    {kDllModuleLoadFailed, "the engine-driving module could not be loaded"},
    {kDlgModuleLoadFailed, "the dialog module could not be loaded"},
    {kBadFirstParameter, "the first word is not -LITE, the only one the program runs with"},
    {kBadFunction, "the keyword is none of the above"},
    {kBadPort, "the port is not COM<n> or COMauto, or its text is longer than 15 characters"},
};

std::string_view meaningOf(int code)
{
    // Linear search; if two entries had the same code, the first would win.
    for (const Meaning& meaning : kMeanings) {
        if (meaning.code == code) {
            return meaning.text;
        }
    }
    return {};
}

// Widest column a wrapped line may reach, unless a single word is longer than the space left.
constexpr std::size_t kWidth = 79;

// Appends `words` at `column` (the line's length so far), broken at blanks
// before kWidth; continued lines are indented by `indent`. Ends the line.
void appendWrapped(std::string& usage, std::string_view words, std::size_t column, std::size_t indent)
{
    while (!words.empty()) {
        std::size_t end = words.size();
        if (column + end > kWidth) {
            // Searches for the last blank whose index still fits; the ternary keeps the unsigned
            // subtraction from wrapping when `column` is already past kWidth. Example: column 17
            // and 70 characters (17+70=87 > 79) give a search up to index 62; a blank at 58 ends
            // the line at column 75.
            const std::size_t blank = words.rfind(' ', kWidth > column ? kWidth - column : 0);
            // A blank at index 0, or none that fits, falls back to the first blank, so a word
            // longer than the space overflows instead of being cut. With no blank at all, `find`
            // gives npos and the min below keeps the whole rest.
            end = blank != std::string_view::npos && blank > 0 ? blank : words.find(' ');
            end = std::min(end, words.size());
        }
        usage += words.substr(0, end);
        usage += '\n';
        // `end + 1` also drops the blank the line broke at; the min keeps the prefix in range when
        // the break was at the very end. With empty `words` the loop never runs, and nothing, not
        // even the line end, is appended.
        words.remove_prefix(std::min(end + 1, words.size()));
        if (!words.empty()) {
            usage.append(indent, ' ');
            column = indent;
        }
    }
}

// With name K, paths a and b and options set, this gives `K PORT "a" "b" [-LIST] [-SPC "CODE"]`.
std::string commandOf(const PimoKeyword& keyword)
{
    std::string text(keyword.name);
    text += " PORT";
    for (const PimoPath& path : keyword.paths) {
        text += " \"";
        text += path.name;
        text += '"';
    }
    if (keyword.options) {
        text += " [-LIST] [-SPC \"CODE\"]";
    }
    return text;
}

} // namespace

std::string PimoUsage()
{
    std::string usage = "Usage: pimo -LITE KEYWORD PORT \"PATH\"... [-LIST] [-SPC \"CODE\"]\n"
                        "       pimo --version\n"
                        "       pimo --help\n"
                        "\n"
                        "Runs one operation on a phone unattended: connects to the phone at PORT,\n"
                        "carries out the keyword's steps and, except after an upload, restarts the\n"
                        "phone. Without a display the run's lines go to standard output and the\n"
                        "program ends once the run is done.\n"
                        "\n"
                        "PORT is COM<n> (n from 1, the port map's number) or COMauto (the first USB\n"
                        "phone found). Each PATH is one argument, in the keyword's order; relative\n"
                        "paths start in the current folder. The files the steps read are checked\n"
                        "first: one that cannot be read is named on standard error and ends the run\n"
                        "with its step's code before the phone is touched.\n"
                        "\n"
                        "The phone server must serve PORT. pimo (at each connection) and marlet add\n"
                        "the diagnostic port of a USB phone they know; any other port is added once,\n"
                        "its device first put in the port map (vemo-ports register DEVICE 5) if the\n"
                        "map lacks it:\n"
                        "  vemo-reg set 'HKLM\\";
    // The key path comes from kServedPortsKey and completes the quoted argument opened on the line
    // above.
    usage += kServedPortsKey;
    usage += "' \\\n"
             "      COM5 dword 0\n"
             "A run on a port the server does not serve says so on standard error, with\n"
             "that command whole on a line of its own.\n"
             "\n"
             "Keywords:\n";
    // Each path name once, in order of first appearance; a name shared by several keywords keeps
    // the help of the first keyword that has it.
    std::vector<const PimoPath*> files;
    for (const PimoKeyword& keyword : PimoKeywords()) {
        usage += "  ";
        // Starts at column 2 after the two-blank indent; continued lines and the help below both
        // sit at column 6.
        appendWrapped(usage, commandOf(keyword), 2, 6);
        usage += "      ";
        appendWrapped(usage, keyword.help, 6, 6);
        for (const PimoPath& path : keyword.paths) {
            if (std::none_of(files.begin(), files.end(),
                    [&](const PimoPath* seen) { return seen->name == path.name; })) {
                files.push_back(&path);
            }
        }
    }
    usage += "\nPaths:\n";
    for (const PimoPath* path : files) {
        char line[64];
        // Two blanks, the name padded to 18 and one blank make 21 columns, which matches the
        // column given to appendWrapped. The precision equals the name's size, so a name is never
        // shortened to fit.
        std::snprintf(line, sizeof line, "  %-18.*s ", static_cast<int>(path->name.size()), path->name.data());
        usage += line;
        appendWrapped(usage, path->help, 21, 21);
    }
    usage += "\n"
             "Options (the CEFS keywords only, after the paths):\n"
             "  -LIST              back the NV items up from the NV list (the first\n"
             "                     backup*.csv of the current folder), not every item\n"
             "  -SPC \"CODE\"        the service programming code for writing the items\n"
             "                     back; never shown or logged, but other processes of\n"
             "                     the user can read it while the run lasts\n"
             "\n"
             "Exit status: the low byte of the run's code (255 for a failing code whose\n"
             "low byte is 0). A run that fails names its code as the last line on\n"
             "standard error, as in\n"
             "  pimo: exit code -302 (Bad communication port: available COM1, COM2 ...)\n"
             "A step that failed ends the run with the engine's status. A run stopped\n"
             "before its end (a signal) says so and names the first step it kept from\n"
             "being carried out (\"not carried out: converting plain.ini\"). The codes:\n"
             "   code  status  text\n";
    std::vector<int> codes = CPimoErrorTable().Codes();
    // Highest code first.
    std::sort(codes.begin(), codes.end(), std::greater<>());
    for (const int code : codes) {
        char line[64];
        // Widths 2+5+2+6+2 add up to 17, the column the text continues at and the indent of its
        // wrapped lines.
        std::snprintf(line, sizeof line, "  %5d  %6d  ", code, PimoExitStatus(code));
        usage += line;
        std::string text = PimoExitCodeText(code);
        if (const std::string_view meaning = meaningOf(code); !meaning.empty()) {
            text += " (";
            text += meaning;
            text += ")";
        }
        appendWrapped(usage, text, 17, 17);
    }
    return usage;
}

} // namespace vemo::pimo
