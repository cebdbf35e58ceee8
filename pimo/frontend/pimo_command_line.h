// The main program's command line: the text it is given (rebuilt from the
// arguments, since the program receives them without their quotes), the
// start-up rule on its first token and the "-LITE" grammar that fills a
// run's settings. Pure functions of the text; any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vemo::pimo {

// Exit codes of a refused command line.
constexpr int kBadFirstParameter = -300;
constexpr int kBadFunction = -301;
constexpr int kBadPort = -302;

// The settings of a run, in the dialog module's order. The command line
// never sets the NV unpack folder.
struct CPimoRunSettings {
    std::string m_sSwitch;
    std::string m_sKeyword;
    std::string m_sPlainIni;
    std::string m_sScript;
    std::string m_sNvUnpackFolder;
    std::string m_sEfsZip;
    std::string m_sEfsUnpackFolder;
    std::string m_sPimoFile;
    std::string m_sPort = "1";
    std::string m_sNvContentFile;
    std::string m_sCefsImage;
    std::string m_sPartitionFile;
    std::string m_sListOption;
    std::string m_sZrnFile;
    std::string m_sBrtList;
    std::string m_sSpc; // a secret: never logged or printed
};

// The commands a keyword's run sends after the connection, in order.
enum class PimoStep {
    Cefs, // the CEFS image
    ConvertAndDownload, // the plain ini through the script into the phone
    ConvertAndSave, // the plain ini through the script into the pm file
    PimoFileDownload, // the pm file into the phone
    Upload, // the phone's items through the script into the NV content file
    Efs, // the EFS zip into the phone's file system
    RestoreZrn, // the ZRN file's items into the phone
    RestoreBrt, // the BRT list's items into the phone
};

// A path a keyword takes: the setting it fills, its name and what it is
// (for the usage).
struct PimoPath {
    std::string CPimoRunSettings::*setting;
    std::string_view name;
    std::string_view help;
};

// One keyword of the grammar: the word, its paths in order, whether the
// CEFS options may follow, what its run sends (every run but an upload
// ends with the phone's restart) and what it does, for the usage. The
// parser, the dialog module's run and the usage read the same rows.
struct PimoKeyword {
    std::string_view name;
    std::vector<PimoPath> paths;
    bool options;
    std::vector<PimoStep> steps;
    bool restart;
    std::string_view help;
};

// The eleven keywords, in the order the usage lists them.
const std::vector<PimoKeyword>& PimoKeywords();
// The row of a keyword (exact case); null for any other word.
const PimoKeyword* FindPimoKeyword(std::string_view name);

// The command-line text for the arguments after the program's name: the
// first three joined by one blank, every later one enclosed in double
// quotes, except the bare words "-LIST" and "-SPC"; one blank between them.
std::string RebuildCommandLine(int count, const char* const* arguments);

// White space trimmed at both ends.
std::string_view TrimCommandLine(std::string_view text);

// The start-up rule: 0 when the first blank token of the trimmed text is
// exactly "-LITE", else kBadFirstParameter.
int CheckStartupRule(std::string_view commandLine);

// Parses a command line that the start-up rule has accepted into
// `settings`: 0, kBadFunction (keyword) or kBadPort. Paths are not checked.
int ParseCommandLine(std::string_view commandLine, CPimoRunSettings& settings);

// The whole command line as the dialog module judges it: the start-up
// rule, then the grammar; 0 or the refusal's code.
int JudgeCommandLine(std::string_view commandLine, CPimoRunSettings& settings);

// Reads tokens as the grammar reads them: leading delimiters are skipped,
// the token runs up to the next delimiter and the position moves past it;
// at the end of the text the token is empty and the position stays at the end.
class CommandLineReader {
public:
    explicit CommandLineReader(std::string_view text)
        : text_(text)
    {
    }
    std::string BlankToken() { return Token(' '); }
    std::string QuotedToken() { return Token('"'); }
    // Moves on by one character.
    void Skip();

private:
    std::string Token(char delimiter);

    std::string_view text_;
    std::size_t position_ = 0;
};

} // namespace vemo::pimo
