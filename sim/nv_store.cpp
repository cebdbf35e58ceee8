/*
 * Keeps the phone's NV items in memory, each item number mapped to a plain entry (one record, or
 * none when inactive), an indexed entry holding elements by index byte, or an unsupported entry,
 * each possibly read-only. Reads and writes answer with NV status codes; writes check kind,
 * read-only, size and room, then go through setItem and setElement, which convert the kind and
 * keep records_, the count of stored records and elements, against kMaxRecords. Every change sets
 * changed_, which defaults and parse clear before returning. load hands a text file to parse, and
 * save writes format's lines back.
 */
#include "sim/nv_store.h"

#include "platform/file.h"
#include "platform/replacing_file.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <system_error>
#include <vector>

namespace vemo::sim {

using platform::Result;
using platform::Status;
using platform::systemError;

// Item 0 holds the ESN lowest byte first and read-only, so 0x12345678 is stored as 78 56 34 12.
NvStore NvStore::defaults(std::uint32_t esn)
{
    NvStore store;
    const std::uint8_t esnBytes[] = {static_cast<std::uint8_t>(esn), static_cast<std::uint8_t>(esn >> 8),
        static_cast<std::uint8_t>(esn >> 16), static_cast<std::uint8_t>(esn >> 24)};
    store.setItem(0, esnBytes, true);
    const std::uint8_t slotCycle[] = {0x02};
    store.setItem(71, slotCycle);
    const std::uint8_t first[] = {0x01, 0x00, 0x00, 0x00};
    const std::uint8_t second[] = {0x02, 0x00, 0x00, 0x00};
    store.setElement(10, 0, first);
    store.setElement(10, 1, second);
    store.setInactive(20);
    // A dialing plan of three entries: its header (item 234), the entry
    // count (235) and the entries (236, one element each: a 12-byte number
    // and three single bytes).
    const std::uint8_t planHeader[] = {0x01, 0x00, 0x03, 0x0A, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01};
    store.setItem(234, planHeader);
    const std::uint8_t entryCount[] = {3};
    store.setItem(235, entryCount);
    const char* const numbers[] = {"911", "112", "*228"};
    for (std::uint8_t index = 0; index < 3; ++index) {
        // The zeroed array leaves the number field zero after the digits; the last byte is the
        // element's own index.
        std::uint8_t entry[15] = {};
        std::copy_n(numbers[index], std::char_traits<char>::length(numbers[index]), entry);
        entry[12] = 0x01;
        entry[13] = 0x00;
        entry[14] = index;
        store.setElement(236, index, entry);
    }
    store.changed_ = false;
    return store;
}

// The kind passed applies only to a new entry; an existing one keeps its kind, which callers check
// before converting it.
NvStore::Entry& NvStore::entry(std::uint16_t item, Kind kind)
{
    auto [it, inserted] = entries_.try_emplace(item);
    if (inserted) {
        it->second.kind = kind;
    }
    return it->second;
}

bool NvStore::isIndexed(std::uint16_t item) const
{
    const auto it = entries_.find(item);
    return it != entries_.end() && it->second.kind == Kind::Indexed;
}

// No entry gives kNvNotActive, an unsupported one kNvBadTarget and one of the other kind
// kNvBadParameter, so read on item 10 of the default store yields kNvBadParameter.
const NvStore::Entry* NvStore::find(std::uint16_t item, Kind kind, std::uint16_t& status) const
{
    const auto it = entries_.find(item);
    if (it == entries_.end()) {
        status = kNvNotActive;
        return nullptr;
    }
    if (it->second.kind != kind) {
        status = it->second.kind == Kind::Unsupported ? kNvBadTarget : kNvBadParameter;
        return nullptr;
    }
    return &it->second;
}

std::uint16_t NvStore::read(std::uint16_t item, NvRecord& out) const
{
    // Zeroed first, so a failing read still leaves defined bytes for the reply.
    out.fill(0);
    std::uint16_t status = kNvDone;
    const Entry* found = find(item, Kind::Plain, status);
    if (!found) {
        return status;
    }
    if (!found->value) {
        return kNvNotActive;
    }
    out = *found->value;
    return kNvDone;
}

std::uint16_t NvStore::readElement(std::uint16_t item, std::uint8_t index, NvRecord& out) const
{
    out.fill(0);
    // Byte 0 holds the index and the element follows, the layout write takes for an indexed item;
    // a missing element reads as kNvNotActive with only the index set.
    out[0] = index;
    std::uint16_t status = kNvDone;
    const Entry* found = find(item, Kind::Indexed, status);
    if (!found) {
        return status;
    }
    const auto element = found->elements.find(index);
    if (element == found->elements.end()) {
        return kNvNotActive;
    }
    std::copy_n(element->second.begin(), kNvElementSize, out.begin() + 1);
    return kNvDone;
}

std::uint16_t NvStore::write(std::uint16_t item, ByteView data)
{
    // The unsupported and read-only checks come before any size check, so oversized data sent to a
    // read-only item answers kNvReadOnly.
    auto it = entries_.find(item);
    if (it != entries_.end()) {
        if (it->second.kind == Kind::Unsupported) {
            return kNvBadTarget;
        }
        if (it->second.readOnly) {
            return kNvReadOnly;
        }
    }
    // The first data byte is the element index and the rest its content, so empty data is refused;
    // adding an element needs a free record, overwriting one does not.
    if (it != entries_.end() && it->second.kind == Kind::Indexed) {
        if (data.empty() || data.size() > kNvDataSize) {
            return kNvBadParameter;
        }
        auto& elements = it->second.elements;
        if (!elements.contains(data[0]) && records_ >= kMaxRecords) {
            return kNvFull;
        }
        setElement(item, data[0], data.subspan(1), it->second.readOnly);
        return kNvDone;
    }
    // An unknown item becomes plain; only a new value needs a free record, so at kMaxRecords
    // records an existing value can still be rewritten.
    if (data.size() > kNvDataSize) {
        return kNvBadParameter;
    }
    if ((it == entries_.end() || !it->second.value) && records_ >= kMaxRecords) {
        return kNvFull;
    }
    setItem(item, data, it != entries_.end() && it->second.readOnly);
    return kNvDone;
}

std::uint16_t NvStore::writeElement(std::uint16_t item, std::uint8_t index, ByteView data)
{
    auto it = entries_.find(item);
    const bool known = it != entries_.end();
    if (known && it->second.kind == Kind::Unsupported) {
        return kNvBadTarget;
    }
    if (known && it->second.readOnly) {
        return kNvReadOnly;
    }
    // An unknown or inactive plain item becomes indexed through setElement; a plain item holding a
    // value is refused rather than converted.
    if ((known && it->second.kind == Kind::Plain && it->second.value) || data.size() > kNvElementSize) {
        return kNvBadParameter;
    }
    const bool present = known && it->second.kind == Kind::Indexed && it->second.elements.contains(index);
    if (!present && records_ >= kMaxRecords) {
        return kNvFull;
    }
    setElement(item, index, data);
    return kNvDone;
}

// A converted entry gives back its elements' records (an unsupported one holds none); a new value
// counts one record.
void NvStore::setItem(std::uint16_t item, ByteView data, bool readOnly)
{
    Entry& target = entry(item, Kind::Plain);
    if (target.kind != Kind::Plain) {
        records_ -= target.elements.size();
        target.elements.clear();
        target.kind = Kind::Plain;
    }
    if (!target.value) {
        ++records_;
        target.value.emplace();
    }
    // The record is zeroed before the copy, so shorter data leaves a zero tail (the 4-byte ESN
    // leaves bytes 4 onward at 0), and data past kNvDataSize is cut off.
    target.value->fill(0);
    std::copy_n(data.begin(), std::min(data.size(), kNvDataSize), target.value->begin());
    // Read-only is sticky through setItem and setElement; only setInactive and setUnsupported
    // replace it.
    target.readOnly = target.readOnly || readOnly;
    changed_ = true;
}

// Turning a plain item indexed gives back its value's record; each newly inserted index counts one
// record, a rewritten one none.
void NvStore::setElement(std::uint16_t item, std::uint8_t index, ByteView data, bool readOnly)
{
    Entry& target = entry(item, Kind::Indexed);
    if (target.kind != Kind::Indexed) {
        if (target.value) {
            --records_;
            target.value.reset();
        }
        target.kind = Kind::Indexed;
    }
    auto [element, inserted] = target.elements.try_emplace(index);
    if (inserted) {
        ++records_;
    }
    element->second.fill(0);
    std::copy_n(data.begin(), std::min(data.size(), kNvElementSize), element->second.begin());
    target.readOnly = target.readOnly || readOnly;
    changed_ = true;
}

// Gives back every record the entry held and replaces it whole, so read-only becomes exactly the
// flag passed.
void NvStore::setInactive(std::uint16_t item, bool readOnly)
{
    Entry& target = entry(item, Kind::Plain);
    records_ -= target.elements.size() + (target.value ? 1 : 0);
    target = Entry{Kind::Plain, readOnly, std::nullopt, {}};
    changed_ = true;
}

void NvStore::setIndexed(std::uint16_t item, bool readOnly)
{
    Entry& target = entry(item, Kind::Indexed);
    // An indexed entry keeps its elements and only gains read-only; any other entry is reset.
    if (target.kind != Kind::Indexed) {
        records_ -= target.value ? 1 : 0;
        target = Entry{Kind::Indexed, readOnly, std::nullopt, {}};
    }
    target.readOnly = target.readOnly || readOnly;
    changed_ = true;
}

// Afterwards write and writeElement answer kNvBadTarget until a set call, such as a later file
// line, converts the item.
void NvStore::setUnsupported(std::uint16_t item)
{
    Entry& target = entry(item, Kind::Unsupported);
    records_ -= target.elements.size() + (target.value ? 1 : 0);
    target = Entry{Kind::Unsupported, false, std::nullopt, {}};
    changed_ = true;
}

// --- the text file -------------------------------------------------------

namespace {

// Strips spaces, tabs and carriage returns at both ends; a line of only those becomes empty.
std::string_view trim(std::string_view text)
{
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string_view::npos) {
        return {};
    }
    const auto last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

std::vector<std::string_view> words(std::string_view text)
{
    std::vector<std::string_view> result;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) {
            ++i;
        }
        std::size_t start = i;
        while (i < text.size() && text[i] != ' ' && text[i] != '\t') {
            ++i;
        }
        if (i > start) {
            result.push_back(text.substr(start, i - start));
        }
    }
    return result;
}

} // namespace

