/*
 * Reads the program's command line into CPimoRunSettings. After trimming, the first
 * blank-separated token is the switch, the second a keyword looked up in a fixed table and the
 * third the port. Then comes one quoted path per path of the keyword, in table order, and for
 * keywords flagged with options, -LIST and -SPC. Each check returns 0 or a kBad code, and
 * JudgeCommandLine also requires -LITE first.
 */
#include "pimo/frontend/pimo_command_line.h"

#include <cstdlib>
#include <string_view>

namespace vemo::pimo {

namespace {

// These are the six characters isspace accepts in the C locale, checked without depending on the
// current locale.
bool isWhiteSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// The port token: "auto" for "COMauto", else the text after "COM" (trimmed),
// whose leading digits must read as a number of at least 1.
bool parsePort(const std::string& token, std::string& port)
{
    // This is tested before the numeric check, which "auto" would fail because strtoll reads it as
    // 0.
    if (token == "COMauto") {
        port = "auto";
        return true;
    }
    // substr clamps short tokens, so "CO" compares as "CO" and fails. "COM" alone passes here but
    // leaves an empty rest, which reads as 0 and is refused below.
    if (TrimCommandLine(std::string_view(token).substr(0, 3)) != "COM") {
        return false;
    }
    const std::string rest(TrimCommandLine(std::string_view(token).substr(3)));
    // atoi's reading (white space, a sign, digits), without its overflow:
    // a number past the int range still counts as at least 1.
    if (std::strtoll(rest.c_str(), nullptr, 10) < 1) {
        return false;
    }
    // The trimmed text is kept whole, so "COM12x" passes as 12 and stores "12x".
    port = rest;
    return true;
}

} // namespace

// The table is built once, on first call, as a function-local static, and each path is copied into
// its entries. The third field is the options flag ParseCommandLine checks; it is set only for the
// five CEFS keywords.
const std::vector<PimoKeyword>& PimoKeywords()
{
    using S = CPimoRunSettings;
    using enum PimoStep;
    // clang-format off
    const PimoPath plainIni{&S::m_sPlainIni, "PLAIN_INI",
        "input (.ini, .zsnv): the NV settings, one \"key = value\" a line (\"#\" starts a comment)"};
    const PimoPath script{&S::m_sScript, "SCRIPT",
        "input: the product script (Python 3, .py; or a .zip or .zzcs archive holding it, named as the archive) "
        "that turns each line into NV items"};
    const PimoPath pimoFile{&S::m_sPimoFile, "PM_FILE",
        "the program's NV data file: written by CONV_SAVE, read by PIMOFILE_DL and CEFS_PIMOFILE_DL"};
    const PimoPath efsZip{&S::m_sEfsZip, "EFS_ZIP",
        "input (.zip, .zzefs): a zip archive of the folders and files to write into the phone's file system"};
    const PimoPath efsUnpack{&S::m_sEfsUnpackFolder, "EFS_UNPACK_FOLDER",
        "the folder the archive is unpacked into for the download (made when missing; the unpacked files go "
        "after it)"};
    const PimoPath content{&S::m_sNvContentFile, "NV_CONTENT_FILE",
        "output: the phone's values as \"key=value\" lines, replaced only by an upload that succeeded"};
    const PimoPath image{&S::m_sCefsImage, "CEFS_IMAGE", "input: the CEFS image"};
    const PimoPath partition{&S::m_sPartitionFile, "PARTITION_FILE", "input: the image's partition file"};
    const PimoPath zrn{&S::m_sZrnFile, "ZRN_FILE", "input: a ZRN backup file whose NV items are written back"};
    const PimoPath brt{&S::m_sBrtList, "BRT_LIST", "input: a BRT file whose NV items are written back"};
    static const std::vector<PimoKeyword> table = {
        {"CONV_DL", {plainIni, script}, false, {ConvertAndDownload}, true,
            "converts the plain ini with the product script and downloads the NV items to the phone"},
        {"PIMOFILE_DL", {pimoFile}, false, {PimoFileDownload}, true,
            "downloads the NV items of a pm file to the phone"},
        {"CONV_SAVE", {plainIni, script, pimoFile}, false, {ConvertAndSave}, true,
            "converts the plain ini with the product script and saves the NV items into a pm file"},
        {"COMPLETE_DL", {plainIni, script, efsZip, efsUnpack}, false, {ConvertAndDownload, Efs}, true,
            "as CONV_DL, then downloads the EFS zip to the phone"},
        {"UPLOAD", {plainIni, script, content}, false, {Upload}, false,
            "reads the phone's NV items named in the plain ini through the script into the NV content file"},
        {"EFS_DL", {efsZip, efsUnpack}, false, {Efs}, true,
            "downloads the EFS zip to the phone's file system"},
        {"CEFS_DL", {image, partition}, true, {Cefs}, true,
            "downloads the CEFS image (the phone's NV items are backed up first and written back after)"},
        {"CEFS_PIMOFILE_DL", {pimoFile, image, partition}, true, {Cefs, PimoFileDownload}, true,
            "as CEFS_DL, then as PIMOFILE_DL"},
        {"CEFS_CONV_DL", {plainIni, script, image, partition}, true, {Cefs, ConvertAndDownload}, true,
            "as CEFS_DL, then as CONV_DL"},
        {"CEFS_CONV_DL_ZRN", {plainIni, script, image, partition, zrn}, true,
            {Cefs, ConvertAndDownload, RestoreZrn}, true,
            "as CEFS_CONV_DL, then restores the NV items of the ZRN file"},
        {"CEFS_CONV_DL_BRT", {plainIni, script, image, partition, brt}, true,
            {Cefs, ConvertAndDownload, RestoreBrt}, true,
            "as CEFS_CONV_DL, then restores the NV items of the BRT list"},
    };
    // clang-format on
    return table;
}

// The match on name is linear, exact and case-sensitive. The result is null when no entry matches,
// as for an empty keyword.
const PimoKeyword* FindPimoKeyword(std::string_view name)
{
    for (const PimoKeyword& keyword : PimoKeywords()) {
        if (keyword.name == name) {
            return &keyword;
        }
    }
    return nullptr;
}

void CommandLineReader::Skip()
{
    // Skip never moves past the end, so extra calls at the end are harmless.
    if (position_ < text_.size()) {
        ++position_;
    }
}

std::string CommandLineReader::Token(char delimiter)
{
    // With delimiter ' ' on "a  b", the first call returns "a" and leaves position at 2. The
    // second skips the blank at 2, finds no delimiter, returns "b" and leaves position at 4, the
    // end.
    std::size_t start = position_;
    while (start < text_.size() && text_[start] == delimiter) {
        ++start;
    }
    // When only delimiters remain, the reader is exhausted and an empty token is returned, which
    // the keyword and port checks then reject.
    if (start >= text_.size()) {
        position_ = text_.size();
        return {};
    }
    std::size_t end = text_.find(delimiter, start);
    if (end == std::string_view::npos) {
        end = text_.size();
    }
    // Position steps past the closing delimiter so the next call starts after it; at the end it
    // stays at size.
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
        // The first three arguments and the option words stay bare, and every other argument is
        // wrapped in quotes. For example, {"-LITE","PIMOFILE_DL","COM3","a.pm"} gives -LITE
        // PIMOFILE_DL COM3 "a.pm".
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
    // Only the exact first token -LITE passes; anything else, including an empty line, gives
    // kBadFirstParameter.
    return reader.BlankToken() == "-LITE" ? 0 : kBadFirstParameter;
}

int ParseCommandLine(std::string_view commandLine, CPimoRunSettings& settings)
{
    CommandLineReader reader(TrimCommandLine(commandLine));
    // The switch is stored before any check, so settings are partly filled when a later step
    // fails.
    settings.m_sSwitch = reader.BlankToken();
    const std::string keyword = reader.BlankToken();
    const PimoKeyword* found = FindPimoKeyword(keyword);
    if (found == nullptr) {
        return kBadFunction;
    }
    settings.m_sKeyword = keyword;
    if (!parsePort(reader.BlankToken(), settings.m_sPort)) {
        return kBadPort;
    }
    bool first = true;
    for (const PimoPath& path : found->paths) {
        if (!first) {
            // This consumes the single character separating one path token from the next; nothing
            // is skipped before the first.
            reader.Skip();
        }
        first = false;
        settings.*path.setting = reader.QuotedToken();
    }
    // An unrecognized or missing option token is ignored, and the line still returns 0.
    if (found->options) {
        reader.Skip();
        std::string token = reader.BlankToken();
        // Both orders are read: -LIST optionally followed by -SPC and its value, or -SPC with its
        // value optionally followed by -LIST.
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

int JudgeCommandLine(std::string_view commandLine, CPimoRunSettings& settings)
{
    const int code = CheckStartupRule(commandLine);
    // Parsing runs only when the startup rule passes, so the first nonzero code wins.
    return code != 0 ? code : ParseCommandLine(commandLine, settings);
}

} // namespace vemo::pimo
