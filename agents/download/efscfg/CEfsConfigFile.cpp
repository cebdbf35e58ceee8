/*
 * Turns efs.cfg text into entries and settings, line by line. Parse and ParseText feed the text
 * through a LineReader, which joins lines split across chunks, skips overlong ones and hands each
 * line to ParseLine. ParseLine dispatches on the first character to section headers, section lines
 * (parameters or keep/delete paths), "+" folder lines, "=" local-folder lines and file lines.
 * Folder and file lines build a CEfsConfigEntry from the current folders and from the
 * current-or-default attribute, buffering and cleanup texts, and Route stores it in remoteEntries
 * or fileEntries. This state carries from line to line and from one parse to the next, so line
 * order matters.
 */
#include "agents/download/efscfg/CEfsConfigFile.h"

#include <algorithm>
#include <cstring>

#include "agents/download/backup/backup_streams.h"
#include "platform/ascii_case.h"
#include "platform/file.h"

namespace {

using vemo::platform::upperAscii;

constexpr std::string_view kWhiteSpace = " \t\r\n\v\f";

// Surrounding whitespace goes, including the "\r" that the line reader leaves before each "\n"; an
// all-blank line gives an empty view, which ParseLine skips.
std::string_view Trim(std::string_view text)
{
    std::string_view::size_type first = text.find_first_not_of(kWhiteSpace);
    if (first == std::string_view::npos) {
        return {};
    }
    std::string_view::size_type last = text.find_last_not_of(kWhiteSpace);
    return text.substr(first, last - first + 1);
}

// Characters from `position` (0-based) compared with `expected`; false when
// the text is too short.
bool HasAt(std::string_view text, std::size_t position, std::string_view expected)
{
    return text.size() >= position + expected.size() && text.substr(position, expected.size()) == expected;
}

// An empty folder becomes a single "\", which is how an "=" line without a base folder yields a
// leading backslash.
void EndWithBackslash(std::string& folder)
{
    if (folder.empty() || folder.back() != '\\') {
        folder += '\\';
    }
}

// "^" and two hexadecimal digits stand for one character. Decoding goes on
// from the character it produced, so "^5E41" gives "A", as searching again
// from the start would. A "^" without two hexadecimal digits after it stays
// as it is; a decoded NUL ends the text.
std::string DecodeEscapes(std::string_view text)
{
    std::string decoded(text);
    std::size_t from = 0;
    for (;;) {
        std::size_t caret = decoded.find('^', from);
        if (caret == std::string::npos) {
            break;
        }
        std::optional<std::uint32_t> code;
        // A decode needs both digits to exist: for "^41", caret 0 and size 3 give 0 + 2 < 3, while
        // a "^4" at the end is left as it is.
        if (caret + 2 < decoded.size()) {
            code = vemo::backup::hexNumber(std::string_view(decoded).substr(caret + 1, 2));
        }
        if (!code) {
            from = caret + 1;
            continue;
        }
        if (*code == 0) {
            decoded.resize(caret);
            break;
        }
        decoded.replace(caret, 3, 1, static_cast<char>(*code));
        from = caret;
    }
    return decoded;
}

// The caller guarantees non-empty text; 0 for an unknown first letter, which FileLine takes as
// "keep the entry's mask".
WORD AttributeMask(std::string_view text)
{
    switch (upperAscii(text[0])) {
    case 'P': return 0x7F;
    // Only the third letter separates the two "R" masks, so "REMOTE" (third letter M) gives 0x1F.
    case 'R': return text.size() > 2 && upperAscii(text[2]) == 'A' ? 0xBF : 0x1F;
    case 'S': return 0x37;
    case 'U': return 0xFF;
    default: return 0;
    }
}

// -1 for any other letter, in which case FileLine leaves the entry's 0xFF.
int BufferingOption(char letter)
{
    switch (upperAscii(letter)) {
    case 'A': return 1;
    case 'P': return 0;
    default: return -1;
    }
}

int CleanupOption(char letter)
{
    switch (upperAscii(letter)) {
    case 'C': return 0;
    case 'D': return 1;
    case 'T': return 2;
    case 'R': return 3;
    default: return -1;
    }
}

const std::string& CurrentOrDefault(const std::string& current, const std::string& fallback)
{
    return current.empty() ? fallback : current;
}

// The decimal digits at the start of `text`, as a 16-bit unsigned number.
WORD Decimal16(std::string_view text)
{
    unsigned value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') {
            break;
        }
        // The value wraps at every step, so "70000" gives 70000 & 0xFFFF = 4464.
        value = (value * 10 + static_cast<unsigned>(c - '0')) & 0xFFFF;
    }
    return static_cast<WORD>(value);
}

} // namespace

