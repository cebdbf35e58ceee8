// The older file-system operation request (0x59): byte 1 the operation,
// names as a length byte and the NUL-terminated text; every reply is 0x59,
// the operation and a status (0 success). It works on the same file system
// as EFS2, on phones whose file-system protocol is the older one.
#include <algorithm>
#include <optional>
#include <string>

#include "sim/command_codes.h"
#include "sim/diagnostic_personality.h"
#include "sim/reply_builder.h"

namespace vemo::sim {

namespace {

constexpr std::size_t kBlock = 256;
constexpr std::size_t kReplyCapacity = 267;

// The phone's status values.
enum OldStatus : std::uint8_t {
    kOldOk = 0,
    kOldFailed = 1,
    kOldNoEntry = 2,
    kOldExists = 7,
    kOldNoIteration = 10,
    kOldNotEmpty = 12,
    kOldAgain = 20,
    kOldDone = 28,
    kOldBadRequest = 40,
};

// The operations (request byte 1).
enum OldOperation : std::uint8_t {
    kMakeFolder = 0,
    kRemoveFolder = 1,
    kListFolders = 2,
    kListFiles = 3,
    kReadFile = 4,
    kWriteFile = 5,
    kRemoveFile = 6,
    kGetAttributes = 7,
    kSetAttributes = 8,
    kSetRemoteLink = 9,
    kIterateFolders = 10,
    kIterateFiles = 11,
    kFreeSpace = 12,
};

std::uint8_t statusOf(std::uint32_t error)
{
    switch (error) {
    case kEfsOk: return kOldOk;
    case kEfsNoEntry: return kOldNoEntry;
    case kEfsExists: return kOldExists;
    case kEfsNotEmpty: return kOldNotEmpty;
    default: return kOldFailed;
    }
}

// A name field at `at`: length byte, then that many bytes (name and NUL).
std::optional<std::string> nameAt(ByteView request, std::size_t& at)
{
    if (at >= request.size()) {
        return std::nullopt;
    }
    const std::size_t length = request[at];
    if (length == 0 || at + 1 + length > request.size()) {
        return std::nullopt;
    }
    const auto* start = reinterpret_cast<const char*>(request.data() + at + 1);
    std::string name(start, length);
    name.resize(std::min(name.find('\0'), name.size()));
    at += 1 + length;
    return name;
}

std::string joined(const std::string& folder, const std::string& name)
{
    return folder == "/" || folder.empty() ? "/" + name : folder + "/" + name;
}

// The full names of a folder's files or folders.
std::optional<std::vector<std::string>> entries(const Efs2FileSystem& efs, const std::string& folder, bool folders)
{
    const auto list = efs.list(folder.empty() ? "/" : folder);
    if (!list) {
        return std::nullopt;
    }
    std::vector<std::string> names;
    for (const auto& entry : *list) {
        if ((entry.type == Efs2EntryType::Folder) == folders && entry.type != Efs2EntryType::Link) {
            names.push_back(joined(folder, entry.name));
        }
    }
    return names;
}

// One request as its operation's handler sees it: the phone, the request,
// where its next name field starts, and the reply, begun as 0x59, the
// operation and status 0.
struct Request {
    Request(PhoneState& phoneState, ByteView bytes)
        : phone(phoneState)
        , efs(phoneState.efs)
        , request(bytes)
    {
        reply.u8(0, diag::kOldEfs).u8(1, bytes[1]).u8(2, kOldOk);
    }
    void status(std::uint8_t value) { reply.u8(2, value); }
    // A request shorter than `least` bytes is a bad request; true when it
    // was answered so.
    bool tooShort(std::size_t least)
    {
        if (request.size() >= least) {
            return false;
        }
        status(kOldBadRequest);
        return true;
    }
    // The name field at `at`, which moves past it.
    std::optional<std::string> name() { return nameAt(request, at); }
    // The name field of a request that must have one: without a whole name
    // the request is a bad request (answered so; nullopt).
    std::optional<std::string> requiredName()
    {
        auto found = name();
        if (!found) {
            status(kOldBadRequest);
        }
        return found;
    }
    // Sequence 0 of a file in blocks names the file at `at` and starts
    // `transfer` at its beginning; false when the name is missing.
    bool startTransfer(PhoneState::OldTransfer& transfer)
    {
        const auto found = requiredName();
        if (found) {
            transfer = {*found, 0};
        }
        return found.has_value();
    }

