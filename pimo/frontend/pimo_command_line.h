// The main program's command line: the text it is given (rebuilt from the
// arguments, since the program receives them without their quotes), the
// start-up rule on its first token and the "-LITE" grammar that fills a
// run's settings. Pure functions of the text; any thread.
#pragma once

#include <string>
#include <string_view>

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