// The bracket must end the text, the index lie in 0 to 255 and the item in 0 to 65535: "236[2]"
// gives item 236 with index 2, while "236[" gives nothing.
std::optional<NvItemName> parseNvItemName(std::string_view text)
{
    NvItemName name;
    if (const auto open = text.find('['); open != std::string_view::npos) {
        if (text.back() != ']') {
            return std::nullopt;
        }
        const auto index = parseInteger(text.substr(open + 1, text.size() - open - 2), 0, 255);
        if (!index) {
            return std::nullopt;
        }
        name.index = static_cast<std::uint8_t>(*index);
        text = text.substr(0, open);
    }
    const auto item = parseInteger(text, 0, 0xFFFF);
    if (!item) {
        return std::nullopt;
    }
    name.item = static_cast<std::uint16_t>(*item);
    return name;
}

// Line numbers count every line, blank and comment ones included. A '#' starts a comment, text
// after the first ':' is data, and the head is a kind, an item name and an optional "ro". The
// first bad line ends parsing with an error naming source and line; later lines for an item
// overwrite or convert earlier ones.
Result<NvStore> NvStore::parse(std::string_view text, std::string_view source)
{
    NvStore store;
    std::size_t lineNumber = 0;
    while (!text.empty()) {
        ++lineNumber;
        const auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (const auto comment = line.find('#'); comment != std::string_view::npos) {
            line = line.substr(0, comment);
        }
        line = trim(line);
        if (line.empty()) {
            continue;
        }
        auto fail = [&](const std::string& why) {
            return systemError(0, std::string(source) + " line " + std::to_string(lineNumber) + ": " + why);
        };
        std::string_view head = line;
        std::optional<std::string_view> data;
        if (const auto colon = line.find(':'); colon != std::string_view::npos) {
            head = line.substr(0, colon);
            data = line.substr(colon + 1);
        }
        const auto parts = words(head);
        if (parts.size() < 2 || parts.size() > 3 || (parts.size() == 3 && parts[2] != "ro")) {
            return fail("expected \"<kind> <item>[index] [ro]\"");
        }
        const auto name = parseNvItemName(parts[1]);
        if (!name) {
            return fail("bad item number \"" + std::string(parts[1]) + "\"");
        }
        const bool readOnly = parts.size() == 3;
        const std::string_view kind = parts[0];
        if (kind != "item" && (data || name->index)) {
            return fail("only \"item\" lines carry data or an index");
        }
        if (kind == "item") {
            if (!data) {
                return fail("an item line needs \": <hex bytes>\"");
            }
            const auto bytes = parseHex(trim(*data));
            if (!bytes) {
                return fail("bad hex data");
            }
            const std::size_t limit = name->index ? kNvElementSize : kNvDataSize;
            if (bytes->size() > limit) {
                return fail("more than " + std::to_string(limit) + " data bytes");
            }
            if (name->index) {
                store.setElement(name->item, *name->index, *bytes, readOnly);
            } else {
                store.setItem(name->item, *bytes, readOnly);
            }
        } else if (kind == "indexed") {
            store.setIndexed(name->item, readOnly);
        } else if (kind == "inactive") {
            store.setInactive(name->item, readOnly);
        } else if (kind == "unsupported") {
            if (readOnly) {
                return fail("an unsupported item cannot be read-only");
            }
            store.setUnsupported(name->item);
        } else {
            return fail("unknown kind \"" + std::string(kind) + "\"");
        }
        // Checked after each line, so exactly kMaxRecords records are allowed, and lines that
        // clear or convert an item give their records back before the check.
        if (store.records_ > kMaxRecords) {
            return fail("more than " + std::to_string(kMaxRecords) + " records");
        }
    }
    store.changed_ = false;
    return store;
}