    PhoneState& phone;
    Efs2FileSystem& efs;
    ByteView request;
    std::size_t at = 2;
    ReplyBuilder reply;
};

// The operations that name one entry and answer only a status.
template <std::uint32_t (*operation)(Request& call, const std::string& name)> void onName(Request& call)
{
    if (const auto name = call.requiredName()) {
        call.status(statusOf(operation(call, *name)));
    }
}

std::uint32_t makeFolder(Request& call, const std::string& name)
{
    return call.efs.makeFolder(name, 0777);
}

std::uint32_t removeFolder(Request& call, const std::string& name)
{
    return call.efs.removeFolder(name);
}

std::uint32_t removeFile(Request& call, const std::string& name)
{
    const std::uint32_t error = call.efs.unlink(name);
    // The name's attributes go whatever the unlink answered.
    call.phone.oldAttributes.erase(name);
    return error;
}

// The full names of a folder's folders or files, as many as the reply holds.
template <bool folders> void list(Request& call)
{
    const auto name = call.name();
    const auto names = name ? entries(call.efs, *name, folders) : std::nullopt;
    if (!names) {
        call.status(kOldNoEntry);
        return;
    }
    Bytes list;
    for (const auto& entry : *names) {
        if (7 + list.size() + entry.size() + 1 > kReplyCapacity) {
            break;
        }
        list.insert(list.end(), entry.begin(), entry.end());
        list.push_back(0);
    }
    call.reply.u16(5, static_cast<std::uint16_t>(list.size())).bytes(7, list);
}

// A file in blocks: sequence 0 names it and starts at its beginning, each
// further request takes the next block.
void readFile(Request& call)
{
    const ByteView request = call.request;
    if (call.tooShort(3)) {
        return;
    }
    const std::uint8_t sequence = request[2];
    PhoneState& phone = call.phone;
    call.at = 3;
    if (sequence == 0 && !call.startTransfer(phone.oldRead)) {
        return;
    }
    const auto content = call.efs.fileContent(phone.oldRead.path);
    if (!content) {
        call.status(kOldNoEntry);
        return;
    }
    const std::size_t offset = std::min<std::size_t>(phone.oldRead.offset, content->size());
    const std::size_t whole = std::min(kBlock, content->size() - offset);
    // A short read ends the transfer early: fewer bytes and "no more".
    const std::size_t count = whole == 0 ? 0 : call.efs.readAllowance(phone.oldRead.path, whole);
    const bool more = count == whole && offset + count < content->size();
    call.reply.u8(3, sequence).u8(4, more ? 1 : 0);
    const ByteView data(content->data() + offset, count);
    if (sequence == 0) {
        call.reply.u32(5, static_cast<std::uint32_t>(content->size())).u16(9, static_cast<std::uint16_t>(count));
        call.reply.bytes(11, data);
    } else {
        call.reply.u16(5, static_cast<std::uint16_t>(count)).bytes(7, data);
    }
    phone.oldRead.offset = static_cast<std::uint32_t>(offset + count);
}

// A file in blocks: sequence 0 gives its attributes and name and replaces
// it, each further request appends.
void writeFile(Request& call)
{
    const ByteView request = call.request;
    if (call.tooShort(4)) {
        return;
    }
    const std::uint8_t sequence = request[2];
    PhoneState& phone = call.phone;
    std::size_t& at = call.at;
    at = 4;
    PhoneState::OldAttributes attributes;
    if (sequence == 0) {
        if (call.tooShort(at + 9)) {
            return;
        }
        attributes.mask = getU16(request, at + 5);
        attributes.buffering = request[at + 7];
        attributes.cleanup = request[at + 8];
        at += 9;
        if (!call.startTransfer(phone.oldWrite)) {
            return;
        }
    }
    if (at + 2 > request.size() || at + 2 + getU16(request, at) > request.size()) {
        call.status(kOldBadRequest);
        return;
    }
    const ByteView data = request.subspan(at + 2, getU16(request, at));
    Bytes content;
    if (sequence != 0) {
        content = call.efs.fileContent(phone.oldWrite.path).value_or(Bytes{});
    }
    content.insert(content.end(), data.begin(), data.end());
    const std::uint32_t error = call.efs.putFile(phone.oldWrite.path, content);
    call.status(statusOf(error));
    if (sequence == 0 && error == kEfsOk) {
        phone.oldAttributes[phone.oldWrite.path] = attributes;
    }
}

void getAttributes(Request& call)
{
    const auto name = call.name();
    Efs2Stat stat;
    if (!name || call.efs.stat(*name, stat) != kEfsOk) {
        call.status(kOldNoEntry);
        return;
    }
    const auto& attributes = call.phone.oldAttributes[*name];
    call.reply.u16(3, attributes.mask).u8(5, attributes.buffering).u8(6, attributes.cleanup);
    call.reply.u32(7, attributes.created).u32(11, stat.size);
}

void setAttributes(Request& call)
{
    const ByteView request = call.request;
    if (call.tooShort(10)) {
        return;
    }
    PhoneState::OldAttributes attributes{getU16(request, 2), request[4], request[5], getU32(request, 6)};
    call.at = 10;
    const auto name = call.name();
    Efs2Stat stat;
    if (!name || call.efs.stat(*name, stat) != kEfsOk) {
        call.status(kOldNoEntry);
        return;
    }
    call.phone.oldAttributes[*name] = attributes;
}

// The base address and length are not kept: the request is checked for
// its name only.
void setRemoteLink(Request& call)
{
    call.at = 10;
    call.requiredName();
}

// One entry of a folder's folders or files by sequence number, as the
// phone's iteration setting allows.
template <bool folders> void iterate(Request& call)
{
    PhoneState& phone = call.phone;
    if (phone.config.oldIteration == OldIteration::Unsupported) {
        call.status(kOldNoIteration);
        return;
    }
    if (call.tooShort(6)) {
        return;
    }
    const std::uint32_t sequence = getU32(call.request, 2);
    call.at = 6;
    const auto name = call.name();
    const auto names = name ? entries(call.efs, *name, folders) : std::nullopt;
    if (!names) {
        call.status(kOldNoEntry);
        return;
    }
    if (sequence >= names->size()) {
        call.status(kOldDone);
        return;
    }
    if (phone.config.oldIteration == OldIteration::AskAgain && phone.oldAskedAgain != sequence) {
        phone.oldAskedAgain = sequence;
        call.status(kOldAgain);
        return;
    }
    call.reply.resize(25).appendCString((*names)[sequence]);
}

void freeSpace(Request& call)
{
    const Efs2Usage usage = call.efs.usage();
    call.reply.u32(3, usage.availableBlocks * call.efs.capacity().blockSize);
}

struct OperationRow {
    OldOperation operation;
    void (*handler)(Request&);
};

// Every operation the phone knows; any other is answered "bad request".
constexpr OperationRow kOperations[] = {
    {kMakeFolder, onName<makeFolder>},
    {kRemoveFolder, onName<removeFolder>},
    {kListFolders, list<true>},
    {kListFiles, list<false>},
    {kReadFile, readFile},
    {kWriteFile, writeFile},
    {kRemoveFile, onName<removeFile>},
    {kGetAttributes, getAttributes},
    {kSetAttributes, setAttributes},
    {kSetRemoteLink, setRemoteLink},
    {kIterateFolders, iterate<true>},
    {kIterateFiles, iterate<false>},
    {kFreeSpace, freeSpace},
};
static_assert(std::size(kOperations) == kFreeSpace + 1, "one row per operation");

constexpr bool rowsInOperationOrder()
{
    for (std::size_t i = 0; i < std::size(kOperations); ++i) {
        if (kOperations[i].operation != i) {
            return false;
        }
    }
    return true;
}
static_assert(rowsInOperationOrder(), "kOperations is indexed by the operation");

void handle(ByteView request, Exchange& exchange)
{
    PhoneState& phone = exchange.phone();
    if (phone.config.efsProtocol != EfsProtocol::Old || request.size() < 2) {
        exchange.reply(refusal(kBadCommand, request));
        return;
    }
    Request call(phone, request);
    const std::uint8_t operation = request[1];
    if (operation < std::size(kOperations)) {
        kOperations[operation].handler(call);
    } else {
        call.status(kOldBadRequest);
    }
    exchange.reply(call.reply.take());
}

} // namespace

void installOldEfsCommands(DiagnosticPersonality& diagnostic)
{
    diagnostic.setCommand(diag::kOldEfs, handle);
}

} // namespace vemo::sim
