/*
 * Converts settings between a line-based text form and a TextDocument, which is a list of keys,
 * each with its values. The text starts with the kSettingsTextHeader line. Each key is a line
 * "[root\path]", with "-" after the bracket to delete it or " volatile" after it. Each value is a
 * line name=data, where the data is "-", a quoted string, or dword:, expand:, multi:, hex: or
 * hex(type): followed by its data. Formatting uses the readable forms only when parsing gives the
 * same bytes back, and hex otherwise. Parsing goes line by line through LineReader and stops at
 * the first malformed line, reporting its number.
 */
#include "platform/registry/registry_text.h"

#include <cstdio>

#include "platform/hex_digit.h"
#include "platform/registry/registry.h"
#include "platform/unicode_text.h"

namespace vemo::platform {

namespace {

constexpr char kHex[] = "0123456789abcdef";

// Writes text in double quotes, using the escapes that LineReader::quoted reverses. Whole
// multi-byte UTF-8 sequences are copied as they are. Control bytes, DEL and any byte where
// utf8SequenceAt reports length 0 become \x and two hex digits, so a lone 0x1B is written \x1b.
void appendQuoted(std::string& out, std::string_view text)
{
    out += '"';
    for (std::size_t i = 0; i < text.size();) {
        const char c = text[i];
        const auto byte = static_cast<unsigned char>(c);
        const std::size_t length = utf8SequenceAt(text, i).length;
        if (c == '\\' || c == '"') {
            out += '\\';
            out += c;
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (byte < 0x20 || byte == 0x7F || length == 0) {
            out += "\\x";
            out += kHex[byte >> 4];
            out += kHex[byte & 15];
        } else {
            // A sequence of several bytes is copied in one step, so i skips past its continuation
            // bytes.
            out.append(text.substr(i, length));
            i += length;
            continue;
        }
        ++i;
    }
    out += '"';
}

// A string value that the quoted form gives back exactly: its bytes and one
// terminator, no other zero byte.
bool isPlainString(std::string_view data)
{
    // "ab\0" passes; "", "ab" and "a\0b\0" fail, and appendValue then writes them as hex(1):
    // instead.
    return !data.empty() && data.back() == '\0' && data.find('\0') == data.size() - 1;
}

// Non-empty strings, each with its terminator, and one more terminator.
bool isPlainMulti(std::string_view data, std::vector<std::string_view>& items)
{
    // "a\0bc\0\0" gives the items "a" and "bc"; a lone "\0" gives no items and formats as an empty
    // multi:. An empty item would read as the list's end, so it fails.
    if (data.empty() || data.back() != '\0') {
        return false;
    }
    data.remove_suffix(1);
    while (!data.empty()) {
        const auto end = data.find('\0');
        if (end == 0 || end == std::string_view::npos) {
            return false;
        }
        items.push_back(data.substr(0, end));
        data.remove_prefix(end + 1);
    }
    return true;
}

void appendHexBytes(std::string& out, std::string_view data)
{
    // Writes lowercase pairs separated by commas, e.g. 01,ff. No data writes nothing, which
    // hexBytes reads back as no bytes.
    for (std::size_t i = 0; i < data.size(); ++i) {
        if (i > 0) {
            out += ',';
        }
        const auto byte = static_cast<unsigned char>(data[i]);
        out += kHex[byte >> 4];
        out += kHex[byte & 15];
    }
}

void appendValue(std::string& out, const TextValue& value)
{
    // An empty name is the default value, written @, because parseValueName refuses a quoted empty
    // name.
    if (value.name.empty()) {
        out += '@';
    } else {
        appendQuoted(out, value.name);
    }
    out += '=';
    // A removal carries no data: the line is name=-.
    if (value.remove) {
        out += "-\n";
        return;
    }
    std::vector<std::string_view> items;
    const std::string_view data = value.data;
    // The data is little-endian: bytes 78 56 34 12 print as dword:12345678. A REG_DWORD of any
    // other length falls through to hex(4):.
    if (value.type == REG_DWORD && data.size() == 4) {
        const auto byte = [&](int i) { return static_cast<DWORD>(static_cast<unsigned char>(data[i])); };
        char text[16];
        std::snprintf(text, sizeof text, "dword:%08x", byte(0) | byte(1) << 8 | byte(2) << 16 | byte(3) << 24);
        out += text;
    } else if (value.type == REG_SZ && isPlainString(data)) {
        // The terminator stays outside the quotes; parseString adds it back.
        appendQuoted(out, data.substr(0, data.size() - 1));
    } else if (value.type == REG_EXPAND_SZ && isPlainString(data)) {
        out += "expand:";
        appendQuoted(out, data.substr(0, data.size() - 1));
    } else if (value.type == REG_MULTI_SZ && isPlainMulti(data, items)) {
        out += "multi:";
        for (std::size_t i = 0; i < items.size(); ++i) {
            if (i > 0) {
                out += ',';
            }
            appendQuoted(out, items[i]);
        }
    } else if (value.type == REG_BINARY) {
        out += "hex:";
        appendHexBytes(out, data);
    } else {
        char prefix[24];
        std::snprintf(prefix, sizeof prefix, "hex(%x):", static_cast<unsigned>(value.type));
        out += prefix;
        appendHexBytes(out, data);
    }
    out += '\n';
}

// Reads the text of a line one piece at a time.
class LineReader {
public:
    // Holds a view of the line and a position at_ that only moves forward; the line must outlive
    // the reader.
    explicit LineReader(std::string_view line)
        : line_(line)
    {
    }
    bool atEnd() const { return at_ >= line_.size(); }
    bool peek(char c) const { return !atEnd() && line_[at_] == c; }
    // Consumes the prefix only when it matches at the current position; otherwise the position
    // stays.
    bool take(std::string_view prefix)
    {
        if (line_.substr(at_).starts_with(prefix)) {
            at_ += prefix.size();
            return true;
        }
        return false;
    }
    void skipSpaces()
    {
        while (!atEnd() && (line_[at_] == ' ' || line_[at_] == '\t')) {
            ++at_;
        }
    }
    // A quoted string with escapes; false (and `error`) when malformed.
    bool quoted(std::string& out, std::string& error)
    {
        // Appends to out rather than replacing it. Any byte other than a quote or backslash, raw
        // UTF-8 included, is taken as it is.
        if (!take("\"")) {
            error = "expected a quoted string";
            return false;
        }
        while (!atEnd()) {
            char c = line_[at_++];
            if (c == '"') {
                return true;
            }
            if (c != '\\') {
                out += c;
                continue;
            }
            if (atEnd()) {
                // A backslash as the line's last byte ends the loop, which reports the missing
                // quote.
                break;
            }
            c = line_[at_++];
            switch (c) {
            case '\\':
            case '"': out += c; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 'x': {
                int high = hexDigit(), low = hexDigit();
                if (high < 0 || low < 0) {
                    error = "\\x needs two hexadecimal digits";
                    return false;
                }
                // Any byte can come out of this escape, zero included; callers that cannot hold a
                // zero check for it.
                out += static_cast<char>(high << 4 | low);
                break;
            }
            default: error = std::string("unknown escape \\") + c; return false;
            }
        }
        error = "the string has no closing quote";
        return false;
    }
    // Comma-separated pairs of hexadecimal digits, possibly none.
    bool hexBytes(std::string& out, std::string& error)
    {
        skipSpaces();
        // Nothing after the colon means an empty value.
        if (atEnd()) {
            return true;
        }
        while (true) {
            skipSpaces();
            int high = hexDigit(), low = hexDigit();
            if (high < 0 || low < 0) {
                error = "expected a byte as two hexadecimal digits";
                return false;
            }
            // The check comes before the append, so out never grows past kRegMaxValueSize.
            if (out.size() >= kRegMaxValueSize) {
                error = "the value is too large";
                return false;
            }
            out += static_cast<char>(high << 4 | low);
            skipSpaces();
            if (atEnd()) {
                return true;
            }
            // A trailing comma fails on the next pass, because hexDigit then finds no digit.
            if (!take(",")) {
                error = "expected ',' between bytes";
                return false;
            }
        }
    }
    // Up to `maximum` hexadecimal digits as a number; false when none.
    bool hexNumber(std::uint64_t& number, int maximum)
    {
        // Reads at most maximum digits and fails if another digit follows: with 8, the text
        // 123456789 fails rather than being cut short. On failure the position may already have
        // moved, and callers then reject the line.
        int digits = 0;
        number = 0;
        int digit;
        while (digits < maximum && (digit = peekHex()) >= 0) {
            number = number << 4 | static_cast<unsigned>(digit);
            ++at_;
            ++digits;
        }
        return digits > 0 && peekHex() < 0;
    }

private:
    int peekHex() const
    {
        if (atEnd()) {
            return -1;
        }
        return hexDigitValue(line_[at_]);
    }
    int hexDigit()
    {
        int digit = peekHex();
        if (digit >= 0) {
            ++at_;
        }
        return digit;
    }

    std::string_view line_;
    std::size_t at_ = 0;
};

bool parseKeyHeader(std::string_view line, TextKey& key, std::string& error)
{
    // "[", optional "-", the path, "]", optional " volatile".
    const auto close = line.rfind(']');
    // The last ']' ends the path, so a name may itself hold ']'. The caller has already checked
    // that the line starts with '['.
    if (close == std::string_view::npos) {
        error = "the key has no closing ']'";
        return false;
    }
    std::string_view path = line.substr(1, close - 1);
    std::string_view rest = line.substr(close + 1);
    while (!rest.empty() && (rest.back() == ' ' || rest.back() == '\t')) {
        rest.remove_suffix(1);
    }
    while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) {
        rest.remove_prefix(1);
    }
    // Only the single word volatile may follow, with spaces or tabs around it.
    if (rest == "volatile") {
        key.isVolatile = true;
    } else if (!rest.empty()) {
        error = "unexpected text after the key: " + std::string(rest);
        return false;
    }
    if (path.starts_with('-')) {
        key.remove = true;
        path.remove_prefix(1);
        if (key.isVolatile) {
            error = "a key to delete cannot be volatile";
            return false;
        }
    }
    const auto slash = path.find('\\');
    // The root is the text up to the first backslash, or the whole path when there is none, as in
    // [HKCU]. It is stored in its full form.
    key.root = canonicalRootName(path.substr(0, slash));
    if (key.root.empty()) {
        error = "unknown root " + std::string(path.substr(0, slash));
        return false;
    }
    if (slash != std::string_view::npos) {
        path.remove_prefix(slash + 1);
        // After the root, an empty path, a trailing backslash and two backslashes in a row are
        // refused.
        if (path.empty() || path.back() == '\\' || path.find("\\\\") != std::string_view::npos) {
            error = "the key path has an empty name";
            return false;
        }
        // Checks each component in turn; after the last component, begin lands one past the path's
        // size and the loop ends.
        for (std::size_t begin = 0; begin <= path.size();) {
            auto end = path.find('\\', begin);
            if (end == std::string_view::npos) {
                end = path.size();
            }
            if (end - begin > kRegMaxKeyNameLength) {
                error = "a key name is longer than 255 bytes";
                return false;
            }
            for (auto c : path.substr(begin, end - begin)) {
                if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
                    error = "a key name holds a control character";
                    return false;
                }
            }
            begin = end + 1;
        }
        // The path keeps the case it was written in.
        key.path.assign(path);
    }
    return true;
}

// The value's name before "=", or @ for the default value.
bool parseValueName(LineReader& reader, TextValue& value, std::string& error)
{
    // The default value has the single form @, the one appendValue writes.
    if (reader.take("@")) {
        return true;
    }
    if (!reader.quoted(value.name, error)) {
        return false;
    }
    if (value.name.empty()) {
        error = "the default value is written @";
        return false;
    }
    // A zero byte can arrive only through a \x00 escape.
    if (value.name.find('\0') != std::string::npos) {
        error = "a value name cannot hold a zero byte";
        return false;
    }
    if (value.name.size() > kRegMaxValueNameLength) {
        error = "the value name is too long";
        return false;
    }
    return true;
}

bool parseString(LineReader& reader, TextValue& value, std::string& error)
{
    if (!reader.quoted(value.data, error)) {
        return false;
    }
    // The stored string carries its terminator, which isPlainString expects when the value is
    // written back.
    value.data += '\0';
    return true;
}

bool parseDword(LineReader& reader, TextValue& value, std::string& error)
{
    std::uint64_t number = 0;
    // dword:1 gives the bytes 01 00 00 00; nine digits, or none, fail.
    if (!reader.hexNumber(number, 8)) {
        error = "a dword needs 1 to 8 hexadecimal digits";
        return false;
    }
    value.type = REG_DWORD;
    for (int i = 0; i < 4; ++i) {
        // Lowest byte first, the order in which appendValue reads it back.
        value.data += static_cast<char>((number >> (8 * i)) & 0xFF);
    }
    return true;
}

bool parseExpand(LineReader& reader, TextValue& value, std::string& error)
{
    value.type = REG_EXPAND_SZ;
    return parseString(reader, value, error);
}

bool parseMulti(LineReader& reader, TextValue& value, std::string& error)
{
    value.type = REG_MULTI_SZ;
    reader.skipSpaces();
    while (!reader.atEnd()) {
        std::string item;
        if (!reader.quoted(item, error)) {
            return false;
        }
        // An empty item would read as the list's end, and a zero byte would split the item in two.
        if (item.empty() || item.find('\0') != std::string::npos) {
            error = "a multi-string item is empty or holds a zero byte";
            return false;
        }
        value.data += item;
        value.data += '\0';
        reader.skipSpaces();
        if (!reader.atEnd() && !reader.take(",")) {
            error = "expected ',' between strings";
            return false;
        }
        reader.skipSpaces();
    }
    // The list's closing terminator; with no items, the data is this single zero byte.
    value.data += '\0';
    return true;
}

bool parseBinary(LineReader& reader, TextValue& value, std::string& error)
{
    value.type = REG_BINARY;
    return reader.hexBytes(value.data, error);
}

bool parseTypedHex(LineReader& reader, TextValue& value, std::string& error)
{
    std::uint64_t type = 0;
    // The type is hexadecimal: hex(7): is REG_MULTI_SZ, given as raw bytes.
    if (!reader.hexNumber(type, 8) || !reader.take("):")) {
        error = "expected hex(type): with the type in hexadecimal";
        return false;
    }
    value.type = static_cast<DWORD>(type);
    return reader.hexBytes(value.data, error);
}

// The kinds of data after "=" that start with a word, tried in this order.
struct DataKind {
    std::string_view prefix;
    bool (*parse)(LineReader& reader, TextValue& value, std::string& error);
};
// No prefix starts another, so at most one of them matches.
constexpr DataKind kDataKinds[] = {
    {"dword:", parseDword},
    {"expand:", parseExpand},
    {"multi:", parseMulti},
    {"hex:", parseBinary},
    {"hex(", parseTypedHex},
};

// The data after "=": "-" (remove), a quoted string, or a kind's word.
bool parseValueData(LineReader& reader, TextValue& value, std::string& error)
{
    // The rest of the line must be empty after "-", which parseValue checks.
    if (reader.take("-")) {
        value.remove = true;
        return true;
    }
    if (reader.peek('"')) {
        value.type = REG_SZ;
        return parseString(reader, value, error);
    }
    for (const DataKind& kind : kDataKinds) {
        if (reader.take(kind.prefix)) {
            return kind.parse(reader, value, error);
        }
    }
    error = "unknown kind of value";
    return false;
}

bool parseValue(std::string_view line, TextValue& value, std::string& error)
{
    LineReader reader(line);
    if (!parseValueName(reader, value, error)) {
        return false;
    }
    reader.skipSpaces();
    if (!reader.take("=")) {
        error = "expected '=' after the value name";
        return false;
    }
    reader.skipSpaces();
    if (!parseValueData(reader, value, error)) {
        return false;
    }
    reader.skipSpaces();
    if (!reader.atEnd()) {
        error = "unexpected text after the value";
        return false;
    }
    // hexBytes already stops binary data at the limit; strings and multi-strings are checked only
    // here.
    if (value.data.size() > kRegMaxValueSize) {
        error = "the value is too large";
        return false;
    }
    return true;
}

} // namespace

