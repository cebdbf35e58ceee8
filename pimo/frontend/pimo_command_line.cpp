#include "pimo/frontend/pimo_command_line.h"

#include <cstdlib>
#include <string_view>
#include <vector>

namespace vemo::pimo {

namespace {

// The paths each keyword takes, in order, as members of the settings.
using Path = std::string CPimoRunSettings::*;
struct Keyword {
    std::string_view name;
    std::vector<Path> paths;
};

const std::vector<Keyword>& keywords()
{
    using S = CPimoRunSettings;
    static const std::vector<Keyword> table = {
        {"CONV_DL", {&S::m_sPlainIni, &S::m_sScript}},
        {"PIMOFILE_DL", {&S::m_sPimoFile}},
        {"CONV_SAVE", {&S::m_sPlainIni, &S::m_sScript, &S::m_sPimoFile}},
        {"COMPLETE_DL", {&S::m_sPlainIni, &S::m_sScript, &S::m_sEfsZip, &S::m_sEfsUnpackFolder}},
        {"UPLOAD", {&S::m_sPlainIni, &S::m_sScript, &S::m_sNvContentFile}},
        {"EFS_DL", {&S::m_sEfsZip, &S::m_sEfsUnpackFolder}},
        {"CEFS_DL", {&S::m_sCefsImage, &S::m_sPartitionFile}},
        {"CEFS_PIMOFILE_DL", {&S::m_sPimoFile, &S::m_sCefsImage, &S::m_sPartitionFile}},
        {"CEFS_CONV_DL", {&S::m_sPlainIni, &S::m_sScript, &S::m_sCefsImage, &S::m_sPartitionFile}},
        {"CEFS_CONV_DL_ZRN", {&S::m_sPlainIni, &S::m_sScript, &S::m_sCefsImage, &S::m_sPartitionFile, &S::m_sZrnFile}},
        {"CEFS_CONV_DL_BRT", {&S::m_sPlainIni, &S::m_sScript, &S::m_sCefsImage, &S::m_sPartitionFile, &S::m_sBrtList}},
    };
    return table;
}

bool isWhiteSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// The port token: "auto" for "COMauto", else the text after "COM" (trimmed),
// whose leading digits must read as a number of at least 1.
bool parsePort(const std::string& token, std::string& port)
{
    if (token == "COMauto") {
        port = "auto";
        return true;
    }
    if (TrimCommandLine(std::string_view(token).substr(0, 3)) != "COM") {
        return false;
    }
    const std::string rest(TrimCommandLine(std::string_view(token).substr(3)));
    // atoi's reading (white space, a sign, digits), without its overflow:
    // a number past the int range still counts as at least 1.
    if (std::strtoll(rest.c_str(), nullptr, 10) < 1) {
        return false;
    }
    port = rest;
    return true;
}

} // namespace

void CommandLineReader::Skip()
{
    if (position_ < text_.size()) {
        ++position_;
    }
}

std::string CommandLineReader::Token(char delimiter)
{
    std::size_t start = position_;
    while (start < text_.size() && text_[start] == delimiter) {
        ++start;
    }
    if (start >= text_.size()) {
        position_ = text_.size();
        return {};
    }
    std::size_t end = text_.find(delimiter, start);
    if (end == std::string_view::npos) {
        end = text_.size();
    }
    position_ = end < text_.size() ? end + 1 : end;
    return std::string(text_.substr(start, end - start));
}

std::string RebuildCommandLine(int count, const char* const* arguments)
{
    std::string text;
    for (int i = 0; i < count; ++i) {
        const std::string_view argument = arguments[i];
        if (i > 0) {
            text += ' ';
        }
        if (i < 3 || argument == "-LIST" || argument == "-SPC") {
            text += argument;
        } else {
            text += '"';
            text += argument;
            text += '"';
        }
    }
    return text;
}

std::string_view TrimCommandLine(std::string_view text)
{
    while (!text.empty() && isWhiteSpace(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && isWhiteSpace(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

int CheckStartupRule(std::string_view commandLine)
{
    CommandLineReader reader(TrimCommandLine(commandLine));
    return reader.BlankToken() == "-LITE" ? 0 : kBadFirstParameter;
}

int ParseCommandLine(std::string_view commandLine, CPimoRunSettings& settings)
{
    CommandLineReader reader(TrimCommandLine(commandLine));
    settings.m_sSwitch = reader.BlankToken();
    const std::string keyword = reader.BlankToken();
    const Keyword* found = nullptr;
    for (const Keyword& k : keywords()) {
        if (k.name == keyword) {
            found = &k;
        }
    }
    if (found == nullptr) {
        return kBadFunction;
    }
    settings.m_sKeyword = keyword;
    if (!parsePort(reader.BlankToken(), settings.m_sPort)) {
        return kBadPort;
    }
    bool first = true;
    for (const Path path : found->paths) {
        if (!first) {
            reader.Skip();
        }
        first = false;
        settings.*path = reader.QuotedToken();
    }
    if (keyword.starts_with("CEFS")) {
        reader.Skip();
        std::string token = reader.BlankToken();
        if (token == "-LIST") {
            settings.m_sListOption = "-LIST";
            token = reader.BlankToken();
            if (token == "-SPC") {
                reader.Skip();
                token = reader.QuotedToken();
                settings.m_sSpc = token;
            }
        }
        if (token == "-SPC") {
            reader.Skip();
            settings.m_sSpc = reader.QuotedToken();
            reader.Skip();
            if (reader.QuotedToken() == "-LIST") {
                settings.m_sListOption = "-LIST";
            }
        }
    }
    return 0;
}

} // namespace vemo::pimo
