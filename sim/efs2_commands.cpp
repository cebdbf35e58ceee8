// The embedded file system's requests (subsystem 19): 75, 19, command u16,
// then the command's fields; replies start with the same four bytes and
// carry the phone's error number. Reads hand out at most 516 bytes and
// writes store at most 512 per exchange, as the phone's buffers allow.
//
// These numbers are written down here a second time on purpose, apart from
// the protocol library that the client library and the phone component
// share: the simulated phone is the independent peer of their tests, so a
// wrong number in the shared library shows as a failing test instead of
// being agreed on by both ends. The simulator uses only platform/ and its
// own code.
#include <algorithm>
#include <chrono>
#include <string_view>

#include "sim/command_codes.h"
#include "sim/diagnostic_personality.h"
#include "sim/reply_builder.h"

namespace vemo::sim {

namespace {

constexpr std::size_t kHeader = 4;
constexpr std::uint32_t kMaxReadBytes = 516;
constexpr std::uint32_t kMaxWriteBytes = 512;
// The phone's clock: its build date plus the time since it started.
constexpr std::uint32_t kClockBase = 1709547300;

enum Command : std::uint16_t {
    kHello = 0,
    kOpen = 2,
    kClose = 3,
    kRead = 4,
    kWrite = 5,
    kCreateLink = 6,
    kReadLink = 7,
    kUnlink = 8,
    kMakeFolder = 9,
    kRemoveFolder = 10,
    kOpenFolder = 11,
    kReadFolder = 12,
    kCloseFolder = 13,
    kRename = 14,
    kStatus = 15,
    kChangeMode = 18,
    kFileSystemStatus = 19,
    kAccess = 20,
    kDeviceInfo = 21,
    kExtendedInfo = 29,
    kFactoryStart = 22,
    kFactoryRead = 23,
    kFactoryEnd = 24,
    kFactoryPrepare = 25,
};

// The memory card whose file system holds `path`, if any.
const EfsMount* mountOf(const PhoneConfig& config, std::string_view path)
{
    for (const auto& mount : config.efsMounts) {
        if (path == mount.path
            || (path.starts_with(mount.path) && path.size() > mount.path.size() && path[mount.path.size()] == '/')) {
            return &mount;
        }
    }
    return nullptr;
}

// The flash part the phone reports.
constexpr std::uint32_t kTotalBlocks = 1024;
constexpr std::uint32_t kPagesPerBlock = 64;
constexpr std::uint32_t kPageSize = 2048;
constexpr std::uint32_t kTotalPageSize = 2112;
constexpr std::uint32_t kMakerId = 0xEC;
constexpr std::uint32_t kDeviceId = 0xA1;
constexpr std::string_view kDeviceName = "NAND 128MiB 1,8V 8-bit";
constexpr std::uint32_t kFileSystemVersion = 2;
constexpr std::string_view kFileSystemName = "EFS2";

// Reads the request's fields in order; any field past its end makes the
// request too short.
class Fields {
public:
    explicit Fields(ByteView request)
        : request_(request)
    {
    }
    std::uint32_t u16()
    {
        if (!has(2)) {
            return 0;
        }
        at_ += 2;
        return getU16(request_, at_ - 2);
    }
    std::uint32_t u32()
    {
        if (!has(4)) {
            return 0;
        }
        at_ += 4;
        return getU32(request_, at_ - 4);
    }
    // A terminated text.
    std::string_view text()
    {
        if (!ok_ || at_ >= request_.size()) {
            ok_ = false;
            return {};
        }
        const auto* start = reinterpret_cast<const char*>(request_.data() + at_);
        const std::string_view rest(start, request_.size() - at_);
        const std::size_t end = rest.find('\0');
        if (end == std::string_view::npos) {
            ok_ = false;
            return {};
        }
        at_ += end + 1;
        return rest.substr(0, end);
    }
    ByteView rest() const { return ok_ ? request_.subspan(at_) : ByteView{}; }
    bool ok() const { return ok_; }

private:
    bool has(std::size_t width)
    {
        ok_ = ok_ && at_ + width <= request_.size();
        return ok_;
    }