std::string canonicalRootName(std::string_view name)
{
    // Uppercases ASCII letters only, so HkLm matches; every other byte stays as it is.
    std::string upper;
    for (char c : name) {
        upper += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    }
    if (upper == "HKEY_LOCAL_MACHINE" || upper == "HKLM") {
        return "HKEY_LOCAL_MACHINE";
    }
    if (upper == "HKEY_CURRENT_USER" || upper == "HKCU") {
        return "HKEY_CURRENT_USER";
    }
    if (upper == "HKEY_CLASSES_ROOT" || upper == "HKCR") {
        return "HKEY_CLASSES_ROOT";
    }
    // An empty result means the root is unknown; parseKeyHeader reports it as such.
    return std::string();
}

std::string formatSettingsValue(const TextValue& value)
{
    std::string out;
    appendValue(out, value);
    // Drops the newline that appendValue ends each line with.
    out.pop_back();
    return out;
}

std::string formatSettingsText(const TextDocument& document)
{
    std::string out(kSettingsTextHeader);
    out += '\n';
    for (const auto& key : document.keys) {
        // Puts a blank line before each key; parseSettingsText skips blank lines.
        out += "\n[";
        if (key.remove) {
            out += '-';
        }
        out += key.root;
        if (!key.path.empty()) {
            out += '\\';
            out += key.path;
        }
        out += key.isVolatile ? "] volatile\n" : "]\n";
        for (const auto& value : key.values) {
            appendValue(out, value);
        }
    }
    return out;
}

