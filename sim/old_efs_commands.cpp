// The older file-system operation request (0x59): byte 1 the operation,
// names as a length byte and the NUL-terminated text; every reply is 0x59,
// the operation and a status (0 success). It works on the same file system
// as EFS2, on phones whose file-system protocol is the older one.
#include <algorithm>
#include <optional>
#include <string>

#include "sim/diagnostic_personality.h"
#include "sim/reply_builder.h"

namespace vemo::sim {

namespace {

constexpr std::uint8_t kOldEfs = 0x59;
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

void handle(ByteView request, Exchange& exchange)
{
    PhoneState& phone = exchange.phone();
    if (phone.config.efsProtocol != EfsProtocol::Old || request.size() < 2) {
        exchange.reply(refusal(kBadCommand, request));
        return;
    }
    Efs2FileSystem& efs = phone.efs;
    const std::uint8_t op = request[1];
    ReplyBuilder reply;
    reply.u8(0, kOldEfs).u8(1, op).u8(2, kOldOk);
    auto status = [&](std::uint8_t value) { reply.u8(2, value); };
    std::size_t at = 2;
    switch (op) {
    case 0:
    case 1:
    case 6: {
        const auto name = nameAt(request, at);
        if (!name) {
            status(kOldBadRequest);
            break;
        }
        status(statusOf(op == 0 ? efs.makeFolder(*name, 0777) : op == 1 ? efs.removeFolder(*name) : efs.unlink(*name)));
        if (op == 6 && reply.size() > 2) {
            phone.oldAttributes.erase(*name);
        }
        break;
    }
    case 2:
    case 3: {
        const auto name = nameAt(request, at);
        const auto names = name ? entries(efs, *name, op == 2) : std::nullopt;
        if (!names) {
            status(kOldNoEntry);
            break;
        }
        Bytes list;
        for (const auto& entry : *names) {
            if (7 + list.size() + entry.size() + 1 > kReplyCapacity) {
                break;
            }
            list.insert(list.end(), entry.begin(), entry.end());
            list.push_back(0);
        }
        reply.u16(5, static_cast<std::uint16_t>(list.size())).bytes(7, list);
        break;
    }
    case 4: {
        if (request.size() < 3) {
            status(kOldBadRequest);
            break;
        }
        const std::uint8_t sequence = request[2];
        at = 3;
        if (sequence == 0) {
            const auto name = nameAt(request, at);
            if (!name) {
                status(kOldBadRequest);
                break;
            }
            phone.oldRead = {*name, 0};
        }
        const auto content = efs.fileContent(phone.oldRead.path);
        if (!content) {
            status(kOldNoEntry);
            break;
        }
        const std::size_t offset = std::min<std::size_t>(phone.oldRead.offset, content->size());
        const std::size_t whole = std::min(kBlock, content->size() - offset);
        // A short read ends the transfer early: fewer bytes and "no more".
        const std::size_t count = whole == 0 ? 0 : efs.readAllowance(phone.oldRead.path, whole);
        const bool more = count == whole && offset + count < content->size();
        reply.u8(3, sequence).u8(4, more ? 1 : 0);
        const ByteView data(content->data() + offset, count);
        if (sequence == 0) {
            reply.u32(5, static_cast<std::uint32_t>(content->size())).u16(9, static_cast<std::uint16_t>(count));
            reply.bytes(11, data);
        } else {
            reply.u16(5, static_cast<std::uint16_t>(count)).bytes(7, data);
        }
        phone.oldRead.offset = static_cast<std::uint32_t>(offset + count);
        break;
    }
    case 5: {
        if (request.size() < 4) {
            status(kOldBadRequest);
            break;
        }
        const std::uint8_t sequence = request[2];
        at = 4;
        PhoneState::OldAttributes attributes;
        if (sequence == 0) {
            if (request.size() < at + 9) {
                status(kOldBadRequest);
                break;
            }
            attributes.mask = getU16(request, at + 5);
            attributes.buffering = request[at + 7];
            attributes.cleanup = request[at + 8];
            at += 9;
            const auto name = nameAt(request, at);
            if (!name) {
                status(kOldBadRequest);
                break;
            }
            phone.oldWrite = {*name, 0};
        }
        if (at + 2 > request.size() || at + 2 + getU16(request, at) > request.size()) {
            status(kOldBadRequest);
            break;
        }
        const ByteView data = request.subspan(at + 2, getU16(request, at));
        Bytes content;
        if (sequence != 0) {
            content = efs.fileContent(phone.oldWrite.path).value_or(Bytes{});
        }
        content.insert(content.end(), data.begin(), data.end());
        const std::uint32_t error = efs.putFile(phone.oldWrite.path, content);
        status(statusOf(error));
        if (sequence == 0 && error == kEfsOk) {
            phone.oldAttributes[phone.oldWrite.path] = attributes;
        }
        break;
    }
    case 7: {
        const auto name = nameAt(request, at);
        Efs2Stat stat;
        if (!name || efs.stat(*name, stat) != kEfsOk) {
            status(kOldNoEntry);
            break;
        }
        const auto& attributes = phone.oldAttributes[*name];
        reply.u16(3, attributes.mask).u8(5, attributes.buffering).u8(6, attributes.cleanup);
        reply.u32(7, attributes.created).u32(11, stat.size);
        break;
    }
    case 8: {
        if (request.size() < 10) {
            status(kOldBadRequest);
            break;
        }
        PhoneState::OldAttributes attributes{getU16(request, 2), request[4], request[5], getU32(request, 6)};
        at = 10;
        const auto name = nameAt(request, at);
        Efs2Stat stat;
        if (!name || efs.stat(*name, stat) != kEfsOk) {
            status(kOldNoEntry);
            break;
        }
        phone.oldAttributes[*name] = attributes;
        break;
    }
    case 9:
        at = 10;
        status(nameAt(request, at) ? kOldOk : kOldBadRequest);
        break;
    case 10:
    case 11: {
        if (phone.config.oldIteration == OldIteration::Unsupported) {
            status(kOldNoIteration);
            break;
        }
        if (request.size() < 6) {
            status(kOldBadRequest);
            break;
        }
        const std::uint32_t sequence = getU32(request, 2);
        at = 6;
        const auto name = nameAt(request, at);
        const auto names = name ? entries(efs, *name, op == 10) : std::nullopt;
        if (!names) {
            status(kOldNoEntry);
            break;
        }
        if (sequence >= names->size()) {
            status(kOldDone);
            break;
        }
        if (phone.config.oldIteration == OldIteration::AskAgain && phone.oldAskedAgain != sequence) {
            phone.oldAskedAgain = sequence;
            status(kOldAgain);
            break;
        }
        reply.resize(25).appendCString((*names)[sequence]);
        break;
    }
    case 12: {
        const Efs2Usage usage = efs.usage();
        reply.u32(3, usage.availableBlocks * efs.capacity().blockSize);
        break;
    }
    default: status(kOldBadRequest); break;
    }
    exchange.reply(reply.take());
}

} // namespace

void installOldEfsCommands(DiagnosticPersonality& diagnostic)
{
    diagnostic.setCommand(kOldEfs, handle);
}

} // namespace vemo::sim