bool CEfsConfigFile::Parse(const std::filesystem::path& path)
{
    auto file = vemo::platform::File::open(path, vemo::platform::File::Access::Read,
        vemo::platform::File::Disposition::OpenExisting);
    if (!file) {
        return false;
    }
    // A single reader spans every chunk, so a line cut at a 16 KiB boundary is rejoined before it
    // is parsed.
    LineReader reader(*this);
    char buffer[16384];
    std::uint64_t offset = 0;
    for (;;) {
        auto got = file->readAt(offset, buffer, sizeof buffer);
        if (!got || *got == 0) {
            break; // a read failure ends the file as its end would
        }
        reader.Feed(std::string_view(buffer, *got));
        offset += *got;
    }
    // The last line may lack a "\n"; Finish parses it too. A read failure after opening still
    // returns true, with whatever was read kept.
    reader.Finish();
    return true;
}

void CEfsConfigFile::ParseText(std::string_view text)
{
    LineReader reader(*this);
    reader.Feed(text);
    reader.Finish();
}

// A line ends at a line feed; as for C text, a NUL ends its content. A line
// longer than kMaxLine is passed over whole, so no name is ever cut short.
void CEfsConfigFile::LineReader::Feed(std::string_view chunk)
{
    while (!chunk.empty()) {
        std::size_t end = chunk.find('\n');
        std::string_view piece = chunk.substr(0, end);
        if (!overlong_) {
            // Once a line would exceed kMaxLine, the text gathered so far is dropped and the rest
            // of that line is ignored until its "\n" is reached.
            if (pending_.size() + piece.size() > kMaxLine) {
                overlong_ = true;
                pending_.clear();
            } else {
                pending_.append(piece);
            }
        }
        if (end == std::string_view::npos) {
            return;
        }
        // Each "\n" ends exactly one line, so an empty line between two "\n" reaches ParseLine and
        // is skipped there.
        EndLine();
        chunk = chunk.substr(end + 1);
    }
}

void CEfsConfigFile::LineReader::Finish()
{
    // Called for an overlong final line too, only to reset the flag; EndLine does not parse it.
    if (!pending_.empty() || overlong_) {
        EndLine();
    }
}

void CEfsConfigFile::LineReader::EndLine()
{
    if (!overlong_) {
        std::string_view line(pending_);
        owner_.ParseLine(line.substr(0, line.find('\0')));
    }
    pending_.clear();
    overlong_ = false;
}

std::string CEfsConfigFile::GetListedPath(int index) const
{
    if (index < 0 || static_cast<std::size_t>(index) >= pathList.size()) {
        return {};
    }
    return pathList[static_cast<std::size_t>(index)];
}

void CEfsConfigFile::ParseLine(std::string_view raw)
{
    std::string_view line = Trim(raw);
    if (line.empty()) {
        return;
    }
    // Lines beginning "!", "#", "+" or "=" are handled the same inside and outside a section; only
    // other lines depend on whether a section is open.
    switch (line[0]) {
    case '!': SectionHeader(line); break;
    case '#': break;
    case '+': FolderLine(line.substr(1)); break;
    case '=': LocalFolderLine(line.substr(1)); break;
    default:
        if (sectionOpen_) {
            SectionLine(line);
        } else {
            FileLine(line);
        }
        break;
    }
}