    ByteView request_;
    std::size_t at_ = kHeader;
    bool ok_ = true;
};

// One request as its command's handler sees it: the phone, the request's
// fields after the header, and the reply begun with the header. A handler
// that reads past the request's end leaves `fields` failed, and the request
// is refused as too short whatever the handler wrote.
struct Request {
    Request(PhoneState& phoneState, ByteView bytes)
        : phone(phoneState)
        , efs(phoneState.efs)
        , fields(bytes)
        , reply(ReplyBuilder::header(bytes, kHeader))
    {
    }
    // The phone's error number, the field every reply but a few carries.
    void error(std::uint32_t value) { reply.u32(kHeader, value); }

    PhoneState& phone;
    Efs2FileSystem& efs;
    Fields fields;
    ReplyBuilder reply;
};

void hello(Request& call)
{
    call.reply.resize(44);
}

void factoryPrepare(Request& call)
{
    call.phone.factoryPage = 0;
    call.error(kEfsOk);
}

// The factory image's start and end: nothing to do but agree.
void factoryAcknowledge(Request& call)
{
    call.error(kEfsOk);
}

void factoryRead(Request& call)
{
    call.error(kEfsOk);
    PhoneState& phone = call.phone;
    const auto& pages = phone.config.factoryPages;
    if (phone.factoryPage >= pages.size()) {
        call.reply.u8(8, 0).u8(9, 0).u16(10, 0).u32(12, 0);
        return;
    }
    const auto index = static_cast<std::uint32_t>(++phone.factoryPage);
    call.reply.u8(8, 1).u8(9, 0).u16(10, static_cast<std::uint16_t>(index)).u32(12, index);
    Bytes page(512, 0xFF);
    const Bytes& data = pages[index - 1];
    std::copy_n(data.begin(), std::min<std::size_t>(data.size(), page.size()), page.begin());
    call.reply.bytes(16, page);
}

void open(Request& call)
{
    const std::uint32_t flags = call.fields.u32();
    const std::uint32_t mode = call.fields.u32();
    const std::string_view path = call.fields.text();
    if (!call.fields.ok()) {
        return;
    }
    PhoneState& phone = call.phone;
    std::uint32_t handle = 0;
    std::uint32_t error = kEfsOk;
    Efs2Stat existing;
    const bool creates = (flags & kEfsCreate) != 0 && call.efs.stat(path, existing) == kEfsNoEntry;
    if (creates && phone.config.efsCreateLimit && phone.efsFilesCreated >= *phone.config.efsCreateLimit) {
        error = kEfsNoSpace;
    } else {
        error = call.efs.open(path, flags, mode, handle);
        if (error == kEfsOk && creates) {
            ++phone.efsFilesCreated;
        }
    }
    call.reply.u32(4, error == kEfsOk ? handle : 0xFFFFFFFF).u32(8, error);
}

// The requests that give a handle and answer only the error number.
template <auto operation> void onHandle(Request& call)
{
    const std::uint32_t handle = call.fields.u32();
    if (call.fields.ok()) {
        call.error((call.efs.*operation)(handle));
    }
}

void read(Request& call)
{
    const std::uint32_t handle = call.fields.u32();
    const std::uint32_t count = call.fields.u32();
    const std::uint32_t offset = call.fields.u32();
    if (!call.fields.ok()) {
        return;
    }
    Bytes data;
    const std::uint32_t error = call.efs.read(handle, offset, std::min(count, kMaxReadBytes), data);
    call.reply.u32(4, handle).u32(8, offset).u32(12, static_cast<std::uint32_t>(data.size())).u32(16, error);
    call.reply.bytes(20, data);
}

void write(Request& call)
{
    const std::uint32_t handle = call.fields.u32();
    const std::uint32_t offset = call.fields.u32();
    ByteView data = call.fields.rest();
    if (!call.fields.ok()) {
        return;
    }
    if (data.size() > kMaxWriteBytes) {
        data = data.first(kMaxWriteBytes);
    }
    std::uint32_t written = 0;
    const std::uint32_t error = call.efs.write(handle, offset, data, written);
    call.reply.u32(4, handle).u32(8, offset).u32(12, error == kEfsOk ? written : 0xFFFFFFFF).u32(16, error);
}

// The requests that name two paths and answer only the error number.
template <auto operation> void onTwoPaths(Request& call)
{
    const std::string_view first = call.fields.text();
    const std::string_view second = call.fields.text();
    if (call.fields.ok()) {
        call.error((call.efs.*operation)(first, second));
    }
}

void readLink(Request& call)
{
    const std::string_view path = call.fields.text();
    if (!call.fields.ok()) {
        return;
    }
    std::string target;
    call.error(call.efs.readLink(path, target));
    call.reply.appendCString(target);
}

// The requests that name one path and answer only the error number.
template <auto operation> void onPath(Request& call)
{
    const std::string_view path = call.fields.text();
    if (call.fields.ok()) {
        call.error((call.efs.*operation)(path));
    }
}

void makeFolder(Request& call)
{
    const std::uint32_t mode = call.fields.u16();
    const std::string_view path = call.fields.text();
    if (call.fields.ok()) {
        call.error(call.efs.makeFolder(path, mode));
    }
}

void openFolder(Request& call)
{
    const std::string_view path = call.fields.text();
    if (!call.fields.ok()) {
        return;
    }
    std::uint32_t handle = 0;
    const std::uint32_t error = call.efs.openFolder(path, handle);
    call.reply.u32(4, error == kEfsOk ? handle : 0).u32(8, error);
}

void readFolder(Request& call)
{
    const std::uint32_t handle = call.fields.u32();
    const std::uint32_t sequence = call.fields.u32();
    if (!call.fields.ok()) {
        return;
    }
    Efs2Entry entry;
    const std::uint32_t error = call.efs.readFolder(handle, sequence, entry);
    ReplyBuilder& reply = call.reply;
    reply.u32(4, handle).u32(8, sequence).u32(12, error).u32(16, static_cast<std::uint32_t>(entry.type));
    reply.u32(20, entry.stat.mode).u32(24, entry.stat.size).u32(28, entry.stat.accessed);
    reply.u32(32, entry.stat.modified).u32(36, entry.stat.changed);
    reply.appendCString(entry.name);
}

void status(Request& call)
{
    const std::string_view path = call.fields.text();
    if (!call.fields.ok()) {
        return;
    }
    Efs2Stat stat;
    call.error(call.efs.stat(path, stat));
    call.reply.u32(8, stat.mode).u32(12, stat.size).u32(16, stat.links).u32(20, stat.accessed);
    call.reply.u32(24, stat.modified).u32(28, stat.changed);
}

// The requests that give mode or access bits and a path, and answer only
// the error number.
template <auto operation> void onPathWithBits(Request& call)
{
    const std::uint32_t bits = call.fields.u32();
    const std::string_view path = call.fields.text();
    if (call.fields.ok()) {
        call.error((call.efs.*operation)(path, bits));
    }
}

void fileSystemStatus(Request& call)
{
    const std::string_view path = call.fields.text();
    if (!call.fields.ok()) {
        return;
    }
    ReplyBuilder& reply = call.reply;
    if (const EfsMount* mount = mountOf(call.phone.config, path)) {
        call.error(kEfsOk);
        reply.u32(8, mount->id).text(12, "fat", 8).u32(20, mount->blockSize).u32(24, mount->totalBlocks);
        reply.u32(28, mount->availableBlocks).u32(32, mount->availableBlocks).u32(36, 0xFFFFFFFF);
        reply.u32(40, 0).u32(44, 0xFFFF);
        return;
    }
    Efs2Stat stat;
    const std::uint32_t error = call.efs.stat(path.empty() ? "/" : path, stat);
    const Efs2Capacity& capacity = call.efs.capacity();
    const Efs2Usage usage = call.efs.usage();
    call.error(error);
    reply.u32(8, 1).text(12, "efs2", 8).u32(20, capacity.blockSize).u32(24, capacity.totalBlocks);
    reply.u32(28, usage.availableBlocks).u32(32, usage.availableBlocks).u32(36, capacity.maxFileSize);
    reply.u32(40, usage.entries).u32(44, capacity.maxFiles);
}

void deviceInfo(Request& call)
{
    call.error(kEfsOk);
    call.reply.u32(8, kTotalBlocks).u32(12, kPagesPerBlock).u32(16, kPageSize).u32(20, kTotalPageSize);
    call.reply.u32(24, kMakerId).u32(28, kDeviceId).u8(32, 0).appendCString(kDeviceName);
}

void extendedInfo(Request& call)
{
    const std::uint32_t query = call.fields.u32();
    if (!call.fields.ok()) {
        return;
    }
    if (query == 0) {
        call.reply.u32(4, 0).u32(8, kFileSystemVersion);
    } else if (query == 1) {
        call.reply.u32(4, 1).u32(8, static_cast<std::uint32_t>(kFileSystemName.size()));
        call.reply.appendCString(kFileSystemName);
    } else {
        call.reply.u32(4, 0xFF); // nothing to tell
    }
}

struct CommandRow {
    Command command;
    void (*handler)(Request&);
};

// Every command the phone answers; any other is refused as a bad command.
constexpr CommandRow kCommands[] = {
    {kHello, hello},
    {kOpen, open},
    {kClose, onHandle<&Efs2FileSystem::close>},
    {kRead, read},
    {kWrite, write},
    {kCreateLink, onTwoPaths<&Efs2FileSystem::createLink>},
    {kReadLink, readLink},
    {kUnlink, onPath<&Efs2FileSystem::unlink>},
    {kMakeFolder, makeFolder},
    {kRemoveFolder, onPath<&Efs2FileSystem::removeFolder>},
    {kOpenFolder, openFolder},
    {kReadFolder, readFolder},
    {kCloseFolder, onHandle<&Efs2FileSystem::closeFolder>},
    {kRename, onTwoPaths<&Efs2FileSystem::rename>},
    {kStatus, status},
    {kChangeMode, onPathWithBits<&Efs2FileSystem::changeMode>},
    {kFileSystemStatus, fileSystemStatus},
    {kAccess, onPathWithBits<&Efs2FileSystem::access>},
    {kDeviceInfo, deviceInfo},
    {kFactoryStart, factoryAcknowledge},
    {kFactoryRead, factoryRead},
    {kFactoryEnd, factoryAcknowledge},
    {kFactoryPrepare, factoryPrepare},
    {kExtendedInfo, extendedInfo},
};

constexpr bool eachCommandOnce()
{
    for (std::size_t i = 0; i < std::size(kCommands); ++i) {
        for (std::size_t j = i + 1; j < std::size(kCommands); ++j) {
            if (kCommands[i].command == kCommands[j].command) {
                return false;
            }
        }
    }
    return true;
}
static_assert(eachCommandOnce(), "one row per command");

const CommandRow* rowOf(std::uint16_t command)
{
    const auto* row = std::find_if(std::begin(kCommands), std::end(kCommands),
        [command](const CommandRow& r) { return r.command == command; });
    return row == std::end(kCommands) ? nullptr : row;
}

void handle(ByteView request, Exchange& exchange)
{
    PhoneState& phone = exchange.phone();
    const auto uptime = std::chrono::duration_cast<std::chrono::seconds>(exchange.now().time_since_epoch());
    phone.efs.setTime(kClockBase + static_cast<std::uint32_t>(uptime.count()));

    if (phone.config.efsProtocol != EfsProtocol::Efs2) {
        exchange.reply(refusal(kBadCommand, request));
        return;
    }
    const CommandRow* row = rowOf(getU16(request, 2));
    if (row == nullptr) {
        exchange.reply(refusal(kBadCommand, request));
        return;
    }
    Request call(phone, request);
    row->handler(call);
    if (!call.fields.ok()) {
        exchange.reply(refusal(kBadLength, request));
        return;
    }
    exchange.reply(call.reply.take());
}

} // namespace

void installEfs2Commands(DiagnosticPersonality& diagnostic)
{
    diagnostic.setSubsystem(subsystem::kEfs2, handle);
}

} // namespace vemo::sim