std::variant<TextDocument, TextError> parseSettingsText(std::string_view text)
{
    TextDocument document;
    std::size_t number = 0;
    bool sawHeader = false;
    // Splits on \n, and a final newline adds no extra line. Blank and comment lines still count in
    // number, so an error names the line as an editor shows it.
    while (!text.empty()) {
        auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        ++number;
        // Accepts CRLF line endings.
        if (line.ends_with('\r')) {
            line.remove_suffix(1);
        }
        if (number == 1 && line.starts_with("\xEF\xBB\xBF")) {
            line.remove_prefix(3); // a byte-order mark some editors add
        }
        // Only leading spaces and tabs are removed here; the line's own parser handles trailing
        // ones.
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) {
            line.remove_prefix(1);
        }
        if (line.empty() || line.front() == ';') {
            continue;
        }
        if (!sawHeader) {
            // Blank lines and ; comments may come before the header, which must match exactly,
            // with no trailing spaces.
            if (line != kSettingsTextHeader) {
                return TextError{number, "the text does not start with \"" + std::string(kSettingsTextHeader) + "\""};
            }
            sawHeader = true;
            continue;
        }
        std::string error;
        if (line.front() == '[') {
            TextKey key;
            if (!parseKeyHeader(line, key, error)) {
                return TextError{number, error};
            }
            document.keys.push_back(std::move(key));
            continue;
        }
        // Each value belongs to the nearest key line above it.
        if (document.keys.empty()) {
            return TextError{number, "a value before the first key"};
        }
        if (document.keys.back().remove) {
            return TextError{number, "a value under a key that is deleted"};
        }
        TextValue value;
        if (!parseValue(line, value, error)) {
            return TextError{number, error};
        }
        document.keys.back().values.push_back(std::move(value));
    }
    // Text made only of blank or comment lines fails too; number is then the count of lines read.
    if (!sawHeader) {
        return TextError{number, "the text is empty"};
    }
    return document;
}

} // namespace vemo::platform