void CEfsConfigFile::SectionHeader(std::string_view line)
{
    // These are prefix tests, so "!ENDS" also closes the section. A "!" line of any other kind
    // opens a section named by everything after the "!".
    if (HasAt(line, 1, "END") || HasAt(line, 1, "VERSION EFS CFG")) {
        section.clear();
        sectionOpen_ = false;
        return;
    }
    section = std::string(line.substr(1));
    sectionOpen_ = true;
    // keep is only ever set here and never cleared, so one KEEP section anywhere marks pathList as
    // paths to keep.
    if (section == "KEEP") {
        keep = true;
    }
}

void CEfsConfigFile::SectionLine(std::string_view line)
{
    // Lines in a section with any other name are dropped.
    if (section == "EFSPARAMS") {
        ParameterLine(line);
    } else if (section == "KEEP" || section == "DELETE") {
        std::string path(line);
        // Backslashes are converted before escapes are decoded, so a backslash produced by an
        // escape is kept as it is.
        std::replace(path.begin(), path.end(), '\\', '/');
        pathList.push_back(DecodeEscapes(path));
    }
}

void CEfsConfigFile::ParameterLine(std::string_view line)
{
    // The value is the text after the last space; a line with no space sets nothing.
    std::size_t space = line.rfind(' ');
    if (space == std::string_view::npos) {
        return;
    }
    std::string_view value = line.substr(space + 1);
    switch (line[0]) {
    case 'D':
        // For a "D" line, the key word is looked for anywhere in the line. Setting the default
        // attribute also replaces the current one, so later file lines see it even after an
        // earlier specification.
        if (line.find("ATTRIBUTE") != std::string_view::npos) {
            defaultAttribute = std::string(value);
            currentAttribute = defaultAttribute;
        } else if (line.find("BUFFERING") != std::string_view::npos) {
            defaultBuffering = std::string(value);
        } else if (line.find("CLEANUP") != std::string_view::npos) {
            defaultCleanup = std::string(value);
        }
        break;
    case 'E':
        // One to eight digits after "0x"; anything else leaves the address.
        if (value.size() > 2 && value[0] == '0' && (value[1] == 'x' || value[1] == 'X')) {
            if (std::optional<std::uint32_t> address = vemo::backup::hexNumber(value.substr(2))) {
                lowestRemoteAddress = *address;
            }
        }
        break;
    // The whole line is dispatched on its first letter, whatever word it starts with.
    case 'W':
        baseFolder = std::string(value);
        EndWithBackslash(baseFolder);
        break;
    default: break;
    }
}

void CEfsConfigFile::LocalFolderLine(std::string_view rest)
{
    // File lines that follow take their local names from this folder until the next "+" line.
    useLocalFolder = true;
    localFolder = baseFolder + std::string(rest);
    EndWithBackslash(localFolder);
}

void CEfsConfigFile::FolderLine(std::string_view rest)
{
    useLocalFolder = false;
    localFolder = baseFolder;
    // A bare "+" returns to the EFS root and creates no folder entry.
    if (rest.empty()) {
        efsFolder.clear();
        return;
    }
    auto entry = std::make_unique<CEfsConfigEntry>();
    // The folder name ends at the first space or comma; later tokens may be separated by either,
    // and empty tokens (as in "a, b") are skipped.
    std::size_t separator = rest.find_first_of(" ,");
    efsFolder = std::string(rest.substr(0, separator));
    EndWithBackslash(efsFolder);
    std::string_view tokens = separator == std::string_view::npos ? std::string_view() : rest.substr(separator + 1);
    while (!tokens.empty()) {
        std::size_t end = tokens.find_first_of(" ,");
        std::string_view token = tokens.substr(0, end);
        tokens = end == std::string_view::npos ? std::string_view() : tokens.substr(end + 1);
        if (token.empty()) {
            continue;
        }
        std::size_t equals = token.find('=');
        // A token without "=" is an attribute specification; it changes the current texts for this
        // folder's routing and for every later file line.
        if (equals == std::string_view::npos) {
            ApplyAttributeSpecification(token);
            continue;
        }
        std::string number(token);
        // "MAX=4K" becomes "MAX=4000", and the digits from the fifth character on give 4000. A
        // later token overwrites an earlier one of the same kind.
        if (number.back() == 'K' || number.back() == 'k') {
            number.replace(number.size() - 1, 1, "000");
        }
        // The number starts at the fifth character ("MAX=" and the like).
        WORD parsed = number.size() > 4 ? Decimal16(std::string_view(number).substr(4)) : 0;
        if (HasAt(token, 0, "MAX")) {
            entry->max = parsed;
        } else {
            entry->value = parsed;
        }
    }
    // A folder entry is routed by the current attribute too, so a REMOTE specification puts it in
    // remoteEntries.
    entry->efsPath = efsFolder;
    entry->isFile = 0;
    Route(std::move(entry));
}