Result<NvStore> NvStore::load(const std::filesystem::path& path)
{
    // A folder opens as a stream and reads as nothing: refuse it here, not
    // when the store is saved at exit.
    std::error_code error;
    if (std::filesystem::is_directory(path, error)) {
        return systemError(EISDIR, "opening NV store " + path.string());
    }
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        return systemError(ENOENT, "opening NV store " + path.string());
    }
    std::ostringstream content;
    // The whole file is read before parsing; a read error leaves the stream bad and is reported as
    // EIO rather than parsed.
    content << file.rdbuf();
    if (file.bad()) {
        return systemError(EIO, "reading NV store " + path.string());
    }
    return parse(content.str(), path.string());
}

namespace {

// Trailing zero bytes are dropped because parse's set calls zero-fill whatever a line leaves out:
// a record 01 02 00 ... 00 is written as the two bytes 01 02.
std::string dataText(const NvRecord& record, std::size_t size)
{
    std::size_t used = size;
    while (used > 0 && record[used - 1] == 0) {
        --used;
    }
    return toHex(ByteView(record.data(), used));
}

} // namespace

std::string NvStore::format() const
{
    // The header lines start with '#', so parse skips them when the file is read back.
    std::string text = "# vemo-phonesim NV store\n"
                       "# item <n>[index] [ro]: <hex>, indexed <n> [ro], inactive <n> [ro], unsupported <n>\n";
    for (const auto& [item, entry] : entries_) {
        const std::string ro = entry.readOnly ? " ro" : "";
        const std::string number = std::to_string(item);
        switch (entry.kind) {
        // Written without " ro", which parse refuses for unsupported items.
        case Kind::Unsupported: text += "unsupported " + number + "\n"; break;
        case Kind::Indexed:
            // Only an empty indexed item needs its own line; elements are written as indexed item
            // lines, which parse turns back into an indexed item through setElement, each
            // repeating " ro" when the item is read-only.
            if (entry.elements.empty()) {
                text += "indexed " + number + ro + "\n";
            }
            for (const auto& [index, record] : entry.elements) {
                text += "item " + number + "[" + std::to_string(index) + "]" + ro + ": "
                    + dataText(record, kNvElementSize) + "\n";
            }
            break;
        case Kind::Plain:
            if (entry.value) {
                text += "item " + number + ro + ": " + dataText(*entry.value, kNvDataSize) + "\n";
            } else {
                text += "inactive " + number + ro + "\n";
            }
            break;
        }
    }
    return text;
}

Status NvStore::save(const std::filesystem::path& path) const
{
    // The phone's NV items (its ESN, its codes): for the owner only.
    const std::string text = format();
    return platform::replaceFileContents(path, text.data(), text.size(), 0600);
}

} // namespace vemo::sim