void CEfsConfigFile::FileLine(std::string_view line)
{
    std::string_view local = line;
    std::string efsName;
    std::string_view specification;
    // Three forms: "local" uses the same text as the EFS name; "local,,spec" reuses the local name
    // and adds a specification; "local,efs[,spec]" names the EFS file explicitly. Only an explicit
    // EFS name has its escapes decoded.
    std::size_t comma = line.find(',');
    if (comma == std::string_view::npos) {
        efsName = std::string(line);
    } else {
        local = line.substr(0, comma);
        if (HasAt(line, comma + 1, ",")) {
            efsName = std::string(local);
            specification = line.substr(comma + 2);
        } else {
            std::size_t second = line.find(',', comma + 1);
            // With no second comma, npos as the count takes the rest of the line.
            efsName = DecodeEscapes(
                line.substr(comma + 1, second == std::string_view::npos ? second : second - comma - 1));
            if (second != std::string_view::npos) {
                specification = line.substr(second + 1);
            }
        }
    }
    auto entry = std::make_unique<CEfsConfigEntry>();
    // The specification is applied before the texts are read, so it affects this file and every
    // later one until something changes them.
    if (!specification.empty()) {
        ApplyAttributeSpecification(specification);
    }
    // With base "b\", folder "d\" and local "f.bin", the local name is "b\d\f.bin" and efsPath is
    // "d\f.bin".
    entry->localName = useLocalFolder ? localFolder + std::string(local) : baseFolder + efsFolder + std::string(local);
    entry->efsPath = efsFolder + efsName;
    // A non-empty current text wins over the default; the default applies only while the current
    // text is empty.
    if (const std::string& attribute = CurrentOrDefault(currentAttribute, defaultAttribute); !attribute.empty()) {
        if (WORD mask = AttributeMask(attribute)) {
            entry->attribute_mask = mask;
        }
    }
    if (const std::string& buffering = CurrentOrDefault(currentBuffering, defaultBuffering); !buffering.empty()) {
        if (int option = BufferingOption(buffering[0]); option >= 0) {
            entry->buffering_option = static_cast<BYTE>(option);
        }
    }
    if (const std::string& cleanup = CurrentOrDefault(currentCleanup, defaultCleanup); !cleanup.empty()) {
        if (int option = CleanupOption(cleanup[0]); option >= 0) {
            entry->cleanup_option = static_cast<BYTE>(option);
        }
    }
    entry->isFile = 1;
    Route(std::move(entry));
}

void CEfsConfigFile::ApplyAttributeSpecification(std::string_view specification)
{
    // The "+"-separated parts are assigned in order to attribute, buffering and cleanup. An empty
    // part keeps its text, so "+A+D" leaves the attribute unchanged; parts past the third are
    // ignored.
    std::string* texts[] = {&currentAttribute, &currentBuffering, &currentCleanup};
    for (std::string* text : texts) {
        std::size_t plus = specification.find('+');
        std::string_view part = specification.substr(0, plus);
        if (!part.empty()) {
            *text = std::string(part);
        }
        if (plus == std::string_view::npos) {
            break;
        }
        specification = specification.substr(plus + 1);
    }
}

void CEfsConfigFile::Route(std::unique_ptr<CEfsConfigEntry> entry)
{
    // The upper-cased attribute is stored back, so it persists; only an attribute that is exactly
    // "REMOTE" sends the entry to remoteEntries.
    currentAttribute = upperAscii(currentAttribute);
    (currentAttribute == "REMOTE" ? remoteEntries : fileEntries).push_back(std::move(entry));
}
